// The on-screen-display control: the last stage of the stream engine before
// the renderer. A kt::MediaOutput fed by the translator (live streams) or on
// time by the playout controller (recorded ones), it hands descriptions,
// pictures and audio to the renderer, plays legacy 8 kHz audio through a
// LegacyAudioRenderer of its own, and builds the on-screen display: a top
// line of texts (camera title, resolution, frame rate, event and alarm
// marks, time) over a semi-transparent bar, lines of text metadata below
// it, and an optional bitmap overlay. It reports the stream's status to its
// host: the last played chunk time, the video status texts and the serial
// text.
//
// Threads and locks. The kt::MediaOutput operations come on the feeding
// thread (the translator's caller, or the playout thread); the setters,
// redraw and the getters on the display control's window thread. One lock
// of the control's own is taken by every operation; it comes before the
// renderer's locks (the lists are handed to the renderer under it). It is
// never held while the host is called (the host may send to its window,
// whose thread may be waiting for this lock), nor while the renderer
// decodes a frame, so the window thread waits for no decoding.
//
// The top line's texts come from seven templates (index: 0 camera title,
// 1 resolution, 2 frame rate, 3 unused, 4 event marks, 5 alarm mark,
// 6 time), each enabled or not and placed by default or by the host.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Common.h"
#include "MediaOutput.h"
#include "RendererSink.h"
#include "platform/win_window.h"

struct IFontDisp;
class LegacyAudioRenderer;
class StreamHost;

namespace kt {

class OSDControl : public MediaOutput, public TraceHelper {
public:
    static constexpr int kTemplateCount = 7;
    // How long redraw lets the renderer run before it pauses it again.
    static constexpr unsigned kRedrawMs = 100;

    // renderer and host are not owned; both outlive the control. The line
    // height is measured here (the renderer's measure of "TESTFONT").
    OSDControl(RendererSink* renderer, StreamHost* host);
    ~OSDControl() override;
    OSDControl(const OSDControl&) = delete;
    OSDControl& operator=(const OSDControl&) = delete;

    // ---- kt::MediaOutput: each answers 0 and deletes what it was given ----
    int takeVideoInfo(std::uint64_t timestamp, zt_ci::ZTVideoInfo* info) override;
    // A recorder stream's picture reports the chunk time to the host and
    // republishes the top line when its time text changed; a picture the
    // renderer fails sets the host's rendering-state marker to 4.
    int takeVideoFrame(zt_ci::Bitstream* frame) override;
    int takeAudioInfo(std::uint64_t timestamp, zt_ci::ZTAudioInfo* info) override;
    // Dropped while audio is disabled.
    int takeAudioFrame(zt_ci::Bitstream* frame) override;
    // The recorder's header (kt::OrvHeader) or a wavelet frame's
    // (kt::WaveHeader) rebuilds the top line and publishes it.
    int takeChunkHeader(ChunkHeader* header) override;
    // A text sector (kt::OrvMetaSector) becomes the metadata lines, shown
    // with the next rebuild of the top line, and goes to the host.
    int takeMetaData(MetaData* metaData) override;
    // Opens the legacy audio device on first use; one that cannot be opened
    // drops these samples and is tried again with the next call.
    int takeLegacyAudio(const void* samples, unsigned byteLength) override;

    // ---- the display control's operations (window thread) ----
    // null is ignored; at most 99 characters are kept.
    void setDateTimeFormat(const char* format);
    // Forgets the texts and the stream's figures; answers 0.
    int resetState();
    void enableAudio(bool enable);
    void showMs(bool show);
    void enableOsd(bool enable);
    // The next header or picture that rebuilds the top line sends the video
    // status to the host, once.
    void requestStatusEvent(bool request);
    // false: the bit-rate text becomes a single blank.
    void showBitrate(bool show);
    double getFrameRate();
    unsigned getBitrate();
    int getResolution();
    unsigned getCameraNumber();
    // Applies the font's name, size and style to every template and
    // measures the line height again; null, or an object that is no font,
    // changes nothing.
    void setFont(IFontDisp* font);
    // Shows the current texts once while playback is paused: lets the
    // renderer run, publishes, and after kRedrawMs (a thread timer of the
    // calling thread, whose loop must run) pauses it again and forgets the
    // texts. A new redraw restarts the wait. Nothing without a renderer.
    void redraw();
    // "999bps", "1kbps", "1.0Mbps" (a blank while the bit rate is hidden).
    void setBitrate(unsigned bitsPerSecond);
    // Enables or disables template index, back at its default place.
    void setTextInfo(int index, bool enabled);
    // Places template index itself; the first such call disables the
    // default layout's templates.
    void setTextInfoAt(int index, bool enabled, double x, double y, int alignment);
    // The overlay bitmap (the caller's), its corner in percent of the OSD
    // layer, its colour key and transparency. false, changing nothing, when
    // the handle describes no bitmap.
    bool updateBitmapItem(HBITMAP bitmap, double x, double y, std::uint32_t colourKey, int transparency);
    void showBitmapOverlay(bool show);
    void clearBitmapOverlay();
    // Null until legacy audio has arrived; lives as long as the control.
    LegacyAudioRenderer* getLegacyAudioRenderer();
    void clearMetaDataTexts();

    // For tests: the texts and the line height as they are now.
    std::vector<OsdTextItem> currentTextItems();
    std::vector<OsdTextItem> currentMetaTextItems();
    double getLineHeight();

private:
    struct TextTemplate {
        OsdTextItem item;
        bool enabled = false;
    };
    // What the host is told once the lock is released, in this order:
    // the played time, the serial text, the video status.
    struct HostEvents {
        bool lastPlayed = false;
        std::uint64_t lastPlayedTime = 0;
        bool serialText = false;
        std::string text;
        bool status = false;
        std::string statusTexts[4];  // title, bit rate, time, marks
    };

    static void redrawTimerProc(HWND window, UINT message, UINT_PTR timerId, DWORD time);
    // The second half of redraw, on the thread timer; takes the lock.
    void finishRedraw();
    // Tells the host, without the lock.
    void fire(const HostEvents& events);

    // All of these are called with the lock held.
    void setText(int index, const std::string& text);
    void publish();
    void buildTemplates();
    void applyFont();
    bool updatePolyHeight();
    void buildBackgroundBar();
    // metaTextItems := one line of text per "\n"-separated part.
    void setMetaLines(const std::string& text);
    void appendMetaLines();
    void noteStatus(HostEvents& events);
    std::string frameRateText() const;
    std::string resolutionText();
    std::string timeTextOf(std::uint64_t timestamp) const;

    Mutex lock;
    std::vector<OsdTextItem> textItems;
    std::vector<OsdPolygonItem> polygonItems;
    std::vector<OsdTextItem> metaTextItems;
    std::vector<OsdBitmapItem> bitmapItems;
    RendererSink* renderer;
    std::unique_ptr<LegacyAudioRenderer> legacyAudio;
    StreamHost* host;
    std::string cameraTitle;
    std::string bitrateText;
    std::string timeText;
    std::string alarmMark;
    std::string eventMarks;
    std::string lastMetaText;
    bool statusRequested = false;
    bool recorderHeader = true;
    bool audioEnabled = true;
    double frameRate = 0.0;
    unsigned bitrate = 0;
    int resolution = -1;
    bool osdEnabled = true;
    std::int64_t fontSize = 120000;  // points x 10000
    bool italic = false;
    bool underline = false;
    bool strikeOut = false;
    bool bold = true;
    std::string faceName = "Arial";
    double lineHeight = 0.0;
    bool showMilliseconds = false;
    std::map<int, std::unique_ptr<TextTemplate>> textTemplates;
    bool defaultLayout = true;
    std::string dateTimeFormat;
    bool hasDateTimeFormat = false;
    bool bitrateShown = true;
    unsigned cameraNumber = 0;
    bool bitmapOverlayShown = false;
    OsdBitmapItem bitmapItem;
    std::uint64_t chunkTime = 0;
    // The pending redraw's thread timer and its thread (the timer table's
    // lock guards both).
    UINT_PTR redrawTimer = 0;
    DWORD redrawThread = 0;
};

}  // namespace kt
