// Slots are POSIX thread keys; the index is the key.
#include "platform/win_tls.h"

#include <limits.h>
#include <pthread.h>

#include "platform/win_error.h"

static_assert(sizeof(pthread_key_t) <= sizeof(DWORD), "a key must fit an index");

DWORD TlsAlloc() {
    pthread_key_t key;
    // No destructor is registered, so a pointer left in a slot is not freed when its thread ends.
    const int rc = pthread_key_create(&key, nullptr);
    if (rc != 0) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return TLS_OUT_OF_INDEXES;
    }
    return static_cast<DWORD>(key);
}

BOOL TlsFree(DWORD index) {
    // Deleting a key does not touch what the threads stored under it; the callers release that
    // themselves.
    if (index == TLS_OUT_OF_INDEXES || pthread_key_delete(static_cast<pthread_key_t>(index)) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return TRUE;
}

void* TlsGetValue(DWORD index) {
    if (index == TLS_OUT_OF_INDEXES || index >= PTHREAD_KEYS_MAX) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Null is also a valid stored value, so the last error is cleared to let the caller tell it
    // from a failure.
    SetLastError(ERROR_SUCCESS);
    return pthread_getspecific(static_cast<pthread_key_t>(index));
}

BOOL TlsSetValue(DWORD index, void* value) {
    // The last error is set only on failure; success leaves it unchanged.
    if (index == TLS_OUT_OF_INDEXES || pthread_setspecific(static_cast<pthread_key_t>(index), value) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return TRUE;
}
