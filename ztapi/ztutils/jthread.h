// Locks and waitable objects: the recursive JMutex with its guard JAutoLock,
// the objects a thread can wait on (events, semaphores, waitable timers),
// a waiter over several of them, thread-local slots and the reader/writer
// lock. Failing system calls throw JSysError naming the call; a wait that
// ends without its object throws JTimeoutError.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <string>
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

// The library's thread: a waitable object whose handle is the thread's, and
// whose body is run(). Every thread it starts registers itself in the
// module's thread list while its body runs, is the current thread of its own
// thread, has its own error record and random numbers, runs under the
// run-time error watch (RuntimeErrorHook, runtimeerrorhook.h), and has
// errors that escape its body logged instead of ending the process.
//
// Destroying a JThread whose thread still runs waits for that thread to end
// first (from the thread itself it cannot, and only the handle is closed).
// A class that derives from JThread and whose run() uses its own members
// must therefore join in its own destructor: by the time the base destructor
// waits, the derived part is gone.
class JThread : public JWaitableObjectImpl {
public:
    struct ThreadInfo {
        std::string name;
        unsigned processId = 0;
        unsigned threadId = 0;
        JThread* thread = nullptr;
        bool autoDelete = false;
    };
    using Entry = void (*)(void* argument);

    explicit JThread(const std::string& name);
    ~JThread() override;

    const std::string& getName() const { return m_sName; }
    void setName(const std::string& name) { m_sName = name; }
    unsigned getThreadId() const { return m_dwThreadId; }
    unsigned getProcessId() const { return m_dwProcessId; }
    unsigned getStartWord() const { return m_dwStartWord; }
    void setNoAffinity(bool noAffinity) { m_bNoAffinity = noAffinity; }

    // Priority 0 leaves the priority alone. An autoDelete thread deletes
    // itself after its body; nobody may use or join it after the start.
    void start(int priority, unsigned startWord);
    void start(int priority, bool autoDelete, unsigned startWord);
    void startThread(Entry entry, void* argument, int priority, unsigned startWord);
    static void callRun(void* thread);

    // This platform cannot stop a running thread from outside: suspend throws
    // JSysError "SuspendThread", terminate does nothing.
    void suspend();
    void resume();
    void terminate(unsigned exitCode);
    // 259 while the thread runs; all bits set when there is no handle.
    void getExitCode(unsigned& out);
    void join();
    bool tryJoin();

    [[noreturn]] static void exitThread();
    static JThread* getCurrentThread();
    static unsigned getCurrentThreadId();
    static void setCurrentThreadPriority(int priority);
    static void setCurrentThreadProcessor(int cpu);
    static void restoreProcessAffinity();
    static void registerThread(JThread* thread);
    static void unregisterThread(JThread* thread);
    static void getThreadList(std::vector<ThreadInfo>& out);

    // The calling thread's own random numbers, 0 to 0x7FFF; a JThread seeds
    // them from the precise clock when it starts.
    static int random();

    // The processor mask a new thread gets: 0 (left alone) when affinity is
    // off for it, the policy value unlocks processors, or there is one
    // physical processor; otherwise processor 0, with its hyper-threaded
    // sibling 2 when hyper-threading is on.
    static unsigned startMaskFor(bool noAffinity, unsigned policyValue, unsigned physicalProcessors,
                                 bool hyperThreading);
    // The module's policy value ("UnlockServiceProcessor"), read once.
    static unsigned processorPolicy();
    // The renderer build's policy: only model types 5, 8 and 14 are pinned,
    // and only while processors are locked (policy value 0) on a machine of
    // more than one package, to the first package; 0 leaves a thread alone.
    static DWORD_PTR topologyStartMask(int modelType, unsigned policyValue, unsigned packageCount,
                                       DWORD_PTR firstPackageMask);
    // That policy on this machine: its model and topology, read once per
    // module; logs the unknown-model warning at every call.
    static DWORD_PTR startMaskByTopology();

protected:
    virtual void run() {}
    // What an autoDelete thread does once its body has returned, on its own
    // thread, as the very last use of the object.
    virtual void releaseAfterRun() { delete this; }

private:
    struct StartRecord;
    static DWORD threadProcedure(void* record);

    bool m_bAutoDelete = false;
    unsigned m_dwStartWord = 0;
    std::list<JThread*>::iterator m_itListPosition;
    std::string m_sName;
    unsigned m_dwProcessId = 0;
    unsigned m_dwThreadId = 0;
    bool m_bNoAffinity = false;
    bool m_bListed = false;  // under the thread list's lock
};

namespace zt_utils {

// Code with start, loop and end hooks whose loop runs on an embedded thread
// until stopThread. Waiting on a runnable waits for its thread.
//
// A derived class must call stopThread in its own destructor when it may
// still run: its runOnce cannot be called once it is destroyed.
class Runnable : public JWaitableObject {
public:
    class RunThread : public JThread {
    public:
        explicit RunThread(const std::string& name, Runnable* owner) : JThread(name), m_pOwner(owner) {}
        ~RunThread() override;
        void startThread(int priority, bool autoDelete);
        void stopThread();
        bool isRunning() const { return m_iThExit.load() == 0; }

    protected:
        void run() override;
        void releaseAfterRun() override;

    private:
        Runnable* m_pOwner;
        // 1 stopped or asked to stop, 0 running; written by the stopping
        // thread and read by the loop.
        std::atomic<int> m_iThExit{1};
    };

    Runnable(const std::string& threadName, bool autoDelete);
    ~Runnable() override;

    bool timedWait(unsigned milliseconds) override { return m_oThread.timedWait(milliseconds); }
    void wait() override { m_oThread.wait(); }
    HANDLE getHandle() override { return m_oThread.getHandle(); }

    void startThread(int priority) { m_oThread.startThread(priority, m_bAutoDelete); }
    void stopThread() { m_oThread.stopThread(); }
    RunThread& getThread() { return m_oThread; }

protected:
    virtual void onThreadStart() {}
    // false ends the loop.
    virtual bool runOnce() = 0;
    virtual void onThreadExit() {}

private:
    RunThread m_oThread;
    bool m_bAutoDelete;
};

}  // namespace zt_utils
