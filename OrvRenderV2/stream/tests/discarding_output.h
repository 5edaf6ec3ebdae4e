// A kt::MediaOutput that deletes everything it is handed, as a sink must: a
// base for the tests' and benchmarks' sinks that look at only some calls.
#pragma once

#include <cstdint>

#include "AudioInfo.h"
#include "Bitstream.h"
#include "ChunkHeader.h"
#include "MediaOutput.h"
#include "MetaData.h"
#include "VideoInfo.h"

namespace stream_test {

class DiscardingOutput : public kt::MediaOutput {
public:
    int takeVideoInfo(std::uint64_t, zt_ci::ZTVideoInfo* info) override {
        delete info;
        return 0;
    }
    int takeVideoFrame(zt_ci::Bitstream* frame) override {
        delete frame;
        return 0;
    }
    int takeAudioInfo(std::uint64_t, zt_ci::ZTAudioInfo* info) override {
        delete info;
        return 0;
    }
    int takeAudioFrame(zt_ci::Bitstream* frame) override {
        delete frame;
        return 0;
    }
    int takeChunkHeader(kt::ChunkHeader* header) override {
        delete header;
        return 0;
    }
    int takeMetaData(kt::MetaData* metaData) override {
        delete metaData;
        return 0;
    }
    int takeLegacyAudio(const void*, unsigned) override { return 0; }
};

}  // namespace stream_test
