// The extended wave format record of the Windows sound interfaces: the
// description of a sound stream that audio descriptions convert to and from.
// Only the record's layout is needed here; no system call takes it. The
// record is packed (18 bytes) and cbSize bytes of format-specific data may
// follow it directly.
#pragma once

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
struct WAVEFORMATEX {
    std::uint16_t wFormatTag;  // WAVE_FORMAT_PCM or a coded format
    std::uint16_t nChannels;
    std::uint32_t nSamplesPerSec;
    std::uint32_t nAvgBytesPerSec;
    std::uint16_t nBlockAlign;  // bytes of one sample of all channels
    std::uint16_t wBitsPerSample;
    std::uint16_t cbSize;  // bytes that follow the record
};
#pragma pack(pop)

inline constexpr std::uint16_t WAVE_FORMAT_PCM = 1;

static_assert(sizeof(WAVEFORMATEX) == 18);
static_assert(offsetof(WAVEFORMATEX, nChannels) == 2);
static_assert(offsetof(WAVEFORMATEX, nSamplesPerSec) == 4);
static_assert(offsetof(WAVEFORMATEX, nAvgBytesPerSec) == 8);
static_assert(offsetof(WAVEFORMATEX, nBlockAlign) == 12);
static_assert(offsetof(WAVEFORMATEX, wBitsPerSample) == 14);
static_assert(offsetof(WAVEFORMATEX, cbSize) == 16);
