// Objects written into parameter sets and read back, nested names, errors.
#include "jrpcserialisation.h"
#include "tests/support/thrown_error.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <sstream>

namespace {

using zt_test::takeMessage;

// A negative threads means "not given": serialise leaves the entry out and deserialise doesn't
// insist on it. The mandatory flag passed by the caller is ignored, since each member here has its
// own fixed rule.
struct Info : JRPCObject {
    Info() : JRPCObject("JSysInfo::ProcessInfo") {}
    std::string name;
    uint64_t memory = 0;
    int32_t threads = -1;  // optional on reading
    void serialise(JRPCSerialisation& w) override {
        w.serialise("ProcessName", name);
        w.serialise("MemoryUsage", memory);
        if (threads >= 0) w.serialise("Threads", threads);
    }
    void deserialise(JRPCDeserialisation& r, bool) override {
        r.deserialise("ProcessName", name, true);
        r.deserialise("MemoryUsage", memory, true);
        r.deserialise("Threads", threads, false);
    }
};

// The type name becomes part of the entry names, cut at the angle bracket: "Everything<int>" gives
// "Everything_obj__u64".
struct Everything : JRPCObject {
    Everything() : JRPCObject("Everything<int>") {}
    bool b = false;
    uint8_t u8 = 0;
    int8_t i8 = 0;
    uint16_t u16 = 0;
    int16_t i16 = 0;
    uint32_t u32 = 0;
    int32_t i32 = 0;
    int64_t i64 = 0;
    uint64_t u64 = 0;
    double d = 0;
    float f = 0;
    std::string s;
    void serialise(JRPCSerialisation& w) override {
        w.serialise("b", b), w.serialise("u8", u8), w.serialise("i8", i8), w.serialise("u16", u16);
        w.serialise("i16", i16), w.serialise("u32", u32), w.serialise("i32", i32), w.serialise("i64", i64);
        w.serialise("u64", u64), w.serialise("d", d), w.serialise("f", f), w.serialise("s", s);
        // Written here but not read by deserialise; the round-trip test fetches it by its full
        // name.
        w.serialise("blob", "\x00\x01\xff", 3);
    }
    void deserialise(JRPCDeserialisation& r, bool m) override {
        r.deserialise("b", b, m), r.deserialise("u8", u8, m), r.deserialise("i8", i8, m), r.deserialise("u16", u16, m);
        r.deserialise("i16", i16, m), r.deserialise("u32", u32, m), r.deserialise("i32", i32, m);
        r.deserialise("i64", i64, m), r.deserialise("u64", u64, m), r.deserialise("d", d, m);
        r.deserialise("f", f, m), r.deserialise("s", s, m);
    }
};

TEST(JRPC, EveryMemberTypeRoundTripsNested) {
    Everything out;
    // Values at or near the ends of their types, so that a lost sign or a narrower type on the way
    // would change them.
    out.b = true, out.u8 = 250, out.i8 = -100, out.u16 = 65000, out.i16 = -32000, out.u32 = 4000000000u;
    out.i32 = INT32_MIN, out.i64 = INT64_MIN, out.u64 = (1ull << 63) + 12345, out.d = 1234567.0 / 3, out.f = 0.1f;
    out.s = "line\nwith \"quotes\", commas";
    JRPCSerialisation writer;
    writer.serialise("obj", out);
    // Written after the nested object to show that the object's name prefix is dropped again once
    // its members are done.
    writer.serialise("after", int32_t{1});
    std::string text = writer.raw_serialisation();
    // Unsigned 64-bit values travel as signed text: 2^63 + 12345 minus 2^64 is
    // -9223372036854763463. Reading turns it back into the same bits.
    EXPECT_NE(text.find("Everything_obj__u64=-9223372036854763463"), std::string::npos) << text;
    EXPECT_NE(text.find("after=1"), std::string::npos);
    EXPECT_EQ(text.find("Everything_obj__after"), std::string::npos);

    Everything in;
    JRPCDeserialisation reader(text);
    EXPECT_TRUE(reader.deserialise("obj", in, true));
    EXPECT_EQ(in.b, out.b);
    EXPECT_EQ(in.u8, out.u8);
    EXPECT_EQ(in.i8, out.i8);
    EXPECT_EQ(in.u16, out.u16);
    EXPECT_EQ(in.i16, out.i16);
    EXPECT_EQ(in.u32, out.u32);
    EXPECT_EQ(in.i32, out.i32);
    EXPECT_EQ(in.i64, out.i64);
    EXPECT_EQ(in.u64, out.u64);
    EXPECT_EQ(in.d, out.d);
    EXPECT_EQ(in.f, out.f);
    EXPECT_EQ(in.s, out.s);
    void* blob = nullptr;
    unsigned size = 0;
    // Outside the object no prefix is in force, so the full name is needed. The reader allocates
    // the buffer, and the caller releases it with free.
    EXPECT_TRUE(reader.deserialise("Everything_obj__blob", &blob, &size, true));
    ASSERT_EQ(size, 3u);
    EXPECT_EQ(memcmp(blob, "\x00\x01\xff", 3), 0);
    free(blob);

    // Optional reads of absent entries leave every destination as it was.
    Everything untouched = out;
    JRPCDeserialisation empty(std::string(""));
    untouched.deserialise(empty, false);
    EXPECT_EQ(untouched.u64, out.u64);
    EXPECT_EQ(untouched.s, out.s);
}

TEST(JRPC, MapNamesAndFreshValuesPerElement) {
    // Entries are numbered by position, not by key: 7 is map0 and 9 is map1, with the key itself
    // stored as first. The colons of the type name become zeros, and the text lists entries sorted
    // by name, not in the order written.
    jrpc_map<unsigned int, Info> map;
    map[7].name = "a";
    map[7].memory = 1;
    map[7].threads = 3;
    map[9].name = "b";
    map[9].memory = 2;
    JRPCSerialisation writer;
    map.serialise(writer);
    EXPECT_EQ(writer.raw_serialisation(),
              "JSysInfo00ProcessInfo_map0_second__MemoryUsage=1, JSysInfo00ProcessInfo_map0_second__ProcessName=\"a\", "
              "JSysInfo00ProcessInfo_map0_second__Threads=3, JSysInfo00ProcessInfo_map1_second__MemoryUsage=2, "
              "JSysInfo00ProcessInfo_map1_second__ProcessName=\"b\", map0_first=7, map1_first=9, size=2");

    jrpc_map<unsigned int, Info> back;
    // Reading replaces the map's content, so this element must be gone and two remain.
    back[1].name = "stale";
    JRPCDeserialisation reader(writer.raw_serialisation());
    back.deserialise(reader, true);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[7].threads, 3);
    EXPECT_EQ(back[9].threads, -1);  // absent there: not element 7's value
    EXPECT_EQ(back[9].name, "b");

    JParams set;
    // Given a parameter set, the writer puts its entries into that set, where they can be looked
    // up directly. The map is named "procs" here and so gets a prefix, unlike the direct call
    // above.
    JRPCSerialisation into(&set);
    into.serialise("procs", map);
    EXPECT_NE(set.findValue("jrpc_map_procs__map1_first", false), nullptr);

    // A negative size counts as no elements, and the two read before are still removed.
    JRPCDeserialisation negative(std::string("size=-3"));
    back.deserialise(negative, true);
    EXPECT_TRUE(back.empty());
}

TEST(JRPC, ErrorTableAndMessages) {
    // One writer keeps its own entries and the other fills a given set; with nothing written, both
    // refuse to hand out a result.
    JRPCSerialisation own;
    JParams set;
    JRPCSerialisation external(&set);
    auto message = [](auto f) {
        try {
            f();
        } catch (JError* e) {
            return takeMessage(e);
        }
        return std::string("no error");
    };
    EXPECT_NE(message([&] { own.linkVar(); }).find("function linkVar : serialisarion is empty"), std::string::npos);
    EXPECT_NE(message([&] { own.raw_serialisation(); }).find("function raw_serialisation : serialisarion is empty"),
              std::string::npos);
    EXPECT_NE(message([&] { external.linkVar(); }).find("serialisarion is empty"), std::string::npos);
    EXPECT_NE(message([&] { own.serialise("x", "a", 0); }).find("function serialise : blob size is 0"),
              std::string::npos);
    EXPECT_NE(message([&] { own.serialise("x", nullptr, 3); }).find("pblob"), std::string::npos);
    EXPECT_NE(message([&] { JRPCDeserialisation r(nullptr, false); }).find("m_pjparams"), std::string::npos);

    JRPCDeserialisation reader(std::string("Info_x__ProcessName=\"p\", v=300"));
    EXPECT_EQ(message([&] {
                  int32_t v;
                  reader.deserialise("missing", v, true);
              }),
              "MissingParameterError for parameter: 'missing'");
    // The stored number is narrowed to the destination without a range error: 300 - 256 = 44.
    uint8_t low = 0;
    EXPECT_TRUE(reader.deserialise("v", low, true));
    EXPECT_EQ(low, 44);

    // A nested object failing inside: optional gives false, mandatory throws on.
    struct Failing : JRPCObject {
        Failing() : JRPCObject("F") {}
        void deserialise(JRPCDeserialisation&, bool) override {
            throw new JDeserialisationError("cannot deserialise", "deserialise", "m", __FILE__, __LINE__);
        }
    } failing;
    // The failure happens below a nested name. The prefix has to be taken off on the error path
    // too, or the plain "v" read afterwards would not be found.
    EXPECT_FALSE(reader.deserialise("x", failing, false));
    EXPECT_NE(message([&] { reader.deserialise("x", failing, true); }).find("function deserialise(m)"),
              std::string::npos);
    // The prefix is back after both.
    EXPECT_TRUE(reader.deserialise("v", low, true));

    // With an empty parameter the brackets are left out of the message, where the nested failure
    // above shows "deserialise(m)". The buffer needs one more byte than the text for the
    // terminator.
    JSerialisationError e("text", "fn", "", "file.cpp", 12);
    std::string whole = "file.cpp(12) : function fn : text";
    std::vector<char> buffer(whole.size() + 1);
    e.getMessage(buffer.data(), static_cast<unsigned>(buffer.size()));
    EXPECT_EQ(std::string(buffer.data()), whole);

    JRPCSerialisation linked;
    // Written as b, a, a: the second a replaces the first, and the chain is in name order. toText
    // on its first element therefore yields the whole chain, the same text that streaming the
    // writer gives.
    linked.serialise("b", true);
    linked.serialise("a", int32_t{1});
    linked.serialise("a", int32_t{2});
    JVariant& first = linked.linkVar();
    std::string chain;
    first.toText(chain);
    EXPECT_EQ(chain, "a=2, b=true");
    std::ostringstream os;
    os << linked;
    EXPECT_EQ(os.str(), "a=2, b=true");
}

}  // namespace
