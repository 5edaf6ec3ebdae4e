// Locks and waitable objects: the recursive JMutex with its guard JAutoLock,
// the objects a thread can wait on (events, semaphores, waitable timers),
// a waiter over several of them, thread-local slots and the reader/writer
// lock. Failing system calls throw JSysError naming the call; a wait that
// ends without its object throws JTimeoutError.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "jerror.h"
#include "jtime.h"
#include "platform/win_critsec.h"
#include "platform/win_types.h"

// A recursive lock: the owning thread may lock again and must unlock as
// often. Enters without a system call while uncontended.
class JMutex {
public:
    JMutex() { InitializeCriticalSection(&m_oSection); }
    virtual ~JMutex() { DeleteCriticalSection(&m_oSection); }
    JMutex(const JMutex&) = delete;
    JMutex& operator=(const JMutex&) = delete;

    void lock() { EnterCriticalSection(&m_oSection); }
    void unlock() { LeaveCriticalSection(&m_oSection); }
    bool tryLock() { return TryEnterCriticalSection(&m_oSection) != 0; }

private:
    CRITICAL_SECTION m_oSection;
};

class JAutoLock {
public:
    explicit JAutoLock(JMutex& mutex) : m_rMutex(mutex) { m_rMutex.lock(); }
    virtual ~JAutoLock() { m_rMutex.unlock(); }
    JAutoLock(const JAutoLock&) = delete;
    JAutoLock& operator=(const JAutoLock&) = delete;

private:
    JMutex& m_rMutex;
};

class JWaitableObject {
public:
    virtual ~JWaitableObject() = default;
    // True when the object was signalled, false when the time ran out.
    virtual bool timedWait(unsigned milliseconds) = 0;
    virtual void wait() = 0;
    virtual HANDLE getHandle() = 0;
};

// A waitable object over one handle, which it owns.
class JWaitableObjectImpl : public JWaitableObject {
public:
    ~JWaitableObjectImpl() override;
    JWaitableObjectImpl(const JWaitableObjectImpl&) = delete;
    JWaitableObjectImpl& operator=(const JWaitableObjectImpl&) = delete;

    bool timedWait(unsigned milliseconds) override;
    void wait() override;
    HANDLE getHandle() override { return m_hHandle; }

protected:
    JWaitableObjectImpl() = default;
    HANDLE m_hHandle = INVALID_HANDLE_VALUE;
};

// An event.
class JFlag : public JWaitableObjectImpl {
public:
    JFlag(bool manualReset, bool initiallySet, const char* name = nullptr);
    bool set();
    void reset();
};

class JSemaphore : public JWaitableObjectImpl {
public:
    JSemaphore(int initialCount, int maximumCount);
    // Answers the count before the release.
    int release(int count = 1);
};

class JWaitableTimer : public JWaitableObjectImpl {
public:
    explicit JWaitableTimer(bool manualReset);
    void setPeriod(int milliseconds) { m_iPeriod = milliseconds; }
    void setPeriod(const JTime& period) { m_iPeriod = static_cast<int>(period.getMilliseconds()); }
    JTime& getPeriod(JTime& out) const;
    // Fires after dueIn, then every period (period 0: once).
    void start(const JTime& dueIn);
    // Fires at once, without a period.
    bool signalNow();
    void cancel();
    // Cancels, then polls: 0 when the timer was signalled (an auto-reset timer
    // loses that signal), 258 when not.
    unsigned stop();

private:
    int m_iPeriod = 0;
};

class JWaiter {
public:
    virtual ~JWaiter() = default;
};

// Waits for one or all of up to 64 objects; the objects must outlive it.
class JWaitForMultipleObjects : public JWaiter {
public:
    JWaitForMultipleObjects(int count, JWaitableObject** objects, bool waitAll);
    JWaitForMultipleObjects(JWaitableObject& a, JWaitableObject& b, bool waitAll);
    JWaitForMultipleObjects(JWaitableObject& a, JWaitableObject& b, JWaitableObject& c, bool waitAll);
    JWaitForMultipleObjects(JWaitableObject& a, JWaitableObject& b, JWaitableObject& c, JWaitableObject& d,
                            bool waitAll);
    JWaitForMultipleObjects(const std::vector<JWaitableObject*>& objects, bool waitAll);
    ~JWaitForMultipleObjects() override;
    JWaitForMultipleObjects(const JWaitForMultipleObjects&) = delete;
    JWaitForMultipleObjects& operator=(const JWaitForMultipleObjects&) = delete;

    // 0 + the index of the signalled object (waitAll: 0), 0x80 + the index
    // of an abandoned one.
    unsigned wait();

private:
    void copyHandles(int count, JWaitableObject* const* objects);

    bool m_bWaitAll;
    int m_iCount = 0;
    HANDLE* m_pHandles = nullptr;
};

// One thread-local slot. Exhaustion is reported when it happens and leaves
// the slot invalid: getValue then answers null and setValue does nothing.
class JThreadLocal {
public:
    JThreadLocal();
    ~JThreadLocal();
    JThreadLocal(const JThreadLocal&) = delete;
    JThreadLocal& operator=(const JThreadLocal&) = delete;

    bool isValid() const;
    void setValue(void* value);
    void* getValue() const;

private:
    DWORD m_dwIndex;
};

// Many readers or one writer. A thread may take its read lock again; the
// writer may take read locks and the write lock again inside its write lock
// (giving the read locks back before its last unlockWrite). Misuse is
// reported through assertions and leaves the state of other threads intact.
class JRWMutex {
public:
    JRWMutex();
    virtual ~JRWMutex();
    JRWMutex(const JRWMutex&) = delete;
    JRWMutex& operator=(const JRWMutex&) = delete;

    virtual void lockRead();
    virtual void unlockRead();
    // Throws JTextError when the calling thread holds read locks only.
    virtual void lockWrite();
    virtual void unlockWrite();

private:
    std::intptr_t readerCount() const;

    // Read outside m_oMutex by other threads, hence atomic.
    std::atomic<int> m_numReaders{0};
    int m_numWriters = 0;  // under m_oMutex
    std::atomic<int> m_recursionsWriter{0};
    std::atomic<std::uintptr_t> m_pWriterId{~static_cast<std::uintptr_t>(0)};
    JThreadLocal m_oTlsReaders;
    JMutex m_oMutex;
    JFlag m_oNoWriterFlag;
    JFlag m_oFreeFlag;
};
