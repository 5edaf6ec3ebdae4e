// Chunks of a program stream (tests/media/program_stream_units.h) fed to a
// translator as the receiver delivers them: the start-of-chunk header, the
// chunk data in datagram-sized pieces, the end-of-chunk header.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

#include "CITranslator.h"
#include "ChunkHeader.h"
#include "tests/media/program_stream_units.h"

namespace stream_test {

inline void feedChunks(kt::CITranslator& translator, const std::vector<zt_media::Chunk>& chunks, std::size_t first = 0,
                       std::size_t piece = 1474) {
    for (std::size_t c = first; c < chunks.size(); ++c) {
        translator.takeChunkHeader(new kt::OrvHeader(chunks[c].header.data(), false, false));
        const auto& d = chunks[c].data;
        for (std::size_t at = 0; at < d.size(); at += piece)
            translator.takeData(d.data() + at, static_cast<unsigned>(std::min(piece, d.size() - at)));
        translator.takeChunkHeader(new kt::OrvHeader(chunks[c].end.data(), true, false));
    }
}

}  // namespace stream_test
