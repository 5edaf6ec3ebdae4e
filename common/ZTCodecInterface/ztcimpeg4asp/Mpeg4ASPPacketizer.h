// The MPEG-4 packetizer: cuts one recorder picture ("video/x-zt-mp4v-es",
// one padded-linear bitstream per picture) into a packet list of
// "video/mp4v-es" for transport. No picture byte is copied: the output's
// descriptors point into the caller's input and into a header buffer of the
// packetizer.
//
// Modes, fixed at creation:
//   "linear"  one packet holding exactly the picture bytes;
//   "ztsp"    packets of at most the configured MTU (the setup document's
//             PACKETIZER_OPTIONS\MTU). The first begins with the input's
//             bitstream header in network byte order, so that the receiving
//             unpacketizer rebuilds the picture with its timestamp, flags and
//             sequence number. A packet is made of one or two descriptors
//             ("pieces") that carry its packet number in their layer word; every
//             packet but the last carries exactly MTU bytes.
//
// The output's descriptors stay valid until the caller reuses or frees the
// input, or this packetizer packetizes the next picture (which rewrites the
// header buffer) or is released.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Bitstream.h"
#include "Mpeg4ASPPacketStage.h"

class Mpeg4ASPPacketizer : public Mpeg4ASPPacketStage<ZTPacketizerGeneric> {
public:
    static constexpr const char* kInputMimeType = "video/x-zt-mp4v-es";
    static constexpr const char* kOutputMimeType = "video/mp4v-es";
    // Room for the network-order header copy of "ztsp": the longest input
    // header this packetizer sends (the current header is 48 bytes).
    static constexpr unsigned kHeaderBufferSize = 100;

    // mode is "linear" or "ztsp" (the module's factory checks it).
    explicit Mpeg4ASPPacketizer(const std::string& mode);
    ~Mpeg4ASPPacketizer() override;

    int getSetupSchema(const char** ppszSchema) override;
    int getSetup(const char** ppszSetup) override;

    int init(const ZTCIVideoInfo* psInfo) override;
    int packetize(const ZTCIBitstream* psIn, ZTCIBitstream* psOut) override;
    int getOutBitstreamAllocSize(unsigned* pdwSize) override;

private:
    bool isZtsp() const { return m_sMode == ZTCI_MODE_ZTSP; }
    // The input's description with the packetized MIME type and the mode
    // as packetized format.
    std::unique_ptr<zt_ci::ZTVideoInfo> outputFor(const ZTCIVideoInfo* psInfo) const override;
    int packetizeZtsp(const zt_ci::ConstBitstream& in, zt_ci::Bitstream& out, unsigned pictureSize);

    // The network-order copy of the current input header ("ztsp" only),
    // word-aligned so that it can be viewed as a bitstream header.
    std::unique_ptr<uint64_t[]> m_pHeaderBuffer;
};
