/*
 * Turns stream titles, marks, times and serial text into positioned on-screen text, and passes it
 * with a background bar and a bitmap overlay to the renderer that also draws the pictures. Chunk
 * headers store the fields; later frames rebuild the text from them when the printed time changes.
 * A control's lock guards this state, while host events are collected under it and fired after it
 * is released, and pictures are decoded outside it. Setup runs templates, then font measurement,
 * then bar, because each step reads the one before. A redraw unpauses the renderer until a thread
 * timer pauses it again.
 */
#include "OSDControl.h"

#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <mutex>
#include <utility>

#include "AudioInfo.h"
#include "Bitstream.h"
#include "CITranslator.h"
#include "ChunkHeader.h"
#include "LegacyAudioRenderer.h"
#include "MetaData.h"
#include "StreamHost.h"
#include "Timestamp.h"
#include "VideoInfo.h"
#include "OsdFont.h"
#include "platform/graphics/win_gdi.h"
#include "platform/win_thread.h"

namespace kt {

namespace {

struct TemplateDefault {
    double x;
    bool enabled;
    COLORREF textColor;
    std::uint32_t textAlign;
};
// Row order is the text index used by setText, setTextInfo and the constants below, so rows cannot
// move alone. COLORREF keeps red in the low byte: 0x00FFFF is yellow and 0x0000FF is red.
constexpr TemplateDefault kTemplateDefaults[OSDControl::kTemplateCount] = {
    {0, true, 0xFFFFFF, 0},    // camera title
    {20, false, 0xFFFFFF, 0},  // resolution
    {24, false, 0xFFFFFF, 0},  // frame rate
    {30, true, 0xFFFFFF, 0},   // no text
    {45, true, 0x00FFFF, 0},   // event marks
    {53, true, 0x0000FF, 0},   // alarm mark
    {100, true, 0xFFFFFF, 2},  // time, right-aligned
};
constexpr int kTitle = 0, kResolution = 1, kFrameRate = 2, kEventMarks = 4, kAlarmMark = 5, kTime = 6;
constexpr COLORREF kBarColour = 0x646464;
constexpr int kTransparency = 50;
constexpr double kMetaX = 0.05;
constexpr double kMetaY = 30.0;
// Counts a terminator, so setDateTimeFormat keeps at most 99 characters.
constexpr std::size_t kDateTimeFormatSize = 100;

// The pending redraws: a thread timer's procedure has no context, so it
// finds its control here by thread and timer. The control's destructor takes
// its entry out, so a timer that fires later finds nothing. Lock order: this
// lock before a control's.
std::mutex redrawTimersLock;
// The map is allocated once and not freed, so a control destroyed during static destruction can
// still take its entry out. Callers must hold redrawTimersLock.
std::map<std::pair<DWORD, UINT_PTR>, OSDControl*>& redrawTimers() {
    static auto* timers = new std::map<std::pair<DWORD, UINT_PTR>, OSDControl*>();
    return *timers;
}

// Returns at least one line, even for empty text, and keeps empty ones: "a\nb\n" gives "a", "b"
// and "". A carriage return stays in its line.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t from = 0;
    for (std::size_t at; (at = text.find('\n', from)) != std::string::npos; from = at + 1)
        lines.push_back(text.substr(from, at - from));
    lines.push_back(text.substr(from));
    return lines;
}

}  // namespace

OSDControl::OSDControl(RendererSink* renderer, StreamHost* host) : renderer(renderer), host(host) {
    buildTemplates();
    updatePolyHeight();
    buildBackgroundBar();
}

OSDControl::~OSDControl() {
    {
        // The timer procedure holds this lock for its whole run, so once it is taken here no
        // procedure is still using this control, and with the entry gone none can find it later.
        std::lock_guard<std::mutex> hold(redrawTimersLock);
        if (redrawTimer != 0) {
            redrawTimers().erase({redrawThread, redrawTimer});
            // KillTimer reaches only timers of the calling thread. A timer set on another thread
            // is left to fire once; redrawTimerProc then kills it and finds no entry.
            if (redrawThread == GetCurrentThreadId()) KillTimer(nullptr, redrawTimer);
            redrawTimer = 0;
        }
    }
    AutoLock hold(&lock);
    renderer = nullptr;
    textTemplates.clear();
    legacyAudio.reset();
}

// ---- the media ------------------------------------------------------------------

int OSDControl::takeVideoInfo(std::uint64_t, zt_ci::ZTVideoInfo* info) {
    // Ownership is taken before any test, so the object is freed on every return path. The
    // renderer gets a reference that is good only during its call.
    std::unique_ptr<zt_ci::ZTVideoInfo> owned(info);
    AutoLock hold(&lock);
    if (!info) return 0;
    if (tracesAt(3))
        trace(3, formatString("OSDControl::takeVideoInfo(): [%s]\n", describeVideoInfo(*info).c_str()).c_str());
    if (renderer) renderer->takeVideoInfo(*info);
    return 0;
}

int OSDControl::takeVideoFrame(zt_ci::Bitstream* frame) {
    std::unique_ptr<zt_ci::Bitstream> owned(frame);
    HostEvents events;
    RendererSink* target = nullptr;
    {
        AutoLock hold(&lock);
        // Set only by a recorder header. After a wave header the time text came ready-made, so
        // frames leave the text alone and report no played time.
        if (recorderHeader) {
            events.lastPlayed = true;
            // This is the time of the last chunk header, so all frames of one chunk report the
            // same value.
            events.lastPlayedTime = chunkTime;
            std::string text = timeTextOf(chunkTime);
            // Compares printed text, not timestamps: chunks that print alike cost no rebuild,
            // while a switch of format or of milliseconds shows up with the next frame.
            if (text != timeText) {
                textItems.clear();
                setText(kTitle, cameraTitle);
                setText(kEventMarks, eventMarks);
                setText(kAlarmMark, alarmMark);
                setText(kTime, text);
                if (resolution != -1) setText(kResolution, resolutionText());
                setText(kFrameRate, frameRateText());
                appendMetaLines();
                // Must come before noteStatus, which copies timeText into the status event.
                timeText = std::move(text);
                noteStatus(events);
                publish();
            }
        }
        if (frame && tracesAt(3))
            trace(3, formatString("OSDControl::takeVideoFrame(): %s\n", describeFrame(*frame).c_str()).c_str());
        // Copied under the lock for use after it. The renderer has to stay alive until this call
        // returns, since the lock no longer covers it during decoding.
        target = renderer;
    }
    // Runs without the control's lock, so a host handler may call back into the control. Events go
    // out even when the frame is null.
    fire(events);
    if (!frame || !target) return 0;
    // The picture is decoded without the lock, so the window thread's
    // setters never wait for a decoder.
    std::string failure;
    try {
        const std::int32_t result = target->takeVideoFrame(*frame);
        if (result != 0) failure = formatString("the renderer answered %d", result);
    } catch (const Error* e) {
        // Errors of this kind are thrown as pointers, so the handler owns the object: the text is
        // copied first, then the object deleted.
        failure = e->what();
        delete e;
    } catch (const std::exception& e) {
        failure = e.what();
    } catch (...) {
        failure = "unknown exception";
    }
    // A failed picture does not reach the caller, who gets 0 either way; the host's state marker
    // and the trace carry the failure.
    if (!failure.empty()) {
        if (host) host->setRenderingStateMarker(4);
        if (tracesAt(3)) trace(3, formatString("Error in OSDControl::takeVideoFrame(): %s\n", failure.c_str()).c_str());
    }
    return 0;
}

int OSDControl::takeAudioInfo(std::uint64_t, zt_ci::ZTAudioInfo* info) {
    std::unique_ptr<zt_ci::ZTAudioInfo> owned(info);
    AutoLock hold(&lock);
    if (!info) return 0;
    if (tracesAt(3))
        trace(3, formatString("OSDControl::takeAudioInfo(): [%s]\n", describeAudioInfo(*info).c_str()).c_str());
    if (renderer) renderer->takeAudioInfo(*info);
    return 0;
}

int OSDControl::takeAudioFrame(zt_ci::Bitstream* frame) {
    std::unique_ptr<zt_ci::Bitstream> owned(frame);
    RendererSink* target = nullptr;
    {
        AutoLock hold(&lock);
        // With audio off the frame is dropped here, and the owning pointer above frees it.
        if (!frame || !audioEnabled) return 0;
        if (tracesAt(3))
            trace(3, formatString("OSDControl::takeAudioFrame(): %s\n", describeFrame(*frame).c_str()).c_str());
        target = renderer;
    }
    if (target) target->takeAudioFrame(*frame);
    return 0;
}

int OSDControl::takeChunkHeader(ChunkHeader* header) {
    std::unique_ptr<ChunkHeader> owned(header);
    HostEvents events;
    {
        AutoLock hold(&lock);
        // Cleared before the type is known, so a header of neither kind publishes an empty text
        // list.
        textItems.clear();
        bool known = true;
        if (auto* orv = dynamic_cast<OrvHeader*>(header)) {
            trace(3,
                  orv->isEndOfChunk() ? "OSDControl::takeChunkHeader()-EOC\n" : "OSDControl::takeChunkHeader()-SOC\n");
            recorderHeader = true;
            cameraTitle = orv->getCameraTitle();
            chunkTime = orv->getTimestamp();
            cameraNumber = orv->getCamera();
            alarmMark = orv->isAlarm() ? "A" : "";
            eventMarks = std::string(orv->isEvent() ? "E" : "") + (orv->isActivity() ? "M" : "");
            frameRate = orv->getFrameRate();
            setText(kFrameRate, frameRateText());
            setText(kTitle, cameraTitle);
            setText(kEventMarks, eventMarks);
            setText(kAlarmMark, alarmMark);
            if (orv->isShortForm()) {
                // A short header carries no resolution; -1 makes takeVideoFrame leave that text
                // out until a full header comes.
                resolution = -1;
            } else {
                resolution = orv->getResolution();
                setText(kResolution, resolutionText());
            }
            // Still the previous time text. chunkTime is turned into text by the next frame, which
            // sees the difference and rebuilds the list.
            setText(kTime, timeText);
        } else if (auto* wave = dynamic_cast<WaveHeader*>(header)) {
            // Stops takeVideoFrame from overwriting the wave header's own time text with one made
            // from chunkTime.
            recorderHeader = false;
            cameraTitle = wave->getTitle();
            timeText = wave->getDateTimeText();
            alarmMark = wave->isAlarm() ? "A" : "";
            // The letters come in the opposite order to the recorder branch: with both marks set
            // this gives "ME", the other "EM".
            eventMarks = std::string(wave->isEventType2() ? "M" : "") + (wave->isEvent() ? "E" : "");
            const std::string serial = wave->getText();
            // An empty text leaves the earlier meta lines in place, and appendMetaLines below
            // shows them again.
            if (!serial.empty()) {
                setMetaLines(serial);
                events.serialText = true;
                events.text = serial;
            }
            setText(kTitle, cameraTitle);
            setText(kTime, timeText);
            setText(kEventMarks, eventMarks);
            setText(kAlarmMark, alarmMark);
        } else {
            known = false;
        }
        if (known) {
            appendMetaLines();
            noteStatus(events);
        }
        publish();
    }
    fire(events);
    return 0;
}

int OSDControl::takeMetaData(MetaData* metaData) {
    std::unique_ptr<MetaData> owned(metaData);
    auto* sector = dynamic_cast<OrvMetaSector*>(metaData);
    // A null pointer also ends here, because dynamic_cast of null yields null.
    if (!sector) return 0;  // no text to show
    HostEvents events;
    {
        AutoLock hold(&lock);
        // Kept so that redraw can rebuild these lines after finishRedraw has cleared them.
        lastMetaText = sector->getText();
        if (tracesAt(3)) trace(3, formatString("OSDControl::takeMetaData(): %s\n", lastMetaText.c_str()).c_str());
        // Fills only metaTextItems. The lines join the shown list when the next header or time
        // change calls appendMetaLines.
        setMetaLines(lastMetaText);
        events.serialText = true;
        events.text = lastMetaText;
        publish();
    }
    fire(events);
    return 0;
}

int OSDControl::takeLegacyAudio(const void* samples, unsigned byteLength) {
    AutoLock hold(&lock);
    if (!audioEnabled || !samples) return 0;
    // The device is opened by the first buffer that arrives with audio on, and is then kept for
    // later calls.
    if (!legacyAudio) {
        legacyAudio = std::make_unique<LegacyAudioRenderer>();
        if (legacyAudio->Open() != 0) {
            // Dropped; the next call tries the device again.
            legacyAudio.reset();
            return 0;
        }
    }
    legacyAudio->SetBuffer(static_cast<const std::uint8_t*>(samples), byteLength);
    return 0;
}

// ---- the display control's operations --------------------------------------------

void OSDControl::setDateTimeFormat(const char* format) {
    if (!format) return;
    AutoLock hold(&lock);
    dateTimeFormat.assign(format, strnlen(format, kDateTimeFormatSize - 1));
    // Set even for an empty format. showMilliseconds still takes precedence in timeTextOf.
    hasDateTimeFormat = true;
}

int OSDControl::resetState() {
    AutoLock hold(&lock);
    // Nothing is published here, and title, marks and time text are kept; the renderer learns of
    // the empty lists at the next publish.
    textItems.clear();
    metaTextItems.clear();
    frameRate = 0.0;
    bitrate = 0;
    resolution = -1;
    return 0;
}

void OSDControl::enableAudio(bool enable) {
    AutoLock hold(&lock);
    audioEnabled = enable;
}

void OSDControl::showMs(bool show) {
    AutoLock hold(&lock);
    showMilliseconds = show;
}

void OSDControl::enableOsd(bool enable) {
    AutoLock hold(&lock);
    osdEnabled = enable;
}

void OSDControl::requestStatusEvent(bool request) {
    AutoLock hold(&lock);
    // A one-shot request: noteStatus answers it at the next known header or time change and clears
    // it.
    statusRequested = request;
}

void OSDControl::showBitrate(bool show) {
    AutoLock hold(&lock);
    // Takes effect at the next setBitrate, which is where the text is made.
    bitrateShown = show;
}

double OSDControl::getFrameRate() {
    AutoLock hold(&lock);
    return frameRate;
}

unsigned OSDControl::getBitrate() {
    AutoLock hold(&lock);
    return bitrate;
}

int OSDControl::getResolution() {
    AutoLock hold(&lock);
    return resolution;
}

unsigned OSDControl::getCameraNumber() {
    AutoLock hold(&lock);
    return cameraNumber;
}

void OSDControl::setFont(IFontDisp* font) {
    OsdFont read;
    // A font that cannot be read leaves the current one untouched.
    if (!readOsdFont(font, &read)) return;
    AutoLock hold(&lock);
    faceName = read.faceName;
    fontSize = read.size;
    bold = read.bold;
    italic = read.italic;
    strikeOut = read.strikeOut;
    underline = read.underline;
    // The templates need the new font before measuring, as updatePolyHeight measures one of them,
    // and the bar takes its height from the result. Meta lines already built keep the old font
    // until setMetaLines runs again.
    applyFont();
    if (updatePolyHeight()) buildBackgroundBar();
}

void OSDControl::redraw() {
    {
        AutoLock hold(&lock);
        if (!renderer) return;
        metaTextItems.clear();
        textItems.clear();
        // False lets the renderer run; finishRedraw passes true to pause it again.
        renderer->pauseRendering(RendererSink::kVideo, false);
        renderer->pauseRendering(RendererSink::kAudio, false);
        setText(kFrameRate, frameRateText());
        setText(kTitle, cameraTitle);
        setText(kEventMarks, eventMarks);
        setText(kAlarmMark, alarmMark);
        setText(kTime, timeText);
        if (!lastMetaText.empty()) {
            if (tracesAt(3)) trace(3, formatString("OSDControl::takeMetaData(): %s\n", lastMetaText.c_str()).c_str());
            setMetaLines(lastMetaText);
            appendMetaLines();
        }
        if (osdEnabled) publish();
    }
    // The renderer runs for kRedrawMs; the calling thread's timer pauses it
    // again, so the window thread does not wait here. A redraw still pending
    // on this thread is restarted.
    std::lock_guard<std::mutex> hold(redrawTimersLock);
    // The control's lock was released above because the table lock must be taken first. The
    // calling thread has to dispatch messages, or the timer procedure does not run and the
    // renderer stays unpaused.
    const DWORD thread = GetCurrentThreadId();
    UINT_PTR reuse = 0;
    if (redrawTimer != 0) {
        redrawTimers().erase({redrawThread, redrawTimer});
        // Passing the old id makes SetTimer restart that timer. An id from another thread cannot
        // be reused; with its entry erased, that timer fires without effect.
        if (redrawThread == thread) reuse = redrawTimer;
    }
    redrawTimer = SetTimer(nullptr, reuse, kRedrawMs, &OSDControl::redrawTimerProc);
    redrawThread = thread;
    if (redrawTimer != 0) {
        redrawTimers()[{thread, redrawTimer}] = this;
    } else {
        // No timer: finish at once rather than leave the renderer running.
        finishRedraw();
    }
}

void OSDControl::redrawTimerProc(HWND, UINT, UINT_PTR timerId, DWORD) {
    std::lock_guard<std::mutex> hold(redrawTimersLock);
    // A thread timer repeats until killed, so this comes before the lookup and also stops timers
    // whose control is gone.
    KillTimer(nullptr, timerId);
    auto found = redrawTimers().find({GetCurrentThreadId(), timerId});
    if (found == redrawTimers().end()) return;
    OSDControl* control = found->second;
    redrawTimers().erase(found);
    control->redrawTimer = 0;
    // Called with the table lock still held, which keeps the destructor waiting until the control
    // is no longer in use.
    control->finishRedraw();
}

void OSDControl::finishRedraw() {
    AutoLock hold(&lock);
    if (renderer) {
        renderer->pauseRendering(RendererSink::kVideo, true);
        renderer->pauseRendering(RendererSink::kAudio, true);
    }
    // The lists are emptied without a publish, so this step sends the renderer no empty text.
    textItems.clear();
    metaTextItems.clear();
}

void OSDControl::setBitrate(unsigned bitsPerSecond) {
    AutoLock hold(&lock);
    bitrate = bitsPerSecond;
    // The number above is stored even while the text is hidden. Kilobits are cut, not rounded: 999
    // gives "999bps", 1999 gives "1kbps", 999999 gives "999kbps" and 1500000 gives "1.5Mbps".
    if (!bitrateShown)
        bitrateText = " ";
    else if (bitsPerSecond >= 1000000)
        bitrateText = formatString("%.1fMbps", bitsPerSecond / 1000000.0);
    else if (bitsPerSecond < 1000)
        bitrateText = formatString("%ubps", bitsPerSecond);
    else
        bitrateText = formatString("%ukbps", bitsPerSecond / 1000);
}

void OSDControl::setTextInfo(int index, bool enabled) {
    AutoLock hold(&lock);
    // Only place and alignment are restored. Texts that setTextInfoAt switched off stay off until
    // they are enabled here by index.
    if (!defaultLayout) {
        // Back to the default layout: place and alignment, so that a text
        // placed elsewhere does not stay aligned off the screen.
        for (auto& [i, t] : textTemplates) {
            const bool known = i >= 0 && i < kTemplateCount;
            t->item.x = known ? kTemplateDefaults[i].x : 0.0;
            t->item.y = 0.0;
            t->item.textAlign = known ? kTemplateDefaults[i].textAlign : 0;
        }
        defaultLayout = true;
    }
    auto found = textTemplates.find(index);
    if (found != textTemplates.end()) found->second->enabled = enabled;
}

void OSDControl::setTextInfoAt(int index, bool enabled, double x, double y, int alignment) {
    AutoLock hold(&lock);
    // The first placed text turns all others off, so only those placed explicitly are shown:
    // placing index 6 first leaves the time alone. The switch happens even if the index is
    // unknown.
    if (defaultLayout) {
        for (auto& entry : textTemplates) entry.second->enabled = false;
        defaultLayout = false;
    }
    auto found = textTemplates.find(index);
    if (found == textTemplates.end()) return;
    found->second->enabled = enabled;
    found->second->item.x = x;
    found->second->item.y = y;
    found->second->item.textAlign = static_cast<std::uint32_t>(alignment);
}

bool OSDControl::updateBitmapItem(HBITMAP bitmap, double x, double y, std::uint32_t colourKey, int transparency) {
    // A handle that describes no bitmap changes nothing: the renderer would
    // otherwise read the new bitmap with the old one's size.
    BITMAP described{};
    if (!bitmap || GetObjectType(bitmap) != OBJ_BITMAP ||
        GetObjectA(bitmap, sizeof(described), &described) != static_cast<int>(sizeof(described)))
        return false;
    const std::uint64_t width = static_cast<std::uint64_t>(std::abs(described.bmWidth));
    const std::uint64_t height = static_cast<std::uint64_t>(std::abs(described.bmHeight));
    AutoLock hold(&lock);
    bitmapItem.inPercent = false;
    bitmapItem.x = x;
    bitmapItem.y = y;
    // Only the handle is stored, so the caller must keep the bitmap alive while it can be drawn.
    bitmapItem.bitmap = bitmap;
    BITMAPINFOHEADER& h = bitmapItem.bitmapInfo.header;
    h = BITMAPINFOHEADER{40, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    h.biWidth = described.bmWidth;
    h.biHeight = described.bmHeight;
    h.biPlanes = described.bmPlanes;
    h.biBitCount = described.bmBitsPixel;
    h.biCompression = 0;
    // Rows are rounded up to 16 pixels, which makes even one-bit rows end on a 16-bit boundary. At
    // 100 by 50 pixels and 24 bits, the width becomes 112 and the size 112 * 50 * 24 / 8 = 16800.
    // The product is formed in 64 bits before the cast.
    h.biSizeImage = static_cast<DWORD>((width + 15) / 16 * 16 * height * described.bmBitsPixel / 8);
    bitmapItem.transparencyType = 1;
    bitmapItem.transparencyKey = colourKey;
    bitmapItem.transparency = transparency;
    bitmapItem.visible = true;
    return true;
}

void OSDControl::showBitmapOverlay(bool show) {
    AutoLock hold(&lock);
    bitmapOverlayShown = show;
    // The list holds the one overlay item while it is shown.
    bitmapItems.clear();
    // The list gets a copy, so after updateBitmapItem this must be called again for the change to
    // show.
    if (show && bitmapItem.bitmap) bitmapItems.push_back(bitmapItem);
}

void OSDControl::clearBitmapOverlay() {
    AutoLock hold(&lock);
    // The stored item and the shown flag survive, so showBitmapOverlay(true) brings the overlay
    // back.
    bitmapItems.clear();
}

LegacyAudioRenderer* OSDControl::getLegacyAudioRenderer() {
    AutoLock hold(&lock);
    // Null until takeLegacyAudio has opened a device. The control keeps ownership, so the pointer
    // must not outlive it.
    return legacyAudio.get();
}

void OSDControl::clearMetaDataTexts() {
    AutoLock hold(&lock);
    // Lines already copied into textItems stay until the next rebuild, and redraw can restore them
    // from lastMetaText.
    metaTextItems.clear();
}

std::vector<OsdTextItem> OSDControl::currentTextItems() {
    AutoLock hold(&lock);
    return textItems;
}

std::vector<OsdTextItem> OSDControl::currentMetaTextItems() {
    AutoLock hold(&lock);
    return metaTextItems;
}

double OSDControl::getLineHeight() {
    AutoLock hold(&lock);
    return lineHeight;
}

// ---- under the lock -------------------------------------------------------------

void OSDControl::setText(int index, const std::string& text) {
    auto found = textTemplates.find(index);
    // Disabled or unknown texts are skipped silently, so callers need not check what is shown.
    if (found == textTemplates.end() || !found->second->enabled) return;
    // The text also stays in the template, where updatePolyHeight later measures it instead of its
    // placeholder.
    found->second->item.text = toWideString(text);
    textItems.push_back(found->second->item);
}

void OSDControl::publish() {
    if (!renderer) return;
    // The emptied lists are still handed over below, so that the renderer replaces what it was
    // given before.
    if (!osdEnabled) {
        textItems.clear();
        polygonItems.clear();
        bitmapItems.clear();
    } else if (!bitmapOverlayShown) {
        bitmapItems.clear();
    }
    renderer->setOsdTexts(textItems);
    renderer->setOsdPolygons(polygonItems);
    renderer->setOsdBitmaps(bitmapItems);
}

void OSDControl::buildTemplates() {
    for (int i = 0; i < kTemplateCount; ++i) {
        auto t = std::make_unique<TextTemplate>();
        t->item.id = 0;
        t->item.group = 0;
        t->item.transparency = kTransparency;
        t->item.inPercent = false;
        t->item.x = kTemplateDefaults[i].x;
        t->item.y = 0.0;
        t->item.backgroundColor = kBarColour;
        t->item.textColor = kTemplateDefaults[i].textColor;
        t->item.textAlign = kTemplateDefaults[i].textAlign;
        t->enabled = kTemplateDefaults[i].enabled;
        textTemplates[i] = std::move(t);
    }
    applyFont();
}

void OSDControl::applyFont() {
    for (auto& entry : textTemplates) {
        OsdTextItem& item = entry.second->item;
        // fontSize is in ten-thousandths: 120000 gives 12.
        item.fontSize = static_cast<float>(fontSize / 10000);
        item.faceName = faceName;
        item.bold = bold;
        item.italic = italic;
        item.underline = underline;
        item.strikeOut = strikeOut;
    }
}

bool OSDControl::updatePolyHeight() {
    if (textTemplates.empty()) {
        trace(1, "UpdatePolyHeight on empty map\n");
        return false;
    }
    // The templates share one font, so the height of the first stands for all of them.
    OsdTextItem& item = textTemplates.begin()->second->item;
    const bool dummy = item.text.empty();
    // An empty text gives nothing to measure, so a placeholder is used and removed again below
    // before it can be shown.
    if (dummy) item.text = u"TESTFONT";
    double width = 0.0;
    // The renderer writes lineHeight directly; without a renderer the old value stays.
    if (renderer) renderer->measureOsdText(item, &width, &lineHeight);
    if (tracesAt(3))
        trace(3,
              formatString(dummy ? "OSD HEIGHT DUMMY TExt %s, [%f], [%f]\n" : "OSD HEIGHT REAL TEXT %s, [%f], [%f]\n",
                           faceName.c_str(), lineHeight, static_cast<double>(item.fontSize))
                  .c_str());
    if (dummy) item.text.clear();
    return true;
}

void OSDControl::buildBackgroundBar() {
    OsdPolygonItem bar;
    bar.transparency = kTransparency;
    bar.inPercent = false;
    bar.builderValue = 4;
    bar.color = kBarColour;
    bar.filled = true;
    // The corners run round the rectangle, full width and one line high: a height of 5 gives
    // (0,0), (0,5), (100,5), (100,0). A change of lineHeight needs a new bar.
    bar.points = {{0.0, 0.0}, {0.0, lineHeight}, {100.0, lineHeight}, {100.0, 0.0}};
    polygonItems.assign(1, bar);
}

void OSDControl::setMetaLines(const std::string& text) {
    metaTextItems.clear();
    // Lines stack downwards from here: with a line height of 4 they sit at 30, 34 and 38. Empty
    // lines take up their space too.
    double y = kMetaY;
    for (const std::string& line : splitLines(text)) {
        OsdTextItem item;
        item.id = 0;
        item.group = 0;
        item.transparency = kTransparency;
        item.inPercent = false;
        item.backgroundColor = kBarColour;
        item.textColor = 0xFFFFFF;
        item.textAlign = 0;
        item.fontSize = static_cast<float>(fontSize / 10000);
        item.faceName = faceName;
        item.bold = bold;
        item.italic = italic;
        item.underline = underline;
        item.strikeOut = strikeOut;
        item.x = kMetaX;
        item.y = y;
        item.text = toWideString(line);
        metaTextItems.push_back(std::move(item));
        y += lineHeight;
    }
}

// Adds copies without looking for earlier ones, so textItems must have been cleared first or the
// lines would appear twice.
void OSDControl::appendMetaLines() { textItems.insert(textItems.end(), metaTextItems.begin(), metaTextItems.end()); }

void OSDControl::noteStatus(HostEvents& events) {
    if (!statusRequested) return;
    events.status = true;
    events.statusTexts[0] = cameraTitle;
    events.statusTexts[1] = bitrateText;
    events.statusTexts[2] = timeText;
    // Alarm first, then events: "A" and "EM" give "AEM". The four places match the argument order
    // in fire.
    events.statusTexts[3] = alarmMark + eventMarks;
    statusRequested = false;
}

// Four significant digits without trailing zeros: 29.97 gives "29.97fps" and 30 gives "30fps".
std::string OSDControl::frameRateText() const { return formatString("%.4gfps", frameRate); }

std::string OSDControl::resolutionText() {
    static const char* const kNames[] = {"D1", "2CIF", "CIF", "QCIF"};
    // Values outside 0 to 3 give an empty text and a trace, so takeVideoFrame tests for -1 before
    // calling.
    if (resolution >= 0 && resolution < 4) return kNames[resolution];
    trace(1, "OSDControl::Unknown Res\n");
    return "";
}

std::string OSDControl::timeTextOf(std::uint64_t timestamp) const {
    // Milliseconds win over a custom format, and the 12-hour form is the fallback when neither is
    // set.
    if (showMilliseconds) return TimestampToString(timestamp);
    if (hasDateTimeFormat) return TimestampToFormattedString(timestamp, dateTimeFormat.c_str());
    return TimestampToString12h(timestamp);
}

void OSDControl::fire(const HostEvents& events) {
    // Call this only after releasing the control's lock. Without a host the collected events are
    // dropped.
    if (!host) return;
    if (events.lastPlayed) host->SetLastPlayedFrameTime(events.lastPlayedTime);
    if (events.serialText) host->FireATMTextChange(events.text);
    if (events.status)
        host->FireVideoStatusChange(events.statusTexts[0], events.statusTexts[1], events.statusTexts[2],
                                    events.statusTexts[3]);
}

}  // namespace kt
