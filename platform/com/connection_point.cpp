/*
 * Keeps the sinks advised for one event interface and calls them when an event fires; DispatchSink
 * is the receiving end, turning an Invoke into a call of its handler. Advise files a sink under a
 * cookie, which Unadvise takes to find it again. The list is guarded by m_lock, which is let go
 * before sinks are called or released, so a sink may advise or unadvise from within its own event.
 */
#include "platform/com/connection_point.h"

namespace zt_com {

ConnectionPoint::ConnectionPoint(IConnectionPointContainer* container, REFIID eventIid)
    : m_container(container), m_iid(eventIid) {}

ConnectionPoint::~ConnectionPoint() { disconnectAll(); }

HRESULT ConnectionPoint::QueryInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (iid == IUnknown::iid || iid == IConnectionPoint::iid) {
        *out = static_cast<IConnectionPoint*>(this);
        AddRef();
        return S_OK;
    }
    return E_NOINTERFACE;
}

// References are counted on the container, so whoever holds the point holds its container too.
ULONG ConnectionPoint::AddRef() { return m_container->AddRef(); }

ULONG ConnectionPoint::Release() { return m_container->Release(); }

HRESULT ConnectionPoint::GetConnectionInterface(IID* iid) {
    if (!iid) return E_POINTER;
    *iid = m_iid;
    return S_OK;
}

HRESULT ConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** container) {
    if (!container) return E_POINTER;
    m_container->AddRef();
    *container = m_container;
    return S_OK;
}

HRESULT ConnectionPoint::Advise(IUnknown* sink, DWORD* cookie) {
    if (!cookie) return E_POINTER;
    *cookie = 0;
    if (!sink) return E_POINTER;
    void* p = nullptr;
    if (FAILED(sink->QueryInterface(m_iid, &p)) || !p) {
        // A sink that does not know the event interface is still accepted through plain IDispatch.
        // The reference gained by either query stays with the list until Unadvise or disconnectAll
        // releases it.
        if (FAILED(sink->QueryInterface(IDispatch::iid, &p)) || !p) return CONNECT_E_CANNOTCONNECT;
    }
    std::lock_guard<std::mutex> g(m_lock);
    const DWORD c = m_nextCookie++;
    // After cookie 4294967295 the counter wraps to 0 and moves on to 1, because 0 is what a failed
    // Advise leaves in *cookie.
    if (m_nextCookie == 0) m_nextCookie = 1;
    // A cast from void* adjusts no address, so the pointer answered for the event interface must
    // itself be an IDispatch pointer.
    m_sinks.push_back({c, static_cast<IDispatch*>(p)});
    *cookie = c;
    return S_OK;
}

HRESULT ConnectionPoint::Unadvise(DWORD cookie) {
    IDispatch* sink = nullptr;
    {
        std::lock_guard<std::mutex> g(m_lock);
        for (auto it = m_sinks.begin(); it != m_sinks.end(); ++it) {
            if (it->cookie == cookie) {
                sink = it->sink;
                m_sinks.erase(it);
                break;
            }
        }
    }
    if (!sink) return CONNECT_E_NOCONNECTION;
    sink->Release();  // outside the lock: the sink may call back
    return S_OK;
}

HRESULT ConnectionPoint::EnumConnections(IEnumConnections** connections) {
    if (connections) *connections = nullptr;
    return E_NOTIMPL;
}

std::size_t ConnectionPoint::sinkCount() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_sinks.size();
}

std::size_t ConnectionPoint::fire(DISPID id, std::span<const VARIANT> args) {
    std::vector<IDispatch*> sinks;
    {
        std::lock_guard<std::mutex> g(m_lock);
        for (const Connection& c : m_sinks) {
            // The extra reference keeps a sink alive if it is unadvised during the round; it may
            // then still receive this event.
            c.sink->AddRef();
            sinks.push_back(c.sink);
        }
    }
    for (IDispatch* s : sinks) {
        // The outcome is dropped: a failing sink neither stops the round nor lowers the count
        // returned.
        invokeDispatch(s, id, DISPATCH_METHOD, args, nullptr);
        s->Release();
    }
    return sinks.size();
}

void ConnectionPoint::disconnectAll() {
    std::vector<Connection> gone;
    {
        std::lock_guard<std::mutex> g(m_lock);
        // Taking the whole list under the lock means a concurrent Unadvise no longer finds these
        // sinks, so none is released twice.
        gone.swap(m_sinks);
    }
    for (const Connection& c : gone) c.sink->Release();
}

DispatchSink::DispatchSink(REFIID eventIid, Handler handler) : m_iid(eventIid), m_handler(std::move(handler)) {}

HRESULT DispatchSink::GetTypeInfoCount(UINT* count) {
    if (!count) return E_POINTER;
    *count = 0;
    return S_OK;
}

HRESULT DispatchSink::GetTypeInfo(UINT, LCID, ITypeInfo** info) {
    if (info) *info = nullptr;
    return E_NOTIMPL;
}

HRESULT DispatchSink::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) { return DISP_E_UNKNOWNNAME; }

HRESULT DispatchSink::Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT* result, EXCEPINFO*, UINT*) {
    if (result) VariantInit(result);
    std::vector<VARIANT> args;
    // Automation passes arguments last first; walking from cArgs - 1 down to 0 gives the handler
    // the first one at index 0.
    if (params && params->rgvarg)
        for (UINT i = params->cArgs; i > 0; --i) args.push_back(params->rgvarg[i - 1]);
    return m_handler ? m_handler(id, args) : S_OK;
}

bool DispatchSink::queryOther(REFIID iid, void** out) {
    if (iid != m_iid) return false;
    *out = static_cast<IDispatch*>(this);
    return true;
}

}  // namespace zt_com
