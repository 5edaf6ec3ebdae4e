/* A stand-in for the FFmpeg module, for the binding's search tests: it
 * exports the sixteen names (or all but avpicture_get_size) and reports the
 * version it is built with. It decodes nothing. */
#include <stddef.h>
#include <stdint.h>

#define EXPORT __attribute__((visibility("default")))

static int g_initCalls;

/* How often avcodec_init ran in this copy of the module. */
EXPORT int fake_init_calls(void) { return g_initCalls; }

EXPORT void avcodec_init(void) { ++g_initCalls; }
EXPORT unsigned avcodec_version(void) { return FAKE_VERSION; }
EXPORT unsigned avcodec_build(void) { return FAKE_VERSION; }
EXPORT void avcodec_register_all(void) {}
EXPORT void* avcodec_find_decoder(int id) {
    (void)id;
    return NULL;
}
EXPORT void* avcodec_alloc_context(void) { return NULL; }
EXPORT void* avcodec_alloc_frame(void) { return NULL; }
EXPORT int avcodec_open(void* c, void* codec) {
    (void)c;
    (void)codec;
    return -1;
}
EXPORT int avcodec_close(void* c) {
    (void)c;
    return 0;
}
EXPORT int avcodec_decode_video(void* c, void* f, int* got, uint8_t* b, int n) {
    (void)c;
    (void)f;
    (void)b;
    (void)n;
    *got = 0;
    return -1;
}
EXPORT void avcodec_flush_buffers(void* c) { (void)c; }
EXPORT void av_free(void* p) { (void)p; }
EXPORT void av_log_set_callback(void* cb) { (void)cb; }
EXPORT int avpicture_fill(void* p, uint8_t* b, int f, int w, int h) {
    (void)p;
    (void)b;
    (void)f;
    (void)w;
    (void)h;
    return -1;
}
EXPORT int avpicture_deinterlace(void* d, const void* s, int f, int w, int h) {
    (void)d;
    (void)s;
    (void)f;
    (void)w;
    (void)h;
    return -1;
}
#ifndef FAKE_WITHOUT_GET_SIZE
EXPORT int avpicture_get_size(int f, int w, int h) {
    (void)f;
    (void)w;
    (void)h;
    return -1;
}
#endif
