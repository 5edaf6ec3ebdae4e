// Messages: posting, sending across threads, retrieval with its order (sent,
// posted, quit, timers), dispatching, waiting and timers.
#include <algorithm>
#include <atomic>
#include <mutex>
#include <shared_mutex>

#include "platform/process_wide/graphics_internal.h"
#include "platform/process_wide/state.h"
#include "platform/process_wide/window_tree.h"

namespace ztproc {
namespace {

// Counted over the posted list and the messages already moved to the taken list, so moving
// messages across does not make room for more.
constexpr std::size_t kPostedLimit = 10000;
constexpr UINT kTimerMinimumMs = 10;
constexpr UINT kTimerMaximumMs = 0x7FFFFFFF;

// A filter value, not a window: it selects messages whose hwnd is null, and retrieve skips the
// window lookup for it.
HWND const kThreadOnly = reinterpret_cast<HWND>(static_cast<std::intptr_t>(-1));

// Shared by the timers of all threads that belong to no window. Starts at 1 because setTimer
// returns 0 for failure.
std::atomic<UINT_PTR> g_nextThreadTimer{1};

// A range of 0 to 0 means no range at all. Otherwise both ends are included, and a min above max
// matches nothing.
bool inRange(UINT message, UINT min, UINT max) { return (min == 0 && max == 0) || (message >= min && message <= max); }

// A null filter also lets thread messages through. A window filter matches that one handle, not
// its children.
bool forFilter(HWND hwnd, HWND filter) {
    if (!filter) return true;
    if (filter == kThreadOnly) return hwnd == nullptr;
    return hwnd == filter;
}

// Serves, on q's own thread, every message other threads sent to it.
void serveSent(ThreadState& q) {
    // One message is taken per round and the lock is let go before the procedure runs, since the
    // procedure may itself post, send or set timers on this queue. Messages that arrive meanwhile
    // are served in a later round.
    for (;;) {
        std::shared_ptr<SentMessage> s;
        {
            QueueGuard g(q.lock);
            if (q.sent.empty()) return;
            s = std::move(q.sent.front());
            q.sent.pop_front();
            q.sentWaiting.fetch_sub(1, std::memory_order_relaxed);
        }
        // The top of this stack is what replyMessage answers and inSendMessage looks at, so each
        // push must be matched by a pop on every way out.
        q.serving.push_back(s.get());
        // The sender is answered however the procedure leaves, an exception
        // included (then with 0).
        struct Finish {
            ThreadState& q;
            SentMessage& s;
            ~Finish() {
                q.serving.pop_back();
                // After a normal return or an earlier replyMessage the message is already done,
                // and this call changes nothing.
                reply(s, 0, false);
            }
        } finish{q, *s};
        std::shared_ptr<Window> w = findWindow(s->hwnd, false);
        // The window may have gone since the message was queued. The failed reply makes the sender
        // return 0 with ERROR_INVALID_WINDOW_HANDLE instead of waiting on.
        if (!w || &ownerOf(*w) != &q) {
            reply(*s, 0, true);
            continue;
        }
        const LRESULT r = callSent(w, s->message, s->wParam, s->lParam, false);
        reply(*s, r, false);
    }
}

// Under q.lock: the earliest due time of the timers a retrieval would take.
std::optional<std::uint64_t> earliestTimer(const ThreadState& q, HWND filter, UINT min, UINT max, std::uint64_t after) {
    std::optional<std::uint64_t> best;
    // A range without WM_TIMER yields no due time, so a wait is not cut short for a timer it could
    // not deliver.
    if (!inRange(WM_TIMER, min, max)) return best;
    // The comparison with after is strict. With timers due at 400 and 520, after = 0 gives 400,
    // while after = 500 gives 520.
    for (const Timer& t : q.timers)
        if (t.dueMs > after && forFilter(t.hwnd, filter) && (!best || t.dueMs < *best)) best = t.dueMs;
    return best;
}

// GetMessage (wait) and PeekMessage.
int retrieve(MSG* out, HWND filter, UINT min, UINT max, UINT flags, bool wait) {
    // -1 marks an error here: getMessage hands it on, peekMessage turns it into 0.
    if (!out) {
        setError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    ThreadState& q = self();
    if (filter && filter != kThreadOnly) {
        std::shared_ptr<Window> w = findWindow(filter, true);
        if (!w) return -1;
        if (&ownerOf(*w) != &q) {
            setError(ERROR_INVALID_WINDOW_HANDLE);
            return -1;
        }
    }
    const bool remove = (flags & PM_REMOVE) != 0;
    const bool any = !filter && min == 0 && max == 0;
    // Without PM_REMOVE the message keeps its place and the next look finds it again. The count
    // drops to 0 only when the list runs empty; between refills postTo still counts messages
    // already removed, so the limit may be reached a little early but not late.
    auto take = [&](std::size_t i) {
        *out = q.taken[i];
        if (remove) {
            if (i == 0)
                q.taken.pop_front();
            else
                q.taken.erase(i);
            if (q.taken.empty()) q.takenCount.store(0, std::memory_order_relaxed);
        }
        // A WM_QUIT posted like any other message also ends a getMessage loop, while peekMessage
        // reports it as found.
        return (wait && out->message == WM_QUIT) ? 0 : 1;
    };
    for (;;) {
        if (q.watches.load(std::memory_order_relaxed) > 0) pollDescriptors(q);
        // A look without the lock; the acquire pairs with the release in sendMessage. Sent
        // messages go ahead of everything else, even when the filter would not match them.
        if (q.sentWaiting.load(std::memory_order_acquire) > 0) {
            serveSent(q);
            continue;
        }
        // What this thread took out of the shared list already comes first,
        // and needs no lock.
        if (any && !q.taken.empty()) return take(0);
        QueueLock lk(q.lock);
        // Looked at again under the lock, because a message may have been sent since the atomic
        // was read. serveSent takes the same lock, so it must be released first.
        if (!q.sent.empty()) {
            lk.unlock();
            serveSent(q);
            continue;
        }
        if (!q.posted.empty()) {
            q.taken.takeAll(q.posted);
            // Other threads cannot look at taken, which its owner changes without the lock, so its
            // size is published here for the limit in postTo.
            q.takenCount.store(q.taken.size(), std::memory_order_relaxed);
        }
        // The clock is read only when timers need it; a timer set later
        // falls due after this look anyway.
        const std::uint64_t now = q.timers.empty() ? q.seenAtMs : nowMs();
        // Notes how far this look went, for waitMessage. If postedCount is 7 now, a later wait
        // ends at 8, even when message 7 was only peeked at and is still there.
        q.seenPosted = q.postedCount;
        q.seenQuit = q.quitCount;
        q.seenAtMs = now;
        for (std::size_t i = 0; i < q.taken.size(); ++i)
            if (forFilter(q.taken[i].hwnd, filter) && inRange(q.taken[i].message, min, max)) return take(i);
        // Quit is a flag looked at after the posted messages, so those come out first. A filter on
        // one window does not see it, and it stays set until a removing look does.
        if (q.quit && (!filter || filter == kThreadOnly) && inRange(WM_QUIT, min, max)) {
            *out = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(q.quitCode), 0, static_cast<DWORD>(now), cursorPoint()};
            if (remove) q.quit = false;
            return wait ? 0 : 1;
        }
        // WM_PAINT after everything posted and before timers, once for each
        // window with an update region, until the region is validated.
        if (inRange(WM_PAINT, min, max))
            for (const PaintEntry& p : q.paints)
                if (forFilter(p.hwnd, filter)) {
                    *out = MSG{p.hwnd, WM_PAINT, 0, 0, static_cast<DWORD>(now), cursorPoint()};
                    return 1;
                }
        // Of the timers that are due, the one waiting longest wins; with equal times the earlier
        // entry in the list does.
        Timer* due = nullptr;
        if (inRange(WM_TIMER, min, max))
            for (Timer& t : q.timers)
                if (t.dueMs <= now && forFilter(t.hwnd, filter) && (!due || t.dueMs < due->dueMs)) due = &t;
        if (due) {
            *out =
                MSG{due->hwnd,    WM_TIMER, due->id, reinterpret_cast<LPARAM>(due->procedure), static_cast<DWORD>(now),
                    cursorPoint()};
            // The next due time counts from this retrieval, not from the old due time, so missed
            // periods collapse into one message. With an interval of 50, due at 100 and a base of
            // 230 now, the next is due at 280; nothing comes for 150 or 200.
            if (remove) due->dueMs = dueBaseMs() + due->intervalMs;
            return 1;
        }
        if (!wait) return 0;
        // The lock has been held since the lists were checked and is still held on entry to block,
        // so no message can slip in between the check and the wait.
        block(q, lk, std::nullopt, earliestTimer(q, filter, min, max, 0));
    }
}

}  // namespace

// Called on the receiving thread, but takes the sender's lock, because the sender checks done
// under it. The first answer counts: after replyMessage(5), a procedure that returns 0 still
// leaves the sender with 5.
void reply(SentMessage& s, LRESULT result, bool failed) {
    ThreadState& sender = *s.sender;
    QueueGuard g(sender.lock);
    if (s.done) return;
    s.result = failed ? 0 : result;
    s.failed = failed;
    s.done = true;
    wakeLocked(sender);
}

// deadError lets each caller report a finished thread in its own terms, as a bad window or as a
// bad thread id.
BOOL postTo(ThreadState& q, HWND window, UINT message, WPARAM wParam, LPARAM lParam, bool limit, DWORD deadError) {
    const MSG m{window, message, wParam, lParam, static_cast<DWORD>(tickMs()), cursorPoint()};
    QueueGuard g(q.lock);
    if (!q.alive) {
        setError(deadError);
        return FALSE;
    }
    // With 4000 posted and 6000 taken the sum is 10000, and the next limited post is refused.
    if (limit && q.posted.size() + q.takenCount.load(std::memory_order_relaxed) >= kPostedLimit) {
        setError(ERROR_NOT_ENOUGH_QUOTA);
        return FALSE;
    }
    q.posted.push_back(m);
    ++q.postedCount;
    wakeLocked(q);
    return TRUE;
}

// The lock does not cover the removals retrieve makes from taken without it, so this has to run on
// q's own thread.
void purgeWindow(ThreadState& q, HWND window) {
    QueueGuard g(q.lock);
    auto forWindow = [&](const MSG& m) { return m.hwnd == window; };
    q.posted.removeIf(forWindow);
    q.taken.removeIf(forWindow);
    q.takenCount.store(q.taken.size(), std::memory_order_relaxed);
    q.timers.erase(std::remove_if(q.timers.begin(), q.timers.end(), [&](const Timer& t) { return t.hwnd == window; }),
                   q.timers.end());
    q.paints.erase(
        std::remove_if(q.paints.begin(), q.paints.end(), [&](const PaintEntry& p) { return p.hwnd == window; }),
        q.paints.end());
}

BOOL postMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (!window) return postTo(self(), nullptr, message, wParam, lParam, true, ERROR_INVALID_THREAD_ID);
    Window* w = findWindowHere(window, true);
    if (!w) return FALSE;
    return postTo(ownerOf(*w), window, message, wParam, lParam, true, ERROR_INVALID_WINDOW_HANDLE);
}

// Passes limit = false, so a full queue does not turn the notification away.
BOOL postNotification(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    Window* w = findWindowHere(window, true);
    if (!w) return FALSE;
    return postTo(ownerOf(*w), window, message, wParam, lParam, false, ERROR_INVALID_WINDOW_HANDLE);
}

BOOL postThreadMessage(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
    // The shared pointer keeps the queue in existence during the post even if its thread ends;
    // postTo then finds alive false.
    std::shared_ptr<ThreadState> q = threadId == currentThreadId() ? selfShared() : stateOf(threadId);
    if (!q) {
        setError(ERROR_INVALID_THREAD_ID);
        return FALSE;
    }
    return postTo(*q, nullptr, message, wParam, lParam, true, ERROR_INVALID_THREAD_ID);
}

// Sets a flag instead of queueing a message, so repeated calls merge and the last exit code wins.
// No wake is needed, as the queue is the caller's own.
void postQuitMessage(int exitCode) {
    ThreadState& q = self();
    QueueGuard g(q.lock);
    q.quit = true;
    q.quitCode = exitCode;
    ++q.quitCount;
}

LRESULT sendMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT flags, DWORD timeoutMs,
                    BOOL* answered) {
    // answered tells a result of 0 from a failure: it turns TRUE only once a result has come back.
    if (answered) *answered = FALSE;
    std::shared_ptr<Window> w = findWindow(window, true);
    if (!w) return 0;
    std::shared_ptr<ThreadState> me = selfShared();
    std::shared_ptr<ThreadState> target = ownerShared(*w);
    if (target == me) {
        // A direct call on the same thread has no sender to answer. The null entry hides any outer
        // sent message, so inSendMessage and replyMessage give FALSE inside this call.
        me->serving.push_back(nullptr);
        struct Pop {
            ThreadState& q;
            ~Pop() { q.serving.pop_back(); }
        } pop{*me};
        const LRESULT r = callSent(w, message, wParam, lParam, true);
        if (answered) *answered = TRUE;
        return r;
    }
    // Shared by both threads: after a timeout the receiver may still be working on the message and
    // reply to it when this call has long returned.
    auto s = std::make_shared<SentMessage>();
    s->hwnd = window;
    s->message = message;
    s->wParam = wParam;
    s->lParam = lParam;
    s->sender = me;
    {
        QueueGuard g(target->lock);
        // Checked under the target's lock together with the push, so a message is not queued to a
        // thread already marked as ended.
        if (!target->alive) {
            setError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        target->sent.push_back(s);
        target->sentWaiting.fetch_add(1, std::memory_order_release);
        wakeLocked(*target);
    }
    std::optional<SteadyClock::time_point> deadline;
    if (timeoutMs != INFINITE) deadline = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
    QueueLock lk(me->lock);
    for (;;) {
        if (s->done) {
            if (s->failed) {
                setError(ERROR_INVALID_WINDOW_HANDLE);
                return 0;
            }
            if (answered) *answered = TRUE;
            return s->result;
        }
        // Messages sent to this thread are served while it waits, so that a
        // receiver that sends back to it (or any two threads sending to
        // each other) goes on.
        if (!(flags & SMTO_BLOCK) && !me->sent.empty()) {
            lk.unlock();
            serveSent(*me);
            lk.lock();
            continue;
        }
        if (deadline && SteadyClock::now() >= *deadline) {
            // The own lock is let go before the target's is taken. Two threads timing out on each
            // other would otherwise hold one lock each and wait for the other.
            lk.unlock();
            {
                QueueGuard g(target->lock);
                auto it = std::find(target->sent.begin(), target->sent.end(), s);
                // Still queued means not started, so the message is withdrawn and the window does
                // not see it. If it is gone from the list, the receiver has it, and a later answer
                // goes unread.
                if (it != target->sent.end()) {
                    target->sent.erase(it);
                    target->sentWaiting.fetch_sub(1, std::memory_order_relaxed);
                }
            }
            lk.lock();
            if (s->done) continue;  // answered after all
            setError(ERROR_TIMEOUT);
            return 0;
        }
        block(*me, lk, deadline, std::nullopt);
    }
}

// Releases the waiting sender early while the procedure goes on; the value the procedure returns
// later is ignored.
BOOL replyMessage(LRESULT result) {
    ThreadState& q = self();
    if (q.serving.empty() || !q.serving.back()) return FALSE;
    reply(*q.serving.back(), result, false);
    return TRUE;
}

BOOL inSendMessage() {
    ThreadState& q = self();
    // Stays TRUE after replyMessage, since the entry is popped only when serving ends.
    return (!q.serving.empty() && q.serving.back()) ? TRUE : FALSE;
}

int getMessage(MSG* msg, HWND window, UINT filterMin, UINT filterMax) {
    return retrieve(msg, window, filterMin, filterMax, PM_REMOVE, true);
}

int peekMessage(MSG* msg, HWND window, UINT filterMin, UINT filterMax, UINT removeFlags) {
    const int r = retrieve(msg, window, filterMin, filterMax, removeFlags, false);
    // An error looks like "no message" to the caller; only the last error tells them apart.
    return r < 0 ? 0 : r;
}

LRESULT dispatchMessage(const MSG* msg) {
    if (!msg) {
        setError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    ThreadState& q = self();
    if (msg->message == WM_TIMER && msg->lParam) {
        // Only a procedure of a timer of this thread is called: a WM_TIMER
        // anybody can post must not make this thread call an address it
        // names.
        const auto procedure = reinterpret_cast<TIMERPROC>(msg->lParam);
        // Window, id and procedure must all match a live timer. If the timer was killed after
        // retrieval, the message goes to the window procedure instead, or nowhere when hwnd is
        // null. The lock ends before the call, so the procedure may set or kill timers.
        bool known = false;
        {
            QueueGuard g(q.lock);
            for (const Timer& t : q.timers)
                if (t.hwnd == msg->hwnd && t.id == msg->wParam && t.procedure == procedure) known = true;
        }
        if (known) {
            procedure(msg->hwnd, WM_TIMER, msg->wParam, msg->time);
            return 0;
        }
    }
    if (!msg->hwnd) return 0;
    WNDPROC procedure = nullptr;
    Window* w = findWindowHere(msg->hwnd, true, &procedure);
    if (!w) return 0;
    if (&ownerOf(*w) != &q) {
        setError(ERROR_WINDOW_OF_OTHER_THREAD);
        return 0;
    }
    if (msg->message == kPresenterPlace) {
        // The position is signed and the size is not: a low word of 0xFFF6 in wParam is x = -10,
        // while 0x0320 in lParam is a width of 800.
        const int x = static_cast<short>(LOWORD(msg->wParam)), y = static_cast<short>(HIWORD(msg->wParam));
        const int width = LOWORD(static_cast<std::uintptr_t>(msg->lParam));
        const int height = HIWORD(static_cast<std::uintptr_t>(msg->lParam));
        {
            // Where the view went before the window was minimised is where
            // the window goes back to; an iconic window stays where it is.
            std::unique_lock<std::shared_mutex> g(windowsLock());
            Window* live = lookupLocked(msg->hwnd);
            if (live && live->iconic) {
                live->restored = RECT{x, y, x + width, y + height};
                return TRUE;
            }
        }
        return setWindowPos(msg->hwnd, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
    }
    if (!procedure) return 0;
    q.serving.push_back(nullptr);
    struct Pop {
        ThreadState& q;
        ~Pop() { q.serving.pop_back(); }
    } pop{q};
    return procedure(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

BOOL waitMessage(DWORD timeoutMs) {
    ThreadState& q = self();
    std::optional<SteadyClock::time_point> deadline;
    if (timeoutMs != INFINITE) deadline = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Sent messages are served during the wait but do not end it.
        serveSent(q);
        if (q.watches.load(std::memory_order_relaxed) > 0) pollDescriptors(q);
        const std::uint64_t now = nowMs();
        QueueLock lk(q.lock);
        // Compared with what the last full look in retrieve noted, not with whether the queue is
        // empty: messages left there after a peek do not end the wait.
        if (q.postedCount > q.seenPosted || q.quitCount > q.seenQuit) return TRUE;
        // A timer is new when it fell due after the thread last looked.
        const std::optional<std::uint64_t> next = earliestTimer(q, nullptr, 0, 0, q.seenAtMs);
        if (next && *next <= now) return TRUE;
        // Sent after serveSent ran; going round serves it, and the lock is released on the way.
        if (!q.sent.empty()) continue;
        // Tested after the checks for new input, so a timeout of 0 still reports input that is
        // already there.
        if (deadline && SteadyClock::now() >= *deadline) return FALSE;
        block(q, lk, deadline, next);
    }
}

UINT_PTR setTimer(HWND window, UINT_PTR timerId, UINT elapseMs, TIMERPROC procedure) {
    ThreadState& q = self();
    if (window) {
        std::shared_ptr<Window> w = findWindow(window, true);
        if (!w) return 0;
        if (&ownerOf(*w) != &q) {
            setError(ERROR_ACCESS_DENIED);
            return 0;
        }
    }
    // An elapse of 0 becomes 10 ms.
    elapseMs = std::clamp(elapseMs, kTimerMinimumMs, kTimerMaximumMs);
    const std::uint64_t due = dueBaseMs() + elapseMs;
    QueueGuard g(q.lock);
    auto find = [&](HWND h, UINT_PTR id) -> Timer* {
        for (Timer& t : q.timers)
            if (t.hwnd == h && t.id == id) return &t;
        return nullptr;
    };
    UINT_PTR id = timerId;
    // Without a window, a given id is kept only if it names a timer this thread already has, which
    // is then replaced. Any other id is dropped for a fresh one, and the caller must use the
    // returned value.
    if (!window && (id == 0 || !find(nullptr, id))) {
        do {
            id = g_nextThreadTimer.fetch_add(1);
        } while (id == 0 || find(nullptr, id));
    }
    // The same window and id restart the timer with the new interval and procedure; there is no
    // second entry.
    if (Timer* t = find(window, id)) {
        t->intervalMs = elapseMs;
        t->dueMs = due;
        t->procedure = procedure;
    } else {
        q.timers.push_back(Timer{window, id, elapseMs, due, procedure});
    }
    // Id 0 is allowed for a window, but 0 as a result would mean failure, so 1 is returned. The
    // timer is still stored under 0, and killTimer needs 0.
    return (window && id == 0) ? 1 : id;
}

BOOL killTimer(HWND window, UINT_PTR timerId) {
    ThreadState& q = self();
    if (window && !findWindow(window, true)) return FALSE;
    QueueGuard g(q.lock);
    // Only the calling thread's timers are searched, so a timer of another thread is reported as
    // not found. WM_TIMER is made at retrieval, so no queued message has to be removed.
    for (auto it = q.timers.begin(); it != q.timers.end(); ++it) {
        if (it->hwnd == window && it->id == timerId) {
            q.timers.erase(it);
            return TRUE;
        }
    }
    setError(ERROR_INVALID_PARAMETER);
    return FALSE;
}

}  // namespace ztproc
