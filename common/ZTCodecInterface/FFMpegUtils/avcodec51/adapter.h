// Inside the old-interface library: the operations behind its sixteen
// entry points, written over today's libavcodec and libavutil in
// adapter.cpp. Kept apart from the entry points because today's headers
// declare functions of the same names with other types.
#pragma once

#include <cstdint>

#define AV51_NO_PROTOTYPES
#include "avcodec51.h"

namespace av51::adapter {

// True once today's libraries are bound (done at the first call of any
// operation, once per process).
bool available();

AVCodec* findDecoder(int oldId);
AVCodecContext* allocContext();
AVFrame* allocFrame();
int open(AVCodecContext* ctx, AVCodec* codec);
int close(AVCodecContext* ctx);
int decodeVideo(AVCodecContext* ctx, AVFrame* picture, int* gotPicture, const uint8_t* buf, int bufSize);
void flush(AVCodecContext* ctx);
void free(void* ptr);
void setLogCallback(AVLogCallback callback);
int pictureSize(int oldPixFmt, int width, int height);
int pictureFill(AVPicture* picture, uint8_t* ptr, int oldPixFmt, int width, int height);
int deinterlace(AVPicture* dst, const AVPicture* src, int oldPixFmt, int width, int height);

}  // namespace av51::adapter
