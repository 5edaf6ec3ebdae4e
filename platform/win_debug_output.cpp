#include "platform/win_debug_output.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/utf16.h"

namespace {

std::atomic<zt_platform::DebugOutputSink> g_sink{nullptr};

// One write per string, so lines of several threads or processes sharing
// the descriptor do not interleave; only a partial write (a full pipe
// interrupted by a signal) continues with a second call.
void writeStandardError(const char* text) {
    std::size_t left = std::strlen(text);
    while (left > 0) {
        const ssize_t n = ::write(2, text, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        text += n;
        left -= static_cast<std::size_t>(n);
    }
}

}  // namespace

zt_platform::DebugOutputSink zt_platform::SetDebugOutputSink(DebugOutputSink sink) { return g_sink.exchange(sink); }

void OutputDebugStringA(const char* text) {
    if (!text) return;
    if (zt_platform::DebugOutputSink sink = g_sink.load()) {
        sink(text);
        return;
    }
    writeStandardError(text);
}

void OutputDebugStringW(const char16_t* text) {
    if (!text) return;
    const std::string utf8 = zt_platform::utf8FromUtf16(text);
    OutputDebugStringA(utf8.c_str());
}
