// The plug-in's video decoder: the recorder's MPEG-4 Part 2 elementary
// stream, one coded picture per padded-linear bitstream, into planar 4:2:0
// pictures (IYUV) in raw frames the host supplies, decoded by FFmpeg through
// the run-time binding. It enforces the codec-interface protocol (states,
// sequence numbers, key pictures, formats), copies decoded rows straight
// into the host's frames (band by band while FFmpeg decodes), splits
// interlaced pictures into two field frames in the same copy, and forwards
// FFmpeg's log output to the module's log. Where the host's frame allows it
// (one frame of the stream's line pitches, aligned for FFmpeg, without
// reordering), FFmpeg decodes straight into the frame instead, and then
// keeps it as the reference of the next picture: the decoder reads a frame
// it decoded into until it has decoded the next picture, is stopped or is
// released, and never decodes into a frame it still reads.
//
// Driven by one host thread at a time. init, setInputVideoInfo and the
// destructor of every decoder of the module hold the module's FFmpeg lock;
// decodePicture runs without it, so decoders decode in parallel.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Mpeg4ASPCodec.h"
#include "RawVideoFrame.h"
#include "ZTInterfaceFFMPEG.h"
#include "ZTVideoDecoderGeneric.h"

class Mpeg4ASPDecoder : public ZTVideoDecoderGeneric, public Mpeg4ASPCodec {
public:
    static constexpr const char* kInstanceName = "MPEG4ASP CI Decoder";
    static constexpr const char* kMimeType = "video/x-zt-mp4v-es";
    // The old codec id of MPEG-4 (CODEC_ID_MPEG4).
    static constexpr int kCodecIdMpeg4 = 13;

    Mpeg4ASPDecoder();
    ~Mpeg4ASPDecoder() override;

    int release() override;
    int getSetupSchema(const char** ppszSchema) override;
    int setup(const char* szSetup) override;
    int getSetup(const char** ppszSetup) override;
    int getProbeList(const char** ppszList) override;
    int getProbeSize(const char* szName, unsigned* pdwSize) override;
    int getProbeValue(const char* szName, unsigned dwBufferSize, unsigned* pdwSize, void* pvBuffer) override;

    int init(const ZTCIVideoInfo* psInfo) override;
    int getFrameFormat(ZTCIRawFrameFormat* psFormat) override;
    int start() override;
    int stop() override;
    int setOutputRawFrame(ZTCIRawFrame* psFirst, ZTCIRawFrame* psSecond) override;
    int decodePicture(const ZTCIBitstream* psIn) override;
    int setRegion(int iLeft, int iTop, int iWidth, int iHeight) override;
    int getRegion(int* piLeft, int* piTop, int* piWidth, int* piHeight) override;
    int setInputVideoInfo(const ZTCIVideoInfo* psInfo) override;

    // FFmpeg's band callback: copies rows y to y + h - 1 of the picture being
    // output into the output frames (de-interleaving into two fields when
    // the output has two). The decoder is the context's opaque.
    static void copyFrame(av51::AVCodecContext* s, const av51::AVFrame* src, int offset[4], int y, int type, int h);
    // FFmpeg's picture buffers: the output frame, when it can take the
    // picture and FFmpeg holds none of it; the release of a frame FFmpeg
    // holds no more.
    static int getBuffer(av51::AVCodecContext* s, av51::AVFrame* pic);
    static void releaseBuffer(av51::AVCodecContext* s, av51::AVFrame* pic);
    // FFmpeg's log callback (see the source for the line collection).
    static void logCallback(void* avcl, int level, const char* fmt, va_list args);

private:
    // The descriptions of init and setInputVideoInfo are outside input: a
    // record whose stream parameters do not parse is refused, not thrown.
    bool readDescription(const ZTCIVideoInfo* psInfo, std::unique_ptr<zt_ci::ZTVideoInfo>& out, const char* method);
    // The interlace and decoder pipe the codec can be configured for:
    // 0, ZTCI_ERROR_BAD_INTERLACE or ZTCI_ERROR_WRONG_PARAM (not logged).
    static int checkCodecParams(zt_ci::ZTVideoInfo& info);
    // Configures the closed context from the input description (flags and
    // decoder configuration); the checks above come first.
    int configureCodec();
    void computeFrameFormat();
    bool checkFrames(const ZTCIRawFrame* first, const ZTCIRawFrame* second);
    // What an output frame takes from the coded picture it shows.
    struct Stamp {
        uint64_t qwTimestamp = 0;
        uint16_t wSystemFlags = 0;
        uint16_t wFlags = 0;
    };
    static Stamp stampOf(const ZTCIBitstream* in) { return {in->qwTimestamp, in->wSystemFlags, in->wFlags}; }
    // Timestamps, flags and field types of the output frames from a coded
    // picture (repeat: an empty or missing picture, flag bit 3).
    void stampFrames(const Stamp& in, bool repeat);
    // Frees the context (closed first when open) and its configuration.
    void freeContext();
    // The bytes of a host frame's planes; FFmpeg holds a frame when one of
    // them overlaps a plane of a frame it was given and still holds.
    struct Planes {
        uintptr_t id = 0;
        const uint8_t* begin[3] = {};
        const uint8_t* end[3] = {};
    };
    static Planes planesOf(const ZTCIRawFrame& f);
    bool isHeld(const ZTCIRawFrame* f) const;
    int fatal();

    ZTInterfaceFFMPEG m_oFFmpeg;
    av51::AVCodecContext* m_pCodecCtx = nullptr;
    av51::AVFrame* m_pPicture = nullptr;
    av51::AVCodec* m_pCodec = nullptr;
    ZTCIRawFrame* m_pRawFrame1 = nullptr;
    ZTCIRawFrame* m_pRawFrame2 = nullptr;
    zt_ci::RawFrameFormat m_oFrameFormat;
    uint64_t m_qwExpectedSeq = 0;
    uint32_t m_dwSeqStep = 1;
    bool m_bNeedFlush = true;
    // The stream announces B-pictures: FFmpeg holds each reference picture
    // back until the next one, so a picture in may give none out, and the
    // picture out is not always the one that went in.
    bool m_bReordering = false;
    // With reordering: the stamp of the reference picture FFmpeg holds back.
    Stamp m_oHeldStamp;
    // This decoder counts among those that installed the log callback.
    bool m_bLogCallbackUser = false;
    // The host frames FFmpeg holds as picture buffers.
    std::vector<Planes> m_oHeldFrames;
    uintptr_t m_uNextHeldId = 1;
    // The frame offered for the picture being decoded (taken once), and
    // whether bands were left out of the output frame because FFmpeg still
    // read it (then the picture is copied once decoded).
    ZTCIRawFrame* m_pOfferedFrame = nullptr;
    bool m_bDecoding = false;
    bool m_bBandsLeftOut = false;
};
