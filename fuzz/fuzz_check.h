// The oracles' failure: a fuzz target states what must hold beyond "no
// crash" with FUZZ_CHECK; a broken one prints where and why, then aborts,
// which libFuzzer reports as a crash and saves the input.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

#define FUZZ_CHECK(cond, ...)                                                         \
    do {                                                                              \
        if (!(cond)) {                                                                \
            fprintf(stderr, "%s:%d: oracle failed: %s\n", __FILE__, __LINE__, #cond); \
            fprintf(stderr, "  " __VA_ARGS__);                                        \
            fprintf(stderr, "\n");                                                    \
            abort();                                                                  \
        }                                                                             \
    } while (0)

namespace fuzz {

// Reads the input front to back: fixed-width numbers, then texts; past the
// end every read answers zero or the empty text, so any input is usable.
class Input {
public:
    Input(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

    size_t left() const { return m_size - m_pos; }

    uint8_t byte() { return m_pos < m_size ? m_data[m_pos++] : 0; }
    uint32_t u32() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = v << 8 | byte();
        return v;
    }
    // A text up to the next NUL (which is consumed) or the end.
    std::string text() {
        std::string s;
        while (m_pos < m_size && m_data[m_pos]) s += static_cast<char>(m_data[m_pos++]);
        if (m_pos < m_size) ++m_pos;
        return s;
    }
    // What is left, whole.
    std::string rest() {
        std::string s(reinterpret_cast<const char*>(m_data + m_pos), m_size - m_pos);
        m_pos = m_size;
        return s;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
};

}  // namespace fuzz
