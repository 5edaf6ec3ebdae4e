/*
 * Turns encoded video frames into pictures in the display's buffers, passing them through a
 * scalability extractor first when the stream is larger than the target size. A new description or
 * display only marks the extractor or decoder as unchecked; the next frame runs the extractor
 * check, then the decoder check, and rebuilds what no longer fits. The extractor check produces
 * the description that the decoder check reads, so their order is fixed. The state lock guards
 * descriptions, extractor and decoder, the output lock guards the display and its locked fields,
 * and state is taken before output wherever both are held.
 */
#include "videomanager.h"

#include <algorithm>
#include <cinttypes>
#include <string>
#include <vector>

#include "Bitstream.h"
#include "CodecInterfaceLoader.h"
#include "ScalabilityExtractorControl.h"
#include "ScalabilityNodes.h"
#include "ScalabilityRange.h"
#include "VideoDecoder.h"
#include "VideoInfo.h"
#include "codec_host.h"
#include "debug_switches.h"
#include "display_modes.h"
#include "idisplay.h"
#include "jerror.h"
#include "jparams.h"
#include "jthread.h"
#include "renderer_clock.h"
#include "stream_frame.h"

using zt_renderer::descriptorOf;
using zt_renderer::isEmptyFrame;
using zt_renderer::isSyntheticKind;
using zt_renderer::RankedLock;

namespace {

constexpr int kPriorityAboveNormal = 1;
constexpr int kPriorityTimeCritical = 15;

std::string priorityText(int priority) {
    switch (priority) {
        case 0: return "NORMAL";
        case 1: return "ABOVE_NORMAL";
        case 2: return "HIGHEST";
        case 15: return "TIME_CRITICAL";
        case -1: return "BELOW_NORMAL";
        default: return std::to_string(priority);
    }
}

// A zero denominator gives 0.0 instead of a division by zero. Such a rate falls under the 24
// pictures limit in processVideoFrame, so separate fields are then shown one by one rather than
// paired.
double picturesPerSecond(const zt_ci::ZTVideoInfo& info) {
    return info.getPictureRateDen() ? static_cast<double>(info.getPictureRateNum()) / info.getPictureRateDen() : 0.0;
}

// Colours whose rows lie bottom-up: a field written into the frame's
// "top" field lands at the bottom of the picture.
bool isBottomUp(unsigned color) { return color == ZTCI_WINDOWS_BGR24 || color == ZTCI_WINDOWS_BGR32; }

std::string lastErrorOf(zt_ci::VideoDecoder& decoder) {
    std::string text;
    decoder.getLastError(text);
    return text;
}

}  // namespace

VideoManager::VideoManager(ZTRenderer::INotificationRecipient* recipient, bool autoDecoderSize, int decoderSize)
    : m_recipient(recipient), m_autoDecoderSize(autoDecoderSize), m_decoderSize(decoderSize) {
    std::uint32_t value = 0;
    if (zt_renderer::readDebugDword("DisableVideoDecoding", value) && value != 0) m_decodingDisabled = true;
}

VideoManager::~VideoManager() {
    // Done first, while m_display is still set, so that a frame left locked goes back to the
    // display.
    unlockPendingFrame();
    {
        RankedLock recipient(m_recipientLock);
        // Cleared before the checks below run, so nothing in the teardown can call the recipient.
        // Taking the lock also waits for a notification under way on another thread.
        m_recipient = nullptr;
    }
    RankedLock state(m_stateLock);
    m_inputVideoInfo.reset();
    m_pDecoderInputVideoInfo.reset();
    {
        RankedLock output(m_outputLock);
        m_lockedTopField = m_lockedBottomField = nullptr;
    }
    // Without a description the checks delete the extractor and the decoder.
    m_extractorChecked = false;
    // With no input description this deletes the extractor and clears m_decoderChecked, which is
    // what lets the decoder check below run and delete the decoder. It takes the state lock
    // already held here, so that lock must allow re-entry by its owner.
    checkScalabilityExtractor();
    bool displayProblem = false;
    checkVideoDecoder(displayProblem);
    m_pDecoderInputVideoInfo.reset();
    m_extractedStream.reset();
}

// ---- entry points ----

int VideoManager::takeVideoInfo(const zt_ci::ZTVideoInfo& info) {
    RankedLock state(m_stateLock);
    // Keeps its own copy and builds nothing yet; extractor and decoder are matched to it when the
    // next frame arrives.
    m_inputVideoInfo = std::make_unique<zt_ci::ZTVideoInfo>(info);
    m_extractorChecked = false;
    m_decoderChecked = false;
    m_zeroStepLogged = false;
    // The priority applies to the thread that makes this call, so the description has to arrive on
    // the thread that decodes for the setting to have effect.
    applyDecodingThreadPriority();
    return 0;
}

int VideoManager::takeVideoFrame(const zt_ci::ConstBitstream& frame) {
    if (isEmptyFrame(frame)) {
        processSyntheticFrame(frame);
        return 0;
    }
    bool pictureDone = false, displayProblem = false;
    processVideoFrame(frame, pictureDone, displayProblem);
    // Sent after processVideoFrame has released its locks, so the recipient's handler does not run
    // under the state or output lock. The result is 0 for a decoded picture or an empty frame, and
    // 2 when no picture came out.
    if (displayProblem) notifyRecipient(true, false);
    return pictureDone ? 0 : 2;
}

void VideoManager::setDisplay(IDisplay* display) {
    {
        RankedLock state(m_stateLock);
        // The colour format was agreed with the display, so the decoder check has to negotiate
        // again. The state lock is released before the output lock is taken.
        m_decoderChecked = false;
    }
    RankedLock output(m_outputLock);
    if (display != m_display) {
        // The locked fields belong to the old display and must go back to it before the pointer
        // changes.
        drawOSDAndUnlockFrame(false);
        m_display = display;
    }
}

void VideoManager::unlockPendingFrame() {
    RankedLock output(m_outputLock);
    drawOSDAndUnlockFrame(false);
}

void VideoManager::resetAll() {
    unlockPendingFrame();
    RankedLock state(m_stateLock);
    // Only the checks are repeated; the existing extractor and decoder are kept if they accept the
    // description again.
    m_decoderChecked = false;
    m_extractorChecked = false;
}

void VideoManager::resetExtractor() {
    unlockPendingFrame();
    RankedLock state(m_stateLock);
    // Clearing this one flag is enough to repeat both checks, since checkScalabilityExtractor
    // clears m_decoderChecked when it runs.
    m_extractorChecked = false;
}

void VideoManager::processParameters(const JParams&, JParams& result) {
    RankedLock state(m_stateLock);
    if (m_pDecoderInputVideoInfo) result.setString("videoMIMEType", m_pDecoderInputVideoInfo->getMIMEType().c_str());
    result.setString("videoDecodingThreadPriority", priorityText(m_threadPriority).c_str());
}

bool VideoManager::hasExtractor() {
    RankedLock state(m_stateLock);
    return m_extractor != nullptr;
}

bool VideoManager::hasDecoder() {
    RankedLock state(m_stateLock);
    return m_pVideoDecoder != nullptr;
}

zt_ci::RawFrameFormat VideoManager::outputFormat() {
    RankedLock state(m_stateLock);
    return m_outputFormat;
}

int VideoManager::threadPriority() {
    RankedLock state(m_stateLock);
    return m_threadPriority;
}

void VideoManager::notifyRecipient(bool displayError, bool decoderNotFound) {
    // The lock stays held during the callbacks, so the recipient cannot be cleared by the
    // destructor while one of them is running.
    RankedLock recipient(m_recipientLock);
    if (!m_recipient) return;
    if (displayError) m_recipient->onDisplayError();
    if (decoderNotFound) m_recipient->onDecoderNotFound(1);
}

void VideoManager::applyDecodingThreadPriority() {
    std::uint32_t value = 0;
    const bool forced = zt_renderer::readDebugDword("ForceTimeCriticalVideoDecoding", value) && value != 0;
    m_threadPriority = forced ? kPriorityTimeCritical : kPriorityAboveNormal;
    JThread::setCurrentThreadPriority(m_threadPriority);
}

// ---- picture sizes ----

unsigned VideoManager::getClosestHigherResolution(unsigned pixels) {
    // Steps up the ladder of sizes for the search in checkScalabilityExtractor. The value 1 is no
    // size but the end mark: kCif leads to kFull, kFull leads to 1, and the search stops there.
    switch (pixels) {
        case kQqqcif:
        case kQqcif: return kQcif;
        case kQcif: return kCif;
        case kCif: return kFull;
        case kFull: return 1;
        default:
            ZT_LOG(JLOG_WARNING, "VideoManager::getClosestHigherResolution - unknown resolution %d",
                   static_cast<int>(pixels));
            return 1;
    }
}

unsigned VideoManager::targetResolution() {
    if (!m_autoDecoderSize) {
        switch (m_decoderSize) {
            case DS_FULL: return kFull;
            case DS_CIF: return kCif;
            case DS_QCIF: return kQcif;
            case DS_QQCIF: return kQqcif;
            case DS_QQQCIF: return kQqqcif;
            default: return 1;
        }
    }
    int width = 0, height = 0;
    {
        RankedLock output(m_outputLock);
        if (m_display) m_display->getWindowSize(width, height);
    }
    // Exceeding either dimension is enough for the larger size. A 320x240 window passes 180 and
    // gives kCif; 352x300 passes 288 and gives kFull. Without a display both values stay 0 and the
    // smallest size is chosen.
    if (width > 360 || height > 288) return kFull;
    if (width > 180 || height > 144) return kCif;
    if (width > 90 || height > 72) return kQcif;
    if (width > 45 || height > 36) return kQqcif;
    return kQqqcif;
}

// ---- the checks ----

void VideoManager::setDecoderInputInfo(std::unique_ptr<zt_ci::ZTVideoInfo> info) {
    // The callers are expected to have cleared the old description; if not, this is logged and the
    // old one is replaced all the same.
    if (m_pDecoderInputVideoInfo) ZT_LOG(JLOG_ERROR, "ASSERTION FAILED (%s)", "m_pDecoderInputVideoInfo == NULL");
    m_pDecoderInputVideoInfo = std::move(info);
}

// Chooses between decoding the input as it is and extracting a smaller stream, and leaves the
// matching description in m_pDecoderInputVideoInfo. When no extractor can be built or set up, it
// falls back to the whole input, so it returns true on every path.
bool VideoManager::checkScalabilityExtractor() {
    RankedLock state(m_stateLock);
    if (m_extractorChecked) return true;
    ZT_FULL_TRACE(JLOG_DEBUG, "VideoManager::checkScalabilityExtractor - init");
    // Set before the work, so a failed attempt is not repeated for each frame but only after a new
    // description or a reset.
    m_extractorChecked = true;
    m_decoderChecked = false;
    m_pDecoderInputVideoInfo.reset();
    if (!m_inputVideoInfo) {
        ZT_FULL_TRACE(JLOG_DEBUG, "VideoManager::checkScalabilityExtractor - no StreamClient!!!!");
        m_extractor.reset();
        return true;
    }
    zt_ci::ZTVideoInfo& input = *m_inputVideoInfo;
    unsigned target = targetResolution();
    zt_ci::ScalabilityRange range;
    range.setResolution(target, 30, 30, true);
    // A zero denominator is replaced by 1 so that the node carries a valid fraction.
    const unsigned rateDen = input.getPictureRateDen() ? input.getPictureRateDen() : 1;
    const zt_ci::ScalNode node(static_cast<int>(input.getWidth()), static_cast<int>(input.getHeight()),
                               static_cast<int>(input.getPictureRateNum()), static_cast<int>(rateDen), false, 0, false,
                               false, -1);
    // The input itself already fits the target size, so extraction would gain nothing.
    if (node.isInRange(range)) {
        ZT_FULL_TRACE(JLOG_DEBUG, "VideoManager::checkScalabilityExtractor - no Extractor needed!!!!");
        m_extractor.reset();
    } else {
        bool restart = false, setNodes = false, keep = false;
        if (m_extractor) {
            int r = m_extractor->setInputVideoInfo(input);
            if (r == ZTCI_ERROR_NOT_AVAILABLE) {
                ZT_LOG(JLOG_DEBUG,
                       "VideoManager::checkScalabilityExtractor - Extractor needs to be stopped to complete "
                       "setInputVideoInfo!");
                // A running extractor may refuse a new description until it is stopped. It is
                // stopped and asked once more, and restart makes sure it is started again below.
                zt_ci::stopExtractor(*m_extractor);
                r = m_extractor->setInputVideoInfo(input);
                restart = true;
            }
            ZT_FULL_TRACE(JLOG_DEBUG, "VideoManager::checkScalabilityExtractor - setInputVideoInfo returned %d", r);
            keep = r >= 0;
            // After a reset the nodes chosen earlier can't be relied on, so they are set again
            // even if the top layers compare equal.
            if (r == ZTCI_RET_EXTRACT_RESET) setNodes = true;
        }
        if (!keep) {
            ZT_LOG(JLOG_DEBUG, "VideoManager::checkScalabilityExtractor - creating new Extractor!");
            m_extractor.reset();
            m_extractor = zt_renderer::codecHost().createScalabilityExtractor(input.getMIMEType());
            if (m_extractor && (m_extractor->init(input) < 0 || m_extractor->setup("") < 0)) {
                ZT_LOG(JLOG_ERROR, "VideoManager::checkScalabilityExtractor - the new Extractor refused its set-up");
                m_extractor.reset();
            }
            // A new extractor has neither been started nor given nodes, so both steps are forced;
            // both stay off if creation or set-up failed.
            restart = setNodes = m_extractor != nullptr;
            if (!m_extractor)
                ZT_LOG(JLOG_ERROR,
                       "VideoManager::checkScalabilityExtractor - Unable to create an extractor for MIME type '%s'",
                       input.getMIMEType().c_str());
        }
        if (m_extractor) {
            std::string rangeXml, supported;
            range.getXMLDesc(rangeXml);
            m_extractor->getNodesSupported(rangeXml, supported);
            // Raises the target until the extractor offers something. If nothing fits kCif, kFull
            // is tried next; after that the end mark 1 leaves the loop with supported still empty,
            // and the extractor is given up.
            while (supported.empty()) {
                target = getClosestHigherResolution(target);
                if (target == 1) break;
                range.setResolution(target, 30, 30, true);
                range.getXMLDesc(rangeXml);
                m_extractor->getNodesSupported(rangeXml, supported);
            }
            if (!supported.empty()) {
                std::string current;
                m_extractor->getNodesSet(current);
                const zt_ci::ScalNodesCollection currentSet(current), supportedSet(supported);
                const zt_ci::ScalNode* currentTop = currentSet.getTopLayerNode();
                const zt_ci::ScalNode* supportedTop = supportedSet.getTopLayerNode();
                // Comparing the top layers avoids setting the same nodes again on an extractor
                // that was kept.
                if (!setNodes && currentTop && supportedTop && *currentTop == *supportedTop) {
                    ZT_LOG(JLOG_DEBUG, "VideoManager::checkScalabilityExtractor - No difference between nodes.");
                } else if (supportedTop) {
                    zt_ci::ScalNodesCollection chosen;
                    chosen.addNode(*supportedTop);
                    const std::string xml = chosen.getXMLDesc();
                    m_extractor->setNodes(xml);
                    ZT_LOG(JLOG_DEBUG, "VideoManager::checkScalabilityExtractor - Setting nodes:\n%s", xml.c_str());
                }
                if (restart) zt_ci::startExtractor(*m_extractor);
                auto output = std::make_unique<zt_ci::ZTVideoInfo>();
                m_extractor->getOutputVideoInfo(*output);
                // Read before the description is moved away on the next line; it sizes the buffer
                // that receives each extracted frame.
                const unsigned size = output->getNomMaxBitstreamSize();
                setDecoderInputInfo(std::move(output));
                try {
                    m_extractedStream = std::make_unique<zt_ci::Bitstream>(size, ZTCI_FMT_NONE, 0);
                } catch (JError* e) {
                    // JError is thrown by pointer, so the catcher has to delete it. Dropping the
                    // extractor and its description here leads on to the fallback below.
                    delete e;
                    ZT_LOG(JLOG_ERROR, "VideoManager::checkScalabilityExtractor - no memory for %u bytes", size);
                    m_extractedStream.reset();
                    m_extractor.reset();
                    m_pDecoderInputVideoInfo.reset();
                }
                if (m_extractor) return true;
            } else {
                ZT_LOG(JLOG_ERROR, "VideoManager::checkScalabilityExtractor - No node supported in range:\n%s",
                       rangeXml.c_str());
                m_extractor.reset();
            }
        }
    }
    // Reached without an extractor, either because none is needed or because it failed: the
    // decoder then gets the input description unchanged.
    setDecoderInputInfo(std::make_unique<zt_ci::ZTVideoInfo>(input));
    ZT_FULL_TRACE(JLOG_DEBUG, "VideoManager::checkScalabilityExtractor - interlace %d",
                  m_pDecoderInputVideoInfo->getInterlace());
    return true;
}

// Brings the decoder in line with m_pDecoderInputVideoInfo: keeps it if it takes the description,
// otherwise creates, initialises and sets up a new one, then agrees on a colour and makes sure it
// is running. displayProblem is set only when no colour could be agreed.
bool VideoManager::checkVideoDecoder(bool& displayProblem) {
    RankedLock state(m_stateLock);
    displayProblem = false;
    if (m_decoderChecked) return true;
    ZT_FULL_TRACE(JLOG_DEBUG, "VideoManager::checkVideoDecoder - init");
    // After a failed creation the next frame passes this check with no decoder, and
    // processVideoFrame stops at its own null test. Only a failed colour negotiation clears the
    // flag again.
    m_decoderChecked = true;
    if (!m_pDecoderInputVideoInfo) {
        m_pVideoDecoder.reset();
        return true;
    }
    zt_ci::ZTVideoInfo& info = *m_pDecoderInputVideoInfo;
    if (info.getInterlace() == ZTCI_TOP_FIELD || info.getInterlace() == ZTCI_BOTTOM_FIELD) {
        ZT_FULL_TRACE(JLOG_DEBUG, "VideoManager::checkVideoDecoder - setting PROGRESSIVE");
        // Single-field types are handed to the decoder as progressive. As processVideoFrame reads
        // the same description, such streams are treated there as whole frames too.
        info.setInterlace(ZTCI_PROGRESSIVE);
    }
    bool kept = false;
    if (m_pVideoDecoder) {
        int r = m_pVideoDecoder->setInputVideoInfo(info);
        if (r < 0) {
            ZT_LOG(
                JLOG_ERROR,
                "VideoManager::checkVideoDecoder - m_pVideoDecoder->setInputVideoInfo() returned %d, stopping decoder",
                r);
            // For these two errors a stop would not help, so the code goes straight on to a new
            // decoder. Other errors may come from the decoder running, so it is stopped, asked
            // again and restarted.
            if (r != ZTCI_ERROR_NOT_SUPPORTED && r != ZTCI_ERROR_WRONG_PARAM) {
                m_pVideoDecoder->stop();
                r = m_pVideoDecoder->setInputVideoInfo(info);
                if (r >= 0 && m_pVideoDecoder->start() >= 0) kept = true;
            }
        } else {
            kept = true;
        }
        ZT_FULL_TRACE(JLOG_DEBUG, "VideoManager::checkVideoDecoder - m_pVideoDecoder->setInputVideoInfo() returned %d",
                      r);
    }
    if (!kept) {
        ZT_FULL_TRACE(JLOG_WARNING, "VideoManager::checkVideoDecoder - Creating new m_pVideoDecoder 0x%p",
                      static_cast<void*>(m_pVideoDecoder.get()));
        // The old decoder is freed before the new one is created, so the two never hold their
        // resources at the same time.
        m_pVideoDecoder.reset();
        m_pVideoDecoder = zt_renderer::codecHost().createVideoDecoder(info.getMIMEType());
        if (!m_pVideoDecoder) {
            ZT_LOG(JLOG_ERROR, "VideoManager::checkVideoDecoder - videoDecoderFactory failed (MIMEType: '%s')",
                   info.getMIMEType().c_str());
            // The state lock is still held here, so the recipient's handler must not wait for
            // another thread that needs this object's state.
            notifyRecipient(false, true);
            return false;
        }
        if (m_pVideoDecoder->init(info) < 0) {
            ZT_LOG(JLOG_ERROR, "VideoManager::checkVideoDecoder - m_pVideoDecoder->init failed: %s",
                   lastErrorOf(*m_pVideoDecoder).c_str());
            m_pVideoDecoder.reset();
            return false;
        }
        if (m_pVideoDecoder->setup("") < 0) {
            ZT_LOG(JLOG_ERROR, "VideoManager::checkVideoDecoder - m_pVideoDecoder->setup failed: %s",
                   lastErrorOf(*m_pVideoDecoder).c_str());
            m_pVideoDecoder.reset();
            return false;
        }
    }
    // Runs for a kept decoder as well, because the display may have changed since. If it fails the
    // decoder stays and is tried again.
    if (!negotiateColor(displayProblem)) return false;
    int r = m_pVideoDecoder->getFrameFormat(m_outputFormat);
    bool ok = true;
    if (r < 0) {
        ZT_LOG(JLOG_ERROR, "VideoManager::checkVideoDecoder - Could not retrieve frame format (eReturn = %d)", r);
        ok = false;
    }
    unsigned decoderState = 0;
    if (ok && (r = m_pVideoDecoder->getState(&decoderState)) < 0) {
        ZT_LOG(JLOG_ERROR, "VideoManager::checkVideoDecoder - Could not retrieve decoder status (eReturn = %d)", r);
        ok = false;
    }
    if (ok) {
        // A new decoder is normally found ready and is started here, while a kept one may be
        // running already. Any other state counts as a failure and the decoder is deleted.
        if (decoderState == ZTCI_ST_READY) {
            ZT_FULL_TRACE(JLOG_DEBUG, "VideoManager::checkVideoDecoder - starting decoder");
            if ((r = m_pVideoDecoder->start()) < 0) {
                ZT_LOG(JLOG_ERROR, "VideoManager::checkVideoDecoder - Could not start decoder (eReturn = %d)", r);
                ok = false;
            }
        } else if (decoderState == ZTCI_ST_RUNNING) {
            ZT_FULL_TRACE(JLOG_DEBUG, "VideoManager::checkVideoDecoder - Decoder already running");
        } else {
            ZT_LOG(JLOG_ERROR, "VideoManager::checkVideoDecoder - Decoder is in bad state (eState = %d)",
                   static_cast<int>(decoderState));
            ok = false;
        }
    }
    if (!ok) m_pVideoDecoder.reset();
    return ok;
}

bool VideoManager::negotiateColor(bool& displayProblem) {
    std::vector<std::uint32_t> colors;
    {
        RankedLock output(m_outputLock);
        if (!m_display)
            ZT_LOG(JLOG_ERROR, "VideoManager::checkVideoDecoder - display object is null");
        else
            m_display->retrieveSupportedColors(colors);
    }
    if (m_display && colors.empty())
        ZT_LOG(JLOG_ERROR, "VideoManager::checkVideoDecoder - display could not retrieve supported colors");
    zt_ci::RawFrameFormat native;
    unsigned defaultColor = ZTCI_NOT_INITIALIZED_COLOR;
    if (m_pVideoDecoder->getFrameFormat(native, true) >= 0) defaultColor = native.getColor();
    const auto at = std::find(colors.begin(), colors.end(), defaultColor);
    // Moves the decoder's own colour to the front and keeps the display's order for the rest: A,
    // B, C with C as default becomes C, A, B. The loop below takes the first colour the decoder
    // accepts, so the default wins whenever the display supports it.
    if (at != colors.end()) std::rotate(colors.begin(), at, at + 1);
    for (std::uint32_t color : colors) {
        if (m_pVideoDecoder->setDesiredFormat(color, 0) < 0) continue;
        if (color != defaultColor)
            ZT_FULL_TRACE(JLOG_WARNING,
                          "VideoManager::checkVideoDecoder - could not use default color (default: 0x%x, used: 0x%x)",
                          defaultColor, color);
        return true;
    }
    // Tried again with the next frame: the display may offer others then.
    displayProblem = true;
    m_decoderChecked = false;
    ZT_LOG(JLOG_ERROR, "VideoManager::checkVideoDecoder - Could not find supported colors");
    return false;
}

// ---- frames ----

const zt_ci::ConstBitstream* VideoManager::extract(const zt_ci::ConstBitstream& frame,
                                                   zt_ci::ConstBitstream& extracted) {
    // The result points either to the caller's frame or to the caller's extracted object, so it
    // stays valid after the return. Null means there is nothing to decode.
    if (!m_extractor) return &frame;
    int r = m_extractor->extractStream(frame, *m_extractedStream);
    if (r == ZTCI_ERROR_WRONG_PICTURE) {
        ZT_FULL_TRACE(
            JLOG_TRACE,
            "VideoManager::processVideoFrame -  got ZTCI_ERROR_WRONG_PICTURE at ScalabilityExtractor::extractStream()");
        // A wrong picture is answered by one stop and start and a second try with the same frame;
        // if that fails as well, the frame is given up.
        if ((r = zt_ci::stopExtractor(*m_extractor)) < 0) {
            ZT_LOG(JLOG_ERROR, "VideoManager::processVideoFrame - Could not stop extractor (error = %d)", r);
            return nullptr;
        }
        if ((r = zt_ci::startExtractor(*m_extractor)) < 0) {
            ZT_LOG(JLOG_ERROR, "VideoManager::processVideoFrame - Could not start extractor (error = %d)", r);
            return nullptr;
        }
        if ((r = m_extractor->extractStream(frame, *m_extractedStream)) < 0) {
            ZT_LOG(JLOG_ERROR, "VideoManager::processVideoFrame - Could not extract the bitstream (error = %d)", r);
            return nullptr;
        }
        ZT_LOG(JLOG_TRACE, "VideoManager::processVideoFrame -  second call to extractStream successful");
    } else if (r < 0) {
        ZT_LOG(JLOG_ERROR, "VideoManager::processVideoFrame - extractStream failed (error = %d)", r);
        return nullptr;
    }
    if (r != ZTCI_RET_STREAM) return nullptr;  // nothing to show for this frame
    extracted.attach(m_extractedStream->getZTCIBitstreamPtr());
    return &extracted;
}

void VideoManager::processVideoFrame(const zt_ci::ConstBitstream& frame, bool& pictureDone, bool& displayProblem) {
    pictureDone = false;
    displayProblem = false;
    // Both checks take and release the state lock themselves; the state can change before it is
    // taken again below, which is why the decoder is tested for null there.
    if (!checkScalabilityExtractor()) {
        ZT_LOG(JLOG_ERROR, "VideoManager::processVideoFrame - Scalability extractor check/instanciation error");
        return;
    }
    if (!checkVideoDecoder(displayProblem)) {
        ZT_LOG(JLOG_ERROR, "VideoManager::processVideoFrame - Video decoder check/instanciation error");
        return;
    }
    // The decoder, the extractor and the descriptions stay as they are while
    // the frame is decoded (state before output).
    RankedLock state(m_stateLock);
    if (!m_pVideoDecoder) {
        ZT_LOG(JLOG_ERROR, "VideoManager::processVideoFrame - No video decoder");
        return;
    }
    RankedLock output(m_outputLock);
    if (!m_display) {
        ZT_LOG(JLOG_ERROR, "VideoManager::processVideoFrame - No display manager");
        return;
    }
    zt_ci::ConstBitstream extracted;
    const zt_ci::ConstBitstream* bitstream = extract(frame, extracted);
    if (!bitstream) return;
    if (!bitstream->getConstZTCIBitstreamPtr()) {
        ZT_LOG(JLOG_ERROR, "ASSERTION FAILED (%s)",
               "pBitstreamToDecode && pBitstreamToDecode->getConstZTCIBitstreamPtr()");
        return;
    }

    const zt_ci::ZTVideoInfo* info = m_pDecoderInputVideoInfo.get();
    const int interlace = info ? info->getInterlace() : 0;
    const double pps = info ? picturesPerSecond(*info) : 0.0;
    // The index comes from the frame as received, not from the extracted stream, and drives the
    // pairing of fields and the detection of losses.
    std::uint64_t idx = frame.getSequenceNumber();
    std::uint64_t step = info ? info->getStreamIndexStep() : 1;
    if (step == 0) {
        // The fields' parity is the index modulo twice the step.
        if (!m_zeroStepLogged)
            ZT_LOG(JLOG_WARNING, "VideoManager::processVideoFrame - the stream index step is 0, counted as 1");
        m_zeroStepLogged = true;
        step = 1;
    }
    // When the stream stops sending separate fields, a frame still waiting for its second field is
    // given back without being shown.
    if (interlace != m_lastInterlace && m_lastInterlace == ZTCI_SEPARATE_FIELDS) drawOSDAndUnlockFrame(false);
    m_lastInterlace = interlace;

    const bool fields = interlace == ZTCI_SEPARATE_FIELDS;
    bool second = false;
    bool intoLockedFrame = false;
    if (fields) {
        // With step 1, index 10 is a first field and 11 a second one. With step 2, 8 % 4 = 0 is a
        // first field and 10 % 4 = 2 a second one.
        second = idx % (2 * step) != 0;
        // A second field joins the locked frame only if it directly follows the last index and
        // that frame is still locked; otherwise it opens a frame of its own.
        if (pps > 24 && second && idx == m_lastIndex + step && m_lockedTopField) {
            intoLockedFrame = true;
        } else {
            if (idx == m_lastIndex + step && m_lastFieldIndex % (2 * step) == 0) {
                // The normal end of a pair: after 10 and 11, field 12 arrives, m_lastFieldIndex is
                // still 10, and the completed frame is shown now. A finished pair is therefore
                // shown only when the next field comes.
                if (pps > 24) drawOSDAndUnlockFrame(true);
            } else {
                // A field was lost: the one written stands for both.
                if (m_writtenField && m_lockedTopField) {
                    zt_ci::RawVideoFrame* other =
                        m_writtenField == m_lockedTopField ? m_lockedBottomField : m_lockedTopField;
                    if (other) m_display->duplicateField(other, m_writtenField);
                    ZT_FULL_TRACE(JLOG_TRACE,
                                  "VideoManager::processVideoFrame - loss, had to duplicate the field %" PRIu64,
                                  m_lastFieldIndex);
                }
                m_writtenField = nullptr;
                if (pps > 24) drawOSDAndUnlockFrame(true);
            }
            // Not updated when a second field joins a locked frame, so it keeps the index of the
            // field that opened it, which the test above relies on.
            m_lastFieldIndex = idx;
        }
    }
    if (!intoLockedFrame) {
        m_display->setFrameFormatAndFrequency(m_outputFormat, interlace, pps,
                                              info ? m_pDecoderInputVideoInfo->getZTCIVideoInfoPtr() : nullptr);
        int width = 0, rows = 0;
        bool noFrame = false;
        // A frame still locked would be lost to the display: given back first.
        drawOSDAndUnlockFrame(false);
        if (!m_display->lockFields(m_lockedTopField, m_lockedBottomField, width, rows, noFrame)) {
            // Having no frame to give is reported to the recipient by takeVideoFrame; other lock
            // failures are only logged.
            if (noFrame) displayProblem = true;
            m_lockedTopField = m_lockedBottomField = nullptr;
            ZT_LOG(JLOG_ERROR, "VideoManager::processVideoFrame - lockFields failed");
            return;
        }
        // Taken when the frame is locked, so a pair of fields carries the descriptor of its first
        // field.
        m_frameInfo = descriptorOf(frame);
    }

    zt_ci::RawVideoFrame* first = m_lockedTopField;
    zt_ci::RawVideoFrame* secondTarget = m_lockedBottomField;
    if (fields) {
        // In a bottom-up picture the two targets swap. A second field goes to the bottom target
        // for top-down colours and to the top one for bottom-up colours; for a first field it is
        // the reverse.
        const bool toBottom = second != isBottomUp(m_outputFormat.getColor());
        first = toBottom ? m_lockedBottomField : m_lockedTopField;
        secondTarget = nullptr;
        m_writtenField = first;
    }
    if (!first) ZT_LOG(JLOG_ERROR, "ASSERTION FAILED (%s)", "pDecoderTopField != NULL");
    // An index of 0 stands for no frame seen yet, so the first frame raises no trace. A gap is
    // only traced here; the repair for separate fields was done above.
    if (m_lastIndex != 0 && idx != m_lastIndex + step)
        ZT_FULL_TRACE(JLOG_WARNING,
                      "VideoManager::processVideoFrame - current stream index = %" PRId64 ", last = %" PRId64,
                      static_cast<std::int64_t>(idx), static_cast<std::int64_t>(m_lastIndex));
    m_lastIndex = idx;

    const int r = m_pVideoDecoder->setOutputRawFrame(first, secondTarget);
    if (r < 0) {
        ZT_LOG(JLOG_ERROR, "VideoManager::processVideoFrame - Could not set output decoder buffers (error = %d)", r);
        cancelLockedFrame();
        return;
    }
    decode(*bitstream, pictureDone);
    if (!pictureDone) {
        // Cancels the whole locked frame, including a first field decoded into it earlier.
        cancelLockedFrame();
        return;
    }
    // At 24 pictures a second or fewer a field does not wait for its partner: it is copied into
    // the other field and shown at once, so each field makes a frame.
    if (fields && pps <= 24) {
        if (m_writtenField) {
            zt_ci::RawVideoFrame* other = m_writtenField == m_lockedTopField ? m_lockedBottomField : m_lockedTopField;
            if (other) m_display->duplicateField(other, m_writtenField);
            m_writtenField = nullptr;
            drawOSDAndUnlockFrame(true);
        } else {
            ZT_LOG(JLOG_ERROR,
                   "VideoManager::processVideoFrame - separate fields, low FPS, could not duplicate the field %" PRIu64
                   ", cancels frame",
                   m_lastFieldIndex);
            cancelLockedFrame();
        }
    } else if (!fields) {
        drawOSDAndUnlockFrame(true);
    }
    // Separate fields above 24 pictures a second: the frame waits for its
    // second field.
}

void VideoManager::decode(const zt_ci::ConstBitstream& bitstream, bool& pictureDone) {
    pictureDone = false;
    if (m_decodingDisabled) {
        // With decoding switched off the picture counts as done, so frames still pass through the
        // display's lock and unlock cycle.
        pictureDone = true;
        return;
    }
    zt_ci::VideoDecoder& decoder = *m_pVideoDecoder;
    const std::uint64_t started = zt_renderer::preciseNow();
    int r = decoder.decodePicture(bitstream);
    // The decoder is restarted once and given the same bitstream again. Each step runs only if the
    // one before succeeded, and r keeps the last result for the test at the end.
    if (r == ZTCI_ERROR_WRONG_PICTURE) {
        ZT_FULL_TRACE(JLOG_TRACE, "VideoManager::processVideoFrame -  got ZTCI_ERROR_WRONG_PICTURE");
        if ((r = decoder.stop()) < 0) {
            ZT_LOG(JLOG_ERROR, "VideoManager::processVideoFrame - Could not stop decoder (error = %d)", r);
        } else if ((r = decoder.start()) < 0) {
            ZT_LOG(JLOG_ERROR, "VideoManager::processVideoFrame - Could not start decoder (error = %d)", r);
        } else if ((r = decoder.decodePicture(bitstream)) < 0) {
            ZT_LOG(JLOG_ERROR, "VideoManager::processVideoFrame - Could not decode the bitstream (error = %d)", r);
        } else {
            ZT_LOG(JLOG_TRACE, "VideoManager::processVideoFrame -  second call to decodePicture successful");
        }
    } else if (r < 0) {
        ZT_LOG(JLOG_ERROR, "VideoManager::processVideoFrame - Could not decode the bitstream (error = %d, %s)", r,
               lastErrorOf(decoder).c_str());
    }
    // The time covers a restart and second attempt as well, if there was one.
    m_frameInfo.setDecodeDuration(zt_renderer::preciseNow() - started);
    // Only this code means a picture was written. Any other result, even one that is no error,
    // makes the caller cancel the frame.
    pictureDone = r == ZTCI_RET_PICTURE;
}

// The caller must hold the output lock. Clearing the pointers keeps a later drawOSDAndUnlockFrame
// from unlocking a frame that was already cancelled.
void VideoManager::cancelLockedFrame() {
    if (m_display) m_display->cancelFrame();
    m_lockedTopField = m_lockedBottomField = nullptr;
    m_writtenField = nullptr;
}

// The caller must hold the output lock. A non-null top field is the sign that a frame is locked,
// so calling this with nothing pending is harmless. The pointers are cleared even if the display
// refuses the unlock, and m_writtenField is left to the caller.
void VideoManager::drawOSDAndUnlockFrame(bool show) {
    bool unlocked = false;
    if (m_display && m_lockedTopField) {
        if (m_display->unlockFields(m_frameInfo, show))
            unlocked = true;
        else
            ZT_LOG(JLOG_ERROR, "VideoManager::drawOSDAndUnlockFrame - unlockFields failed");
    }
    m_lockedTopField = m_lockedBottomField = nullptr;
    if (!unlocked) ZT_FULL_TRACE(JLOG_DEBUG, "VideoManager::drawOSDAndUnlockFrame - no unlock");
}

void VideoManager::processSyntheticFrame(const zt_ci::ConstBitstream& frame) {
    // A frame without a bitstream structure has no flags to read, so 0 is used for the test below.
    const std::uint16_t flags = frame.getConstZTCIBitstreamPtr() ? frame.getSystemFlags() : 0;
    if (!isSyntheticKind(flags)) {
        ZT_FULL_TRACE(
            JLOG_WARNING,
            "VideoManager::processSyntheticFrame - Received non-synthetic frame with no data (oSystemFlags = %d)",
            static_cast<int>(flags));
        return;
    }
    RankedLock output(m_outputLock);
    // Needs neither decoder nor state lock: only the descriptor goes to the display, and only
    // while it is running.
    if (m_display && m_display->isRunning()) m_display->writerSetFrameSynthetic(descriptorOf(frame));
}
