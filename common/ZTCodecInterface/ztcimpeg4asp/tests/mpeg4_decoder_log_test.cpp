// The decoder's forwarding of FFmpeg's log, in this program: pieces are
// collected per logging object into FULLDEBUG lines, and the callback is
// taken away from FFmpeg when the last decoder goes.
#include <gtest/gtest.h>

#include <cstdarg>
#include <memory>
#include <string>
#include <vector>

#include "JLog.h"
#include "Mpeg4ASPDecoder.h"
#include "Mpeg4ASPKinds.h"
#include "jdll.h"
#include "tests/support/jlog_capture.h"

using zt_test::JLogCapture;
#include "plugin_host.h"

using namespace m4v_test;

namespace {

class DecoderLog : public ::testing::Test {
protected:
    void SetUp() override { attach(); }
    void TearDown() override { JLog::removeAllOutputs(); }
    // The first and the last plug-in object of a module set its logging up
    // and shut it down again (outputs included): collect anew after either.
    void attach() { m_log.reattach(); }

    std::vector<std::string> ffmpegLines() const {
        std::vector<std::string> lines;
        for (const JLogMsg& m : m_log.messages())
            if (m.text.rfind("Mpeg4ASPDecoder: FFmpeg: ", 0) == 0) {
                EXPECT_EQ(m.level, JLOG_FULLDEBUG) << m.text;
                lines.push_back(m.text);
            }
        return lines;
    }

    JLogCapture m_log;
};

void piece(void* avcl, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void piece(void* avcl, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    Mpeg4ASPDecoder::logCallback(avcl, 0, fmt, args);
    va_end(args);
}

const char* itemName(void*) { return "mpeg4"; }

struct Logger {
    const av51::AVClass* cls;
};

TEST_F(DecoderLog, CollectsPiecesPerObjectIntoOneLine) {
    static const av51::AVClass kClass = {"AVCodecContext", &itemName, nullptr};
    Logger a{&kClass}, b{&kClass};
    piece(&a, "decoding %d", 7);
    piece(&b, "other ");
    piece(&a, " of %s\n", "many");
    piece(nullptr, "plain\n");
    piece(&b, "done\n");
    char prefixA[64], prefixB[64];
    std::snprintf(prefixA, sizeof prefixA, "[ mpeg4 @ %p ] ", static_cast<void*>(&a));
    std::snprintf(prefixB, sizeof prefixB, "[ mpeg4 @ %p ] ", static_cast<void*>(&b));
    const std::vector<std::string> expected = {
        std::string("Mpeg4ASPDecoder: FFmpeg: ") + prefixA + "decoding 7 of many\n",
        "Mpeg4ASPDecoder: FFmpeg: plain\n",
        std::string("Mpeg4ASPDecoder: FFmpeg: ") + prefixB + "other done\n",
    };
    EXPECT_EQ(ffmpegLines(), expected);
}

// An output that writes everything but FULLDEBUG (owned by the service).
class WithoutFullDebug : public JLog::GenericOutput {
public:
    WithoutFullDebug() : GenericOutput("without FULLDEBUG") {}
    void write(const JLogMsg&) override {}
    std::uint32_t acceptedLevels() const override { return 0x1FFFu & ~(1u << JLOG_FULLDEBUG); }
};

// While no output takes FULLDEBUG lines, FFmpeg's pieces are not collected:
// a line begun then is not held for later.
TEST_F(DecoderLog, CollectsNothingWhileTheLinesWouldNotBeWritten) {
    static const av51::AVClass kClass = {"AVCodecContext", &itemName, nullptr};
    Logger a{&kClass};
    JLog::removeAllOutputs();
    JLog::addLogOutput(new WithoutFullDebug);
    ASSERT_FALSE(JLog::wouldLog(JLOG_FULLDEBUG, nullptr));
    piece(&a, "unheard ");
    JLog::removeAllOutputs();
    attach();
    piece(&a, "heard\n");
    char prefix[64];
    std::snprintf(prefix, sizeof prefix, "[ mpeg4 @ %p ] ", static_cast<void*>(&a));
    EXPECT_EQ(ffmpegLines(), std::vector<std::string>{std::string("Mpeg4ASPDecoder: FFmpeg: ") + prefix + "heard\n"});
}

// Decoders made in this program find the library through PATH.
TEST_F(DecoderLog, FfmpegLogsThroughTheDecoderUntilTheLastOneGoes) {
    setenv("PATH", ZT_AVCODEC51_DIR, 1);
    // Held from the start, so that the library stays loaded when the last
    // decoder unloads its copy: what FFmpeg calls afterwards is then up to
    // the decoders alone.
    JDll library(std::string(ZT_AVCODEC51_DIR) + "/avcodec.so", 0);
    const Stream s = load("cif_progressive");
    auto damaged = [&](Decoder& d, uint64_t seq, std::size_t picture) {
        Picture pic(s.pictures[picture], seq, 0);
        uint8_t* bytes = pic.bytes();
        const uint32_t n = *reinterpret_cast<uint32_t*>(bytes - 4);
        for (uint32_t i = 40; i < n; i += 3) bytes[i] ^= 0xA7;
        return d.fn().decodePicture(d.get(), pic.get());
    };
    auto started = [&](Decoder& d, std::unique_ptr<Frames>& frames) {
        auto info = describe(s, ZTCI_PROGRESSIVE);
        ASSERT_EQ(d.common().initVideo(d.get(), info->getZTCIVideoInfoPtr()), ZTCI_RET_OK) << d.lastError();
        ASSERT_EQ(d.common().setup(d.get(), ""), ZTCI_RET_OK);
        ZTCIRawFrameFormat format{};
        d.fn().getFrameFormat(d.get(), &format);
        frames = std::make_unique<Frames>(format);
        d.fn().setOutputRawFrame(d.get(), frames->first.get(), nullptr);
        ASSERT_EQ(d.fn().start(d.get()), ZTCI_RET_OK);
    };
    {
        Decoder first(mpeg4asp::createDecoder());
        attach();
        std::unique_ptr<Frames> f1, f2;
        started(first, f1);
        {
            Decoder second(mpeg4asp::createDecoder());
            started(second, f2);
            damaged(second, 1, 0);
        }
        // One decoder went; the other still hears FFmpeg.
        const std::size_t before = ffmpegLines().size();
        EXPECT_GT(before, 0u);
        damaged(first, 1, 0);
        EXPECT_GT(ffmpegLines().size(), before);
        for (const JLogMsg& m : m_log.messages()) EXPECT_NE(m.level, JLOG_ERROR) << m.text;
    }
    // None left: FFmpeg no longer calls into the decoders' callback.
    attach();
    const std::size_t after = ffmpegLines().size();
    auto alloc = reinterpret_cast<av51::avcodec_alloc_context_fn>(library.getProcAddress("avcodec_alloc_context"));
    auto find = reinterpret_cast<av51::avcodec_find_decoder_fn>(library.getProcAddress("avcodec_find_decoder"));
    auto open = reinterpret_cast<av51::avcodec_open_fn>(library.getProcAddress("avcodec_open"));
    auto decode = reinterpret_cast<av51::avcodec_decode_video_fn>(library.getProcAddress("avcodec_decode_video"));
    auto close = reinterpret_cast<av51::avcodec_close_fn>(library.getProcAddress("avcodec_close"));
    auto free = reinterpret_cast<av51::av_free_fn>(library.getProcAddress("av_free"));
    auto frame = reinterpret_cast<av51::avcodec_alloc_frame_fn>(library.getProcAddress("avcodec_alloc_frame"));
    ASSERT_TRUE(alloc && find && open && decode && close && free && frame);
    av51::AVCodecContext* ctx = alloc();
    av51::AVFrame* picture = frame();
    ASSERT_EQ(open(ctx, find(av51::CODEC_ID_MPEG4)), 0);
    std::vector<uint8_t> garbage = s.pictures[0];
    for (std::size_t i = 40; i < garbage.size(); i += 3) garbage[i] ^= 0xA7;
    int got = 0;
    testing::internal::CaptureStderr();  // FFmpeg's own output now
    decode(ctx, picture, &got, garbage.data(), static_cast<int>(garbage.size()));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(ffmpegLines().size(), after);
    close(ctx);
    free(ctx);
    free(picture);
}

}  // namespace
