// Connection points: how an object hands its events to the sinks a host
// connected (the browser control's Status event, for one).
//
// A ConnectionPoint lives inside its container object and shares the
// container's reference count. Sinks are held as IDispatch with a reference
// while connected; fire() calls each one's Invoke synchronously, on the
// calling thread, in the order they were connected. A sink connected or
// disconnected while an event is being fired takes part from the next event.
#pragma once

#include <functional>
#include <mutex>
#include <span>
#include <vector>

#include "platform/com/dispatch.h"

struct IConnectionPointContainer;
struct IEnumConnections;
struct IEnumConnectionPoints;

struct IConnectionPoint : IUnknown {
    static constexpr IID iid = zt_com::guid("{B196B286-BAB4-101A-B69C-00AA00341D07}");
    virtual HRESULT GetConnectionInterface(IID* iid) = 0;
    virtual HRESULT GetConnectionPointContainer(IConnectionPointContainer** container) = 0;
    // *cookie (never 0) names the connection for Unadvise. A sink that answers
    // neither the event interface nor IDispatch gives CONNECT_E_CANNOTCONNECT.
    virtual HRESULT Advise(IUnknown* sink, DWORD* cookie) = 0;
    // CONNECT_E_NOCONNECTION for a cookie that names no connection.
    virtual HRESULT Unadvise(DWORD cookie) = 0;
    // Not provided (E_NOTIMPL).
    virtual HRESULT EnumConnections(IEnumConnections** connections) = 0;

protected:
    ~IConnectionPoint() = default;
};

struct IConnectionPointContainer : IUnknown {
    static constexpr IID iid = zt_com::guid("{B196B284-BAB4-101A-B69C-00AA00341D07}");
    // Not provided (E_NOTIMPL).
    virtual HRESULT EnumConnectionPoints(IEnumConnectionPoints** points) = 0;
    // CONNECT_E_NOCONNECTION when the object has no point for that interface.
    virtual HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** point) = 0;

protected:
    ~IConnectionPointContainer() = default;
};

namespace zt_com {

class ConnectionPoint : public IConnectionPoint {
public:
    // container is the object this point belongs to (not owned: the point is
    // its member); eventIid the event interface its sinks implement.
    ConnectionPoint(IConnectionPointContainer* container, REFIID eventIid);
    ~ConnectionPoint();
    ConnectionPoint(const ConnectionPoint&) = delete;
    ConnectionPoint& operator=(const ConnectionPoint&) = delete;

    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT GetConnectionInterface(IID* iid) override;
    HRESULT GetConnectionPointContainer(IConnectionPointContainer** container) override;
    HRESULT Advise(IUnknown* sink, DWORD* cookie) override;
    HRESULT Unadvise(DWORD cookie) override;
    HRESULT EnumConnections(IEnumConnections** connections) override;

    const IID& eventIid() const { return m_iid; }
    std::size_t sinkCount() const;
    // Calls the event on every sink (arguments in natural order); answers how
    // many sinks were called. A failing sink does not stop the others.
    std::size_t fire(DISPID id, std::span<const VARIANT> args);
    // Drops every connection (the container is going away).
    void disconnectAll();

private:
    struct Connection {
        DWORD cookie;
        IDispatch* sink;
    };
    IConnectionPointContainer* m_container;
    IID m_iid;
    mutable std::mutex m_lock;
    std::vector<Connection> m_sinks;
    DWORD m_nextCookie = 1;
};

// A sink for hosts and tests: answers IDispatch and the event interface it
// is made for, and hands every Invoke to a function (arguments in natural
// order).
class DispatchSink : public ComObject<IDispatch> {
public:
    using Handler = std::function<HRESULT(DISPID id, std::span<const VARIANT> args)>;
    DispatchSink(REFIID eventIid, Handler handler);

    HRESULT GetTypeInfoCount(UINT* count) override;
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override;
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override;
    HRESULT Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO* exception, UINT* argErr) override;

protected:
    bool queryOther(REFIID iid, void** out) override;

private:
    IID m_iid;
    Handler m_handler;
};

}  // namespace zt_com
