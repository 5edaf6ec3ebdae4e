// VideoManager: turns the stream's compressed video into pictures in the
// display's frame queue, on the thread that hands the renderer a frame.
// For each stream description it decides whether a scalability extractor
// must first reduce the stream to the picture size wanted, creates the
// codec-interface decoder for the MIME type through the codec host,
// negotiates a colour the decoder and the display both take (the decoder
// wrapper converts when it differs from the decoder's own), and for each
// frame lets the decoder write straight into a locked display frame, which
// it stamps and hands back. Streams of separate fields, frames without data
// (synthetic), decoder errors and a missing decoder are handled here.
//
// Threads: the entry points run under the renderer's video lock, except
// unlockPendingFrame, resetAll and resetExtractor. Locks: state, then
// output, then recipient; the display's own locks inside the output lock.
#pragma once

#include <cstdint>
#include <memory>

#include "RawVideoFrame.h"
#include "frame_descriptor.h"
#include "ranked_mutex.h"
#include "ztrenderer.h"

class IDisplay;
class JParams;

namespace zt_ci {
class Bitstream;
class ConstBitstream;
class ScalabilityExtractor;
class VideoDecoder;
class ZTVideoInfo;
}  // namespace zt_ci

class VideoManager {
public:
    // Picture-size classes (pixel counts).
    static constexpr unsigned kFull = 414720;
    static constexpr unsigned kCif = 103680;
    static constexpr unsigned kQcif = 25920;
    static constexpr unsigned kQqcif = 6480;
    static constexpr unsigned kQqqcif = 1620;

    // decoderSize: a DS_ value (display_modes.h), the class wanted without
    // autoDecoderSize.
    VideoManager(ZTRenderer::INotificationRecipient* recipient, bool autoDecoderSize, int decoderSize);
    virtual ~VideoManager();
    VideoManager(const VideoManager&) = delete;
    VideoManager& operator=(const VideoManager&) = delete;

    int takeVideoInfo(const zt_ci::ZTVideoInfo& info);
    // 0 when a picture was produced or the frame was synthetic, 2 otherwise.
    int takeVideoFrame(const zt_ci::ConstBitstream& frame);
    void setDisplay(IDisplay* display);
    void unlockPendingFrame();
    void resetAll();
    void resetExtractor();
    void processParameters(const JParams& request, JParams& result);

    // The next size class up; 1 for none (414720, or an unknown count,
    // which is logged).
    unsigned getClosestHigherResolution(unsigned pixels);
    // The class the window (with autoDecoderSize) or decoderSize selects; 1
    // for none.
    unsigned targetResolution();

    // What the checks decided (for tests and the parameter query).
    bool hasExtractor();
    bool hasDecoder();
    zt_ci::RawFrameFormat outputFormat();
    int threadPriority();

private:
    void applyDecodingThreadPriority();
    bool checkScalabilityExtractor();
    bool checkVideoDecoder(bool& displayProblem);
    // The colour step of checkVideoDecoder: false when no colour fits.
    bool negotiateColor(bool& displayProblem);
    void processVideoFrame(const zt_ci::ConstBitstream& frame, bool& pictureDone, bool& displayProblem);
    // The bitstream the decoder is to read: the frame, or what the
    // extractor made of it; null when the frame ends here.
    const zt_ci::ConstBitstream* extract(const zt_ci::ConstBitstream& frame, zt_ci::ConstBitstream& extracted);
    void decode(const zt_ci::ConstBitstream& bitstream, bool& pictureDone);
    void processSyntheticFrame(const zt_ci::ConstBitstream& frame);
    // Under the output lock.
    void drawOSDAndUnlockFrame(bool show);
    void cancelLockedFrame();
    void setDecoderInputInfo(std::unique_ptr<zt_ci::ZTVideoInfo> info);
    void notifyRecipient(bool displayError, bool decoderNotFound);

    zt_renderer::RankedMutex m_recipientLock{zt_renderer::LockRank::ManagerRecipient, "video manager recipient"};
    ZTRenderer::INotificationRecipient* m_recipient;
    zt_renderer::RankedMutex m_outputLock{zt_renderer::LockRank::ManagerOutput, "video manager output"};
    IDisplay* m_display = nullptr;

    zt_renderer::RankedMutex m_stateLock{zt_renderer::LockRank::ManagerState, "video manager state"};
    bool m_autoDecoderSize;
    int m_decoderSize;
    std::unique_ptr<zt_ci::ZTVideoInfo> m_inputVideoInfo;
    bool m_extractorChecked = false;
    std::unique_ptr<zt_ci::ScalabilityExtractor> m_extractor;
    std::unique_ptr<zt_ci::Bitstream> m_extractedStream;
    bool m_decoderChecked = false;
    std::unique_ptr<zt_ci::ZTVideoInfo> m_pDecoderInputVideoInfo;
    std::unique_ptr<zt_ci::VideoDecoder> m_pVideoDecoder;
    zt_ci::RawFrameFormat m_outputFormat;
    // A step of 0 in the description counts as 1; said once per description.
    bool m_zeroStepLogged = false;

    // Under the output lock.
    zt_ci::RawVideoFrame* m_lockedTopField = nullptr;
    zt_ci::RawVideoFrame* m_lockedBottomField = nullptr;
    FrameDescriptor m_frameInfo;
    std::uint64_t m_lastIndex = 0;
    std::uint64_t m_lastFieldIndex = 0;
    zt_ci::RawVideoFrame* m_writtenField = nullptr;
    int m_lastInterlace = 0;

    bool m_decodingDisabled = false;
    int m_threadPriority = 0;
};
