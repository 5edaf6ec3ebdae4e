// The drawing pool: a few threads of this module that take bands of rows of
// one job at a time (d3d9_internal.h).
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/d3d9/d3d9_internal.h"
#include "platform/win_sysinfo.h"

namespace zt_platform::d3d9 {

namespace {

// The variable counts only when it parses to 1 or more: "100" gives 64, while "0" or "abc" (atoi
// yields 0) falls through to the processor count. That is held to 1 to 4, so 16 processors give 4
// threads.
int defaultThreads() {
    if (const char* text = std::getenv("ZT_D3D_THREADS")) {
        const int n = std::atoi(text);
        if (n >= 1) return std::min(n, 64);
    }
    SYSTEM_INFO info{};
    GetSystemInfo(&info);
    return std::clamp(static_cast<int>(info.dwNumberOfProcessors), 1, 4);
}

std::atomic<int> g_threads{0};  // 0: not chosen yet

// Runs one job at a time. run() publishes the job under m_lock, the workers and the calling thread
// draw bands from m_next, and m_pending counts the bands not yet finished.
class Pool {
public:
    ~Pool() {
        {
            // Set under the lock, so that a worker between testing its wait condition and going to
            // sleep cannot miss the stop.
            std::lock_guard<std::mutex> g(m_lock);
            m_stop = true;
        }
        m_wake.notify_all();
        for (auto& t : m_workers) t.join();
    }

    void run(int rows, int minRows, void (*body)(void*, int, int), void* context) {
        const int threads = kernelThreads();
        // With 4 threads, 100 rows and minRows 30 make 3 bands; 20 rows make 0, raised to 1.
        const int bands = std::max(1, std::min(threads, rows / std::max(1, minRows)));
        // A caller that finds another job running does its own rows on its own thread instead of
        // waiting.
        std::unique_lock<std::mutex> busy(m_busy, std::try_to_lock);
        if (bands == 1 || !busy.owns_lock()) {
            body(context, 0, rows);
            return;
        }
        {
            std::lock_guard<std::mutex> g(m_lock);
            while (static_cast<int>(m_workers.size()) < bands - 1) m_workers.emplace_back([this] { work(); });
            m_body = body;
            m_context = context;
            m_rows = rows;
            m_bands = bands;
            m_next = 0;
            m_pending = bands;
            ++m_generation;
        }
        m_wake.notify_all();
        takeBands();
        std::unique_lock<std::mutex> g(m_lock);
        // The caller may run out of bands while workers still use the context, so it returns only
        // when all are finished.
        m_done.wait(g, [this] { return m_pending == 0; });
    }

private:
    // Takes bands of the current job until none is left.
    void takeBands() {
        for (;;) {
            int band, bands, rows;
            void (*body)(void*, int, int);
            void* context;
            {
                std::lock_guard<std::mutex> g(m_lock);
                if (m_next >= m_bands) return;
                band = m_next++;
                bands = m_bands;
                rows = m_rows;
                body = m_body;
                context = m_context;
            }
            // Neighbouring bands share their boundary, so no row is lost or done twice: 10 rows in
            // 3 bands give 0-3, 3-6 and 6-10. The product is taken in 64 bits to avoid overflow.
            const int begin = static_cast<int>(static_cast<long long>(rows) * band / bands);
            const int end = static_cast<int>(static_cast<long long>(rows) * (band + 1) / bands);
            body(context, begin, end);
            std::lock_guard<std::mutex> g(m_lock);
            if (--m_pending == 0) m_done.notify_all();
        }
    }

    void work() {
        unsigned long long seen = 0;
        for (;;) {
            {
                std::unique_lock<std::mutex> g(m_lock);
                // The generation tells a new job from the one already seen; the second test keeps
                // a late worker asleep when all bands are taken.
                m_wake.wait(g, [&] { return m_stop || (m_generation != seen && m_next < m_bands); });
                if (m_stop) return;
                seen = m_generation;
            }
            takeBands();
        }
    }

    std::mutex m_busy;  // one job at a time
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    std::vector<std::thread> m_workers;
    bool m_stop = false;
    unsigned long long m_generation = 0;
    void (*m_body)(void*, int, int) = nullptr;
    void* m_context = nullptr;
    int m_rows = 0;
    int m_bands = 0;
    int m_next = 0;
    int m_pending = 0;
};

Pool& pool() {
    static Pool p;
    return p;
}

}  // namespace

void parallelRows(int rows, int minRows, void (*body)(void* context, int begin, int end), void* context) {
    if (rows <= 0) return;
    pool().run(rows, minRows, body, context);
}

// Zero or less brings back the default choice at the next query.
void setKernelThreads(int threads) { g_threads = threads > 0 ? std::min(threads, 64) : 0; }

int kernelThreads() {
    int n = g_threads.load();
    if (n == 0) {
        n = defaultThreads();
        int expected = 0;
        // If another thread stored a count meanwhile, the exchange fails and puts that count in
        // expected, so the stored value wins.
        if (!g_threads.compare_exchange_strong(expected, n)) n = expected;
    }
    return n;
}

}  // namespace zt_platform::d3d9
