// SAFEARRAY: the automation array, here in the one form the client's
// controls exchange: one dimension of bytes (VT_UI1) with any lower bound,
// created, locked for direct access, bounded and destroyed by the calls
// below. Other element types or more dimensions are refused (creation
// answers null).
//
// Arrays come from the C library's heap, so the caller of a server may
// destroy an array the server made.
//
// Tests make the creation, the access and its release fail on purpose with
// failSafeArrayStep; the faults are per module, like the rest of this layer.
#pragma once

#include "platform/com/hresult.h"
#include "platform/com/variant_types.h"
#include "platform/win_types.h"

struct SAFEARRAYBOUND {
    ULONG cElements;
    LONG lLbound;
};

struct SAFEARRAY {
    USHORT cDims;
    USHORT fFeatures;
    ULONG cbElements;
    ULONG cLocks;
    void* pvData;
    SAFEARRAYBOUND rgsabound[1];
};

inline constexpr USHORT FADF_HAVEVARTYPE = 0x0080;

// Null unless vt is VT_UI1 and dims is 1, or when memory runs out. The
// elements start zeroed.
SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT dims, const SAFEARRAYBOUND* bounds);
SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lowerBound, ULONG elements);
// S_OK (also for null); DISP_E_ARRAYISLOCKED while a lock is held, and then
// nothing is freed.
HRESULT SafeArrayDestroy(SAFEARRAY* array);
// Lock counting: every lock needs its unlock before the array may go.
// Unlocking an unlocked array answers E_UNEXPECTED.
HRESULT SafeArrayLock(SAFEARRAY* array);
HRESULT SafeArrayUnlock(SAFEARRAY* array);
// Locks the array and hands out its elements; E_INVALIDARG for null
// arguments. SafeArrayUnaccessData releases that lock.
HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data);
HRESULT SafeArrayUnaccessData(SAFEARRAY* array);
// Dimension 1 only (DISP_E_BADINDEX for another). The upper bound of an
// empty array is its lower bound - 1.
HRESULT SafeArrayGetLBound(SAFEARRAY* array, UINT dim, LONG* bound);
HRESULT SafeArrayGetUBound(SAFEARRAY* array, UINT dim, LONG* bound);
UINT SafeArrayGetDim(SAFEARRAY* array);
UINT SafeArrayGetElemsize(SAFEARRAY* array);
HRESULT SafeArrayGetVartype(SAFEARRAY* array, VARTYPE* vt);
// One element by its index (between the bounds, DISP_E_BADINDEX otherwise).
HRESULT SafeArrayGetElement(SAFEARRAY* array, const LONG* index, void* value);
HRESULT SafeArrayPutElement(SAFEARRAY* array, const LONG* index, const void* value);
// A new array with the same bounds and elements (not locked).
HRESULT SafeArrayCopy(SAFEARRAY* array, SAFEARRAY** copy);

namespace zt_com {

enum class SafeArrayStep { Create, Access, Unaccess };

// The nth call of the step from now (1: the next one) fails: creation answers
// null, access and release answer E_UNEXPECTED and change nothing (a failed
// release keeps its lock). nth 0 removes the fault of that step.
void failSafeArrayStep(SafeArrayStep step, int nth);
void clearSafeArrayFaults();

// A new VT_UI1 array of the bytes, lower bound 0; null on failure.
SAFEARRAY* safeArrayFromBytes(const void* bytes, ULONG count);

}  // namespace zt_com
