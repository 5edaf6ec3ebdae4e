// The old-interface library "avcodec.so", loaded and bound by name as the
// plug-in binds it, decoding streams made by Debian's ffmpeg: every picture
// must match ffmpeg's own decode exactly.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "avcodec51.h"
#include "jdll.h"
#include "m4v_stream.h"

using namespace av51;

namespace {

struct Api {
    avcodec_init_fn init;
    avcodec_register_all_fn registerAll;
    avcodec_find_decoder_fn findDecoder;
    avcodec_alloc_context_fn allocContext;
    avcodec_alloc_frame_fn allocFrame;
    avcodec_open_fn open;
    avcodec_close_fn close;
    avcodec_decode_video_fn decode;
    avcodec_flush_buffers_fn flush;
    avcodec_version_fn version;
    avcodec_build_fn build;
    av_free_fn free;
    av_log_set_callback_fn setLogCallback;
    avpicture_get_size_fn pictureSize;
    avpicture_fill_fn pictureFill;
    avpicture_deinterlace_fn deinterlace;
};

class OldApi : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dll.load(ZT_AVCODEC51_PATH, 0)) << m_dll.getLastError();
        bind(api.init, "avcodec_init");
        bind(api.registerAll, "avcodec_register_all");
        bind(api.findDecoder, "avcodec_find_decoder");
        bind(api.allocContext, "avcodec_alloc_context");
        bind(api.allocFrame, "avcodec_alloc_frame");
        bind(api.open, "avcodec_open");
        bind(api.close, "avcodec_close");
        bind(api.decode, "avcodec_decode_video");
        bind(api.flush, "avcodec_flush_buffers");
        bind(api.version, "avcodec_version");
        bind(api.build, "avcodec_build");
        bind(api.free, "av_free");
        bind(api.setLogCallback, "av_log_set_callback");
        bind(api.pictureSize, "avpicture_get_size");
        bind(api.pictureFill, "avpicture_fill");
        bind(api.deinterlace, "avpicture_deinterlace");
        api.init();
        api.registerAll();
    }

    template <class Fn>
    void bind(Fn& slot, const char* name) {
        slot = reinterpret_cast<Fn>(m_dll.getProcAddress(name));
        ASSERT_NE(slot, nullptr) << name;
    }

    // An open MPEG-4 context over the stream's configuration, padded as the
    // plug-in pads it; beforeOpen sets what must be set before it opens.
    AVCodecContext* openContext(const m4v_test::Stream& s, int flags,
                                const std::function<void(AVCodecContext*)>& beforeOpen = {}) {
        AVCodecContext* ctx = api.allocContext();
        EXPECT_NE(ctx, nullptr);
        if (!ctx) return nullptr;
        m_extradata.assign(s.config.size() + FF_INPUT_BUFFER_PADDING_SIZE, 0);
        std::memcpy(m_extradata.data(), s.config.data(), s.config.size());
        ctx->extradata = m_extradata.data();
        ctx->extradata_size = static_cast<int>(s.config.size());
        ctx->flags |= flags;
        if (beforeOpen) beforeOpen(ctx);
        EXPECT_EQ(api.open(ctx, api.findDecoder(CODEC_ID_MPEG4)), 0);
        return ctx;
    }

    void closeContext(AVCodecContext* ctx) {
        EXPECT_EQ(api.close(ctx), 0);
        EXPECT_EQ(ctx->codec, nullptr);
        api.free(ctx);
    }

    static std::string md5Of(const AVFrame* f, unsigned w, unsigned h) {
        const uint8_t* planes[3] = {f->data[0], f->data[1], f->data[2]};
        const int pitches[3] = {f->linesize[0], f->linesize[1], f->linesize[2]};
        return m4v_test::pictureMd5(planes, pitches, w, h);
    }

    // Decodes the pictures in coded order, then drains; answers the MD5s of
    // the pictures in the order they came out.
    std::vector<std::string> decodeAll(AVCodecContext* ctx, const m4v_test::Stream& s, bool everyCallAPicture) {
        AVFrame* frame = api.allocFrame();
        std::vector<std::string> out;
        for (std::size_t i = 0; i < s.pictures.size(); ++i) {
            std::vector<uint8_t> pic = s.pictures[i];
            int got = -1;
            const int r = api.decode(ctx, frame, &got, pic.data(), static_cast<int>(pic.size()));
            EXPECT_EQ(r, static_cast<int>(pic.size())) << s.name << " picture " << i;
            if (everyCallAPicture) {
                EXPECT_EQ(got, 1) << s.name << " picture " << i;
            }
            if (got) out.push_back(md5Of(frame, s.width, s.height));
            EXPECT_EQ(ctx->width, static_cast<int>(s.width));
            EXPECT_EQ(ctx->height, static_cast<int>(s.height));
        }
        for (int got = 1; got;) {
            EXPECT_EQ(api.decode(ctx, frame, &got, nullptr, 0), 0);
            if (got) out.push_back(md5Of(frame, s.width, s.height));
        }
        api.free(frame);
        return out;
    }

    Api api{};
    std::vector<uint8_t> m_extradata;

private:
    JDll m_dll;
};

TEST_F(OldApi, ReportsTheOldInterfaceLevel) {
    EXPECT_EQ(api.version(), 0x330700u);
    EXPECT_EQ(api.build(), 0x330700u);
}

TEST_F(OldApi, FindsDecodersByTheirOldIds) {
    AVCodec* mpeg4 = api.findDecoder(CODEC_ID_MPEG4);
    ASSERT_NE(mpeg4, nullptr);
    EXPECT_STREQ(mpeg4->name, "mpeg4");
    EXPECT_EQ(mpeg4->id, CODEC_ID_MPEG4);
    EXPECT_TRUE(mpeg4->capabilities & CODEC_CAP_DRAW_HORIZ_BAND);
    // 14 is raw video in the old numbering (13 is today), 12 an id we do not map.
    ASSERT_NE(api.findDecoder(CODEC_ID_RAWVIDEO), nullptr);
    EXPECT_STREQ(api.findDecoder(CODEC_ID_RAWVIDEO)->name, "rawvideo");
    EXPECT_EQ(api.findDecoder(static_cast<CodecID>(12)), nullptr);
    EXPECT_EQ(api.findDecoder(static_cast<CodecID>(9999)), nullptr);
}

// Low-delay streams come out one picture per call; streams with B-pictures
// in display order, one call late, the last one drained. Every picture is
// ffmpeg's.
TEST_F(OldApi, DecodesEveryPictureAsFfmpegDoes) {
    for (const m4v_test::Stream& s : m4v_test::allStreams()) {
        SCOPED_TRACE(s.name);
        AVCodecContext* ctx = openContext(s, s.bFrames ? 0 : CODEC_FLAG_LOW_DELAY);
        ASSERT_NE(ctx, nullptr);
        EXPECT_EQ(ctx->codec, api.findDecoder(CODEC_ID_MPEG4));
        EXPECT_EQ(decodeAll(ctx, s, !s.bFrames), s.md5);
        EXPECT_EQ(ctx->pix_fmt, PIX_FMT_YUV420P);
        closeContext(ctx);
    }
}

namespace {
struct BandSink {
    AVCodecContext* expectedCtx = nullptr;
    unsigned width = 0;
    std::vector<uint8_t> planes[3];
    int rowsSeen = 0;
    bool wrongContext = false;
};

void copyBand(AVCodecContext* ctx, const AVFrame* src, int*, int y, int, int h) {
    auto* sink = static_cast<BandSink*>(ctx->opaque);
    if (ctx != sink->expectedCtx) sink->wrongContext = true;
    for (int p = 0; p < 3; ++p) {
        const int shift = p ? 1 : 0;
        const unsigned w = sink->width >> shift;
        for (int row = y >> shift; row < (y + h) >> shift; ++row)
            std::memcpy(sink->planes[p].data() + row * w, src->data[p] + row * src->linesize[p], w);
    }
    sink->rowsSeen += h;
}
}  // namespace

// The band path the plug-in uses: bands assembled into our own buffer give
// ffmpeg's picture, and the callback sees the old record with its opaque.
TEST_F(OldApi, BandsCoverThePictureBeingOutput) {
    for (const char* name : {"cif_progressive", "4cif_interlaced", "cif_progressive_bframes"}) {
        const m4v_test::Stream s = m4v_test::load(name);
        SCOPED_TRACE(s.name);
        const bool reorder = s.bFrames;
        AVCodecContext* ctx = openContext(s, reorder ? 0 : CODEC_FLAG_LOW_DELAY);
        ASSERT_NE(ctx, nullptr);
        BandSink sink;
        sink.expectedCtx = ctx;
        sink.width = s.width;
        for (int p = 0; p < 3; ++p) sink.planes[p].assign((s.width >> (p ? 1 : 0)) * (s.height >> (p ? 1 : 0)), 0);
        ctx->opaque = &sink;
        ctx->draw_horiz_band = &copyBand;
        AVFrame* frame = api.allocFrame();
        for (std::size_t i = 0; i < s.pictures.size(); ++i) {
            std::vector<uint8_t> pic = s.pictures[i];
            sink.rowsSeen = 0;
            int got = 0;
            ASSERT_GT(api.decode(ctx, frame, &got, pic.data(), static_cast<int>(pic.size())), 0);
            if (reorder && i == 0) continue;
            ASSERT_EQ(got, 1);
            EXPECT_EQ(sink.rowsSeen, static_cast<int>(s.height)) << "picture " << i;
            const uint8_t* planes[3] = {sink.planes[0].data(), sink.planes[1].data(), sink.planes[2].data()};
            const int pitches[3] = {static_cast<int>(s.width), static_cast<int>(s.width / 2),
                                    static_cast<int>(s.width / 2)};
            EXPECT_EQ(m4v_test::pictureMd5(planes, pitches, s.width, s.height), s.md5[reorder ? i - 1 : i])
                << "picture " << i;
            EXPECT_EQ(md5Of(frame, s.width, s.height), s.md5[reorder ? i - 1 : i]) << "picture " << i;
        }
        EXPECT_FALSE(sink.wrongContext);
        api.free(frame);
        closeContext(ctx);
    }
}

// Today's contexts cannot be opened twice; the old record can.
TEST_F(OldApi, AClosedContextOpensAgainAndDecodesFromTheStart) {
    const m4v_test::Stream s = m4v_test::load("cif_progressive");
    AVCodecContext* ctx = openContext(s, CODEC_FLAG_LOW_DELAY);
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(api.open(ctx, api.findDecoder(CODEC_ID_MPEG4)), -1) << "already open";
    EXPECT_EQ(decodeAll(ctx, s, true), s.md5);
    EXPECT_EQ(api.close(ctx), 0);
    EXPECT_EQ(api.close(ctx), 0) << "closing twice is harmless";
    ASSERT_EQ(api.open(ctx, api.findDecoder(CODEC_ID_MPEG4)), 0);
    EXPECT_EQ(decodeAll(ctx, s, true), s.md5);
    closeContext(ctx);
}

// After a flush the decoder has no reference: it picks up again at the next
// key picture exactly.
TEST_F(OldApi, AFlushDropsReferencesAndTheNextKeyPictureDecodes) {
    const m4v_test::Stream s = m4v_test::load("cif_progressive");
    AVCodecContext* ctx = openContext(s, CODEC_FLAG_LOW_DELAY);
    ASSERT_NE(ctx, nullptr);
    AVFrame* frame = api.allocFrame();
    int got = 0;
    for (std::size_t i = 0; i < 5; ++i) {
        std::vector<uint8_t> pic = s.pictures[i];
        api.decode(ctx, frame, &got, pic.data(), static_cast<int>(pic.size()));
    }
    api.flush(ctx);
    const std::size_t key = 12;  // -g 12: the second intra picture
    ASSERT_EQ(s.type[key], 'I');
    for (std::size_t i = key; i < key + 4; ++i) {
        std::vector<uint8_t> pic = s.pictures[i];
        ASSERT_GT(api.decode(ctx, frame, &got, pic.data(), static_cast<int>(pic.size())), 0);
        ASSERT_EQ(got, 1);
        EXPECT_EQ(md5Of(frame, s.width, s.height), s.md5[i]) << "picture " << i;
    }
    api.free(frame);
    closeContext(ctx);
}

namespace {
struct LogSeen {
    int calls = 0;
    int fromContext = 0;
    void* context = nullptr;
} g_log;

void collectLog(void* avcl, int, const char* fmt, va_list args) {
    char text[512];
    va_list copy;
    va_copy(copy, args);
    std::vsnprintf(text, sizeof text, fmt, copy);
    va_end(copy);
    ++g_log.calls;
    if (avcl == g_log.context) {
        ++g_log.fromContext;
        // The old record names itself through its class, as the old one did.
        const AVClass* cls = *static_cast<const AVClass* const*>(avcl);
        EXPECT_STREQ(cls->class_name, "AVCodecContext");
        EXPECT_STREQ(cls->item_name(avcl), "mpeg4");
    }
}
}  // namespace

// Damaged pictures are refused or concealed, never read past; the decoder's
// complaints reach the callback as coming from the old record, and stop
// once the callback is taken away.
TEST_F(OldApi, DamagedPicturesAreHandledAndLoggedThroughTheOldRecord) {
    const m4v_test::Stream s = m4v_test::load("cif_progressive");
    AVCodecContext* ctx = openContext(s, CODEC_FLAG_LOW_DELAY);
    ASSERT_NE(ctx, nullptr);
    g_log = LogSeen{};
    g_log.context = ctx;
    api.setLogCallback(&collectLog);
    AVFrame* frame = api.allocFrame();
    int got = 0;
    for (std::size_t i = 0; i < 6; ++i) {
        // Exactly as long as the damaged data: nothing behind it to read.
        std::vector<uint8_t> pic(s.pictures[i].begin(), s.pictures[i].begin() + s.pictures[i].size() / 3);
        if (i % 2)
            for (std::size_t k = 8; k < pic.size(); k += 7) pic[k] ^= 0x5A;
        const int r = api.decode(ctx, frame, &got, pic.data(), static_cast<int>(pic.size()));
        EXPECT_TRUE(r < 0 || r == static_cast<int>(pic.size()));
    }
    EXPECT_GT(g_log.fromContext, 0);
    api.setLogCallback(nullptr);
    const int before = g_log.calls;
    std::vector<uint8_t> garbage(64, 0x55);
    garbage[2] = 1;
    api.decode(ctx, frame, &got, garbage.data(), static_cast<int>(garbage.size()));
    EXPECT_EQ(g_log.calls, before);
    api.free(frame);
    closeContext(ctx);
}

TEST_F(OldApi, RefusesCallsWithoutAnOpenContext) {
    AVCodecContext* ctx = api.allocContext();
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(ctx->pix_fmt, PIX_FMT_NONE);
    AVFrame* frame = api.allocFrame();
    uint8_t byte = 0;
    int got = 7;
    EXPECT_LT(api.decode(ctx, frame, &got, &byte, 1), 0);
    EXPECT_EQ(got, 0);
    EXPECT_EQ(api.open(ctx, nullptr), -1);
    AVCodec fake = *api.findDecoder(CODEC_ID_MPEG4);
    EXPECT_EQ(api.open(ctx, &fake), -1) << "only the library's own codec records";
    api.flush(ctx);
    api.free(frame);
    api.free(ctx);
    api.free(nullptr);
}

TEST_F(OldApi, PictureSizesAndPlanesFollowTheOldFormatNumbers) {
    struct Case {
        int fmt;
        int w, h;
        int size;
    } cases[] = {
        {PIX_FMT_YUV420P, 352, 288, 352 * 288 * 3 / 2}, {PIX_FMT_YUV420P, 5, 3, 15 + 2 * 3 * 2},
        {PIX_FMT_YUV422P, 16, 4, 16 * 4 * 2},           {PIX_FMT_RGB24, 10, 10, 300},
        {PIX_FMT_YUV411P, 16, 2, 16 * 2 * 3 / 2},       {PIX_FMT_GRAY8, 7, 3, 21},
        {6, 16, 16, -1} /* old RGBA32: not offered */,  {PIX_FMT_NONE, 16, 16, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fmt);
        EXPECT_EQ(api.pictureSize(c.fmt, c.w, c.h), c.size);
    }
    std::vector<uint8_t> buffer(352 * 288 * 3 / 2);
    AVPicture pic{};
    EXPECT_EQ(api.pictureFill(&pic, buffer.data(), PIX_FMT_YUV420P, 352, 288), 352 * 288 * 3 / 2);
    EXPECT_EQ(pic.data[0], buffer.data());
    EXPECT_EQ(pic.data[1], buffer.data() + 352 * 288);
    EXPECT_EQ(pic.data[2], buffer.data() + 352 * 288 * 5 / 4);
    EXPECT_EQ(pic.linesize[0], 352);
    EXPECT_EQ(pic.linesize[1], 176);
    EXPECT_EQ(api.pictureFill(&pic, buffer.data(), 6, 352, 288), -1);
}

// Even rows stay, odd rows become the mean of their neighbours (the last odd
// row repeats the row above), in place as well as into another picture.
TEST_F(OldApi, DeinterlaceBlendsOddRowsFromTheirNeighbours) {
    const int w = 4, h = 4;
    std::vector<uint8_t> buffer(static_cast<size_t>(api.pictureSize(PIX_FMT_YUV420P, w, h)));
    AVPicture src{};
    api.pictureFill(&src, buffer.data(), PIX_FMT_YUV420P, w, h);
    const uint8_t luma[4] = {10, 200, 31, 99};  // per row
    for (int y = 0; y < h; ++y) std::memset(src.data[0] + y * src.linesize[0], luma[y], w);
    const uint8_t chroma[2] = {50, 77};
    for (int p = 1; p < 3; ++p)
        for (int y = 0; y < 2; ++y) std::memset(src.data[p] + y * src.linesize[p], chroma[y], 2);

    std::vector<uint8_t> outBuffer(buffer.size(), 0);
    AVPicture dst{};
    api.pictureFill(&dst, outBuffer.data(), PIX_FMT_YUV420P, w, h);
    ASSERT_EQ(api.deinterlace(&dst, &src, PIX_FMT_YUV420P, w, h), 0);
    ASSERT_EQ(api.deinterlace(&src, &src, PIX_FMT_YUV420P, w, h), 0);
    const uint8_t expectLuma[4] = {10, (10 + 31 + 1) / 2, 31, 31};
    for (const AVPicture* pic : {&dst, &src})
        for (int y = 0; y < h; ++y) {
            EXPECT_EQ(pic->data[0][y * pic->linesize[0]], expectLuma[y]) << "row " << y;
            EXPECT_EQ(pic->data[0][y * pic->linesize[0] + w - 1], expectLuma[y]) << "row " << y;
            if (y < 2) {
                for (int p = 1; p < 3; ++p) EXPECT_EQ(pic->data[p][y * pic->linesize[p]], chroma[0]);
            }
        }
    EXPECT_EQ(api.deinterlace(&dst, &src, PIX_FMT_RGB24, w, h), -1);
    EXPECT_EQ(api.deinterlace(&dst, &src, PIX_FMT_YUV420P, 1, h), -1);
}

namespace {
// Picture buffers of the caller's: each plane alone in a mapping between
// inaccessible pages, touching the one above or below it, so that a byte
// the decoder reads or writes outside a plane stops the test.
class CallerBuffers {
public:
    // count buffers of width x height; pitchOf(plane, width of the plane)
    // gives each plane's pitch, skew moves every plane that many bytes on.
    CallerBuffers(unsigned width, unsigned height, int count, bool touchBelow,
                  std::function<int(int, unsigned)> pitchOf = alignedPitch, std::ptrdiff_t skew = 0)
        : m_buffers(static_cast<std::size_t>(count)) {
        const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        for (Buffer& b : m_buffers)
            for (int p = 0; p < 3; ++p) {
                const unsigned rows = p ? height / 2 : height;
                b.pitch[p] = pitchOf(p, p ? width / 2 : width);
                const std::size_t bytes = static_cast<std::size_t>(b.pitch[p]) * rows;
                const std::size_t inside = (bytes + static_cast<std::size_t>(std::abs(skew)) + page - 1) / page * page;
                auto* map = static_cast<uint8_t*>(
                    mmap(nullptr, inside + 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
                EXPECT_NE(map, MAP_FAILED);
                mprotect(map, page, PROT_NONE);
                mprotect(map + page + inside, page, PROT_NONE);
                b.maps.emplace_back(map, inside + 2 * page);
                b.plane[p] = (touchBelow ? map + page : map + page + inside - bytes) + skew;
            }
    }
    ~CallerBuffers() {
        for (Buffer& b : m_buffers)
            for (auto& [map, size] : b.maps) munmap(map, size);
    }
    static int alignedPitch(int, unsigned w) { return static_cast<int>((w + AV51_BUFFER_ALIGN - 1) / 32 * 32); }

    void install(AVCodecContext* ctx) {
        ctx->opaque = this;
        ctx->get_buffer = &get;
        ctx->release_buffer = &release;
    }
    std::function<void(AVCodecContext*)> installer() {
        return [this](AVCodecContext* ctx) { install(ctx); };
    }
    // The buffer a picture is in (1 to count), 0 for the library's own.
    int bufferOf(const AVFrame* f) const {
        for (std::size_t i = 0; i < m_buffers.size(); ++i)
            if (f->data[0] == m_buffers[i].plane[0]) {
                EXPECT_EQ(f->opaque, tokenOf(i));
                return static_cast<int>(i + 1);
            }
        EXPECT_EQ(f->opaque, nullptr);
        return 0;
    }

    int gets = 0, releases = 0, heldNow = 0;
    bool wrong = false;  // a release of a buffer not given out, or a second one

private:
    struct Buffer {
        uint8_t* plane[3] = {};
        int pitch[3] = {};
        bool held = false;
        std::vector<std::pair<uint8_t*, std::size_t>> maps;
    };
    void* tokenOf(std::size_t i) const { return const_cast<Buffer*>(&m_buffers[i]); }

    static int get(AVCodecContext* ctx, AVFrame* pic) {
        auto* self = static_cast<CallerBuffers*>(ctx->opaque);
        for (Buffer& b : self->m_buffers) {
            if (b.held) continue;
            b.held = true;
            ++self->gets;
            ++self->heldNow;
            for (int p = 0; p < 3; ++p) {
                pic->data[p] = b.plane[p];
                pic->linesize[p] = b.pitch[p];
            }
            pic->opaque = &b;
            return 0;
        }
        return -1;
    }
    static void release(AVCodecContext* ctx, AVFrame* pic) {
        auto* self = static_cast<CallerBuffers*>(ctx->opaque);
        auto* b = static_cast<Buffer*>(pic->opaque);
        if (!b || !b->held || pic->data[0] != b->plane[0]) {
            self->wrong = true;
            return;
        }
        b->held = false;
        ++self->releases;
        --self->heldNow;
    }

    std::vector<Buffer> m_buffers;
};
}  // namespace

// The caller's buffers take the pictures (the planes touching inaccessible
// pages above and below: the decoder stays inside width x height, also
// predicting), every picture is ffmpeg's, and every buffer comes back by
// the close. With too few buffers for a stream's references, the library's
// own take over, of the same line sizes.
TEST_F(OldApi, PicturesGoIntoTheCallersBuffersAndEveryBufferComesBack) {
    struct Case {
        const char* stream;
        int buffers;
        bool touchBelow;
    } cases[] = {{"cif_progressive", 3, false},         {"cif_progressive", 3, true},
                 {"4cif_interlaced", 3, false},         {"4cif_interlaced_bframes", 4, true},
                 {"cif_progressive_bframes", 4, false}, {"cif_progressive", 1, false},
                 {"cif_progressive_bframes", 2, true}};
    for (const Case& c : cases) {
        const m4v_test::Stream s = m4v_test::load(c.stream);
        SCOPED_TRACE(s.name + " in " + std::to_string(c.buffers) + (c.touchBelow ? " below" : " above"));
        CallerBuffers buffers(s.width, s.height, c.buffers, c.touchBelow);
        AVCodecContext* ctx = openContext(s, s.bFrames ? 0 : CODEC_FLAG_LOW_DELAY, buffers.installer());
        ASSERT_NE(ctx, nullptr);
        AVFrame* frame = api.allocFrame();
        std::vector<std::string> out;
        int ours = 0;
        auto take = [&](int got) {
            if (!got) return;
            out.push_back(md5Of(frame, s.width, s.height));
            ours += buffers.bufferOf(frame) != 0;
        };
        for (const auto& bytes : s.pictures) {
            std::vector<uint8_t> pic = bytes;
            int got = 0;
            ASSERT_EQ(api.decode(ctx, frame, &got, pic.data(), static_cast<int>(pic.size())),
                      static_cast<int>(pic.size()));
            take(got);
        }
        for (int got = 1; got;) {
            EXPECT_EQ(api.decode(ctx, frame, &got, nullptr, 0), 0);
            take(got);
        }
        EXPECT_EQ(out, s.md5);
        EXPECT_GT(ours, 0);
        if (c.buffers > 2) {
            EXPECT_EQ(ours, static_cast<int>(out.size())) << "all in the caller's buffers";
        }
        if (c.buffers == 1) {
            EXPECT_LT(ours, static_cast<int>(out.size())) << "one buffer cannot take them all";
        }
        api.flush(ctx);
        EXPECT_EQ(buffers.heldNow, 0) << "a flush gives every buffer back";
        api.free(frame);
        closeContext(ctx);
        EXPECT_EQ(buffers.releases, buffers.gets);
        EXPECT_FALSE(buffers.wrong);
    }
}

// A buffer that cannot take the picture goes back at once and the picture
// into the library's own: planes or pitches off the alignment, unequal or
// short chroma pitches, and pitches other than those of the stream's first
// buffer.
TEST_F(OldApi, BuffersThatCannotTakeThePictureGoBackAtOnce) {
    const m4v_test::Stream s = m4v_test::load("cif_progressive");
    struct Case {
        const char* what;
        std::function<int(int, unsigned)> pitch;
        std::ptrdiff_t skew;
    } cases[] = {
        {"planes off the alignment", CallerBuffers::alignedPitch, 16},
        {"pitch off the alignment", [](int, unsigned w) { return static_cast<int>(w + 16); }, 0},
        {"unequal chroma pitches", [](int p, unsigned w) { return CallerBuffers::alignedPitch(p, w) + (p == 2) * 32; },
         0},
        {"short pitch", [](int p, unsigned w) { return p ? 192 : static_cast<int>(w - 32); }, 0},
    };
    auto decodeWith = [&](CallerBuffers& buffers, std::size_t pictures, const char* what) {
        AVCodecContext* ctx = openContext(s, CODEC_FLAG_LOW_DELAY, buffers.installer());
        AVFrame* frame = api.allocFrame();
        for (std::size_t i = 0; i < pictures; ++i) {
            std::vector<uint8_t> pic = s.pictures[i];
            int got = 0;
            api.decode(ctx, frame, &got, pic.data(), static_cast<int>(pic.size()));
            EXPECT_EQ(got, 1) << what;
            EXPECT_EQ(md5Of(frame, s.width, s.height), s.md5[i]) << what << ", picture " << i;
            EXPECT_EQ(buffers.bufferOf(frame), 0) << what << ", picture " << i;
            EXPECT_EQ(buffers.heldNow, 0) << what << ", picture " << i;
        }
        api.free(frame);
        closeContext(ctx);
        EXPECT_GT(buffers.gets, 0) << what;
        EXPECT_FALSE(buffers.wrong) << what;
    };
    for (const Case& c : cases) {
        CallerBuffers buffers(s.width, s.height, 2, false, c.pitch, c.skew);
        decodeWith(buffers, 4, c.what);
    }
    // The library's own buffers came first (the caller had none to give):
    // their line sizes stay, and buffers of wider ones are refused.
    CallerBuffers none(s.width, s.height, 0, false);
    CallerBuffers wider(s.width, s.height, 2, false,
                        [](int p, unsigned w) { return CallerBuffers::alignedPitch(p, w) + 32; });
    AVCodecContext* ctx = openContext(s, CODEC_FLAG_LOW_DELAY, none.installer());
    ASSERT_NE(ctx, nullptr);
    AVFrame* frame = api.allocFrame();
    for (std::size_t i = 0; i < 4; ++i) {
        if (i == 2) wider.install(ctx);
        std::vector<uint8_t> pic = s.pictures[i];
        int got = 0;
        api.decode(ctx, frame, &got, pic.data(), static_cast<int>(pic.size()));
        EXPECT_EQ(md5Of(frame, s.width, s.height), s.md5[i]) << "picture " << i;
        EXPECT_EQ(frame->linesize[0], 352) << "the widths rounded up to the alignment";
        EXPECT_EQ(frame->linesize[1], 192);
        EXPECT_EQ(frame->opaque, nullptr);
    }
    EXPECT_EQ(wider.gets, 2);
    EXPECT_EQ(wider.releases, 2);
    api.free(frame);
    closeContext(ctx);
}

}  // namespace
