// The sixteen entry points of the old interface. Each forwards to the
// adapter; none throws or lets anything escape (the adapter catches).
#include "avcodec51.h"

#include "adapter.h"

namespace av51 {

extern "C" {

// C linkage keeps the name unmangled despite the namespace, and default visibility exports it even
// from a library built with hidden symbols; binding by name needs both. The call only brings the
// binding of today's libraries forward. Its result is dropped, so a failure shows up later, as
// version 0.
__attribute__((visibility("default"))) void avcodec_init(void) { (void)adapter::available(); }

__attribute__((visibility("default"))) void avcodec_register_all(void) {}

__attribute__((visibility("default"))) AVCodec* avcodec_find_decoder(enum CodecID id) {
    // The id goes on as a plain int in the old numbering: 13 must arrive as 13, since the adapter
    // does the translation.
    return adapter::findDecoder(id);
}

__attribute__((visibility("default"))) AVCodecContext* avcodec_alloc_context(void) { return adapter::allocContext(); }

__attribute__((visibility("default"))) AVFrame* avcodec_alloc_frame(void) { return adapter::allocFrame(); }

__attribute__((visibility("default"))) int avcodec_open(AVCodecContext* ctx, AVCodec* codec) {
    return adapter::open(ctx, codec);
}

__attribute__((visibility("default"))) int avcodec_close(AVCodecContext* ctx) { return adapter::close(ctx); }

__attribute__((visibility("default"))) int avcodec_decode_video(AVCodecContext* ctx, AVFrame* picture, int* got_picture,
                                                                uint8_t* buf, int buf_size) {
    return adapter::decodeVideo(ctx, picture, got_picture, buf, buf_size);
}

__attribute__((visibility("default"))) void avcodec_flush_buffers(AVCodecContext* ctx) { adapter::flush(ctx); }

// Makes the same test as avcodec_build, so both drop to 0 together when the libraries could not be
// bound.
__attribute__((visibility("default"))) unsigned avcodec_version(void) {
    return adapter::available() ? LIBAVCODEC_VERSION_INT_51 : 0;
}

__attribute__((visibility("default"))) unsigned avcodec_build(void) {
    return adapter::available() ? LIBAVCODEC_BUILD_51 : 0;
}

// Takes back the records of avcodec_alloc_context and avcodec_alloc_frame, which the adapter
// allocated.
__attribute__((visibility("default"))) void av_free(void* ptr) { adapter::free(ptr); }

__attribute__((visibility("default"))) void av_log_set_callback(AVLogCallback callback) {
    adapter::setLogCallback(callback);
}

__attribute__((visibility("default"))) int avpicture_get_size(int pix_fmt, int width, int height) {
    return adapter::pictureSize(pix_fmt, width, height);
}

// No buffer size is passed, so ptr must have room for the whole answer: YUV 4:2:0 at 16 x 16 takes
// 256 + 64 + 64 = 384 bytes.
__attribute__((visibility("default"))) int avpicture_fill(AVPicture* picture, uint8_t* ptr, int pix_fmt, int width,
                                                          int height) {
    return adapter::pictureFill(picture, ptr, pix_fmt, width, height);
}

__attribute__((visibility("default"))) int avpicture_deinterlace(AVPicture* dst, const AVPicture* src, int pix_fmt,
                                                                 int width, int height) {
    return adapter::deinterlace(dst, src, pix_fmt, width, height);
}

}  // extern "C"

}  // namespace av51
