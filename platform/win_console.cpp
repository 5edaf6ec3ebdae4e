// The handler list and the delivery of console control events.
#include "platform/win_console.h"

#include <mutex>
#include <thread>
#include <vector>

#include "platform/win_error.h"

namespace {

struct Handlers {
    std::mutex lock;
    std::vector<PHANDLER_ROUTINE> list;  // in installation order
    bool ignoreCtrlC = false;
};

Handlers& handlers() {
    static Handlers* h = new Handlers;
    return *h;
}

}  // namespace

BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE handler, BOOL add) {
    Handlers& h = handlers();
    std::lock_guard<std::mutex> lock(h.lock);
    if (!handler) {
        h.ignoreCtrlC = add != 0;
        return TRUE;
    }
    if (add) {
        h.list.push_back(handler);
        return TRUE;
    }
    for (auto it = h.list.rbegin(); it != h.list.rend(); ++it)
        if (*it == handler) {
            h.list.erase(std::next(it).base());
            return TRUE;
        }
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
}

bool pf::dispatchConsoleCtrlEvent(DWORD ctrlType) {
    std::vector<PHANDLER_ROUTINE> list;
    {
        Handlers& h = handlers();
        std::lock_guard<std::mutex> lock(h.lock);
        if (ctrlType == CTRL_C_EVENT && h.ignoreCtrlC) return false;
        list = h.list;
    }
    // Handlers run outside the lock, on a thread that is not the caller's,
    // as the system runs them.
    bool taken = false;
    std::thread([&] {
        for (auto it = list.rbegin(); it != list.rend(); ++it)
            if ((*it)(ctrlType)) {
                taken = true;
                break;
            }
    }).join();
    return taken;
}
