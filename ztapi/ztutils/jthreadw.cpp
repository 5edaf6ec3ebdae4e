// Waitable objects and thread-local slots over the platform's kernel objects.
#include <cstdint>
#include <cstdio>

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
