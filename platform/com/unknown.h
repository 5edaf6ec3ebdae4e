// Reference-counted objects in the shape of COM: IUnknown with
// QueryInterface, AddRef and Release, a smart pointer, the class-object
// interface, and the module-wide lock count that DllCanUnloadNow answers
// from.
//
// Interfaces are abstract classes whose first three virtual functions are
// those of IUnknown and which name their identifier as a static member `iid`.
// They may cross module boundaries (an object of an in-process server used
// by its host); what crosses is the object, never a heap block one side
// allocates and the other frees, except BSTRs and SAFEARRAYs, which both
// sides allocate from the C library's heap.
#pragma once

#include <atomic>
#include <utility>

#include "platform/com/guid.h"
#include "platform/win_types.h"

struct IUnknown {
    static constexpr IID iid = zt_com::guid("{00000000-0000-0000-C000-000000000046}");
    // *out is the interface with a reference added, or null with
    // E_NOINTERFACE; a null out answers E_POINTER.
    virtual HRESULT QueryInterface(REFIID iid, void** out) = 0;
    // Both answer the new count (for diagnostics only). The object is gone
    // when Release answers 0.
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    ~IUnknown() = default;  // objects go through Release, never delete
};

struct IClassFactory : IUnknown {
    static constexpr IID iid = zt_com::guid("{00000001-0000-0000-C000-000000000046}");
    // A new object of the factory's class; outer must be null
    // (CLASS_E_NOAGGREGATION otherwise).
    virtual HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** out) = 0;
    // TRUE keeps the module loaded (DllCanUnloadNow answers S_FALSE) until
    // the matching FALSE.
    virtual HRESULT LockServer(BOOL lock) = 0;

protected:
    ~IClassFactory() = default;
};

inline constexpr IID IID_IUnknown = IUnknown::iid;

// Memory that one side of an interface allocates and the other frees (the
// C library's heap, as for BSTRs). CoTaskMemFree(null) does nothing.
void* CoTaskMemAlloc(SIZE_T bytes);
void CoTaskMemFree(void* block);
inline constexpr IID IID_IClassFactory = IClassFactory::iid;

namespace zt_com {

// The module's lock count: live objects derived from ComObject plus
// LockServer(TRUE) calls. Each module linking this layer has its own.
void moduleLock();
void moduleUnlock();
long moduleLockCount();

// Base of an object implementing the interfaces I...: the reference count
// (starting at 1 for the creator) and a QueryInterface that answers
// IUnknown (through the first interface, so identity holds) and each I.
// A class answering further interfaces overrides queryOther.
template <class First, class... Rest>
class ComObject : public First, public Rest... {
public:
    ComObject() { moduleLock(); }
    ComObject(const ComObject&) = delete;
    ComObject& operator=(const ComObject&) = delete;
    virtual ~ComObject() { moduleUnlock(); }

    HRESULT QueryInterface(REFIID id, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (id == IUnknown::iid) {
            *out = static_cast<IUnknown*>(static_cast<First*>(this));
        } else if (!find<First, Rest...>(id, out) && !queryOther(id, out)) {
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return m_refs.fetch_add(1, std::memory_order_relaxed) + 1; }
    ULONG Release() override {
        const ULONG left = m_refs.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0) delete this;
        return left;
    }

    // This object as its IUnknown (no reference added).
    IUnknown* identity() { return static_cast<IUnknown*>(static_cast<First*>(this)); }

protected:
    // Sets *out (without adding a reference) for a further interface.
    virtual bool queryOther(REFIID, void**) { return false; }

private:
    template <class I, class... More>
    bool find(REFIID id, void** out) {
        if (id == I::iid) {
            *out = static_cast<I*>(this);
            return true;
        }
        if constexpr (sizeof...(More) > 0) return find<More...>(id, out);
        return false;
    }

    std::atomic<ULONG> m_refs{1};
};

// Owns one reference to an interface.
template <class T>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(std::nullptr_t) {}
    // Adds a reference of its own.
    explicit ComPtr(T* p) : m_p(p) {
        if (m_p) m_p->AddRef();
    }
    ComPtr(const ComPtr& o) : ComPtr(o.m_p) {}
    ComPtr(ComPtr&& o) noexcept : m_p(std::exchange(o.m_p, nullptr)) {}
    ~ComPtr() { reset(); }
    ComPtr& operator=(ComPtr o) noexcept {
        std::swap(m_p, o.m_p);
        return *this;
    }

    // Takes over a reference the caller holds (a new object, an out value).
    static ComPtr adopt(T* p) {
        ComPtr c;
        c.m_p = p;
        return c;
    }
    T* get() const { return m_p; }
    T* operator->() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }
    // Hands the reference to the caller.
    T* detach() { return std::exchange(m_p, nullptr); }
    void reset() {
        if (m_p) std::exchange(m_p, nullptr)->Release();
    }
    // For an out parameter: releases what is held and answers the slot.
    T** put() {
        reset();
        return &m_p;
    }
    void** putVoid() { return reinterpret_cast<void**>(put()); }

    // QueryInterface for U.
    template <class U>
    HRESULT as(ComPtr<U>* out) const {
        if (!m_p) return E_POINTER;
        return m_p->QueryInterface(U::iid, out->putVoid());
    }

private:
    T* m_p = nullptr;
};

}  // namespace zt_com
