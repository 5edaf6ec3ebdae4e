// The reader/writer lock, built on JMutex, two events and a thread-local
// count of read locks.
//
// The token m_oFreeFlag is held by the readers as a group (taken by the first,
// given back by the last) or by the writer. m_oNoWriterFlag closes the entry
// for new readers while a writer waits or writes, so writers are not starved.
// Lock order: m_oNoWriterFlag, m_oMutex, then (first reader only) m_oFreeFlag.
#include "jdiag.h"
#include "jthread.h"
#include "platform/win_thread.h"

namespace {

constexpr std::uintptr_t kNoWriter = ~static_cast<std::uintptr_t>(0);

std::uintptr_t currentThread() { return static_cast<std::uintptr_t>(GetCurrentThreadId()); }

}  // namespace

JRWMutex::JRWMutex() : m_oNoWriterFlag(true, true), m_oFreeFlag(false, true) {}

JRWMutex::~JRWMutex() {
    ZT_ASSERT_TEXT(m_numReaders == 0 && m_numWriters == 0 && m_recursionsWriter == 0 && m_pWriterId == kNoWriter,
                   "m_numReaders==0 && m_numWriters==0 && m_recursionsWriter==0 && m_pWriterId==(void*)-1");
}

std::intptr_t JRWMutex::readerCount() const { return reinterpret_cast<std::intptr_t>(m_oTlsReaders.getValue()); }

void JRWMutex::lockRead() {
    const std::intptr_t r = readerCount();
    if (r == 0 && m_pWriterId.load() != currentThread()) {
        m_oNoWriterFlag.wait();
        JAutoLock lock(m_oMutex);
        if (++m_numReaders == 1) {
            m_oFreeFlag.wait();
            ZT_ASSERT_TEXT(m_pWriterId == kNoWriter, "m_pWriterId==(void*)-1");
        }
    }
    m_oTlsReaders.setValue(reinterpret_cast<void*>(r + 1));
}

void JRWMutex::unlockRead() {
    const std::intptr_t recursionsReader = readerCount();
    if (recursionsReader <= 0) {
        // Giving back a read lock this thread does not hold must not take one
        // away from the readers that do: report it and change nothing.
        ZT_ASSERT_TEXT(recursionsReader != 0, "recursionsReader!=0");
        return;
    }
    if (m_pWriterId.load() != currentThread() && recursionsReader == 1) {
        JAutoLock lock(m_oMutex);
        if (--m_numReaders == 0) m_oFreeFlag.set();
    }
    m_oTlsReaders.setValue(reinterpret_cast<void*>(recursionsReader - 1));
}

void JRWMutex::lockWrite() {
    const std::uintptr_t t = currentThread();
    if (m_pWriterId.load() != t) {
        const std::intptr_t recursionsReader = readerCount();
        if (recursionsReader != 0) {
            ZT_ASSERT_TEXT(recursionsReader == 0, "recursionsReader==0");
            throw new JTextError("lockWrite is not allowed if lockRead has been called by the current thread", __FILE__,
                                 __LINE__);
        }
        {
            JAutoLock lock(m_oMutex);
            if (++m_numWriters == 1) m_oNoWriterFlag.reset();
        }
        m_oFreeFlag.wait();
        ZT_ASSERT_TEXT(m_numReaders == 0 || m_numReaders == 1, "m_numReaders==0 || m_numReaders==1");
        ZT_ASSERT_TEXT(m_pWriterId == kNoWriter, "m_pWriterId==(void*)-1");
        m_pWriterId.store(t);
    }
    ++m_recursionsWriter;
}

void JRWMutex::unlockWrite() {
    const std::uintptr_t t = currentThread();
    if (m_pWriterId.load() != t) {
        // Only the writer may give the write lock back; anyone else would take
        // the writer's recursion count.
        ZT_ASSERT_TEXT(m_pWriterId == t, "m_pWriterId==(void*)JThread::getCurrentThreadId()");
        return;
    }
    const bool last = m_recursionsWriter == 1;
    const std::intptr_t nested = readerCount();
    ZT_ASSERT_TEXT(nested == 0, "(unsigned)m_oTlsReaders.getValue()==0");
    if (last && nested != 0) {
        // Read locks taken inside the write lock were only counted; once the
        // write lock is gone they must not be given back to the readers'
        // count. Drop them (their later unlockRead calls are reported).
        m_oTlsReaders.setValue(nullptr);
    }
    if (m_recursionsWriter-- == 1) {
        ZT_ASSERT_TEXT(m_numReaders == 1 || m_numReaders == 0, "m_numReaders==1 || m_numReaders==0");
        m_pWriterId.store(kNoWriter);
        m_oFreeFlag.set();
        JAutoLock lock(m_oMutex);
        if (m_numWriters-- == 1) m_oNoWriterFlag.set();
    }
}
