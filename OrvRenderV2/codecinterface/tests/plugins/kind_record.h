// What the host tests' own plug-in classes share for the kinds the common
// library has no base for yet (an audio decoder, a raw converter): the
// instance record with its common, info and kind tables, and its binding to
// the implementing object once the tables are filled.
#pragma once

#include "ZTCommonGeneric.h"
#include "ZTCodecInterface.h"
#include "plugin_entries.h"

template <class InfoTable, class KindTable>
class KindRecord : public ZTCommonGeneric {
public:
    ZTCIInstance* getInstance() { return &m_sInstance; }
    void updateInstanceName() override { zt_ci::entries::nameRecord(m_sInstance, m_sInstanceName); }

protected:
    // The constructor's tail: owner is the object the entries call (the
    // most derived class, whose methods they name).
    void bind(void* owner) {
        zt_ci::entries::bindRecord(m_sInstance, m_sInstanceName, m_sCommon, &m_sInfo, &m_sKind, owner);
    }

    ZTCIInstance m_sInstance{};
    ZTCICommonFunctions m_sCommon{};
    InfoTable m_sInfo{};
    KindTable m_sKind{};
};
