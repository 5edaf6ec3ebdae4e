// The fixture of the wave-out, mixer and timer cases: the virtual device
// (chosen before the first sound call of the process), a manual multimedia
// clock for the cases that need exact times, and a stream whose callbacks
// are recorded.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <vector>

#include "platform/sound/tests/sound_media.h"
#include "platform/sound/win_waveout.h"
#include "platform/win_thread.h"
#include "platform/win_time.h"

namespace zt_sound_test {

// One callback as the stream delivered it, with the multimedia clock's time.
struct Delivered {
    UINT message;
    WAVEHDR* header;
    std::int64_t at;
};

class Callbacks {
public:
    explicit Callbacks(zt_platform::AudioClock* clock) : m_clock(clock) {}
    static void onWave(HWAVEOUT, UINT message, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR) {
        auto* self = reinterpret_cast<Callbacks*>(instance);
        std::int64_t at;
        if (self->m_clock) {
            at = self->m_clock->now();
        } else {
            LARGE_INTEGER now;
            QueryPerformanceCounter(&now);
            at = now.QuadPart;
        }
        std::lock_guard<std::mutex> guard(self->m_lock);
        self->m_list.push_back({message, reinterpret_cast<WAVEHDR*>(param1), at});
    }
    std::vector<Delivered> list() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_list;
    }
    std::size_t count(UINT message) {
        std::lock_guard<std::mutex> guard(m_lock);
        std::size_t n = 0;
        for (const Delivered& d : m_list) n += d.message == message;
        return n;
    }

private:
    zt_platform::AudioClock* m_clock;
    std::mutex m_lock;
    std::vector<Delivered> m_list;
};

// PCM cut into buffers of `ms` milliseconds, each with its prepared header.
class Buffers {
public:
    Buffers(const Pcm& pcm, int ms) {
        const std::size_t size = std::size_t{pcm.format.nAvgBytesPerSec} * ms / 1000;
        for (std::size_t at = 0; at < pcm.data.size(); at += size)
            m_data.emplace_back(pcm.data.begin() + static_cast<std::ptrdiff_t>(at),
                                pcm.data.begin() + static_cast<std::ptrdiff_t>(std::min(at + size, pcm.data.size())));
        m_headers.resize(m_data.size());
        for (std::size_t i = 0; i < m_data.size(); ++i) {
            m_headers[i].lpData = m_data[i].data();
            m_headers[i].dwBufferLength = static_cast<DWORD>(m_data[i].size());
        }
    }
    std::size_t size() const { return m_headers.size(); }
    WAVEHDR* header(std::size_t i) { return &m_headers[i]; }
    // Prepares and writes buffers [from, to).
    void write(HWAVEOUT hwo, std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) {
            ASSERT_EQ(waveOutPrepareHeader(hwo, &m_headers[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
            ASSERT_EQ(waveOutWrite(hwo, &m_headers[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
        }
    }
    void writeAll(HWAVEOUT hwo) { write(hwo, 0, size()); }

private:
    std::vector<std::vector<char>> m_data;
    std::vector<WAVEHDR> m_headers;
};

// The recording of one stream (empty format when there is none).
zt_platform::RecordedStream recordingOf(HWAVEOUT hwo);

// Installs a manual clock for the case and puts the real one back after.
class ManualClockCase : public ::testing::Test {
protected:
    void SetUp() override { zt_platform::setAudioClock(&clock); }
    void TearDown() override { zt_platform::setAudioClock(nullptr); }
    static constexpr std::int64_t kStart = 5000000000;  // far from 0, to see offsets
    zt_platform::ManualAudioClock clock{kStart};
};

}  // namespace zt_sound_test
