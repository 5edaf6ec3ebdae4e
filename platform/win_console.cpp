// The handler list and the delivery of console control events.
#include "platform/win_console.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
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

// Allocated once and never destroyed, so a thread still delivering an event while the process
// exits finds the lock and the list intact.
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
            // The base of a reverse iterator lies one element past the one it refers to, so the
            // iterator is advanced once before its base names the element to erase.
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
        // Handlers run from a copy because one of them may call SetConsoleCtrlHandler, which takes
        // this lock; holding it across the join would leave both threads waiting.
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

namespace {

// The position in this array is also the index into SignalDelivery::old, so the loops over four
// entries depend on both sizes.
constexpr int kSignals[] = {SIGINT, SIGQUIT, SIGHUP, SIGTERM};

DWORD eventOf(int sig) {
    switch (sig) {
        case SIGINT: return CTRL_C_EVENT;
        case SIGQUIT: return CTRL_BREAK_EVENT;
        case SIGHUP: return CTRL_CLOSE_EVENT;
        default: return CTRL_SHUTDOWN_EVENT;
    }
}

struct SignalDelivery {
    std::mutex lock;
    bool on = false;
    int pipe[2] = {-1, -1};
    struct sigaction old[4] = {};
    std::thread watcher;
};

SignalDelivery& delivery() {
    static SignalDelivery* d = new SignalDelivery;
    return *d;
}

// Kept apart from SignalDelivery because a signal handler cannot take its lock.
int g_signalPipe = -1;

// Only what is safe in a signal handler: one write.
void onSignal(int sig) {
    // write may change errno, which the interrupted code may be about to read.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(sig);
    if (g_signalPipe >= 0) (void)!::write(g_signalPipe, &byte, 1);
    errno = saved;
}

void watch(int readEnd) {
    unsigned char sig = 0;
    for (;;) {
        const ssize_t n = ::read(readEnd, &sig, 1);
        if (n < 0 && errno == EINTR) continue;
        // No signal has the number 0, so that byte is free to mean the end.
        if (n <= 0 || sig == 0) return;  // closed, or told to end
        if (!pf::dispatchConsoleCtrlEvent(eventOf(sig))) {
            struct sigaction dfl {};
            dfl.sa_handler = SIG_DFL;
            sigemptyset(&dfl.sa_mask);
            // The default action must be in place before the raise; with onSignal still installed,
            // the signal would only come back through the pipe.
            sigaction(sig, &dfl, nullptr);
            ::raise(sig);
        }
    }
}

}  // namespace

void pf::deliverSignalsAsConsoleEvents(bool on) {
    SignalDelivery& d = delivery();
    std::lock_guard<std::mutex> guard(d.lock);
    if (on == d.on) return;
    if (on) {
        if (::pipe2(d.pipe, O_CLOEXEC) != 0) return;
        // The pipe and its reader are ready before the first signal action is changed, so a signal
        // that arrives at once is already read.
        g_signalPipe = d.pipe[1];
        d.watcher = std::thread(watch, d.pipe[0]);
        for (int i = 0; i < 4; ++i) {
            struct sigaction act {};
            act.sa_handler = onSignal;
            sigemptyset(&act.sa_mask);
            act.sa_flags = SA_RESTART;
            sigaction(kSignals[i], &act, &d.old[i]);
        }
        d.on = true;
        return;
    }
    // Switching off runs in the reverse order: the old actions return first, then the 0 byte ends
    // the watcher, and the pipe is closed only after the join. Signals queued ahead of the 0 are
    // still delivered, as a pipe keeps its order.
    for (int i = 0; i < 4; ++i) sigaction(kSignals[i], &d.old[i], nullptr);
    const unsigned char end = 0;
    (void)!::write(d.pipe[1], &end, 1);
    d.watcher.join();
    g_signalPipe = -1;
    ::close(d.pipe[0]);
    ::close(d.pipe[1]);
    d.pipe[0] = d.pipe[1] = -1;
    d.on = false;
}
