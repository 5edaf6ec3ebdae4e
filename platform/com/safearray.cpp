/*
 * Implements byte arrays whose public descriptor sits inside a private block that also remembers
 * the element type. SafeArrayCreate is where arrays are built; the vector, copy and from-bytes
 * calls go through it, and SafeArrayDestroy frees both allocations once the lock count is zero.
 * Access and unaccess are lock and unlock with a fault counter tested first.
 */
#include "platform/com/safearray.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

// The descriptor and its element type in one block; SAFEARRAY* points at
// the descriptor, as callers expect.
struct Block {
    VARTYPE vt;
    SAFEARRAY array;
};

// Steps back from the descriptor to the block around it. This holds only for descriptors made by
// SafeArrayCreate; one built elsewhere has no vt in front of it.
Block* blockOf(SAFEARRAY* a) {
    return reinterpret_cast<Block*>(reinterpret_cast<unsigned char*>(a) - offsetof(Block, array));
}

// Fault injection: the count of calls left before the step fails (0: none).
std::atomic<int> g_faults[3];

// Counts the step's calls down and answers true for the call that takes the counter from 1 to 0,
// so a fault fires once. Set to 3, two calls pass and the third fails.
bool faultNow(zt_com::SafeArrayStep step) {
    std::atomic<int>& left = g_faults[static_cast<int>(step)];
    int n = left.load();
    while (n > 0) {
        // A failed exchange reloads n, so the loop retries with the current count and two threads
        // cannot both take the last one.
        if (left.compare_exchange_weak(n, n - 1)) return n == 1;
    }
    return false;
}

bool inBounds(const SAFEARRAY* a, LONG index) {
    // Computed in 64 bits because lower bound plus count can exceed a LONG. With no elements, no
    // index passes.
    const long long first = a->rgsabound[0].lLbound;
    return index >= first && index < first + static_cast<long long>(a->rgsabound[0].cElements);
}

}  // namespace

SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT dims, const SAFEARRAYBOUND* bounds) {
    if (vt != VT_UI1 || dims != 1 || !bounds) return nullptr;
    // The last element's index must be a LONG.
    if (static_cast<long long>(bounds->lLbound) + bounds->cElements - 1 > std::numeric_limits<LONG>::max())
        return nullptr;
    // Comes after the argument checks, so a refused call does not use up a pending fault.
    if (faultNow(zt_com::SafeArrayStep::Create)) return nullptr;
    // Zeroed memory also sets cLocks to 0: a new array starts unlocked.
    auto* b = static_cast<Block*>(std::calloc(1, sizeof(Block)));
    if (!b) return nullptr;
    // Always a data block, also for no elements, so pvData is never null.
    void* data = std::calloc(bounds->cElements ? bounds->cElements : 1, 1);
    if (!data) {
        std::free(b);
        return nullptr;
    }
    b->vt = vt;
    b->array.cDims = 1;
    b->array.fFeatures = FADF_HAVEVARTYPE;
    b->array.cbElements = 1;
    b->array.pvData = data;
    b->array.rgsabound[0] = *bounds;
    return &b->array;
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lowerBound, ULONG elements) {
    const SAFEARRAYBOUND bound = {elements, lowerBound};
    return SafeArrayCreate(vt, 1, &bound);
}

HRESULT SafeArrayDestroy(SAFEARRAY* array) {
    if (!array) return S_OK;
    // Freeing now would leave the lock's holder with a dangling pvData.
    if (array->cLocks) return DISP_E_ARRAYISLOCKED;
    std::free(array->pvData);
    std::free(blockOf(array));
    return S_OK;
}

HRESULT SafeArrayLock(SAFEARRAY* array) {
    if (!array) return E_INVALIDARG;
    if (array->cLocks == 0xFFFF) return E_UNEXPECTED;
    ++array->cLocks;
    return S_OK;
}

HRESULT SafeArrayUnlock(SAFEARRAY* array) {
    if (!array) return E_INVALIDARG;
    if (array->cLocks == 0) return E_UNEXPECTED;
    --array->cLocks;
    return S_OK;
}

HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data) {
    if (!array || !data) return E_INVALIDARG;
    // Tested before the lock is taken, so a failed access owes no SafeArrayUnaccessData.
    if (faultNow(zt_com::SafeArrayStep::Access)) return E_UNEXPECTED;
    const HRESULT hr = SafeArrayLock(array);
    if (FAILED(hr)) return hr;
    *data = array->pvData;
    return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* array) {
    if (!array) return E_INVALIDARG;
    if (faultNow(zt_com::SafeArrayStep::Unaccess)) return E_UNEXPECTED;
    return SafeArrayUnlock(array);
}

HRESULT SafeArrayGetLBound(SAFEARRAY* array, UINT dim, LONG* bound) {
    if (!array || !bound) return E_INVALIDARG;
    if (dim != 1) return DISP_E_BADINDEX;
    *bound = array->rgsabound[0].lLbound;
    return S_OK;
}

// Lower bound 5 with 3 elements gives 7. The sum is made in 64 bits and narrowed at the end.
HRESULT SafeArrayGetUBound(SAFEARRAY* array, UINT dim, LONG* bound) {
    if (!array || !bound) return E_INVALIDARG;
    if (dim != 1) return DISP_E_BADINDEX;
    *bound = static_cast<LONG>(static_cast<long long>(array->rgsabound[0].lLbound) + array->rgsabound[0].cElements - 1);
    return S_OK;
}

UINT SafeArrayGetDim(SAFEARRAY* array) { return array ? array->cDims : 0; }

UINT SafeArrayGetElemsize(SAFEARRAY* array) { return array ? array->cbElements : 0; }

HRESULT SafeArrayGetVartype(SAFEARRAY* array, VARTYPE* vt) {
    if (!array || !vt) return E_INVALIDARG;
    *vt = blockOf(array)->vt;
    return S_OK;
}

HRESULT SafeArrayGetElement(SAFEARRAY* array, const LONG* index, void* value) {
    if (!array || !index || !value) return E_INVALIDARG;
    if (!inBounds(array, *index)) return DISP_E_BADINDEX;
    // Index 7 in an array starting at 5 is offset 2. The offset needs no scaling because elements
    // are one byte.
    const std::size_t at = static_cast<std::size_t>(static_cast<long long>(*index) - array->rgsabound[0].lLbound);
    std::memcpy(value, static_cast<unsigned char*>(array->pvData) + at, array->cbElements);
    return S_OK;
}

HRESULT SafeArrayPutElement(SAFEARRAY* array, const LONG* index, const void* value) {
    if (!array || !index || !value) return E_INVALIDARG;
    if (!inBounds(array, *index)) return DISP_E_BADINDEX;
    const std::size_t at = static_cast<std::size_t>(static_cast<long long>(*index) - array->rgsabound[0].lLbound);
    std::memcpy(static_cast<unsigned char*>(array->pvData) + at, value, array->cbElements);
    return S_OK;
}

// A null source yields a null copy and S_OK. A null from SafeArrayCreate, forced by a fault or
// not, is reported as E_OUTOFMEMORY.
HRESULT SafeArrayCopy(SAFEARRAY* array, SAFEARRAY** copy) {
    if (!copy) return E_INVALIDARG;
    *copy = nullptr;
    if (!array) return S_OK;
    SAFEARRAY* c = SafeArrayCreate(blockOf(array)->vt, 1, array->rgsabound);
    if (!c) return E_OUTOFMEMORY;
    std::memcpy(c->pvData, array->pvData, std::size_t(array->rgsabound[0].cElements) * array->cbElements);
    *copy = c;
    return S_OK;
}

namespace zt_com {

// Replaces any count still pending for the step; a negative nth clears it, as 0 does.
void failSafeArrayStep(SafeArrayStep step, int nth) { g_faults[static_cast<int>(step)].store(nth > 0 ? nth : 0); }

void clearSafeArrayFaults() {
    for (auto& f : g_faults) f.store(0);
}

SAFEARRAY* safeArrayFromBytes(const void* bytes, ULONG count) {
    SAFEARRAY* a = SafeArrayCreateVector(VT_UI1, 0, count);
    // With count 0 the copy is skipped, so bytes may then be null.
    if (a && count) std::memcpy(a->pvData, bytes, count);
    return a;
}

}  // namespace zt_com
