/*
 * Answers an open of the board's bridge device: while a test bridge is registered, a request for
 * the exact device name gets a new forwarder to it; otherwise the caller gets null and
 * ERROR_FILE_NOT_FOUND.
 */
#include "platform/board_bridge.h"

#include <atomic>
#include <cstring>

#include "platform/win_error.h"

namespace zt_platform {

namespace {

std::atomic<BoardBridge*> g_testBridge{nullptr};

constexpr char kDeviceName[] = "\\\\.\\82801EB_1";

// Lets the caller delete what it opened without destroying the registered bridge, as m_target is
// only borrowed.
class ForwardingBridge : public BoardBridge {
public:
    explicit ForwardingBridge(BoardBridge* target) : m_target(target) {}
    DWORD ioControl(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize) override {
        return m_target->ioControl(code, in, inSize, out, outSize);
    }

private:
    BoardBridge* m_target;
};

}  // namespace

BoardBridge* openBoardBridge(const char* deviceName, DWORD* error) {
    BoardBridge* test = g_testBridge.load();
    if (test && deviceName && std::strcmp(deviceName, kDeviceName) == 0) {
        if (error) *error = ERROR_SUCCESS;
        return new ForwardingBridge(test);
    }
    // No machine but the appliance board has the driver.
    if (error) *error = ERROR_FILE_NOT_FOUND;
    return nullptr;
}

void setBoardBridgeForTests(BoardBridge* bridge) { g_testBridge.store(bridge); }

}  // namespace zt_platform
