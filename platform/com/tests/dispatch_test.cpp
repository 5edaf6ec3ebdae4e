// The dispatch table (identifiers, names, argument conversion, results) and
// connection points delivering events to their sinks.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "platform/com/connection_point.h"
#include "platform/com/server.h"
#include "variant_makers.h"

using zt_com::Variant;

namespace {

// Exercises late-bound calls and event delivery on a scripted in-process object. A call goes from
// the call helper through invokeDispatch to Scripted::Invoke, which hands dispatchInvoke the
// static table and the object; the tests then check the HRESULT, the result variant and the fields
// the members wrote. Events run the other way: fire on the object's connection point reaches the
// callbacks of the sinks given to Advise. Each test builds its own object, so no state passes
// between them. The event interface is no more than an identifier, because its events arrive as a
// DISPID with arguments.
struct ITestEvents {
    static constexpr IID iid = zt_com::guid("{0D9B7C41-5E2A-4F36-9A18-3C4B5D6E7F80}");
};

// A scripted object with members of every shape the table knows.
class Scripted : public zt_com::ComObject<IDispatch, IConnectionPointContainer> {
public:
    Scripted() : m_events(this, ITestEvents::iid) {}
    // Sinks may still be connected when the object dies, as the second one is at the end of
    // SinksReceiveEventsInOrderUntilTheyDisconnect.
    ~Scripted() override { m_events.disconnectAll(); }

    // Value members.
    LONG add(LONG a, LONG b) { return a + b; }
    // Table entry 2 names VT_BOOL, so the LONG 1 for an 11-character text comes out as
    // VARIANT_TRUE (-1); without it the result would be a VT_I4 like Add's.
    LONG isLong(const char* text) { return std::string(text).size() > 3; }  // answers VT_BOOL
    // Copies the text into its own string, so nothing of the BSTR is kept after the call.
    void remember(BSTR text) { m_text = zt_com::bstrToUtf8(text); }
    double half(double v) { return v / 2; }
    LONG fail() { throw std::runtime_error("member failed"); }
    // COM members.
    HRESULT get_Mode(LONG* out) {
        *out = m_mode;
        return S_OK;
    }
    // The range check comes before the store: a put of -1 after a put of 5 is refused and leaves
    // 5.
    HRESULT put_Mode(LONG v) {
        if (v < 0) return E_INVALIDARG;
        m_mode = v;
        return S_OK;
    }
    // A VARIANT_BOOL and a 16-bit integer are the same C++ type, so the signature cannot tell them
    // apart. The VT_BOOL listed in the table entry decides it, and turns an incoming 1 into -1.
    HRESULT setFlag(short flag) {  // a VARIANT_BOOL parameter
        m_flag = flag;
        return S_OK;
    }
    // By the COM rule an out BSTR belongs to the caller. The dispatcher therefore passes it on in
    // the result variant or, when no result is wanted, has to free it.
    HRESULT name(BSTR* out) {
        *out = zt_com::bstrFromUtf8("scripted");
        return S_OK;
    }
    // The trailing pointer is the result and does not count as an argument: a caller passes just
    // the command and gets a VT_UI1 back.
    HRESULT enabled(ULONG command, BYTE* out) {
        *out = command == 3 ? 1 : 0;
        return S_OK;
    }

    // A count of 0 tells callers that there is no type description to ask for, in line with
    // E_NOTIMPL from GetTypeInfo.
    HRESULT GetTypeInfoCount(UINT* count) override {
        *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    // Looks names up in the same table Invoke uses, so an identifier found here leads to the
    // member of that name. The locale is ignored.
    HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
        return zt_com::dispatchIdsOfNames<Scripted>(kTable, names, count, ids);
    }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception,
                   UINT* argErr) override {
        return zt_com::dispatchInvoke<Scripted>(kTable, *this, id, flags, params, result, exception, argErr);
    }
    HRESULT EnumConnectionPoints(IEnumConnectionPoints**) override { return E_NOTIMPL; }
    // The out pointer is cleared first, so a refused identifier leaves null and not a stale
    // pointer.
    HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** point) override {
        *point = nullptr;
        if (iid != ITestEvents::iid) return CONNECT_E_NOCONNECTION;
        *point = &m_events;
        // The reference for the pointer handed out; the caller has to release it, which ComPtr
        // does in the tests.
        m_events.AddRef();
        return S_OK;
    }

    // Public so that the tests can fire events and read what the members stored without going
    // through Invoke.
    zt_com::ConnectionPoint m_events;
    std::string m_text;
    LONG m_mode = 0;
    short m_flag = 0;

    // Identifier 6 stands here twice, as a get and as a put, and the call's flags choose between
    // them. The table follows the members because an in-class static initializer sees only names
    // declared above it.
    static constexpr zt_com::DispatchEntry<Scripted> kTable[] = {
        zt_com::dispMethod<&Scripted::add>(1, u"Add"),
        zt_com::dispMethod<&Scripted::isLong>(2, u"IsLong", VT_BOOL),
        zt_com::dispMethod<&Scripted::remember>(3, u"Remember"),
        zt_com::dispMethod<&Scripted::half>(4, u"Half"),
        zt_com::dispMethod<&Scripted::fail>(5, u"Fail"),
        zt_com::dispGet<&Scripted::get_Mode>(6, u"Mode"),
        zt_com::dispPut<&Scripted::put_Mode>(6, u"Mode"),
        zt_com::dispComMethod<&Scripted::setFlag>(7, u"SetFlag", 0, {VT_BOOL}),
        zt_com::dispComMethod<&Scripted::name>(8, u"Name"),
        zt_com::dispComMethod<&Scripted::enabled>(9, u"IsCommandEnabled"),
    };
};

using comtest::i4;
using comtest::text;

// Takes the arguments in the order of the C++ parameters; an index written to argErr counts in
// DISPPARAMS order, which is the reverse. Flags of 0 mean method or property get, so a put has to
// name its flag.
HRESULT call(IDispatch* d, DISPID id, std::vector<Variant> args, Variant* result = nullptr, WORD flags = 0,
             UINT* argErr = nullptr) {
    std::vector<VARIANT> raw(args.begin(), args.end());  // lent, still owned by args
    return zt_com::invokeDispatch(d, id, flags ? flags : DISPATCH_METHOD | DISPATCH_PROPERTYGET, raw, result, argErr);
}

TEST(DispatchTable, NamesAreFoundWithoutRegardToCase) {
    auto obj = zt_com::ComPtr<Scripted>::adopt(new Scripted());
    DISPID id = 0;
    EXPECT_EQ(zt_com::dispatchIdOf(obj.get(), u"iscommandENABLED", &id), S_OK);
    EXPECT_EQ(id, 9);
    // The failed lookup also overwrites the 9 from the lookup before, so a caller that misses the
    // error does not hold a valid identifier.
    EXPECT_EQ(zt_com::dispatchIdOf(obj.get(), u"Missing", &id), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(id, DISPID_UNKNOWN);
}

TEST(DispatchTable, ArgumentsArriveInOrderConvertedToTheParameterTypes) {
    auto obj = zt_com::ComPtr<Scripted>::adopt(new Scripted());
    Variant r;
    ASSERT_EQ(call(obj.get(), 1, {text("40"), i4(2)}, &r), S_OK);
    EXPECT_EQ(r.vt, VT_I4);
    EXPECT_EQ(r.lVal, 42);
    ASSERT_EQ(call(obj.get(), 1, {i4(10), i4(-3)}, &r), S_OK);
    EXPECT_EQ(r.lVal, 7) << "first argument first";

    ASSERT_EQ(call(obj.get(), 2, {text("long enough")}, &r), S_OK);
    EXPECT_EQ(r.vt, VT_BOOL);
    EXPECT_EQ(r.boolVal, VARIANT_TRUE);
    ASSERT_EQ(call(obj.get(), 2, {i4(12)}, &r), S_OK);
    EXPECT_EQ(r.boolVal, VARIANT_FALSE) << "12 is the text \"12\"";

    // The variant still holds the VT_BOOL of the previous call; VT_EMPTY below shows that a member
    // returning void clears it.
    ASSERT_EQ(call(obj.get(), 3, {i4(5)}, &r), S_OK);
    EXPECT_EQ(obj->m_text, "5");
    EXPECT_EQ(r.vt, VT_EMPTY);

    ASSERT_EQ(call(obj.get(), 7, {i4(1)}), S_OK);
    EXPECT_EQ(obj->m_flag, VARIANT_TRUE) << "an integer for a boolean parameter arrives as VARIANT_TRUE";
}

TEST(DispatchTable, ComMembersAnswerThroughTheirOutParameter) {
    auto obj = zt_com::ComPtr<Scripted>::adopt(new Scripted());
    Variant r;
    ASSERT_EQ(call(obj.get(), 8, {}, &r), S_OK);
    EXPECT_EQ(r.vt, VT_BSTR);
    EXPECT_EQ(zt_com::bstrToUtf8(r.bstrVal), "scripted");
    ASSERT_EQ(call(obj.get(), 9, {i4(3)}, &r), S_OK);
    EXPECT_EQ(r.vt, VT_UI1);
    EXPECT_EQ(r.bVal, 1);
    ASSERT_EQ(call(obj.get(), 8, {}, nullptr), S_OK) << "a result nobody wants is dropped";

    ASSERT_EQ(call(obj.get(), 6, {i4(5)}, nullptr, DISPATCH_PROPERTYPUT), S_OK);
    ASSERT_EQ(call(obj.get(), 6, {}, &r, DISPATCH_PROPERTYGET), S_OK);
    EXPECT_EQ(r.lVal, 5);
    EXPECT_EQ(call(obj.get(), 6, {i4(-1)}, nullptr, DISPATCH_PROPERTYPUT), E_INVALIDARG) << "the member's own answer";
    // The identifier exists, but neither of its entries accepts a plain method call.
    EXPECT_EQ(call(obj.get(), 6, {i4(1)}, nullptr, DISPATCH_METHOD), DISP_E_MEMBERNOTFOUND);
}

TEST(DispatchTable, WrongCallsAreRefusedWithTheirCodes) {
    auto obj = zt_com::ComPtr<Scripted>::adopt(new Scripted());
    Variant r;
    // Starts at an index that a call with two arguments cannot have, so the 0 checked below must
    // have been written.
    UINT argErr = 99;
    EXPECT_EQ(call(obj.get(), 1, {i4(1)}, &r), DISP_E_BADPARAMCOUNT);
    // The text "x" is no number either, yet the count is what gets reported: it is checked before
    // any conversion.
    EXPECT_EQ(call(obj.get(), 1, {i4(1), text("x"), i4(3)}, &r), DISP_E_BADPARAMCOUNT);
    EXPECT_EQ(call(obj.get(), 1, {i4(1), text("x")}, &r, 0, &argErr), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(argErr, 0u) << "the second argument is first in DISPPARAMS";
    EXPECT_EQ(call(obj.get(), 1, {text("x"), i4(1)}, &r, 0, &argErr), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(argErr, 1u);
    // A well-formed number above the LONG maximum of 2147483647, hence overflow and not a type
    // mismatch.
    EXPECT_EQ(call(obj.get(), 1, {text("3000000000"), i4(1)}, &r), DISP_E_OVERFLOW);
    EXPECT_EQ(call(obj.get(), 77, {}, &r), DISP_E_MEMBERNOTFOUND);
    EXPECT_EQ(call(obj.get(), 5, {}, &r), DISP_E_EXCEPTION) << "nothing is thrown out of Invoke";

    // Named arguments only as the value of a put.
    Variant a = i4(1), b = i4(2);
    // Reversed as DISPPARAMS wants it. Both arguments are present and of the right type, so the
    // one named argument is the only ground for refusal.
    VARIANT args[] = {b, a};
    DISPID named[] = {17};
    DISPPARAMS params{args, named, 2, 1};
    EXPECT_EQ(obj->Invoke(1, GUID_NULL, 0, DISPATCH_METHOD, &params, &r, nullptr, &argErr), DISP_E_NONAMEDARGS);
}

TEST(ConnectionPoint, SinksReceiveEventsInOrderUntilTheyDisconnect) {
    auto obj = zt_com::ComPtr<Scripted>::adopt(new Scripted());
    zt_com::ComPtr<IConnectionPoint> point;
    ASSERT_EQ(obj->FindConnectionPoint(ITestEvents::iid, point.put()), S_OK);
    EXPECT_EQ(obj->FindConnectionPoint(IDispatch::iid, point.put()), CONNECT_E_NOCONNECTION);
    // The refused lookup above set the pointer to null, so it has to be fetched again.
    ASSERT_EQ(obj->FindConnectionPoint(ITestEvents::iid, point.put()), S_OK);
    IID iid{};
    ASSERT_EQ(point->GetConnectionInterface(&iid), S_OK);
    EXPECT_EQ(iid, ITestEvents::iid);

    std::vector<std::string> seen;
    // Both sinks append to one list, which makes the order between them visible. The tag is
    // captured by value because the callback outlives this call.
    auto makeSink = [&seen](std::string tag) {
        return zt_com::ComPtr<zt_com::DispatchSink>::adopt(
            new zt_com::DispatchSink(ITestEvents::iid, [&seen, tag](DISPID id, std::span<const VARIANT> args) {
                std::string line = tag + ":" + std::to_string(id);
                for (const VARIANT& a : args) line += " " + std::to_string(a.lVal);
                seen.push_back(line);
                return S_OK;
            }));
    };
    auto first = makeSink("a");
    auto second = makeSink("b");
    DWORD c1 = 0, c2 = 0;
    ASSERT_EQ(point->Advise(first.get(), &c1), S_OK);
    ASSERT_EQ(point->Advise(second.get(), &c2), S_OK);
    EXPECT_NE(c1, 0u);
    EXPECT_NE(c1, c2);

    const VARIANT args[] = {i4(0), i4(3), i4(0), i4(0)};
    // fire answers the number of sinks reached; two rounds to two sinks give the first four lines
    // of the list.
    for (LONG n = 1; n <= 2; ++n) EXPECT_EQ(obj->m_events.fire(1, {args, 4}), 2u);
    ASSERT_EQ(point->Unadvise(c1), S_OK);
    EXPECT_EQ(point->Unadvise(c1), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(obj->m_events.fire(1, {args, 2}), 1u);
    EXPECT_EQ(seen, (std::vector<std::string>{"a:1 0 3 0 0", "b:1 0 3 0 0", "a:1 0 3 0 0", "b:1 0 3 0 0", "b:1 0 3"}));

    // A sink that is neither the event interface nor IDispatch is refused.
    auto factory = zt_com::ComPtr<IClassFactory>::adopt(zt_com::makeFactory<Scripted>());
    // Starts at 7 to show that a refused Advise writes 0, a value that stands for no connection.
    DWORD c3 = 7;
    EXPECT_EQ(point->Advise(factory.get(), &c3), CONNECT_E_CANNOTCONNECT);
    EXPECT_EQ(c3, 0u);
    EXPECT_EQ(point->Advise(nullptr, &c3), E_POINTER);
}

TEST(ConnectionPoint, SinksHoldAReferenceWhileConnected) {
    auto obj = zt_com::ComPtr<Scripted>::adopt(new Scripted());
    // No event is fired here, so the sink needs no callback. The raw pointer carries the creator's
    // reference, which the last Release gives up.
    auto* sink = new zt_com::DispatchSink(ITestEvents::iid, nullptr);
    DWORD cookie = 0;
    ASSERT_EQ(obj->m_events.Advise(sink->identity(), &cookie), S_OK);
    EXPECT_EQ(sink->AddRef(), 3u) << "the creator's, the connection's and this one";
    sink->Release();
    obj->m_events.Unadvise(cookie);
    EXPECT_EQ(sink->Release(), 0u);
}

}  // namespace
