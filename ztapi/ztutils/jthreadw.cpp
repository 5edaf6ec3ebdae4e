// Waitable objects and thread-local slots over the platform's kernel
// objects; JThread and zt_utils::Runnable with the thread procedure, the
// module's thread list, the current-thread slot, the affinity policy and the
// run-time error watch that every thread procedure installs.
#include <cstdint>
#include <cstdio>
#include <exception>
#include <random>

#include "JLog.h"
#include "build_flavour.h"
#include "modeltypes.h"
#include "processor_topology.h"
#include "jregistryw.h"
#include "jsysinfow.h"
#include "platform/win_exception.h"
#include "platform/win_schedule.h"
#include "platform/win_thread.h"
#include "platform/win_window.h"
#include "runtimeerrorhook.h"
#include "ztstring.h"

#include "jdiag.h"
#include "jthread.h"
#include "platform/win_error.h"
#include "platform/win_sync.h"
#include "platform/win_tls.h"

namespace {

constexpr int kTag = 100;

[[noreturn]] void throwSysError(const char* function, const char* file, int line) {
    throw new JSysError(GetLastError(), function, file, line, kTag);
}

}  // namespace

// ---- JWaitableObjectImpl ---------------------------------------------------

JWaitableObjectImpl::~JWaitableObjectImpl() {
    if (m_hHandle != INVALID_HANDLE_VALUE) CloseHandle(m_hHandle);
}

bool JWaitableObjectImpl::timedWait(unsigned milliseconds) {
    const DWORD result = WaitForSingleObject(m_hHandle, milliseconds);
    if (result == WAIT_OBJECT_0 || result == WAIT_ABANDONED_0) return true;
    if (result == WAIT_TIMEOUT) return false;
    throwSysError("WaitForSingleObject", __FILE__, __LINE__);
}

void JWaitableObjectImpl::wait() {
    const DWORD result = WaitForSingleObject(m_hHandle, INFINITE);
    if (result == WAIT_OBJECT_0 || result == WAIT_ABANDONED_0) return;
    if (result == WAIT_TIMEOUT) throw new JTimeoutError(__FILE__, __LINE__, kTag);
    throwSysError("WaitForSingleObject", __FILE__, __LINE__);
}

// ---- JFlag, JSemaphore ------------------------------------------------------

JFlag::JFlag(bool manualReset, bool initiallySet, const char* name) {
    HANDLE h = CreateEventA(nullptr, manualReset, initiallySet, name);
    if (!h) throwSysError("CreateEvent", __FILE__, __LINE__);
    m_hHandle = h;
}

bool JFlag::set() { return SetEvent(m_hHandle) != 0; }

void JFlag::reset() { ResetEvent(m_hHandle); }

JSemaphore::JSemaphore(int initialCount, int maximumCount) {
    HANDLE h = CreateSemaphoreA(nullptr, initialCount, maximumCount, nullptr);
    if (!h) throwSysError("CreateSemaphore", __FILE__, __LINE__);
    m_hHandle = h;
}

int JSemaphore::release(int count) {
    LONG previous = 0;
    if (!ReleaseSemaphore(m_hHandle, count, &previous)) throwSysError("ReleaseSemaphore", __FILE__, __LINE__);
    return previous;
}

// ---- JWaitableTimer --------------------------------------------------------

JWaitableTimer::JWaitableTimer(bool manualReset) {
    HANDLE h = CreateWaitableTimerA(nullptr, manualReset, nullptr);
    if (!h) throwSysError("CreateWaitableTimer", __FILE__, __LINE__);
    m_hHandle = h;
}

JTime& JWaitableTimer::getPeriod(JTime& out) const {
    out = JTime(m_iPeriod / 1000, (m_iPeriod % 1000) * 1000);
    return out;
}

void JWaitableTimer::start(const JTime& dueIn) {
    LARGE_INTEGER due;
    // Relative, in 100-ns units; a due time too large for them is the largest.
    const std::uint64_t us = dueIn.getValue();
    due.QuadPart = us > static_cast<std::uint64_t>(INT64_MAX) / 10 ? INT64_MIN : -static_cast<LONGLONG>(us * 10);
    if (!SetWaitableTimer(m_hHandle, &due, m_iPeriod, nullptr, nullptr, FALSE))
        throwSysError("SetWaitableTimer", __FILE__, __LINE__);
}

bool JWaitableTimer::signalNow() {
    CancelWaitableTimer(m_hHandle);
    LARGE_INTEGER due;
    due.QuadPart = 0;  // absolute time 0: already past
    return SetWaitableTimer(m_hHandle, &due, 0, nullptr, nullptr, FALSE) != 0;
}

void JWaitableTimer::cancel() { CancelWaitableTimer(m_hHandle); }

unsigned JWaitableTimer::stop() {
    CancelWaitableTimer(m_hHandle);
    return WaitForSingleObject(m_hHandle, 0);
}

// ---- JWaitForMultipleObjects -----------------------------------------------

void JWaitForMultipleObjects::copyHandles(int count, JWaitableObject* const* objects) {
    if (count < 1) return;
    m_pHandles = new HANDLE[static_cast<std::size_t>(count)];
    m_iCount = count;
    for (int i = 0; i < count; ++i) m_pHandles[i] = objects[i]->getHandle();
}

JWaitForMultipleObjects::JWaitForMultipleObjects(int count, JWaitableObject** objects, bool waitAll)
    : m_bWaitAll(waitAll) {
    copyHandles(count, objects);
}

JWaitForMultipleObjects::JWaitForMultipleObjects(JWaitableObject& a, JWaitableObject& b, bool waitAll)
    : m_bWaitAll(waitAll) {
    JWaitableObject* objects[] = {&a, &b};
    copyHandles(2, objects);
}

JWaitForMultipleObjects::JWaitForMultipleObjects(JWaitableObject& a, JWaitableObject& b, JWaitableObject& c,
                                                 bool waitAll)
    : m_bWaitAll(waitAll) {
    JWaitableObject* objects[] = {&a, &b, &c};
    copyHandles(3, objects);
}

JWaitForMultipleObjects::JWaitForMultipleObjects(JWaitableObject& a, JWaitableObject& b, JWaitableObject& c,
                                                 JWaitableObject& d, bool waitAll)
    : m_bWaitAll(waitAll) {
    JWaitableObject* objects[] = {&a, &b, &c, &d};
    copyHandles(4, objects);
}

JWaitForMultipleObjects::JWaitForMultipleObjects(const std::vector<JWaitableObject*>& objects, bool waitAll)
    : m_bWaitAll(waitAll) {
    if (objects.empty()) throw new JTextError("empty vector!", __FILE__, __LINE__);
    copyHandles(static_cast<int>(objects.size()), objects.data());
}

JWaitForMultipleObjects::~JWaitForMultipleObjects() { delete[] m_pHandles; }

unsigned JWaitForMultipleObjects::wait() {
    const DWORD result = WaitForMultipleObjects(static_cast<DWORD>(m_iCount), m_pHandles, m_bWaitAll, INFINITE);
    if (result == WAIT_TIMEOUT) throw new JTimeoutError(__FILE__, __LINE__, kTag);
    if (result == WAIT_FAILED) throwSysError("WaitForMultipleObjects", __FILE__, __LINE__);
    return result;
}

// ---- JThreadLocal ----------------------------------------------------------

JThreadLocal::JThreadLocal() : m_dwIndex(TlsAlloc()) {
    if (m_dwIndex == TLS_OUT_OF_INDEXES) {
        // Callers learn it only through isValid; make sure somebody hears of it.
        zt_utils::diagnostic(zt_utils::DIAG_ERROR, "JThreadLocal", __FILE__, __LINE__,
                             "TlsAlloc() returned TLS_OUT_OF_INDEXES: no thread-local slot is left; values "
                             "stored in this slot are lost");
    }
}

JThreadLocal::~JThreadLocal() {
    if (isValid()) TlsFree(m_dwIndex);
}

bool JThreadLocal::isValid() const { return m_dwIndex != TLS_OUT_OF_INDEXES; }

void JThreadLocal::setValue(void* value) {
    if (isValid()) TlsSetValue(m_dwIndex, value);
}

void* JThreadLocal::getValue() const { return isValid() ? TlsGetValue(m_dwIndex) : nullptr; }

// ---- JThread ----------------------------------------------------------------

namespace {

// Module-wide: the thread list with its lock. Function-local so that threads
// started from static constructors find them built.
JMutex& listLock() {
    static JMutex* const lock = new JMutex;
    return *lock;
}
std::list<JThread*>& threadList() {
    static std::list<JThread*>* const list = new std::list<JThread*>;
    return *list;
}

thread_local JThread* t_currentThread = nullptr;

std::minstd_rand& threadRandom() {
    thread_local std::minstd_rand generator(static_cast<std::uint32_t>(JTime::preciseNow().getValue()));
    return generator;
}

std::atomic<bool> g_policyUnread{true};
std::atomic<unsigned> g_policyValue{0};

// What the renderer's build does differently with threads.
// A thread stays in the thread list until it is joined there; the plug-ins'
// build takes it out when its body has returned.
constexpr bool kListedUntilJoined = zt_build::kRendererBuild;
// start(priority, startWord) never makes a thread delete itself there.
constexpr bool kStartClearsAutoDelete = zt_build::kRendererBuild;
// Threads are pinned by model type and processor topology there, by the
// physical processor count in the plug-ins' build.
constexpr bool kPinsByTopology = zt_build::kRendererBuild;

// The machine does not change under a running program: its model and its
// processors are read once per module, not at every thread start.
int moduleHardwareModel() {
    static const int model = ZTModelType::queryHardwareModel();
    return model;
}
const zt_utils::ProcessorTopology& moduleTopology() {
    static const zt_utils::ProcessorTopology topology;
    return topology;
}

}  // namespace

struct JThread::StartRecord {
    JThread* thread;
    Entry entry;
    void* argument;
};

JThread::JThread(const std::string& name) : m_sName(name) {}

JThread::~JThread() {
    if (m_hHandle == INVALID_HANDLE_VALUE) return;
    // The thread procedure uses this object until the thread ends; freeing it
    // earlier would leave the running thread with a dangling object.
    if (m_dwThreadId != GetCurrentThreadId()) WaitForSingleObject(m_hHandle, INFINITE);
    // Never left in the list it was not joined out of.
    unregisterThread(this);
}

void JThread::start(int priority, unsigned startWord) {
    if (kStartClearsAutoDelete) m_bAutoDelete = false;
    startThread(&JThread::callRun, this, priority, startWord);
}

void JThread::start(int priority, bool autoDelete, unsigned startWord) {
    m_bAutoDelete = autoDelete;
    startThread(&JThread::callRun, this, priority, startWord);
}

DWORD_PTR JThread::topologyStartMask(int modelType, unsigned policyValue, unsigned packageCount,
                                     DWORD_PTR firstPackageMask) {
    if (modelType != 5 && modelType != 8 && modelType != 14) return 0;
    if (policyValue != 0 || packageCount <= 1) return 0;
    return firstPackageMask;
}

DWORD_PTR JThread::startMaskByTopology() {
    const int model = moduleHardwareModel();
    // Logged at every start, as the model is asked for at every start.
    if (model == 0) JLog::log(JLOG_WARNING, "%s", "ZTModelType::getModelHardwareType: unknown model type.\n");
    if (topologyStartMask(model, 0, 2, 1) == 0) return 0;  // not a pinned model: nothing more is read
    const unsigned policy = processorPolicy();
    if (policy != 0) return 0;
    const zt_utils::ProcessorTopology& topology = moduleTopology();
    return topologyStartMask(model, policy, topology.getPackageCount(), topology.getPackageMask(0));
}

void JThread::callRun(void* thread) { static_cast<JThread*>(thread)->run(); }

unsigned JThread::startMaskFor(bool noAffinity, unsigned policyValue, unsigned physicalProcessors,
                               bool hyperThreading) {
    if (noAffinity || policyValue != 0 || physicalProcessors <= 1) return 0;
    return hyperThreading ? 5u : 1u;
}

unsigned JThread::processorPolicy() {
    if (g_policyUnread.exchange(false)) {
        try {
            JSystemRegistryKey key;
            if (key.open(JREG_LOCAL_MACHINE, "SOFTWARE\\Velarion\\Kestrove Services", JREG_KEY_READ, true))
                g_policyValue.store(key.readDword("UnlockServiceProcessor"));
        } catch (JError* e) {
            // A missing value and every other registry failure leave the
            // policy as it was.
            delete e;
        }
    }
    return g_policyValue.load();
}

void JThread::startThread(Entry entry, void* argument, int priority, unsigned startWord) {
    auto* record = new StartRecord{this, entry, argument};
    DWORD id = 0;
    HANDLE handle = CreateThread(nullptr, 0, &JThread::threadProcedure, record, CREATE_SUSPENDED, &id);
    if (!handle) {
        delete record;
        throwSysError("CreateThread", __FILE__, __LINE__);
    }
    m_hHandle = handle;
    m_dwThreadId = id;

    if (kPinsByTopology) {
        const DWORD_PTR mask = startMaskByTopology();
        if (mask != 0 && SetThreadAffinityMask(handle, mask) == 0)
            ZT_LOG(JLOG_ERROR, "SetThreadAffinityMask(0x%x) returned %u", static_cast<unsigned>(mask),
                   static_cast<unsigned>(GetLastError()));
    } else if (!m_bNoAffinity) {
        const unsigned policy = processorPolicy();
        const unsigned mask =
            startMaskFor(false, policy, JSysInfo::getPhysicalProcessorCount(), JSysInfo::isHyperThreading());
        if (mask != 0 && SetThreadAffinityMask(handle, mask) == 0)
            ZT_LOG(JLOG_ERROR, "SetThreadAffinityMask returned %i", static_cast<int>(GetLastError()));
    }
    // The priority is set while the thread still waits to run: a thread that
    // deletes itself may have closed its handle by the time ResumeThread
    // returns, and its body should run at its priority from the start.
    if (priority != 0) SetThreadPriority(handle, priority);
    // Nothing below may touch the object once the thread runs when it
    // deletes itself; everything it needs is copied first.
    const std::string name = m_sName;
    const bool autoDelete = m_bAutoDelete;
    if (ResumeThread(handle) == static_cast<DWORD>(-1)) throwSysError("ResumeThread", __FILE__, __LINE__);
    const unsigned shown = static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(handle));
    if (name.empty())
        ZT_LOG(JLOG_DEBUG, "The thread 0x%x has started with handle %d (0x%x).\n", id, shown, shown);
    else
        ZT_LOG(JLOG_DEBUG, "The thread 0x%x ('%s') has started with handle %d (0x%x).\n", id, name.c_str(), shown,
               shown);
    if (autoDelete) return;
    m_dwStartWord = startWord;
}

DWORD JThread::threadProcedure(void* raw) {
    // The run-time error watch first; the thread runs without it when it
    // cannot be had.
    RuntimeErrorHook* hook = nullptr;
    try {
        hook = new RuntimeErrorHook();
    } catch (JError* e) {
        zt_utils::reportCaughtError(e, __FILE__, __LINE__);
    } catch (const std::exception& e) {
        // Out of memory, say: nothing may leave the thread's top.
        JLog::log(JLOG_EXCEPTION, "The thread runs without its run-time error watch: %s", e.what());
    }
    StartRecord* record = static_cast<StartRecord*>(raw);
    JThread* const self = record->thread;
    const Entry entry = record->entry;
    void* const argument = record->argument;
    delete record;

    self->m_dwProcessId = GetCurrentProcessId();
    registerThread(self);
    t_currentThread = self;
    zt_err::initThread();
    threadRandom().seed(static_cast<std::uint32_t>(JTime::preciseNow().getValue()));

    // Runs however the body leaves, ExitThread's unwinding included.
    struct Cleanup {
        JThread* self;
        RuntimeErrorHook* hook;
        ~Cleanup() {
            zt_err::exitThread();
            t_currentThread = nullptr;
            if (!kListedUntilJoined) unregisterThread(self);
            delete hook;
            if (self->m_bAutoDelete) self->releaseAfterRun();
        }
    } cleanup{self, hook};

    const unsigned id = self->m_dwThreadId;
    const std::string name = self->m_sName;
    try {
        entry(argument);
        if (zt_build::kRendererBuild)
            JLog::log(JLOG_DEBUG, "The thread 0x%x ('%s') terminated normally.", id, name.c_str());
        else
            JLog::log(JLOG_DEBUG, "The thread 0x%x ('%s') terminated normally :", id, name.c_str());
    } catch (JError* e) {
        char message[1024];
        e->getMessage(message, sizeof message);
        delete e;
        JLog::log(JLOG_ERROR, "The thread 0x%x ('%s') terminated due to uncaught error : %s\n", id, name.c_str(),
                  message);
    } catch (const char* text) {
        JLog::log(JLOG_ERROR, "The thread 0x%x ('%s') terminated due to uncaught string exception : %s\n", id,
                  name.c_str(), text ? text : "");
    } catch (char* text) {
        JLog::log(JLOG_ERROR, "The thread 0x%x ('%s') terminated due to uncaught string exception : %s\n", id,
                  name.c_str(), text ? text : "");
    } catch (const std::exception& e) {
        // A standard exception would otherwise end the whole process.
        JLog::log(JLOG_ERROR, "The thread 0x%x ('%s') terminated due to uncaught exception : %s\n", id, name.c_str(),
                  e.what());
    }
    return 0;
}

void JThread::suspend() {
    if (SuspendThread(m_hHandle) == static_cast<DWORD>(-1)) throwSysError("SuspendThread", __FILE__, __LINE__);
}

void JThread::resume() {
    if (ResumeThread(m_hHandle) == static_cast<DWORD>(-1)) throwSysError("ResumeThread", __FILE__, __LINE__);
}

void JThread::terminate(unsigned exitCode) {
    if (m_hHandle != INVALID_HANDLE_VALUE) TerminateThread(m_hHandle, exitCode);
}

void JThread::getExitCode(unsigned& out) {
    DWORD code = 0;
    if (m_hHandle == INVALID_HANDLE_VALUE || !GetExitCodeThread(m_hHandle, &code)) {
        out = ~0u;
        return;
    }
    out = code;
}

void JThread::join() {
    if (m_hHandle == INVALID_HANDLE_VALUE) return;
    wait();
    if (kListedUntilJoined) unregisterThread(this);
    CloseHandle(m_hHandle);
    m_hHandle = INVALID_HANDLE_VALUE;
}

bool JThread::tryJoin() {
    if (m_hHandle == INVALID_HANDLE_VALUE) return true;
    const DWORD result = WaitForSingleObject(m_hHandle, 0);
    if (result == WAIT_TIMEOUT) return false;
    if (result != WAIT_OBJECT_0) throwSysError("WaitForSingleObject", __FILE__, __LINE__);
    if (kListedUntilJoined) unregisterThread(this);
    CloseHandle(m_hHandle);
    m_hHandle = INVALID_HANDLE_VALUE;
    return true;
}

void JThread::exitThread() { ExitThread(0); }

JThread* JThread::getCurrentThread() { return t_currentThread; }

unsigned JThread::getCurrentThreadId() { return GetCurrentThreadId(); }

void JThread::setCurrentThreadPriority(int priority) {
    if (!SetThreadPriority(GetCurrentThread(), priority)) throwSysError("SetThreadPriority", __FILE__, __LINE__);
}

void JThread::setCurrentThreadProcessor(int cpu) {
    DWORD_PTR mask = static_cast<DWORD_PTR>(1) << cpu;
    if (JSysInfo::isHyperThreading())
        mask |= static_cast<DWORD_PTR>(1) << (cpu + static_cast<int>(JSysInfo::getPhysicalProcessorCount()));
    if (SetThreadAffinityMask(GetCurrentThread(), mask) == 0) {
        char function[128];
        std::snprintf(function, sizeof function, "SetThreadAffinityMask(0x%x)", static_cast<unsigned>(mask));
        throwSysError(function, __FILE__, __LINE__);
    }
}

void JThread::restoreProcessAffinity() {
    DWORD_PTR processMask = 0, systemMask = 0;
    char function[128];
    if (!GetProcessAffinityMask(GetCurrentProcess(), &processMask, &systemMask)) {
        std::snprintf(function, sizeof function, "GetProcessAffinityMask(0x%x)",
                      static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(GetCurrentProcess())));
        throwSysError(function, __FILE__, __LINE__);
    }
    if (SetThreadAffinityMask(GetCurrentThread(), processMask) == 0) {
        std::snprintf(function, sizeof function, "SetThreadAffinityMask(0x%x)", static_cast<unsigned>(processMask));
        throwSysError(function, __FILE__, __LINE__);
    }
}

void JThread::registerThread(JThread* thread) {
    JAutoLock lock(listLock());
    if (thread->m_bListed) return;
    thread->m_itListPosition = threadList().insert(threadList().end(), thread);
    thread->m_bListed = true;
}

void JThread::unregisterThread(JThread* thread) {
    JAutoLock lock(listLock());
    if (!thread->m_bListed) return;
    thread->m_bListed = false;
    threadList().erase(thread->m_itListPosition);
}

void JThread::getThreadList(std::vector<ThreadInfo>& out) {
    JAutoLock lock(listLock());
    out.clear();
    for (JThread* t : threadList()) out.push_back({t->m_sName, t->m_dwProcessId, t->m_dwThreadId, t, t->m_bAutoDelete});
}

int JThread::random() { return static_cast<int>(threadRandom()() & 0x7FFF); }

// ---- zt_utils::Runnable --------------------------------------------------

namespace zt_utils {

Runnable::Runnable(const std::string& threadName, bool autoDelete)
    : m_oThread(threadName, this), m_bAutoDelete(autoDelete) {}

Runnable::~Runnable() {
    // The embedded thread's destructor waits for a thread still running; ask
    // it to stop first so that the wait ends.
    if (m_oThread.isRunning() && m_oThread.getThreadId() != GetCurrentThreadId()) {
        ZT_ASSERT_TEXT(!m_oThread.isRunning(), "m_iThExit==1");
        m_oThread.stopThread();
    }
}

Runnable::RunThread::~RunThread() { ZT_ASSERT_TEXT(m_iThExit.load() == 1, "m_iThExit==1"); }

void Runnable::RunThread::startThread(int priority, bool autoDelete) {
    if (m_iThExit.load() != 1) {
        ZT_ASSERT_TEXT(m_iThExit.load() == 1, "m_iThExit==1");
        return;
    }
    m_iThExit.store(0);
    try {
        start(priority, autoDelete, 0);
    } catch (JError*) {
        m_iThExit.store(1);
        throw;
    }
}

void Runnable::RunThread::stopThread() {
    int running = 0;
    if (!m_iThExit.compare_exchange_strong(running, 1)) {
        ZT_ASSERT_TEXT(running == 0, "m_iThExit==0");
        return;
    }
    join();
}

void Runnable::RunThread::run() {
    try {
        m_pOwner->onThreadStart();
        while (m_iThExit.load() == 0 && m_pOwner->runOnce()) {
        }
    } catch (JError* e) {
        char message[1024];
        e->getMessage(message, sizeof message);
        zt_utils::reportCaughtError(e, __FILE__, __LINE__);
        JLog::log(JLOG_ERROR, "The thread 0x%x ('%s') has just quit on error: '%s'.", getThreadId(), getName().c_str(),
                  message);
    }
    m_pOwner->onThreadExit();
}

// The thread object is part of its runnable: an autoDelete runnable goes as a
// whole once its loop has ended.
void Runnable::RunThread::releaseAfterRun() {
    m_iThExit.store(1);
    delete m_pOwner;
}

}  // namespace zt_utils
