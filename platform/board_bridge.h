// The appliance board's port-I/O bridge driver ("\\.\82801EB_1"): raw I/O
// ports and the SMBus controller's PCI configuration space, reached with
// the driver's control codes. The driver exists only on the maker's
// appliance board; on every other machine opening it answers
// ERROR_FILE_NOT_FOUND, as the system does for a device that is not there.
// Tests register a simulated bridge in its place.
#pragma once

#include <cstdint>

#include "platform/win_types.h"

namespace zt_platform {

// The driver's control codes (device type 0x22, buffered, read and write
// access). Every buffer field is an unsigned 32-bit little-endian word.
inline constexpr DWORD kBridgeLock = 0x0022C2A8;       // in: time-out; out: 4 bytes, unused
inline constexpr DWORD kBridgeUnlock = 0x0022C2AC;     // in: 8 bytes, unused; out: 4 bytes, unused
inline constexpr DWORD kBridgeReadPort = 0x0022C148;   // in: port, size; out: value
inline constexpr DWORD kBridgeWritePort = 0x0022C144;  // in: port, value, size
inline constexpr DWORD kBridgeReadCfg = 0x0022C01C;    // in: offset, size; out: value
inline constexpr DWORD kBridgeWriteCfg = 0x0022C018;   // in: offset, value, size

// One open bridge device. ioControl answers 0 or the Win32 error code of
// the failed request; it may be called from any thread.
class BoardBridge {
public:
    virtual ~BoardBridge() = default;
    virtual DWORD ioControl(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize) = 0;
};

// Opens the bridge device of that name; null with *error set when it is
// not there. The bridge stays the caller's until it deletes it.
BoardBridge* openBoardBridge(const char* deviceName, DWORD* error);

// For tests: the next opens of the device hand out a bridge that forwards to
// `bridge` (null: the machine's own answer again). The caller keeps it
// alive while any opened bridge may still be used.
void setBoardBridgeForTests(BoardBridge* bridge);

}  // namespace zt_platform
