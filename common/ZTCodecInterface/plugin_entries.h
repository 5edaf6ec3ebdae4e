// The entry functions that the kind bases put into their tables: each reads
// the implementing object from the instance record, calls the object's
// method of the same name with the remaining arguments unchanged and answers
// the method's result unchanged.
//
// The one thing an entry adds is the flat boundary's guard: no exception
// ever leaves an entry. An error that escapes a method is logged, the
// instance enters ZTCI_ST_ERROR (it can no longer be trusted) and the entry
// answers ZTCI_ERROR_FATAL. A null instance record answers
// ZTCI_ERROR_WRONG_PARAM.
#pragma once

#include <new>
#include <string>

#include "JLog.h"
#include "ZTCodecInterface.h"
#include "jerror.h"

namespace zt_ci::entries {

// The owner's reaction to an escaped error (see failFromEscapedError).
template <class Owner>
int escaped(Owner* owner, const char* message) noexcept {
    owner->failFromEscapedError(message);
    return ZTCI_ERROR_FATAL;
}

// Runs the call; Owner is the type whose address the record's pvOwner holds.
template <class Owner, class Call>
int guarded(Owner* owner, Call&& call) noexcept {
    try {
        return call();
    } catch (JError* e) {
        char message[1024] = {};
        try {
            e->getMessage(message, sizeof message);
            JLog::logCaught(e, __FILE__, __LINE__);
        } catch (...) {
        }
        delete e;
        return escaped(owner, message);
    } catch (const std::bad_alloc&) {
        return escaped(owner, "out of memory");
    } catch (...) {
        return escaped(owner, "unexpected exception");
    }
}

// Entry<Owner, Layout, Param, &Class::method>::call(Param* p, args...):
// Layout is the record's real type (ZTCIInstance, or ZTCIAuthInstance for the
// authentication helper, whose common entries are still typed with
// ZTCIInstance*); Param is the type the table's slot declares.
template <class Owner, class Layout, class Param, auto Method>
struct Entry;

template <class Owner, class Layout, class Param, class Class, class... Args, int (Class::*Method)(Args...)>
struct Entry<Owner, Layout, Param, Method> {
    static int call(Param* p, Args... args) noexcept {
        Layout* record = reinterpret_cast<Layout*>(p);
        if (!record || !record->pvOwner) return ZTCI_ERROR_WRONG_PARAM;
        Owner* owner = static_cast<Owner*>(record->pvOwner);
        return guarded(owner, [&]() -> int { return (owner->*Method)(args...); });
    }
};

// The slot value for a method of Owner (or of one of its bases).
template <class Owner, class Layout, class Param, auto Method>
inline constexpr auto kEntry = &Entry<Owner, Layout, Param, Method>::call;

// Fills the common table for a kind: entries 0 to 8 go to the common
// operations, entry 9 or 10 to the kind's init (InitVideo / InitAudio null
// for the medium the kind does not have).
template <class Owner, class Layout>
void fillCommonTable(ZTCICommonFunctions& t) {
    t.getProbeList = kEntry<Owner, Layout, ZTCIInstance, &Owner::getProbeList>;
    t.getProbeSize = kEntry<Owner, Layout, ZTCIInstance, &Owner::getProbeSize>;
    t.getProbeValue = kEntry<Owner, Layout, ZTCIInstance, &Owner::getProbeValue>;
    t.release = kEntry<Owner, Layout, ZTCIInstance, &Owner::release>;
    t.getState = kEntry<Owner, Layout, ZTCIInstance, &Owner::getState>;
    t.getLastError = kEntry<Owner, Layout, ZTCIInstance, &Owner::getLastError>;
    t.getSetupSchema = kEntry<Owner, Layout, ZTCIInstance, &Owner::getSetupSchema>;
    t.getSetup = kEntry<Owner, Layout, ZTCIInstance, &Owner::getSetup>;
    t.setup = kEntry<Owner, Layout, ZTCIInstance, &Owner::setup>;
    t.initVideo = nullptr;
    t.initAudio = nullptr;
}

// A video kind: common table with initVideo, and the info table.
template <class Owner>
void fillVideoTables(ZTCICommonFunctions& common, ZTCIVideoCommonFunctions& info) {
    fillCommonTable<Owner, ZTCIInstance>(common);
    common.initVideo = kEntry<Owner, ZTCIInstance, ZTCIInstance, &Owner::init>;
    info.getOutputVideoInfo = kEntry<Owner, ZTCIInstance, ZTCIInstance, &Owner::getOutputVideoInfo>;
}

// Points the record's name at the instance name (after every change of it).
template <class Record>
void nameRecord(Record& record, const std::string& name) {
    record.szName = name.c_str();
}

// The tail of every kind's constructor, once its tables are filled: the
// record carries the API version, the instance name, its tables and the
// implementing object (whose type the entries cast pvOwner to).
inline void bindRecord(ZTCIInstance& record, const std::string& name, const ZTCICommonFunctions& common,
                       const void* info, const void* functions, void* owner) {
    record.dwApiVersion = ZTCI_API_VERSION;
    nameRecord(record, name);
    record.psCommon = &common;
    record.psInfoFunctions = info;
    record.psFunctions = functions;
    record.pvOwner = owner;
}

// The same for the authentication helper's record, which has no info table.
inline void bindRecord(ZTCIAuthInstance& record, const std::string& name, const ZTCICommonFunctions& common,
                       const ZTCIAuthHelperFunctions& functions, void* owner) {
    record.dwApiVersion = ZTCI_API_VERSION;
    nameRecord(record, name);
    record.psCommon = &common;
    record.psFunctions = &functions;
    record.pvOwner = owner;
}

}  // namespace zt_ci::entries
