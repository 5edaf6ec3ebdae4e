// The MPEG-4 unpacketizer: the inverse of Mpeg4ASPPacketizer. It takes a
// packet list of "video/mp4v-es" in the mode chosen at creation and rebuilds
// one padded-linear picture of "video/x-zt-mp4v-es" in the caller's output
// bitstream, ready for the decoder; in "ztsp" mode it also restores the
// picture's bitstream header from the network-order copy at the front of the
// first packet. The rebuilt picture is then classified by its VOP header
// (flags, picture type, reference word).
//
// The packets' bytes come from the network: every length taken from them
// (the header length in the first packet, the packet sizes and their sum) is
// checked against the packet that carries it and against the output record
// before a byte is copied, so no input makes it read past a packet or write
// past the output record.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Mpeg4ASPPacketStage.h"

class Mpeg4ASPUnpacketizer : public Mpeg4ASPPacketStage<ZTUnpacketizerGeneric> {
public:
    static constexpr const char* kInputMimeType = "video/mp4v-es";
    static constexpr const char* kOutputMimeType = "video/x-zt-mp4v-es";

    // mode is "linear" or "ztsp" (the module's factory checks it).
    explicit Mpeg4ASPUnpacketizer(const std::string& mode);
    ~Mpeg4ASPUnpacketizer() override;

    int getSetupSchema(const char** ppszSchema) override;
    // Merges into the "ConfigParams" document; no parameter of it is read.
    // A text that changes a parameter needing a restart is refused and
    // undone once the instance is ready.
    int setup(const char* szSetup) override;
    int getSetup(const char** ppszSetup) override;

    int init(const ZTCIVideoInfo* psInfo) override;
    int unpacketize(const ZTCIBitstream* psIn, ZTCIBitstream* psOut) override;
    int reserved2(void* pv) override;

    const std::string& getMode() const { return m_sMode; }

private:
    bool isZtsp() const { return m_sMode == ZTCI_MODE_ZTSP; }
    // The input's description with the unpacketized MIME type and no
    // packetized format.
    std::unique_ptr<zt_ci::ZTVideoInfo> outputFor(const ZTCIVideoInfo* psInfo) const override;
    // The picture bytes behind the header of the first packet; total is the
    // sum of the packet sizes.
    int unpacketizeZtsp(const zt_ci::ConstBitstream& in, zt_ci::Bitstream& out, uint64_t total);

    std::string m_sMode;
};
