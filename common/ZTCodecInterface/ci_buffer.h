// A {pointer, size} pair: a packet or substream of a bitstream, or binary
// codec parameters of a description. It owns nothing.
#pragma once

namespace zt_ci {

struct Buffer {
    void* pData = nullptr;
    unsigned uSize = 0;
};

}  // namespace zt_ci
