// A kt::MediaOutput that keeps what it is given, in order, and deletes it
// at its end as a sink must.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "AudioInfo.h"
#include "Bitstream.h"
#include "ChunkHeader.h"
#include "MediaOutput.h"
#include "MetaData.h"
#include "VideoInfo.h"

namespace stream_test {

// Each object handed over as a pointer is put into a unique_ptr, so the caller must neither delete
// it nor pass it twice. Entries give the order across all kinds, and the n-th entry of an object
// kind belongs to the n-th element of that kind's vector. There is no lock, so a test must not
// read the vectors while another thread still feeds the sink.
class RecordingOutput : public kt::MediaOutput {
public:
    struct Entry {
        std::string kind;
        std::uint64_t timestamp = 0;
    };

    // Infos get their time from the argument, while frames, headers and metadata are asked for
    // their own and so must not be null.
    int takeVideoInfo(std::uint64_t ts, zt_ci::ZTVideoInfo* info) override {
        videoInfos.emplace_back(info);
        entries.push_back({"VideoInfo", ts});
        return 0;
    }
    int takeVideoFrame(zt_ci::Bitstream* frame) override {
        entries.push_back({"VideoFrame", frame->getTimestamp()});
        videoFrames.emplace_back(frame);
        return 0;
    }
    int takeAudioInfo(std::uint64_t ts, zt_ci::ZTAudioInfo* info) override {
        audioInfos.emplace_back(info);
        entries.push_back({"AudioInfo", ts});
        return 0;
    }
    int takeAudioFrame(zt_ci::Bitstream* frame) override {
        entries.push_back({"AudioFrame", frame->getTimestamp()});
        audioFrames.emplace_back(frame);
        return 0;
    }
    int takeChunkHeader(kt::ChunkHeader* header) override {
        entries.push_back({"ChunkHeader", header->getTimestamp()});
        headers.emplace_back(header);
        return 0;
    }
    int takeMetaData(kt::MetaData* metaData) override {
        entries.push_back({"MetaData", metaData->getTimestamp()});
        metaDatas.emplace_back(metaData);
        return 0;
    }
    // The samples are only borrowed and are copied here. Blocks are joined end to end, so their
    // borders are lost, and the entry gets timestamp 0 because none is passed in.
    int takeLegacyAudio(const void* samples, unsigned byteLength) override {
        const auto* bytes = static_cast<const std::uint8_t*>(samples);
        legacyAudio.insert(legacyAudio.end(), bytes, bytes + byteLength);
        entries.push_back({"LegacyAudio", 0});
        return 0;
    }

    std::vector<Entry> entries;
    std::vector<std::unique_ptr<zt_ci::ZTVideoInfo>> videoInfos;
    std::vector<std::unique_ptr<zt_ci::Bitstream>> videoFrames;
    std::vector<std::unique_ptr<zt_ci::ZTAudioInfo>> audioInfos;
    std::vector<std::unique_ptr<zt_ci::Bitstream>> audioFrames;
    std::vector<std::unique_ptr<kt::ChunkHeader>> headers;
    std::vector<std::unique_ptr<kt::MetaData>> metaDatas;
    std::vector<std::uint8_t> legacyAudio;
};

}  // namespace stream_test
