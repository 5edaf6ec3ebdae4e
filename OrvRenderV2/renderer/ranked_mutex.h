// Every lock of the renderer: a JMutex with a rank and a name.
//
// The ranks encode the one lock order of the renderer. A thread takes locks
// in rising rank only; re-entering a lock it already holds is allowed. With
// ZT_LOCK_ORDER_CHECK defined (the test builds), a thread that takes a lock
// ranked at or below one it already holds logs both names and aborts, before
// it blocks, so a potential deadlock shows up on the first run that takes
// the two locks the wrong way round instead of on the rare run that hangs.
//
// Locks of the same rank never nest (two displays' display locks, say).
// Later parts of the renderer add their ranks here, keeping the order.
#pragma once

#include <cstdint>

#include "jthread.h"

namespace zt_renderer {

enum class LockRank : int {
    // The machine inventory: before any renderer-core lock.
    Inventory = 100,
    // Renderer core, outermost first.
    CoreJitter = 200,
    CoreVideo = 210,
    CoreDisplay = 220,
    CoreAudio = 230,
    CoreAudioOutput = 240,
    // Inside the video and audio managers.
    ManagerState = 300,
    ManagerOutput = 310,
    ManagerRecipient = 320,
    // The audio player, below the audio manager's output lock: its
    // algorithm lock before its recipient lock (a new master is told to the
    // follower display under both) and before its ring; the wave-out
    // writer's main lock inside the ring lock (a frame is played under it),
    // its queue count last (also taken by the device's callback).
    PlayerAlgorithm = 340,
    PlayerRecipient = 345,
    PlayerRing = 350,
    AudioOutMain = 360,
    AudioOutQueue = 370,
    // A display: its format lock serialises the thread's restarts and is
    // held while the thread is joined, so it stands before the display lock.
    DisplayFormat = 390,
    Display = 400,
    DisplayAlgorithm = 410,
    DisplayQueue = 420,
    // The Direct3D display's device lock: inside the queue lock, and held
    // while the drawing takes the OSD DIB lock.
    Direct3DDevice = 425,
    OsdDib = 430,
    OsdList = 440,
    // The device's drawing lock, then the process-wide shader cache.
    Direct3DDrawing = 510,
    PixelShaderCache = 520,
    // A display's notification lock.
    Notification = 600,
    // Leaves: nothing is taken while one is held, except that a following
    // jitter algorithm calls its master (audio algorithm or master renderer
    // adapter) with its own lock held.
    SlaveAlgorithm = 900,
    MasterRendererAlgorithm = 910,
    AudioAlgorithm = 920,
    DisplayStatistics = 950,
};

class RankedMutex : private JMutex {
public:
    // name must live as long as the mutex (a literal).
    RankedMutex(LockRank rank, const char* name) : m_rank(rank), m_name(name) {}
    ~RankedMutex() override = default;

    void lock();
    void unlock();
    bool tryLock();

    LockRank rank() const { return m_rank; }
    const char* name() const { return m_name; }

    // Whether the calling thread holds this lock (always false without
    // ZT_LOCK_ORDER_CHECK).
    bool heldByThisThread() const;

private:
    LockRank m_rank;
    const char* m_name;
};

// Takes the lock for the life of the guard, like JAutoLock.
class RankedLock {
public:
    explicit RankedLock(RankedMutex& mutex) : m_mutex(mutex) { m_mutex.lock(); }
    ~RankedLock() { m_mutex.unlock(); }
    RankedLock(const RankedLock&) = delete;
    RankedLock& operator=(const RankedLock&) = delete;

private:
    RankedMutex& m_mutex;
};

}  // namespace zt_renderer
