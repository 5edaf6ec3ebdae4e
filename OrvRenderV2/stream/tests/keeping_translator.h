// A translator that keeps what it is handed (complete frames with their
// header's time, chunk data, a count of chunk headers), for the tests of the
// receiver and the I-frame queue. Like every translator it is called under
// the host's stream lock; tests read it under that lock too.
#pragma once

#include <cstdint>
#include <vector>

#include "CITranslator.h"
#include "ChunkHeader.h"
#include "MetaData.h"

namespace stream_test {

class KeepingTranslator : public kt::CITranslator {
public:
    using Bytes = std::vector<std::uint8_t>;
    struct Frame {
        std::uint64_t time;
        Bytes bytes;
    };

    int finish() override { return 0; }
    int takeCompleteFrame(kt::ChunkHeader* header, const std::uint8_t* frame, unsigned size) override {
        frames.push_back({header->getTimestamp(), Bytes(frame, frame + size)});
        delete header;
        return 0;
    }
    int takeData(const std::uint8_t* bytes, unsigned length) override {
        data.insert(data.end(), bytes, bytes + length);
        return 0;
    }
    int takeChunkHeader(kt::ChunkHeader* header) override {
        ++headers;
        delete header;
        return 0;
    }
    int takeMetaData(kt::MetaData* metaData) override {
        delete metaData;
        return 0;
    }
    int takeAudioData(const std::uint8_t*, unsigned) override { return 0; }
    bool isAudioEnabled() const override { return false; }
    void enableAudio(bool) override {}

    std::vector<Frame> frames;
    Bytes data;
    std::size_t headers = 0;
};

}  // namespace stream_test
