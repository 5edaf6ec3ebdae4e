// What the MPEG-4 packetizer and unpacketizer share above their kind bases:
// the probe questions (list and sizes once set up, values only when READY),
// reading an input description together with the output description made
// of it, the answer to a new input description, and the refusal of a
// picture. The object class supplies the output description (outputFor) and
// the name its texts begin with.
//
// Kind is ZTPacketizerGeneric or ZTUnpacketizerGeneric; the members are
// instantiated for those two in the source.
#pragma once

#include <memory>
#include <string>

#include "Bitstream.h"
#include "Mpeg4ASPCodec.h"
#include "VideoInfo.h"
#include "ZTPacketizerGeneric.h"
#include "ZTUnpacketizerGeneric.h"

template <class Kind>
class Mpeg4ASPPacketStage : public Kind, public Mpeg4ASPCodec {
public:
    // Deletes the whole object (both bases declare release).
    int release() override;
    int getProbeList(const char** ppszList) override;
    int getProbeSize(const char* szName, unsigned* pdwSize) override;
    int getProbeValue(const char* szName, unsigned dwBufferSize, unsigned* pdwSize, void* pvBuffer) override;
    // Takes a new input description of the same MIME type. Answers
    // ZTCI_RET_VIDEO_INFO_CHANGE when the output description made of it
    // differs from the current one (which it then replaces), ZTCI_RET_OK
    // when it is the same; a record that cannot be read changes nothing.
    int setInputVideoInfo(const ZTCIVideoInfo* psInfo) override;

protected:
    // className begins the texts of the class's refusals, e.g.
    // "Mpeg4ASPPacketizer".
    explicit Mpeg4ASPPacketStage(const char* className) : m_szClassName(className) {}

    // "<className>::<name>(): ", the prefix of a method's texts.
    std::string method(const char* name) const;
    // The output description for an input description.
    virtual std::unique_ptr<zt_ci::ZTVideoInfo> outputFor(const ZTCIVideoInfo* psInfo) const = 0;
    // Reads the input description and the output description made of it. A
    // record whose stream parameters do not parse is the caller's fault, not
    // a reason to give the instance up: the error is logged, the refusal
    // (prefix, then the reason) becomes the last error, and the answer is
    // false with neither pointer set.
    bool readDescriptions(const ZTCIVideoInfo* psInfo, std::unique_ptr<zt_ci::ZTVideoInfo>& input,
                          std::unique_ptr<zt_ci::ZTVideoInfo>& output, const std::string& prefix);
    // Marks the output as carrying no picture and counts the input as
    // corrupted; answers ZTCI_ERROR_ILL_DATA.
    int refusePicture(zt_ci::Bitstream& out);

private:
    const char* m_szClassName;
};

extern template class Mpeg4ASPPacketStage<ZTPacketizerGeneric>;
extern template class Mpeg4ASPPacketStage<ZTUnpacketizerGeneric>;
