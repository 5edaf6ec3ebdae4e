// The OSD control over the recording renderer and the test host: the top
// line built from chunk headers and the display control's settings, the
// metadata lines, bit-rate and time texts, fonts, the bitmap overlay, the
// status event, legacy audio on the virtual device, redraw on the test
// thread's timer, and the window thread's setters against a feeding thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Bitstream.h"
#include "ChunkHeader.h"
#include "Common.h"
#include "LegacyAudioRenderer.h"
#include "MetaData.h"
#include "OSDControl.h"
#include "osd_test_font.h"
#include "platform/sound/audio_clock.h"
#include "platform/sound/win_waveout.h"
#include "platform/win_window.h"
#include "recording_renderer.h"
#include "stream_test_host.h"
#include "tests/media/stream_writer.h"
#include "tests/support/child_process.h"
#include "trace_capture.h"

namespace {

// Chosen before the first sound call; the child run of the no-device case
// asks for none.
const bool kOsdVirtualAudio = [] { return setenv("ZT_AUDIO", "virtual", 0) == 0; }();

// The count is 315619200 above the Unix time of the same moment (1797588000), which is 3653 days,
// so these seconds run from the start of 1960 and not of 1970.
constexpr std::uint32_t kSeconds = 2113207200;  // 12/18/26 10:00:00 UTC
// Microseconds, the unit of the picture timestamps. The widening comes before the multiplication
// because the product does not fit 32 bits.
constexpr std::uint64_t kTime = std::uint64_t{kSeconds} * 1000000;

using Texts = std::vector<std::string>;

// Narrow copies let a whole list be compared with a literal in one EXPECT_EQ, order and length
// included.
Texts textsOf(const std::vector<OsdTextItem>& items) {
    Texts out;
    for (const OsdTextItem& item : items) out.push_back(kt::toNarrowString(item.text));
    return out;
}

// The common starting point of the recorder headers: no alarm, event or activity, and a rate that
// reads as 25 pictures a second. A test changes just the fields it is about.
zt_media::ChunkHeaderFields fields() {
    zt_media::ChunkHeaderFields f;
    f.seconds = kSeconds;
    f.cameraTitle = "Gate";
    f.camera = 3;
    f.pal = true;
    return f;
}

// The header is allocated with new and handed straight to takeChunkHeader(); no test keeps or
// deletes it. The byte buffer ends with this function, while the header lives on.
kt::OrvHeader* orvHeader(const zt_media::ChunkHeaderFields& f, bool shortForm = false, bool end = false) {
    const auto bytes = shortForm ? zt_media::shortHeader(f) : zt_media::chunkHeader(f);
    return new kt::OrvHeader(bytes.data(), end, shortForm);
}

// A wavelet header that is also an event whatever its type says, as a
// header of another source may be.
class EventWaveHeader : public kt::WaveHeader {
public:
    using kt::WaveHeader::WaveHeader;
    // Being an event regardless of the type lets one header carry two marks: with type 2 the table
    // expects "ME", activity first, where a recorder header with both flags gives "EM".
    bool isEvent() const override { return true; }
};

// The event type and the serial text are what varies. Type 1 shows as the alarm mark "A"; a
// non-empty serial text turns into metadata lines. The time is a ready text five seconds after
// kSeconds, so it shows without a picture having arrived.
kt::WaveHeader* waveHeader(short eventType, const std::string& serial = "") {
    return new kt::WaveHeader(2, "Dock", serial, "12/18/26 10:00:05 AM", 1, eventType, 0, 0, 1);
}

// The 16 bytes of content do not matter to these tests, only the timestamp in microseconds does.
// Like the headers, the picture is passed on to the control and not deleted here.
zt_ci::Bitstream* picture(std::uint64_t ts) {
    auto* b = new zt_ci::Bitstream(16, ZTCI_FMT_PADDEDLINEAR, 0);
    b->setTimestamp(ts);
    return b;
}

kt::OrvMetaSector* textSector(const std::string& text) {
    const auto bytes = zt_media::textSector(kt::OrvMetaSector::kTextType, kSeconds, 0, text);
    return new kt::OrvMetaSector(bytes.data(), bytes.size());
}

// The control over the recording renderer and the test host (a window of
// the test thread).
struct Osd {
    stream_test::StreamTestHost host;
    stream_test::RecordingRenderer renderer;
    // Declared last because it is built with pointers to the two members above and, as members are
    // destroyed in reverse order, goes before them.
    kt::OSDControl osd{&renderer, &host};

    // The texts of the last list handed to the renderer.
    Texts published() {
        // No list at all and an empty last list both come back as an empty vector. A test that
        // must tell them apart counts textLists() itself.
        const auto lists = renderer.textLists();
        return lists.empty() ? Texts{} : textsOf(lists.back());
    }
};

// ---- the top line --------------------------------------------------------------

struct TopLineCase {
    // Also becomes the suffix of the generated test name, so it has to be unique and made of
    // letters, digits or underscores.
    const char* name;
    // May be null, which leaves the control at its defaults. Runs before the header is taken,
    // since a header is what builds and publishes the line.
    std::function<void(kt::OSDControl&)> settings;
    // A function and not a ready header: the parameters are set up before the tests run, and a
    // header is given away when it is taken, so the object has to be made inside the test.
    std::function<kt::ChunkHeader*()> header;
    Texts texts;  // what the renderer receives, in order
    // Null skips the trace check.
    const char* trace = nullptr;
};

class OsdTopLine : public ::testing::TestWithParam<TopLineCase> {};

TEST_P(OsdTopLine, HeadersAndSettingsGiveTheTexts) {
    const TopLineCase& c = GetParam();
    // Placed before the control so that the capture is still there while the control is destroyed.
    stream_test::TraceCapture traces;
    Osd o;
    o.osd.setTraceLevel(3);
    if (c.settings) c.settings(o.osd);
    o.osd.takeChunkHeader(c.header());
    EXPECT_EQ(o.published(), c.texts);
    if (c.trace) {
        EXPECT_TRUE(traces.contains(c.trace)) << c.trace;
    }
}

INSTANTIATE_TEST_SUITE_P(
    OSDControl, OsdTopLine,
    ::testing::Values(
        // Title, event marks, alarm mark, time (none yet).
        TopLineCase{"RecorderAlarmEventActivity",
                    nullptr,
                    [] {
                        // The event and activity flags share one text, "EM", while the alarm has a
                        // text of its own. The time stays empty because a recorder header alone
                        // does not fill it; that takes a picture.
                        auto f = fields();
                        f.alarm = f.event = f.activity = true;
                        return orvHeader(f);
                    },
                    {"Gate", "EM", "A", ""},
                    "OSDControl::takeChunkHeader()-SOC"},
        TopLineCase{"RecorderEndOfChunkWithoutMarks",
                    nullptr,
                    [] { return orvHeader(fields(), false, true); },
                    {"Gate", "", "", ""},
                    "OSDControl::takeChunkHeader()-EOC"},
        TopLineCase{"WaveletActivityThenEvent",
                    nullptr,
                    [] { return new EventWaveHeader(2, "Dock", "", "12/18/26 10:00:05 AM", 1, 2, 0, 0, 1); },
                    {"Dock", "12/18/26 10:00:05 AM", "ME", ""}},
        TopLineCase{"WaveletAlarm", nullptr, [] { return waveHeader(1); }, {"Dock", "12/18/26 10:00:05 AM", "", "A"}},
        TopLineCase{"ResolutionAndFrameRateOnlyOnceEnabled",
                    [](kt::OSDControl& osd) {
                        // Item 1 is the resolution and item 2 the frame rate, as the next case
                        // shows by enabling item 1 alone. The order of enabling does not matter:
                        // the rate leads the list and the resolution stands just before the time.
                        osd.setTextInfo(1, true);
                        osd.setTextInfo(2, true);
                    },
                    [] {
                        auto f = fields();
                        // Halves the 25 pictures a second of a PAL header, which the short-header
                        // case shows unhalved as "25fps".
                        f.recordSpeed = 1;  // 12.5 pictures a second
                        f.resolution = 2;
                        return orvHeader(f);
                    },
                    {"12.5fps", "Gate", "", "", "CIF", ""}},
        TopLineCase{"ResolutionNames",
                    [](kt::OSDControl& osd) { osd.setTextInfo(1, true); },
                    [] {
                        auto f = fields();
                        f.resolution = 1;
                        return orvHeader(f);
                    },
                    {"Gate", "", "", "2CIF", ""}},
        TopLineCase{"AnUnknownResolutionIsEmptyAndTraced",
                    [](kt::OSDControl& osd) { osd.setTextInfo(1, true); },
                    [] {
                        auto f = fields();
                        // An enabled resolution keeps its entry even when the value has no name:
                        // the list still has five texts, the fourth of them empty.
                        f.resolution = 7;
                        return orvHeader(f);
                    },
                    {"Gate", "", "", "", ""},
                    "OSDControl::Unknown Res"},
        TopLineCase{"AShortHeaderHasNoResolution",
                    [](kt::OSDControl& osd) {
                        // Both items are enabled as in the six-text case above, yet five texts
                        // come out: for a short header the resolution entry is left out, not left
                        // empty, while the rate is still known.
                        osd.setTextInfo(1, true);
                        osd.setTextInfo(2, true);
                    },
                    [] { return orvHeader(fields(), true); },
                    {"25fps", "Gate", "", "", ""}},
        TopLineCase{"APlacedTextSwitchesTheLayout",
                    [](kt::OSDControl& osd) { osd.setTextInfoAt(6, true, 50, 10, 0); },
                    [] { return orvHeader(fields()); },
                    {""}},
        TopLineCase{"OsdOffHandsOverNothing",
                    [](kt::OSDControl& osd) { osd.enableOsd(false); },
                    [] { return orvHeader(fields()); },
                    {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OSDControl, OsdOffGivesThreeEmptyListsOnEveryPublish) {
    Osd o;
    o.osd.enableOsd(false);
    o.osd.takeChunkHeader(orvHeader(fields()));
    o.osd.takeMetaData(textSector("line"));
    // One publish for the header and one for the metadata. Switched off, the control still hands
    // over lists, which lets the renderer drop what it showed before.
    ASSERT_EQ(o.renderer.textLists().size(), 2u);
    // The three kinds of list are handed over together, so index i stands for the same publish in
    // each of them.
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_TRUE(o.renderer.textLists()[i].empty());
        EXPECT_TRUE(o.renderer.polygonLists()[i].empty());
        EXPECT_TRUE(o.renderer.bitmapLists()[i].empty());
    }
}

TEST(OSDControl, PlacedTextsAndTheDefaultLayoutAgain) {
    Osd o;
    // Placing a single text leaves the default layout, and the title and marks that were on by
    // default go with it. That is why one entry is expected below and not four.
    o.osd.setTextInfoAt(6, true, 50, 10, 0);
    o.osd.takeChunkHeader(orvHeader(fields()));
    auto items = o.renderer.textLists().back();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].x, 50);
    EXPECT_EQ(items[0].y, 10);
    EXPECT_EQ(items[0].textAlign, 0u);
    // Back to the default places; only what is enabled since shows.
    o.osd.setTextInfo(0, true);
    o.osd.takeChunkHeader(orvHeader(fields()));
    items = o.renderer.textLists().back();
    // The second entry sits at 100 with alignment 2, the default place of the time. The event and
    // alarm marks, which a fresh control shows between the two, do not come back.
    ASSERT_EQ(textsOf(items), (Texts{"Gate", ""}));
    EXPECT_EQ(items[0].x, 0);
    EXPECT_EQ(items[1].x, 100);
    EXPECT_EQ(items[1].y, 0);
    EXPECT_EQ(items[1].textAlign, 2u);
}

TEST(OSDControl, TemplatesBarAndLineHeightFromTheRenderersMeasure) {
    Osd o;
    // Measured once, with "TESTFONT" in the 12-point bold Arial.
    const auto measured = o.renderer.measuredItems();
    ASSERT_EQ(measured.size(), 1u);
    EXPECT_EQ(measured[0].text, u"TESTFONT");
    EXPECT_EQ(measured[0].fontSize, 12.0f);
    EXPECT_EQ(measured[0].faceName, "Arial");
    EXPECT_TRUE(measured[0].bold);
    // The line height is the renderer's measure of the sample text and not a figure of the
    // control's own, so it follows whatever the renderer reports for 12 points.
    EXPECT_EQ(o.osd.getLineHeight(), stream_test::RecordingRenderer::heightOf(12));

    o.osd.takeChunkHeader(orvHeader(fields()));
    const auto texts = o.renderer.textLists().back();
    ASSERT_EQ(texts.size(), 4u);
    const OsdTextItem& title = texts[0];
    EXPECT_TRUE(title.text == u"Gate" && title.x == 0 && title.y == 0 && !title.inPercent);
    // The title has the same transparency and background colour as the bar checked further down.
    EXPECT_EQ(title.transparency, 50);
    EXPECT_EQ(title.backgroundColor, 0x646464u);
    EXPECT_EQ(title.textColor, 0xFFFFFFu);
    EXPECT_EQ(texts[1].textColor, 0x00FFFFu);  // event marks at 45
    EXPECT_EQ(texts[1].x, 45);
    EXPECT_EQ(texts[2].textColor, 0x0000FFu);  // alarm mark at 53
    EXPECT_EQ(texts[2].x, 53);
    EXPECT_EQ(texts[3].textAlign, 2u);  // time, right-aligned at 100
    EXPECT_EQ(texts[3].x, 100);

    const auto bars = o.renderer.polygonLists().back();
    ASSERT_EQ(bars.size(), 1u);
    // The bar is one line high. Its points 1 and 2 form the lower edge at y = h, and it reaches x
    // = 100, where the time text is aligned.
    const double h = o.osd.getLineHeight();
    ASSERT_EQ(bars[0].points.size(), 4u);
    EXPECT_TRUE(bars[0].filled && bars[0].color == 0x646464u && bars[0].builderValue == 4 &&
                bars[0].transparency == 50 && !bars[0].inPercent);
    EXPECT_EQ(bars[0].points[1].y, h);
    EXPECT_EQ(bars[0].points[2].x, 100);
    EXPECT_EQ(bars[0].points[2].y, h);
}

TEST(OSDControl, AFontChangeRebuildsTheBarAtTheNewLineHeight) {
    Osd o;
    // The size is in ten-thousandths of a point, as in the font object's currency type: 180000 is
    // 18 points. The two flags are bold and italic, in that order.
    IFontDisp* font = stream_test::makeTestFont(u"Courier New", 180000, false, true);
    ASSERT_NE(font, nullptr);
    o.osd.setFont(font);
    // Released before the first header on purpose: the control has to go on working with the font
    // after the caller has given up its reference.
    stream_test::releaseTestFont(font);
    o.osd.setFont(nullptr);  // changes nothing
    const double h = stream_test::RecordingRenderer::heightOf(18);
    // The new height is there right after setFont(), with no header in between; the texts and the
    // bar pick it up with the next publish.
    EXPECT_EQ(o.osd.getLineHeight(), h);
    o.osd.takeChunkHeader(orvHeader(fields()));
    const auto texts = o.renderer.textLists().back();
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts[0].faceName, "Courier New");
    EXPECT_EQ(texts[0].fontSize, 18.0f);
    EXPECT_TRUE(texts[0].italic && !texts[0].bold);
    EXPECT_EQ(o.renderer.polygonLists().back()[0].points[1].y, h);
    EXPECT_EQ(o.renderer.measuredItems().back().fontSize, 18.0f);
}

// ---- metadata, status, bit rates, times ------------------------------------------

TEST(OSDControl, MetadataLinesShowWithTheNextHeader) {
    Osd o;
    o.osd.takeChunkHeader(orvHeader(fields()));
    o.osd.takeMetaData(textSector("first line\nsecond line"));
    // The host gets the text in one piece with its line break; splitting into lines concerns the
    // display items alone.
    EXPECT_EQ(o.host.callsStartingWith("FireATMTextChange"), (Texts{"FireATMTextChange(first line\nsecond line)"}));
    const auto lines = o.osd.currentMetaTextItems();
    ASSERT_EQ(lines.size(), 2u);
    const double h = o.osd.getLineHeight();
    EXPECT_EQ(lines[0].y, 30);
    // Line n starts at 30 + n * h, so the spacing follows the font: the first line at 30, the
    // second one line height below it.
    EXPECT_EQ(lines[1].y, 30 + h);
    EXPECT_EQ(lines[0].x, 0.05);
    // Published at once, but shown with the next rebuild of the top line.
    EXPECT_EQ(o.published(), (Texts{"Gate", "", "", ""}));
    o.osd.takeChunkHeader(orvHeader(fields()));
    EXPECT_EQ(o.published(), (Texts{"Gate", "", "", "", "first line", "second line"}));
}

TEST(OSDControl, AWaveletSerialTextBecomesMetadataLines) {
    Osd o;
    // The serial text arrives with the header itself, so its lines are already in the list that
    // this header publishes. A text sector, by contrast, waits for the next header.
    o.osd.takeChunkHeader(waveHeader(0, "ATM 7\nCARD 1234"));
    EXPECT_EQ(o.host.callsStartingWith("FireATMTextChange"), (Texts{"FireATMTextChange(ATM 7\nCARD 1234)"}));
    EXPECT_EQ(o.published(), (Texts{"Dock", "12/18/26 10:00:05 AM", "", "", "ATM 7", "CARD 1234"}));
}

TEST(OSDControl, BitRateTextsAndTheStatusEventOncePerRequest) {
    struct Case {
        unsigned bitsPerSecond;
        bool shown;
        const char* text;
    };
    // The cases sit on both sides of the unit changes at 1000 and 1000000. 999999 gives "999kbps"
    // because the division truncates; rounding would give 1000. Megabits carry one decimal. A
    // hidden bit rate is a single space, not an empty text.
    for (const Case& c : {Case{999, true, "999bps"}, Case{1000, true, "1kbps"}, Case{999999, true, "999kbps"},
                          Case{1000000, true, "1.0Mbps"}, Case{1000000, false, " "}}) {
        Osd o;
        o.osd.showBitrate(c.shown);
        o.osd.setBitrate(c.bitsPerSecond);
        // The figure can be read back whether or not it is shown; showBitrate() affects the text
        // alone.
        EXPECT_EQ(o.osd.getBitrate(), c.bitsPerSecond);
        // One request pays for one event: the first of the two headers below fires it and uses it
        // up, so a single call is expected although both headers carry the same status.
        o.osd.requestStatusEvent(true);
        auto f = fields();
        f.alarm = f.activity = true;
        o.osd.takeChunkHeader(orvHeader(f));
        o.osd.takeChunkHeader(orvHeader(f));
        EXPECT_EQ(o.host.callsStartingWith("FireVideoStatusChange"),
                  (Texts{std::string("FireVideoStatusChange(Gate|") + c.text + "||AM)"}))
            << c.bitsPerSecond;
    }
}

TEST(OSDControl, TimeTextsOfThePictures) {
    struct Case {
        const char* name;
        std::function<void(kt::OSDControl&)> settings;
        const char* text;
    };
    // 13 hours, 5 seconds and 678 milliseconds after 10:00:00, that is 23:00:05.678. An afternoon
    // hour is needed to tell the 12-hour default, which reads 11:00:05 PM, from the 24-hour form
    // that milliseconds switch on.
    const std::uint64_t at = kTime + 13 * 3600 * 1000000ull + 5 * 1000000 + 678000;
    for (const Case& c : {Case{"12-hour default", nullptr, "12/18/26 11:00:05 PM"},
                          Case{"milliseconds", [](kt::OSDControl& osd) { osd.showMs(true); }, "12/18/26 23:00:05.678"},
                          Case{"format", [](kt::OSDControl& osd) { osd.setDateTimeFormat("%Y-%m-%d %H.%M.%S"); },
                               "2026-12-18 23.00.05"}}) {
        Osd o;
        if (c.settings) c.settings(o.osd);
        auto f = fields();
        // The header carries whole seconds, so the division drops the 678 milliseconds and the
        // next line gives them separately. Header and picture then name the same moment.
        f.seconds = static_cast<std::uint32_t>(at / 1000000);
        f.milliseconds = 678;
        o.osd.takeChunkHeader(orvHeader(f));
        o.osd.takeVideoFrame(picture(at));
        EXPECT_EQ(o.published(), (Texts{"Gate", "", "", c.text})) << c.name;
    }
}

TEST(OSDControl, PicturesRepublishOnlyWhenTheTimeTextChanges) {
    Osd o;
    o.osd.takeChunkHeader(orvHeader(fields()));
    // The pictures lie 40 ms apart, from 0 to 160 ms, all within one second. The first replaces
    // the empty time text, and the other four produce the same text and cause no publish.
    for (int i = 0; i < 5; ++i) o.osd.takeVideoFrame(picture(kTime + i * 40000));
    // The header's publish and the first picture's (a new time text).
    EXPECT_EQ(o.renderer.textLists().size(), 2u);
    auto f = fields();
    // The header moves on to the next second together with the pictures that follow it.
    f.seconds += 1;
    o.osd.takeChunkHeader(orvHeader(f));
    o.osd.takeVideoFrame(picture(kTime + 1000000));
    o.osd.takeVideoFrame(picture(kTime + 1040000));
    // Two more than before: the second header's publish and that of the picture at 1.00 s. The
    // picture at 1.04 s reads the same and adds nothing.
    EXPECT_EQ(o.renderer.textLists().size(), 4u);
    EXPECT_EQ(o.published(), (Texts{"Gate", "", "", "12/18/26 10:00:01 AM"}));
    // Five pictures and two: the saving concerns the text lists alone. The renderer gets all seven
    // pictures and the host all seven times.
    EXPECT_EQ(o.host.playedFrameTimes().size(), 7u);
    EXPECT_EQ(o.renderer.callsNamed("takeVideoFrame").size(), 7u);
    // A wavelet stream reports no played time.
    o.osd.takeChunkHeader(waveHeader(0));
    // The kind of the last header decides whether the time is reported, so the count stays at
    // seven although this picture is later than the others.
    o.osd.takeVideoFrame(picture(kTime + 2000000));
    EXPECT_EQ(o.host.playedFrameTimes().size(), 7u);
}

TEST(OSDControl, AFailedPictureSetsTheRenderingStateMarker) {
    // The renderer can fail in two ways, by a result other than success or by an exception. Both
    // have to end in the same marker and the same trace, and the exception must not leave
    // takeVideoFrame().
    for (bool throws : {false, true}) {
        stream_test::TraceCapture traces;
        Osd o;
        o.osd.setTraceLevel(3);
        // A picture that succeeds comes first, to show that the marker is set by the failure and
        // not by taking pictures as such.
        o.osd.takeVideoFrame(picture(kTime));
        EXPECT_EQ(o.host.renderingStateMarker(), 0);
        if (throws)
            o.renderer.setThrowOnVideoFrame(true);
        else
            o.renderer.setVideoFrameResult(2);
        o.osd.takeVideoFrame(picture(kTime + 40000));
        EXPECT_EQ(o.host.renderingStateMarker(), 4) << throws;
        EXPECT_TRUE(traces.contains("Error in OSDControl::takeVideoFrame()")) << throws;
    }
}

TEST(OSDControl, ResetStateForgetsTheFigures) {
    Osd o;
    auto f = fields();
    f.resolution = 2;
    o.osd.takeChunkHeader(orvHeader(f));
    o.osd.takeMetaData(textSector("x"));
    EXPECT_EQ(o.osd.getFrameRate(), 25.0);
    EXPECT_EQ(o.osd.getResolution(), 2);
    EXPECT_EQ(o.osd.getCameraNumber(), 3u);
    EXPECT_EQ(o.osd.resetState(), 0);
    EXPECT_EQ(o.osd.getFrameRate(), 0.0);
    // An unset resolution is -1, while an unset frame rate is 0.
    EXPECT_EQ(o.osd.getResolution(), -1);
    EXPECT_TRUE(o.osd.currentTextItems().empty());
    EXPECT_TRUE(o.osd.currentMetaTextItems().empty());
}

// ---- bitmap overlay ------------------------------------------------------------

TEST(OSDControl, BitmapOverlayShownClearedAndAFailedUpdateChangesNothing) {
    Osd o;
    HBITMAP bitmap = CreateBitmap(30, 20, 1, 32, nullptr);
    ASSERT_NE(bitmap, nullptr);
    ASSERT_TRUE(o.osd.updateBitmapItem(bitmap, 10, 20, 0xFF00FF, 40));
    o.osd.showBitmapOverlay(true);
    // Neither the update nor the show call is followed by a look at the lists: the header is what
    // publishes the overlay.
    o.osd.takeChunkHeader(orvHeader(fields()));
    auto shown = o.renderer.bitmapLists().back();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].bitmap, bitmap);
    EXPECT_TRUE(shown[0].x == 10 && shown[0].y == 20 && !shown[0].inPercent && shown[0].visible);
    EXPECT_EQ(shown[0].transparencyType, 1);
    EXPECT_EQ(shown[0].transparencyKey, 0xFF00FFu);
    EXPECT_EQ(shown[0].transparency, 40);
    const BITMAPINFOHEADER& h = shown[0].bitmapInfo.header;
    EXPECT_TRUE(h.biSize == 40 && h.biWidth == 30 && h.biHeight == 20 && h.biPlanes == 1 && h.biBitCount == 32);
    // The width of 30 is rounded up to 32, then 32 * 20 rows * 4 bytes gives 2560, where the bare
    // width would give 2400.
    EXPECT_EQ(h.biSizeImage, 32u * 20 * 4);  // the width rounded up to 16

    // A handle that is no bitmap: false, and the item as it was.
    HBRUSH brush = CreateSolidBrush(0x123456);
    EXPECT_FALSE(o.osd.updateBitmapItem(reinterpret_cast<HBITMAP>(brush), 50, 50, 0, 0));
    EXPECT_FALSE(o.osd.updateBitmapItem(nullptr, 50, 50, 0, 0));
    o.osd.showBitmapOverlay(true);
    o.osd.takeChunkHeader(orvHeader(fields()));
    shown = o.renderer.bitmapLists().back();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].bitmap, bitmap);
    EXPECT_EQ(shown[0].x, 10);
    EXPECT_EQ(shown[0].bitmapInfo.header.biWidth, 30);

    o.osd.clearBitmapOverlay();
    o.osd.takeChunkHeader(orvHeader(fields()));
    EXPECT_TRUE(o.renderer.bitmapLists().back().empty());
    o.osd.showBitmapOverlay(true);
    o.osd.showBitmapOverlay(false);
    o.osd.takeChunkHeader(orvHeader(fields()));
    EXPECT_TRUE(o.renderer.bitmapLists().back().empty());
    // The published items hold the caller's own handle, as the comparisons above show, so the
    // bitmap is deleted after the last publish that could use it.
    DeleteObject(brush);
    DeleteObject(bitmap);
}

// ---- legacy audio ---------------------------------------------------------------

TEST(OSDControl, LegacyAudioReachesTheVirtualDevice) {
    // setenv() with its last argument 0 keeps a value that is already set and returns 0 all the
    // same. This therefore does not prove that the device is virtual; the next line checks that
    // and skips the test if need be.
    ASSERT_TRUE(kOsdVirtualAudio);
    if (std::string(zt_platform::audioBackendName()) != "virtual") GTEST_SKIP() << "not on the virtual device";
    // The recording belongs to the process and not to a control, so what earlier tests played must
    // go before one entry can be expected below.
    zt_platform::clearVirtualAudioRecording();
    zt_platform::ManualAudioClock clock{0};
    // Set before a control can open the device, and taken back after the inner block has destroyed
    // the control, since the clock is a local of this test.
    zt_platform::setAudioClock(&clock);
    std::vector<std::uint8_t> samples(8000);
    // The bytes run 1, 8, 15 and so on, and repeat after 256 steps. Such a run cannot be mistaken
    // for the constant silence around it.
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::uint8_t>(i * 7 + 1);
    {
        Osd o;
        o.osd.enableAudio(false);
        o.osd.takeLegacyAudio(samples.data(), 8000);
        // The audio renderer is made by the first samples taken while audio is enabled, so a
        // switched-off control has none.
        EXPECT_EQ(o.osd.getLegacyAudioRenderer(), nullptr);
        o.osd.enableAudio(true);
        o.osd.takeLegacyAudio(samples.data(), 8000);
        LegacyAudioRenderer* legacy = o.osd.getLegacyAudioRenderer();
        ASSERT_NE(legacy, nullptr);
        // Half a second of silence leads; play a second and a half.
        for (int t = 0; t < 150; ++t) {
            clock.advanceMs(10);
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (legacy->HasPendingWork() && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        const auto recorded = zt_platform::virtualAudioRecording();
        ASSERT_EQ(recorded.size(), 1u);
        const auto& data = recorded[0].data;
        // The samples must appear whole and in one piece, at any position, so the exact length of
        // the silence does not matter.
        EXPECT_NE(std::search(data.begin(), data.end(), samples.begin(), samples.end()), data.end());
    }
    zt_platform::setAudioClock(nullptr);
}

// Under ZT_AUDIO=none the device does not open: the samples are dropped and
// the next call tries again. The case runs itself in a child process.
TEST(OSDControl, LegacyAudioWithoutADeviceIsDroppedAndTriedAgain) {
    // This branch is the child's. It has to return before the code that starts a process, or the
    // child would start a child of its own.
    if (std::string(zt_platform::audioBackendName()) == "none") {
        stream_test::TraceCapture traces;
        Osd o;
        const std::uint8_t samples[4] = {1, 2, 3, 4};
        o.osd.takeLegacyAudio(samples, 4);
        EXPECT_EQ(o.osd.getLegacyAudioRenderer(), nullptr);
        // The second call must end like the first: a failed opening leaves no half-made renderer
        // behind.
        o.osd.takeLegacyAudio(samples, 4);
        EXPECT_EQ(o.osd.getLegacyAudioRenderer(), nullptr);
        return;
    }
    zt_test::ProgramRun run;
    run.program = "/proc/self/exe";
    run.args = {"--gtest_filter=OSDControl.LegacyAudioWithoutADeviceIsDroppedAndTriedAgain"};
    // Set from outside because the backend is chosen before the first sound call, and this process
    // has already asked for the virtual one. The initialiser at the top does not overwrite the
    // value in the child.
    run.env = {"ZT_AUDIO=none"};
    const zt_test::ProgramResult result = zt_test::runProgram(run);
    EXPECT_TRUE(result.exitedWith(0)) << result.describe();
    // An exit code of 0 could also mean that the filter matched no test, so the output has to say
    // that one ran and passed.
    EXPECT_NE(result.out.find("[  PASSED  ] 1 test"), std::string::npos) << result.out;
}

// ---- redraw ---------------------------------------------------------------------

class OsdRedraw : public ::testing::Test {
protected:
    void SetUp() override { zt_platform::setMessageClock(&clock); }
    void TearDown() override {
        // The control goes first, then the messages it may have left are run, and the clock is
        // taken back last because it is a member of this fixture.
        o.reset();
        zt_platform::runPendingMessages();
        zt_platform::setMessageClock(nullptr);
    }
    void advance(std::uint64_t ms) {
        // Moving the clock fires nothing by itself. Timers run when this thread handles its
        // messages, so the two steps belong together.
        clock.advance(ms);
        zt_platform::runPendingMessages();
    }
    // One text per pauseRendering() call: the stream number, then "+" for a pause or "-" for a
    // release. The recording renderer keeps these two arguments in its timestamp and
    // sequenceNumber fields.
    std::vector<std::string> pauses() {
        std::vector<std::string> out;
        for (const auto& c : o->renderer.callsNamed("pauseRendering"))
            out.push_back(std::to_string(c.timestamp) + (c.sequenceNumber ? "+" : "-"));
        return out;
    }

    zt_platform::ManualMessageClock clock{1000};
    std::unique_ptr<Osd> o = std::make_unique<Osd>();
};

TEST_F(OsdRedraw, ReleasesPublishesAndAfter100MsPausesAgain) {
    o->osd.takeChunkHeader(orvHeader(fields()));
    o->osd.takeMetaData(textSector("meta"));
    o->osd.takeVideoFrame(picture(kTime));
    // Forgets the publishes made by the preparation, so that the counts of one below belong to
    // redraw() alone.
    o->renderer.clear();
    o->osd.redraw();
    EXPECT_EQ(pauses(), (std::vector<std::string>{"1-", "2-"}));
    // Frame rate (not enabled), title, marks, time, then the metadata.
    EXPECT_EQ(o->published(), (Texts{"Gate", "", "", "12/18/26 10:00:00 AM", "meta"}));
    EXPECT_EQ(o->renderer.polygonLists().size(), 1u);
    EXPECT_EQ(o->renderer.bitmapLists().size(), 1u);
    EXPECT_FALSE(o->osd.currentTextItems().empty());
    // 99 ms and then 1 ms pin the wait to 100 ms: nothing may happen before it, and both streams
    // are paused once it is reached.
    advance(99);
    EXPECT_EQ(pauses().size(), 2u);
    advance(1);
    EXPECT_EQ(pauses(), (std::vector<std::string>{"1-", "2-", "1+", "2+"}));
    // The items last until the pause and are dropped with it; just before the wait they were still
    // there.
    EXPECT_TRUE(o->osd.currentTextItems().empty());
    EXPECT_TRUE(o->osd.currentMetaTextItems().empty());
    // The timer fires once per redraw and does not repeat.
    advance(500);
    EXPECT_EQ(pauses().size(), 4u);
}

TEST_F(OsdRedraw, ANewRedrawRestartsTheWait) {
    o->osd.redraw();
    advance(60);
    o->osd.redraw();
    // Now 120 ms after the first redraw but 60 ms after the second. Had the first wait gone on, it
    // would have ended at 100 ms and "1+" and "2+" would be here already. The 40 ms below complete
    // the second wait.
    advance(60);
    EXPECT_EQ(pauses(), (std::vector<std::string>{"1-", "2-", "1-", "2-"}));
    advance(40);
    EXPECT_EQ(pauses(), (std::vector<std::string>{"1-", "2-", "1-", "2-", "1+", "2+"}));
    advance(200);
    EXPECT_EQ(pauses().size(), 6u);
}

TEST_F(OsdRedraw, WithOsdOffNothingIsPublishedAndAPendingRedrawDiesWithTheControl) {
    o->osd.enableOsd(false);
    o->osd.redraw();
    // Unlike a header or a metadata sector, which hand over empty lists while the OSD is off, a
    // redraw hands over none.
    EXPECT_TRUE(o->renderer.textLists().empty());
    // The wait started above is still running here. The clock then passes its end with the control
    // gone, and the timer must not reach it.
    o.reset();  // the timer fires into nothing
    advance(200);
}

// ---- threads --------------------------------------------------------------------

// The window thread's setters and redraw against the media operations of a
// feeding thread; clean under the thread sanitizer.
TEST(OSDControl, SettersAndMediaOperationsFromTwoThreads) {
    Osd o;
    std::atomic<bool> done{false};
    std::thread feeder([&] {
        for (int i = 0; i < 300; ++i) {
            auto f = fields();
            f.seconds += static_cast<std::uint32_t>(i);
            // A recorder header precedes the picture in each round, since the wavelet header at
            // the end of the round before would keep the picture's time from being reported. The
            // count of 300 at the end rests on this order.
            o.osd.takeChunkHeader(orvHeader(f));
            o.osd.takeVideoFrame(picture(kTime + static_cast<std::uint64_t>(i) * 1000000));
            if (i % 10 == 0) o.osd.takeMetaData(textSector("a\nb"));
            // Goes through the event types 0 to 3, with a serial text in one round of three, so
            // metadata lines also change from this side.
            o.osd.takeChunkHeader(waveHeader(static_cast<short>(i % 4), i % 3 ? "" : "serial"));
        }
        done = true;
    });
    HBITMAP bitmap = CreateBitmap(16, 16, 1, 32, nullptr);
    IFontDisp* font = stream_test::makeTestFont(u"Arial", 100000, true, false);
    // Runs for as long as the feeder does, so the number of rounds differs from run to run, and
    // nothing below may depend on it.
    for (int i = 0; !done; ++i) {
        o.osd.setBitrate(static_cast<unsigned>(i * 1000));
        o.osd.requestStatusEvent(true);
        o.osd.showBitrate(i % 2 == 0);
        o.osd.showMs(i % 3 == 0);
        o.osd.setTextInfo(i % 7, i % 2 == 0);
        // Switches between placed and default layout while headers are building the line; i % 7
        // goes through the items 0 to 6.
        if (i % 50 == 0) o.osd.setTextInfoAt(i % 7, true, 10, 10, 0);
        o.osd.setDateTimeFormat("%H:%M");
        o.osd.updateBitmapItem(bitmap, 1, 1, 0, 0);
        o.osd.showBitmapOverlay(i % 2 == 0);
        if (i % 20 == 0) o.osd.setFont(font);
        if (i % 25 == 0) o.osd.redraw();
        o.osd.enableOsd(i % 5 != 0);
        o.osd.getFrameRate();
        // The redraw timers belong to this thread and fire here, so the delayed pause also runs
        // against the feeder.
        zt_platform::runPendingMessages();
    }
    // Joined before the font, the bitmap and the control go, and before the host's figures are
    // read.
    feeder.join();
    stream_test::releaseTestFont(font);
    DeleteObject(bitmap);
    EXPECT_EQ(o.host.playedFrameTimes().size(), 300u);
}

}  // namespace
