/*
 * The libavcodec 51.7.0 programming interface, as far as our MPEG-4 decoder
 * plug-in uses it, presented by our own shared object "avcodec.so" over
 * today's libavcodec and libavutil (FFmpeg 5.1, libavcodec 59, libavutil 57).
 *
 * The plug-in binds the sixteen functions below by name at run time and
 * accepts the module only when avcodec_version() and avcodec_build() both
 * answer LIBAVCODEC_BUILD (0x330700, 51.7.0).  The records are ours: plain C
 * structs carrying exactly the fields the plug-in reads and writes, in the
 * old names, followed by state that belongs to the adapter.  Nothing of
 * today's library crosses this header; the adapter translates.
 *
 * How the old behaviour maps onto today's library
 *   - Codec ids keep the old numbering (CODEC_ID_MPEG4 is 13; in today's
 *     numbering 13 is raw video) and are translated by avcodec_find_decoder.
 *   - avcodec_open makes a fresh decoder context of today's library each
 *     time (today's contexts cannot be opened again once closed), copies
 *     flags and extradata into it (with today's 64 zero padding bytes) and
 *     decodes with one thread, so every picture is delivered by the call
 *     that decoded it.  avcodec_close frees it; the record can be opened
 *     again.
 *   - avcodec_decode_video copies the caller's bytes into a padded packet,
 *     sends it and receives at most one picture (got_picture semantics);
 *     a size of 0 drains a picture held back for reordering.
 *   - get_buffer and release_buffer (the caller's picture buffers) sit on
 *     today's get_buffer2, for MPEG-4 pictures whose buffers allow it (see
 *     AVCodecContext).
 *   - avpicture_get_size and avpicture_fill use today's image functions;
 *     avpicture_deinterlace is our own line blend (see below).
 *
 * Thread safety is the old library's: one context is used by one thread at
 * a time; opening, closing, allocating and freeing are serialised by the
 * caller; av_log_set_callback is process-wide.
 *
 * In C++ the records and constants live in namespace av51, so that a
 * translation unit can see them beside today's headers.
 */
#ifndef ZT_AVCODEC51_H
#define ZT_AVCODEC51_H

#include <stdarg.h>
#include <stdint.h>

#ifdef __cplusplus
namespace av51 {
extern "C" {
#endif

/* ---- versions ------------------------------------------------------------ */
/* Major in bits 16 to 23, minor in bits 8 to 15, micro in bits 0 to 7. */
#define LIBAVCODEC_VERSION_INT_51 ((51 << 16) | (7 << 8) | 0)
#define LIBAVCODEC_BUILD_51 LIBAVCODEC_VERSION_INT_51

/* ---- constants ----------------------------------------------------------- */
/* Old codec ids used here (enum CodecID of 51.7.0). */
enum CodecID {
    CODEC_ID_NONE = 0,
    CODEC_ID_MPEG1VIDEO = 1,
    CODEC_ID_MPEG2VIDEO = 2,
    CODEC_ID_H261 = 4,
    CODEC_ID_H263 = 5,
    CODEC_ID_MJPEG = 8,
    CODEC_ID_MPEG4 = 13,
    CODEC_ID_RAWVIDEO = 14,
    /* Callers pass ids of the whole old table, of which these are a few:
     * the enumeration spans every non-negative int, so that any such id is
     * one of its values (and refused as unknown) rather than undefined. */
    CODEC_ID_SPAN_ = 0x7FFFFFFF
};

/* Old pixel format numbers (enum PixelFormat of 51.7.0) that the picture
 * functions accept; any other value is refused with -1. */
enum PixelFormat {
    PIX_FMT_NONE = -1,
    PIX_FMT_YUV420P = 0,
    PIX_FMT_YUV422 = 1, /* packed YUYV */
    PIX_FMT_RGB24 = 2,
    PIX_FMT_BGR24 = 3,
    PIX_FMT_YUV422P = 4,
    PIX_FMT_YUV444P = 5,
    PIX_FMT_YUV410P = 7,
    PIX_FMT_YUV411P = 8,
    PIX_FMT_GRAY8 = 11
};

#define CODEC_TYPE_VIDEO 0
#define CODEC_FLAG_LOW_DELAY 0x00080000  /* decode without reordering delay */
#define CODEC_CAP_DRAW_HORIZ_BAND 0x0001 /* the decoder calls draw_horiz_band */

/* The alignment in bytes of the planes and line sizes of a picture buffer
 * the caller provides (get_buffer).  Today's MPEG-4 decoder stores at most
 * 16 bytes at once into a picture. */
#define AV51_BUFFER_ALIGN 32

/* Zero bytes today's library may read past the end of extradata and packets
 * (the old library needed 8).  The adapter always copies into buffers padded
 * with this many zero bytes; callers that pad their own buffers use it too. */
#define FF_INPUT_BUFFER_PADDING_SIZE 64

/* Log levels handed to the log callback, on the old scale (named apart
 * from today's macros, whose values differ). */
enum AVLogLevel51 { AV51_LOG_QUIET = -1, AV51_LOG_ERROR = 0, AV51_LOG_INFO = 1, AV51_LOG_DEBUG = 2 };

/* ---- records --------------------------------------------------------------- */
/* The record that names a logging object: every object that logs begins
 * with a pointer to one.  Its first two fields are laid out as today's
 * AVClass, so a callback may read the name of any object it is given. */
typedef struct AVClass {
    const char* class_name;
    const char* (*item_name)(void* ctx);
    const void* option;
} AVClass;

/* A decoder as avcodec_find_decoder answers it; static, never freed. */
typedef struct AVCodec {
    const char* name;
    int type;         /* CODEC_TYPE_VIDEO */
    enum CodecID id;  /* the old id it was found by */
    int capabilities; /* CODEC_CAP_* */
} AVCodec;

/* Up to four planes of a picture. */
typedef struct AVPicture {
    uint8_t* data[4];
    int linesize[4]; /* bytes from one row to the next */
} AVPicture;

/* A decoded picture.  Begins like AVPicture.  The planes belong to the
 * decoder: valid until the next avcodec_decode_video, avcodec_flush_buffers
 * or avcodec_close of the context that filled it. */
typedef struct AVFrame {
    uint8_t* data[4];
    int linesize[4];
    int key_frame; /* 1 for an intra picture */
    int pict_type; /* 1 I, 2 P, 3 B, 4 S (sprite) */
    void* opaque;  /* a picture in a buffer of the caller's: the opaque its
                      get_buffer gave; NULL in the library's own buffers */
} AVFrame;

struct AVCodecContext;
typedef void (*AVDrawHorizBand)(struct AVCodecContext* s, const AVFrame* src, int offset[4], int y, int type,
                                int height);
typedef int (*AVGetBuffer)(struct AVCodecContext* c, AVFrame* pic);
typedef void (*AVReleaseBuffer)(struct AVCodecContext* c, AVFrame* pic);

/* A decoder context.  Made by avcodec_alloc_context, freed by av_free after
 * avcodec_close.
 *   set by the caller before avcodec_open: flags (CODEC_FLAG_LOW_DELAY is
 *     honoured, other bits are ignored), extradata, extradata_size (the
 *     caller owns and frees the extradata; avcodec_open takes a copy);
 *   set by the caller at any time: opaque (never read by the library),
 *     draw_horiz_band (read for every picture: when set, it is called with
 *     bands of the picture being output, top to bottom, before
 *     avcodec_decode_video returns; while the decoder decodes for contexts
 *     opened with CODEC_FLAG_LOW_DELAY, from the finished picture for the
 *     others, whose B-pictures today's decoder gets wrong when it draws
 *     bands itself);
 *   set by the caller before avcodec_open, read when it opens: get_buffer
 *     and release_buffer, both or neither (see below);
 *   set by the library: av_class, codec (while open), width, height and
 *     pix_fmt (from the stream, once a header was decoded);
 *   internal: the adapter's state; callers leave it alone.
 *
 * The caller's picture buffers.  With get_buffer set, the MPEG-4 decoder
 * asks it for the buffer of each picture it decodes in YUV 4:2:0 with a
 * width and height that are multiples of 16 (other pictures go into the
 * library's own buffers, as without it).  It is called inside
 * avcodec_decode_video, with width, height and pix_fmt of the context
 * describing the picture and pic zeroed; it answers 0 with data[0..2],
 * linesize[0..2] and opaque of pic set to a buffer of its own, or non-zero
 * to leave the picture to the library.  A buffer is taken when its planes
 * and line sizes are multiples of AV51_BUFFER_ALIGN, its line sizes hold
 * the rows (width, and width / 2 for the chroma planes, whose two line
 * sizes are equal) and they are those of the stream's earlier buffers
 * (a decoder keeps its line sizes for a stream; its own buffers take the
 * line sizes of the first buffer taken, else the widths rounded up to
 * AV51_BUFFER_ALIGN).  The planes must hold height rows (height / 2 for
 * chroma) of those line sizes: the decoder writes the picture into them
 * and, once it is a reference, reads them while it decodes later
 * pictures.  release_buffer is called with pic as get_buffer left it when
 * the decoder holds the buffer no more (inside avcodec_decode_video,
 * avcodec_flush_buffers or avcodec_close), and at once for a buffer that
 * was not taken; the caller must neither free nor change a buffer before
 * that. */
typedef struct AVCodecContext {
    const AVClass* av_class;
    const AVCodec* codec;
    int flags;
    uint8_t* extradata;
    int extradata_size;
    void* opaque;
    int width;
    int height;
    int pix_fmt; /* enum PixelFormat */
    AVDrawHorizBand draw_horiz_band;
    AVGetBuffer get_buffer;
    AVReleaseBuffer release_buffer;
    void* internal;
} AVCodecContext;

/* The log callback: the object that logs (its first word points at its
 * AVClass; a context logs as the AVCodecContext above), the level, and a
 * printf format with its arguments. */
typedef void (*AVLogCallback)(void* avcl, int level, const char* fmt, va_list args);

/* ---- functions ------------------------------------------------------------- */
/* Types of the sixteen entry points, as a caller binds them by name. */
typedef void (*avcodec_init_fn)(void);
typedef void (*avcodec_register_all_fn)(void);
typedef AVCodec* (*avcodec_find_decoder_fn)(enum CodecID id);
typedef AVCodecContext* (*avcodec_alloc_context_fn)(void);
typedef AVFrame* (*avcodec_alloc_frame_fn)(void);
typedef int (*avcodec_open_fn)(AVCodecContext* ctx, AVCodec* codec);
typedef int (*avcodec_close_fn)(AVCodecContext* ctx);
typedef int (*avcodec_decode_video_fn)(AVCodecContext* ctx, AVFrame* picture, int* got_picture, uint8_t* buf,
                                       int buf_size);
typedef void (*avcodec_flush_buffers_fn)(AVCodecContext* ctx);
typedef unsigned (*avcodec_version_fn)(void);
typedef unsigned (*avcodec_build_fn)(void);
typedef void (*av_free_fn)(void* ptr);
typedef void (*av_log_set_callback_fn)(AVLogCallback callback);
typedef int (*avpicture_get_size_fn)(int pix_fmt, int width, int height);
typedef int (*avpicture_fill_fn)(AVPicture* picture, uint8_t* ptr, int pix_fmt, int width, int height);
typedef int (*avpicture_deinterlace_fn)(AVPicture* dst, const AVPicture* src, int pix_fmt, int width, int height);

#ifndef AV51_NO_PROTOTYPES
/* Nothing to do today: kept for callers that call it once per load. */
void avcodec_init(void);
/* Today's decoders are always registered: does nothing. */
void avcodec_register_all(void);
/* The decoder for an old codec id, or NULL when today's library has none. */
AVCodec* avcodec_find_decoder(enum CodecID id);
/* A zeroed context (av_class set, pix_fmt PIX_FMT_NONE); NULL when memory
 * runs out.  Free it with av_free. */
AVCodecContext* avcodec_alloc_context(void);
/* A zeroed picture record; free it with av_free. */
AVFrame* avcodec_alloc_frame(void);
/* 0, or negative (already open, no codec, or today's library refused). */
int avcodec_open(AVCodecContext* ctx, AVCodec* codec);
/* Frees the decoder state (not the record nor its extradata) and clears
 * codec; 0, also for a context that is not open. */
int avcodec_close(AVCodecContext* ctx);
/* Decodes one coded picture of buf_size bytes (0: drain a held-back
 * picture).  *got_picture becomes 1 when picture holds a decoded picture,
 * else 0.  Answers buf_size when the bytes were taken, negative on error. */
int avcodec_decode_video(AVCodecContext* ctx, AVFrame* picture, int* got_picture, uint8_t* buf, int buf_size);
/* Drops reference and held-back pictures, as after a seek. */
void avcodec_flush_buffers(AVCodecContext* ctx);
/* LIBAVCODEC_VERSION_INT_51 and LIBAVCODEC_BUILD_51 when today's libraries
 * could be bound; 0 otherwise, so that a caller checking the version refuses
 * a module that cannot decode. */
unsigned avcodec_version(void);
unsigned avcodec_build(void);
/* Frees memory that this library allocated (records); NULL is ignored. */
void av_free(void* ptr);
/* Installs the process-wide log callback; NULL restores the library's own
 * output on standard error. */
void av_log_set_callback(AVLogCallback callback);
/* Bytes of a picture in the format, rows without padding; -1 when refused. */
int avpicture_get_size(int pix_fmt, int width, int height);
/* Points the planes of picture into ptr, laid out as avpicture_get_size
 * counts; answers that size or -1. */
int avpicture_fill(AVPicture* picture, uint8_t* ptr, int pix_fmt, int width, int height);
/* Makes a progressive picture of an interlaced one, plane by plane: even
 * rows are kept, each odd row becomes the rounded mean of the even rows
 * above and below it (the last odd row repeats the row above).  dst may be
 * src.  Planar formats only (YUV 4:2:0, 4:2:2, 4:4:4, 4:1:1, 4:1:0, gray);
 * -1 for others or sizes below 2 x 2, else 0. */
int avpicture_deinterlace(AVPicture* dst, const AVPicture* src, int pix_fmt, int width, int height);
#endif

/* Record sizes on this (LP64) platform; a change is a change of the
 * interface between the plug-in and this library. */
#if defined(__cplusplus)
#define AV51_STATIC_ASSERT(cond, text) static_assert(cond, text)
#else
#define AV51_STATIC_ASSERT(cond, text) _Static_assert(cond, text)
#endif
AV51_STATIC_ASSERT(sizeof(void*) == 8, "records are laid out for LP64");
AV51_STATIC_ASSERT(sizeof(AVClass) == 24, "AVClass size");
AV51_STATIC_ASSERT(sizeof(AVCodec) == 24, "AVCodec size");
AV51_STATIC_ASSERT(sizeof(AVPicture) == 48, "AVPicture size");
AV51_STATIC_ASSERT(sizeof(AVFrame) == 64, "AVFrame size");
AV51_STATIC_ASSERT(sizeof(AVCodecContext) == 96, "AVCodecContext size");

#ifdef __cplusplus
} /* extern "C" */
} /* namespace av51 */
#endif

#endif /* ZT_AVCODEC51_H */
