// The old interface over today's libavcodec 59 and libavutil 57.
//
// Today's libraries are opened by their sonames at the first call and their
// functions bound from those handles. They are never linked: they export
// functions of the same names as ours (avcodec_close, av_free, ...), and a
// reference from this library would bind to our own definitions. Our exports
// carry their own version node as well (avcodec51.map), so today's libraries
// never bind to them either, whatever order the process loaded things in.
//
// When the libraries cannot be bound, every operation fails softly and
// avcodec_version() answers 0, which makes a caller refuse this module.
#include "adapter.h"

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <type_traits>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

namespace av51::adapter {

namespace {

#define AV51_STR2(x) #x
#define AV51_STR(x) AV51_STR2(x)

const char kAvcodecSoname[] = "libavcodec.so." AV51_STR(LIBAVCODEC_VERSION_MAJOR);
const char kAvutilSoname[] = "libavutil.so." AV51_STR(LIBAVUTIL_VERSION_MAJOR);

// Today's functions this library uses, typed from today's headers.
struct Libav {
#define AV5_CODEC(X)               \
    X(avcodec_find_decoder)        \
    X(avcodec_alloc_context3)      \
    X(avcodec_free_context)        \
    X(avcodec_open2)               \
    X(avcodec_send_packet)         \
    X(avcodec_receive_frame)       \
    X(avcodec_flush_buffers)       \
    X(avcodec_get_class)           \
    X(avcodec_default_get_buffer2) \
    X(av_packet_alloc)             \
    X(av_packet_free)              \
    X(av_new_packet)               \
    X(av_packet_unref)
#define AV5_UTIL(X)             \
    X(av_mallocz)               \
    X(av_free)                  \
    X(av_frame_alloc)           \
    X(av_frame_free)            \
    X(av_frame_unref)           \
    X(av_log_set_callback)      \
    X(av_log_default_callback)  \
    X(av_image_get_buffer_size) \
    X(av_image_fill_arrays)     \
    X(av_buffer_create)         \
    X(av_buffer_pool_init)      \
    X(av_buffer_pool_get)       \
    X(av_buffer_pool_uninit)
#define AV5_MEMBER(name) decltype(&::name) name = nullptr;
    AV5_CODEC(AV5_MEMBER)
    AV5_UTIL(AV5_MEMBER)
#undef AV5_MEMBER
};

// The decoders this library offers, by old id, with the records handed out.
struct CodecEntry {
    int oldId;
    ::AVCodecID newId;
    AVCodec record;
    bool present;
};

CodecEntry g_codecs[] = {
    {CODEC_ID_MPEG1VIDEO, AV_CODEC_ID_MPEG1VIDEO, {}, false},
    {CODEC_ID_MPEG2VIDEO, AV_CODEC_ID_MPEG2VIDEO, {}, false},
    {CODEC_ID_H261, AV_CODEC_ID_H261, {}, false},
    {CODEC_ID_H263, AV_CODEC_ID_H263, {}, false},
    {CODEC_ID_MJPEG, AV_CODEC_ID_MJPEG, {}, false},
    {CODEC_ID_MPEG4, AV_CODEC_ID_MPEG4, {}, false},
    {CODEC_ID_RAWVIDEO, AV_CODEC_ID_RAWVIDEO, {}, false},
};

// Old pixel format numbers and today's, with the chroma subsampling the
// deinterlacer needs (planes 0 means packed: not deinterlaced).
struct PixFmtEntry {
    int oldFmt;
    ::AVPixelFormat newFmt;
    int planes;
    int chromaShiftX;
    int chromaShiftY;
};

const PixFmtEntry kPixFmts[] = {
    {PIX_FMT_YUV420P, AV_PIX_FMT_YUV420P, 3, 1, 1}, {PIX_FMT_YUV422, AV_PIX_FMT_YUYV422, 0, 0, 0},
    {PIX_FMT_RGB24, AV_PIX_FMT_RGB24, 0, 0, 0},     {PIX_FMT_BGR24, AV_PIX_FMT_BGR24, 0, 0, 0},
    {PIX_FMT_YUV422P, AV_PIX_FMT_YUV422P, 3, 1, 0}, {PIX_FMT_YUV444P, AV_PIX_FMT_YUV444P, 3, 0, 0},
    {PIX_FMT_YUV410P, AV_PIX_FMT_YUV410P, 3, 2, 2}, {PIX_FMT_YUV411P, AV_PIX_FMT_YUV411P, 3, 2, 0},
    {PIX_FMT_GRAY8, AV_PIX_FMT_GRAY8, 1, 0, 0},
};

const PixFmtEntry* pixFmtByOld(int oldFmt) {
    for (const PixFmtEntry& e : kPixFmts)
        if (e.oldFmt == oldFmt) return &e;
    return nullptr;
}

int oldPixFmtOf(int newFmt) {
    for (const PixFmtEntry& e : kPixFmts)
        if (e.newFmt == newFmt) return e.oldFmt;
    return PIX_FMT_NONE;
}

// Binds today's libraries once into `lib`; false when any of them or any
// function is missing (then nothing is kept open).
bool bind(Libav* lib) {
    void* avutil = dlopen(kAvutilSoname, RTLD_NOW | RTLD_LOCAL);
    void* avcodec = avutil ? dlopen(kAvcodecSoname, RTLD_NOW | RTLD_LOCAL) : nullptr;
    if (!avcodec) {
        if (avutil) dlclose(avutil);
        return false;
    }
    bool complete = true;
#define AV5_BIND_FROM(handle)                                                                  \
    [&](auto& slot, const char* name) {                                                        \
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(dlsym(handle, name)); \
        complete = complete && slot != nullptr;                                                \
    }
    auto fromCodec = AV5_BIND_FROM(avcodec);
    auto fromUtil = AV5_BIND_FROM(avutil);
#define AV5_CODEC_BIND(name) fromCodec(lib->name, #name);
#define AV5_UTIL_BIND(name) fromUtil(lib->name, #name);
    AV5_CODEC(AV5_CODEC_BIND)
    AV5_UTIL(AV5_UTIL_BIND)
#undef AV5_CODEC_BIND
#undef AV5_UTIL_BIND
#undef AV5_BIND_FROM
    if (!complete) {
        *lib = Libav{};
        dlclose(avcodec);
        dlclose(avutil);
        return false;
    }
    // The decoder records are filled once, here, and never change.
    for (CodecEntry& e : g_codecs) {
        const ::AVCodec* c = lib->avcodec_find_decoder(e.newId);
        if (!c) continue;
        e.record.name = c->name;
        e.record.type = CODEC_TYPE_VIDEO;
        e.record.id = static_cast<CodecID>(e.oldId);
        e.record.capabilities = (c->capabilities & AV_CODEC_CAP_DRAW_HORIZ_BAND) ? CODEC_CAP_DRAW_HORIZ_BAND : 0;
        e.present = true;
    }
    return true;
}

// Today's libraries, bound at first use (thread-safe), or null. The table
// is static storage, so nothing outlives this library when it is unloaded.
const Libav* libav() {
    static Libav storage;
    static const bool bound = bind(&storage);
    return bound ? &storage : nullptr;
}

const CodecEntry* entryOf(const AVCodec* codec) {
    for (const CodecEntry& e : g_codecs)
        if (&e.record == codec && e.present) return &e;
    return nullptr;
}

// The state of one open context.
struct Session {
    ::AVCodecContext* ctx = nullptr;
    ::AVFrame* frame = nullptr;  // the picture handed out last; referenced until the next call
    ::AVPacket* packet = nullptr;
    // Whether today's decoder draws the bands itself while it decodes. Only
    // without reordering: with B-pictures it then reuses skipped blocks of
    // another picture buffer and puts out wrong B-pictures, so the bands of
    // those streams are drawn from the finished picture instead.
    bool liveBands = false;
    // With the caller's buffers: the line sizes of the stream's pictures
    // (0 until the first buffer), and the library's own buffers of them.
    int lineSizes[3] = {0, 0, 0};
    ::AVBufferPool* pool = nullptr;
    std::size_t poolSize = 0;
};

// Rows per band when the bands are drawn from a finished picture (one row
// of macroblocks, as the decoder draws them).
constexpr int kBandRows = 16;

Session* sessionOf(const AVCodecContext* ctx) { return ctx ? static_cast<Session*>(ctx->internal) : nullptr; }

// Today's contexts we made, so that the log forwarder can tell them from
// contexts of other users of today's library in the process. Defined before
// g_logReset, so they outlive the forwarder when this library is unloaded.
std::mutex g_contextsLock;
std::vector<const ::AVCodecContext*> g_ourContexts;

std::mutex& contextsLock() { return g_contextsLock; }
std::vector<const ::AVCodecContext*>& ourContexts() { return g_ourContexts; }

// The old record that stands for one of our contexts of today, or null.
AVCodecContext* oldContextOf(const void* avcl) {
    std::lock_guard<std::mutex> lock(contextsLock());
    const auto& v = ourContexts();
    auto it = std::find(v.begin(), v.end(), avcl);
    return it == v.end() ? nullptr : static_cast<AVCodecContext*>((*it)->opaque);
}

void syncPublicFields(AVCodecContext* ctx, const ::AVCodecContext* c) {
    ctx->width = c->width;
    ctx->height = c->height;
    ctx->pix_fmt = oldPixFmtOf(c->pix_fmt);
}

void viewFrame(const ::AVFrame* src, AVFrame* dst) {
    for (int i = 0; i < 4; ++i) {
        dst->data[i] = src->data[i];
        dst->linesize[i] = src->linesize[i];
    }
    dst->key_frame = src->key_frame;
    dst->pict_type = src->pict_type;
    dst->opaque = src->opaque;
}

// Today's band callback: hands the band to the old record's callback with
// an old view of the picture being output.
void forwardBand(::AVCodecContext* c, const ::AVFrame* src, int offset[AV_NUM_DATA_POINTERS], int y, int type,
                 int height) {
    auto* ctx = static_cast<AVCodecContext*>(c->opaque);
    if (!ctx || !ctx->draw_horiz_band || !src) return;
    syncPublicFields(ctx, c);
    AVFrame view{};
    viewFrame(src, &view);
    ctx->draw_horiz_band(ctx, &view, offset, y, type, height);
}

std::atomic<AVLogCallback> g_logCallback{nullptr};

int oldLogLevel(int level) {
    if (level <= AV_LOG_QUIET) return AV51_LOG_QUIET;
    if (level <= AV_LOG_ERROR) return AV51_LOG_ERROR;
    if (level <= AV_LOG_INFO) return AV51_LOG_INFO;
    return AV51_LOG_DEBUG;
}

// Today's log callback while an old one is installed: one of our contexts
// logs as its old record; every other object as itself (its class record
// begins with the name and item_name the old callback reads).
void forwardLog(void* avcl, int level, const char* fmt, va_list args) {
    AVLogCallback callback = g_logCallback.load();
    if (!callback) return;
    void* who = avcl;
    if (AVCodecContext* old = avcl ? oldContextOf(avcl) : nullptr) who = old;
    va_list copy;
    va_copy(copy, args);
    callback(who, oldLogLevel(level), fmt, copy);
    va_end(copy);
}

const char* contextItemName(void* ctx) {
    const auto* c = static_cast<const AVCodecContext*>(ctx);
    return c && c->codec && c->codec->name ? c->codec->name : "NULL";
}

const AVClass kContextClass = {"AVCodecContext", &contextItemName, nullptr};

// Leaves today's log output as we found it when this library goes, so that
// the library never calls into an unmapped forwarder.
struct LogReset {
    ~LogReset() {
        if (g_logCallback.load()) {
            g_logCallback.store(nullptr);
            if (const Libav* lib = libav()) lib->av_log_set_callback(lib->av_log_default_callback);
        }
    }
} g_logReset;

void freeSession(const Libav* lib, Session* s) {
    if (!s) return;
    if (s->ctx) {
        std::lock_guard<std::mutex> lock(contextsLock());
        auto& v = ourContexts();
        v.erase(std::remove(v.begin(), v.end(), s->ctx), v.end());
    }
    lib->av_frame_free(&s->frame);
    lib->av_packet_free(&s->packet);
    lib->avcodec_free_context(&s->ctx);  // frees its own copy of the extradata (av_freep)
    // Buffers still out keep the pool until they come back.
    lib->av_buffer_pool_uninit(&s->pool);
    delete s;
}

// ---- the caller's picture buffers ----

// A buffer of the caller's that the decoder holds, handed back when today's
// library lets go of it.
struct CallerBuffer {
    AVCodecContext* ctx;
    AVFrame pic;
};

void releaseCallerBuffer(void* opaque, uint8_t*) {
    auto* b = static_cast<CallerBuffer*>(opaque);
    if (b->ctx->release_buffer) b->ctx->release_buffer(b->ctx, &b->pic);
    delete b;
}

bool aligned(const void* p, std::ptrdiff_t n) {
    return reinterpret_cast<std::uintptr_t>(p) % AV51_BUFFER_ALIGN == 0 && n > 0 && n % AV51_BUFFER_ALIGN == 0;
}

// Whether a buffer the caller offers can take a width x height picture of
// the session's stream.
bool takes(const Session* s, const AVFrame& pic, int width) {
    for (int p = 0; p < 3; ++p)
        if (!pic.data[p] || !aligned(pic.data[p], pic.linesize[p])) return false;
    if (pic.linesize[0] < width || pic.linesize[1] < width / 2 || pic.linesize[1] != pic.linesize[2]) return false;
    return s->lineSizes[0] == 0 || (pic.linesize[0] == s->lineSizes[0] && pic.linesize[1] == s->lineSizes[1]);
}

std::size_t alignUp(std::size_t n, std::size_t a) { return (n + a - 1) / a * a; }

// A buffer of the library's own, of the stream's line sizes.
int ownBuffer(const Libav* lib, Session* s, ::AVFrame* frame) {
    if (s->lineSizes[0] == 0) {
        s->lineSizes[0] = static_cast<int>(alignUp(static_cast<std::size_t>(frame->width), AV51_BUFFER_ALIGN));
        s->lineSizes[1] = s->lineSizes[2] =
            static_cast<int>(alignUp(static_cast<std::size_t>(frame->width / 2), AV51_BUFFER_ALIGN));
    }
    // Each plane on a 64-byte boundary, as today's allocator places blocks.
    constexpr std::size_t kPlaneAlign = 64;
    const std::size_t rows[3] = {static_cast<std::size_t>(frame->height), static_cast<std::size_t>(frame->height / 2),
                                 static_cast<std::size_t>(frame->height / 2)};
    std::size_t offsets[3];
    std::size_t size = 0;
    for (int p = 0; p < 3; ++p) {
        offsets[p] = size;
        size = alignUp(size + static_cast<std::size_t>(s->lineSizes[p]) * rows[p], kPlaneAlign);
    }
    size += kPlaneAlign;  // room to align the block itself
    if (!s->pool || s->poolSize != size) {
        lib->av_buffer_pool_uninit(&s->pool);
        s->pool = lib->av_buffer_pool_init(size, nullptr);
        s->poolSize = s->pool ? size : 0;
        if (!s->pool) return AVERROR(ENOMEM);
    }
    frame->buf[0] = lib->av_buffer_pool_get(s->pool);
    if (!frame->buf[0]) return AVERROR(ENOMEM);
    uint8_t* base = frame->buf[0]->data;
    base += (kPlaneAlign - reinterpret_cast<std::uintptr_t>(base) % kPlaneAlign) % kPlaneAlign;
    for (int p = 0; p < 3; ++p) {
        frame->data[p] = base + offsets[p];
        frame->linesize[p] = s->lineSizes[p];
    }
    frame->extended_data = frame->data;
    return 0;
}

// Today's buffer callback while the caller has buffers of its own: MPEG-4
// pictures it can take go into them, the others into ours.
int getBuffer(::AVCodecContext* c, ::AVFrame* frame, int flags) {
    const Libav* lib = libav();
    auto* ctx = static_cast<AVCodecContext*>(c->opaque);
    Session* s = sessionOf(ctx);
    if (!s || c->codec_id != AV_CODEC_ID_MPEG4 || frame->format != AV_PIX_FMT_YUV420P || frame->width <= 0 ||
        frame->height <= 0 || frame->width % 16 != 0 || frame->height % 16 != 0)
        return lib->avcodec_default_get_buffer2(c, frame, flags);
    syncPublicFields(ctx, c);
    AVFrame pic{};
    if (ctx->get_buffer && ctx->release_buffer && ctx->get_buffer(ctx, &pic) == 0) {
        if (!takes(s, pic, frame->width)) {
            ctx->release_buffer(ctx, &pic);
            return ownBuffer(lib, s, frame);
        }
        auto* held = new (std::nothrow) CallerBuffer{ctx, pic};
        frame->buf[0] =
            held ? lib->av_buffer_create(
                       pic.data[0], static_cast<std::size_t>(pic.linesize[0]) * static_cast<std::size_t>(frame->height),
                       &releaseCallerBuffer, held, 0)
                 : nullptr;
        if (!frame->buf[0]) {
            delete held;
            ctx->release_buffer(ctx, &pic);
            return ownBuffer(lib, s, frame);
        }
        for (int p = 0; p < 3; ++p) {
            frame->data[p] = pic.data[p];
            frame->linesize[p] = pic.linesize[p];
            s->lineSizes[p] = pic.linesize[p];
        }
        frame->extended_data = frame->data;
        frame->opaque = pic.opaque;
        return 0;
    }
    return ownBuffer(lib, s, frame);
}

// The bands of a finished picture, top to bottom, as the decoder would have
// drawn them.
void drawBands(AVCodecContext* ctx, const ::AVFrame* frame) {
    if (!ctx->draw_horiz_band) return;
    AVFrame view{};
    viewFrame(frame, &view);
    int offset[4] = {0, 0, 0, 0};
    for (int y = 0; y < frame->height; y += kBandRows)
        ctx->draw_horiz_band(ctx, &view, offset, y, 3 /* a whole frame */, std::min(kBandRows, frame->height - y));
}

// One picture out of the decoder, if it has one. 0, or a negative error.
int receive(const Libav* lib, Session* s, AVCodecContext* ctx, AVFrame* picture, int* gotPicture) {
    const int r = lib->avcodec_receive_frame(s->ctx, s->frame);
    if (r == 0) {
        viewFrame(s->frame, picture);
        *gotPicture = 1;
        if (!s->liveBands) {
            syncPublicFields(ctx, s->ctx);
            drawBands(ctx, s->frame);
        }
        return 0;
    }
    if (r == AVERROR(EAGAIN)) return 0;
    if (r == AVERROR_EOF) {
        // Drained: make the decoder take pictures again.
        lib->avcodec_flush_buffers(s->ctx);
        return 0;
    }
    return r;
}

}  // namespace

bool available() { return libav() != nullptr; }

AVCodec* findDecoder(int oldId) {
    if (!libav()) return nullptr;
    for (CodecEntry& e : g_codecs)
        if (e.oldId == oldId && e.present) return &e.record;
    return nullptr;
}

AVCodecContext* allocContext() {
    const Libav* lib = libav();
    if (!lib) return nullptr;
    auto* ctx = static_cast<AVCodecContext*>(lib->av_mallocz(sizeof(AVCodecContext)));
    if (!ctx) return nullptr;
    ctx->av_class = &kContextClass;
    ctx->pix_fmt = PIX_FMT_NONE;
    return ctx;
}

AVFrame* allocFrame() {
    const Libav* lib = libav();
    return lib ? static_cast<AVFrame*>(lib->av_mallocz(sizeof(AVFrame))) : nullptr;
}

int open(AVCodecContext* ctx, AVCodec* codec) {
    const Libav* lib = libav();
    const CodecEntry* entry = entryOf(codec);
    if (!lib || !ctx || !entry || ctx->internal) return -1;
    if (ctx->extradata_size < 0 || (ctx->extradata_size > 0 && !ctx->extradata)) return AVERROR(EINVAL);

    auto* s = new (std::nothrow) Session;
    if (!s) return AVERROR(ENOMEM);
    const ::AVCodec* c5 = lib->avcodec_find_decoder(entry->newId);
    s->ctx = c5 ? lib->avcodec_alloc_context3(c5) : nullptr;
    s->frame = lib->av_frame_alloc();
    s->packet = lib->av_packet_alloc();
    if (!s->ctx || !s->frame || !s->packet) {
        freeSession(lib, s);
        return AVERROR(ENOMEM);
    }
    ::AVCodecContext* c = s->ctx;
    // Only the old flags that mean the same today are passed on.
    if (ctx->flags & CODEC_FLAG_LOW_DELAY) c->flags |= AV_CODEC_FLAG_LOW_DELAY;
    if (ctx->extradata_size > 0) {
        // Today's library reads up to 64 bytes past the end and frees the
        // block itself: our own copy, from its allocator, zero-padded.
        c->extradata = static_cast<uint8_t*>(
            lib->av_mallocz(static_cast<size_t>(ctx->extradata_size) + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!c->extradata) {
            freeSession(lib, s);
            return AVERROR(ENOMEM);
        }
        std::memcpy(c->extradata, ctx->extradata, static_cast<size_t>(ctx->extradata_size));
        c->extradata_size = ctx->extradata_size;
    }
    // One thread: each picture comes out of the call that decoded it.
    c->thread_count = 1;
    s->liveBands = (ctx->flags & CODEC_FLAG_LOW_DELAY) != 0;
    c->opaque = ctx;
    if (ctx->get_buffer && ctx->release_buffer) c->get_buffer2 = &getBuffer;
    const int r = lib->avcodec_open2(c, c5, nullptr);
    if (r < 0) {
        freeSession(lib, s);
        return r;
    }
    {
        std::lock_guard<std::mutex> lock(contextsLock());
        ourContexts().push_back(c);
    }
    ctx->internal = s;
    ctx->codec = codec;
    syncPublicFields(ctx, c);
    return 0;
}

int close(AVCodecContext* ctx) {
    const Libav* lib = libav();
    if (!lib || !ctx) return 0;
    freeSession(lib, sessionOf(ctx));
    ctx->internal = nullptr;
    ctx->codec = nullptr;
    return 0;
}

int decodeVideo(AVCodecContext* ctx, AVFrame* picture, int* gotPicture, const uint8_t* buf, int bufSize) {
    const Libav* lib = libav();
    Session* s = sessionOf(ctx);
    if (gotPicture) *gotPicture = 0;
    if (!lib || !s || !picture || !gotPicture) return -1;
    if (bufSize < 0 || (bufSize > 0 && !buf)) return AVERROR(EINVAL);

    lib->av_frame_unref(s->frame);
    s->ctx->draw_horiz_band = ctx->draw_horiz_band && s->liveBands ? &forwardBand : nullptr;

    int sent;
    if (bufSize == 0) {
        sent = lib->avcodec_send_packet(s->ctx, nullptr);
        if (sent == AVERROR_EOF) sent = 0;  // already draining
    } else {
        // The caller's buffer carries too little padding for today's
        // library: a padded copy, referenced by the decoder without a
        // second copy.
        lib->av_packet_unref(s->packet);
        if (lib->av_new_packet(s->packet, bufSize) < 0) return AVERROR(ENOMEM);
        std::memcpy(s->packet->data, buf, static_cast<size_t>(bufSize));
        sent = lib->avcodec_send_packet(s->ctx, s->packet);
        if (sent == AVERROR(EAGAIN)) {
            // A picture is still waiting: it is the answer to this call, and
            // the packet goes in behind it.
            const int r = receive(lib, s, ctx, picture, gotPicture);
            sent = lib->avcodec_send_packet(s->ctx, s->packet);
            lib->av_packet_unref(s->packet);
            syncPublicFields(ctx, s->ctx);
            if (r < 0) return r;
            return sent < 0 && sent != AVERROR(EAGAIN) ? sent : bufSize;
        }
        lib->av_packet_unref(s->packet);
    }
    if (sent < 0) {
        syncPublicFields(ctx, s->ctx);
        return sent;
    }
    const int r = receive(lib, s, ctx, picture, gotPicture);
    syncPublicFields(ctx, s->ctx);
    return r < 0 ? r : bufSize;
}

void flush(AVCodecContext* ctx) {
    const Libav* lib = libav();
    Session* s = sessionOf(ctx);
    if (!lib || !s) return;
    lib->av_frame_unref(s->frame);
    lib->avcodec_flush_buffers(s->ctx);
}

void free(void* ptr) {
    if (!ptr) return;
    if (const Libav* lib = libav()) lib->av_free(ptr);
}

void setLogCallback(AVLogCallback callback) {
    const Libav* lib = libav();
    if (!lib) return;
    g_logCallback.store(callback);
    lib->av_log_set_callback(callback ? &forwardLog : lib->av_log_default_callback);
}

int pictureSize(int oldPixFmt, int width, int height) {
    const Libav* lib = libav();
    const PixFmtEntry* f = pixFmtByOld(oldPixFmt);
    if (!lib || !f) return -1;
    const int r = lib->av_image_get_buffer_size(f->newFmt, width, height, 1);
    return r < 0 ? -1 : r;
}

int pictureFill(AVPicture* picture, uint8_t* ptr, int oldPixFmt, int width, int height) {
    const Libav* lib = libav();
    const PixFmtEntry* f = pixFmtByOld(oldPixFmt);
    if (!lib || !f || !picture) return -1;
    const int r = lib->av_image_fill_arrays(picture->data, picture->linesize, ptr, f->newFmt, width, height, 1);
    return r < 0 ? -1 : r;
}

int deinterlace(AVPicture* dst, const AVPicture* src, int oldPixFmt, int width, int height) {
    const PixFmtEntry* f = pixFmtByOld(oldPixFmt);
    if (!dst || !src || !f || f->planes == 0 || width < 2 || height < 2) return -1;
    for (int p = 0; p < f->planes; ++p) {
        const int sx = p == 0 ? 0 : f->chromaShiftX;
        const int sy = p == 0 ? 0 : f->chromaShiftY;
        const int w = (width + (1 << sx) - 1) >> sx;
        const int h = (height + (1 << sy) - 1) >> sy;
        const uint8_t* in = src->data[p];
        uint8_t* out = dst->data[p];
        if (!in || !out) return -1;
        const std::ptrdiff_t inPitch = src->linesize[p];
        const std::ptrdiff_t outPitch = dst->linesize[p];
        // Top to bottom: an odd row reads only even rows, which are already
        // final (or untouched when dst is src).
        for (int y = 0; y < h; ++y) {
            uint8_t* row = out + y * outPitch;
            const uint8_t* same = in + y * inPitch;
            if ((y & 1) == 0) {
                if (row != same) std::memcpy(row, same, static_cast<size_t>(w));
                continue;
            }
            const uint8_t* above = in + (y - 1) * inPitch;
            const uint8_t* below = y + 1 < h ? in + (y + 1) * inPitch : above;
            for (int x = 0; x < w; ++x) row[x] = static_cast<uint8_t>((above[x] + below[x] + 1) >> 1);
        }
    }
    return 0;
}

}  // namespace av51::adapter
