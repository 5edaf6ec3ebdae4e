// RPC deserialisation (JRPCDeserialisation) of an object with members of
// every kind, a nested object and maps, from any parameter-set text.
//
// Oracles: an object read from a text, written out and read again, writes
// the same text (the second round is a fixed point); a text that cannot be
// read fails with the library's errors, never otherwise.
#include <stdlib.h>
#include <string.h>

#include <string>

#include "fuzz_check.h"
#include "jrpcserialisation.h"

namespace {

// A small object used on its own as a member of Outer and as the value type of its items map. The
// names given to serialise and deserialise have to agree, or a written member is not found again.
struct Inner : JRPCObject {
    Inner() : JRPCObject("Inner") {}
    int32_t id = 0;
    std::string label;
    void serialise(JRPCSerialisation& w) override {
        w.serialise("id", id);
        w.serialise("label", label);
    }
    void deserialise(JRPCDeserialisation& r, bool mandatory) override {
        // The caller's mandatory flag is passed on for id alone; label may be missing whatever the
        // caller asks.
        r.deserialise("id", id, mandatory);
        r.deserialise("label", label, false);
    }
};

struct Outer : JRPCObject {
    Outer() : JRPCObject("Outer<Test>") {}
    // The starting values matter: text_of writes every member, including those an optional read
    // never set.
    bool flag = false;
    uint8_t u8 = 0;
    int16_t i16 = 0;
    uint32_t u32 = 0;
    int64_t i64 = 0;
    uint64_t u64 = 0;
    double d = 0;
    float f = 0;
    std::string text;
    std::string blob;
    Inner inner;
    jrpc_map<int32_t, std::string> names;
    jrpc_map<std::string, Inner> items;

    void serialise(JRPCSerialisation& w) override {
        w.serialise("flag", flag);
        w.serialise("u8", u8);
        w.serialise("i16", i16);
        w.serialise("u32", u32);
        w.serialise("i64", i64);
        w.serialise("u64", u64);
        w.serialise("d", d);
        w.serialise("f", f);
        w.serialise("text", text);
        // Written by pointer and length, so the bytes may include NULs.
        w.serialise("blob", blob.data(), (unsigned)blob.size());
        w.serialise("inner", inner);
        w.serialise("names", names);
        w.serialise("items", items);
    }
    void deserialise(JRPCDeserialisation& r, bool mandatory) override {
        // Only flag follows the caller's mandatory; the other members are optional, so a sparse
        // text can still reach the round trip.
        r.deserialise("flag", flag, mandatory);
        r.deserialise("u8", u8, false);
        r.deserialise("i16", i16, false);
        r.deserialise("u32", u32, false);
        r.deserialise("i64", i64, false);
        r.deserialise("u64", u64, false);
        r.deserialise("d", d, false);
        r.deserialise("f", f, false);
        r.deserialise("text", text, false);
        void* data = nullptr;
        unsigned size = 0;
        // On success the buffer belongs to the caller: it is copied into blob, then released with
        // free. Otherwise blob keeps its value.
        if (r.deserialise("blob", &data, &size, false)) {
            blob.assign(static_cast<const char*>(data), size);
            free(data);
        }
        r.deserialise("inner", inner, false);
        r.deserialise("names", names, false);
        r.deserialise("items", items, false);
    }
};

// The name "obj" must match the one read asks for.
std::string text_of(Outer& o) {
    JRPCSerialisation w;
    w.serialise("obj", o);
    return w.raw_serialisation();
}

// Reads an object from text; false when the library refuses it.
bool read(const std::string& text, Outer& o, bool mandatory) {
    try {
        JRPCDeserialisation r(text);
        r.deserialise("obj", o, mandatory);
        return true;
    } catch (JError* e) {
        // Errors are thrown as pointers, so the handler deletes them. Any other exception type
        // passes through and ends the run.
        delete e;
        return false;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 8192) return 0;
    // The lowest bit of the first byte picks the mode: 0x31 reads as mandatory, 0x30 as optional.
    const bool mandatory = data[0] & 1;
    // The input has no terminator, so the search for a NUL is bounded. Bytes 01 61 00 62 give the
    // text "a"; a single byte gives an empty text.
    const std::string text(reinterpret_cast<const char*>(data + 1),
                           strnlen(reinterpret_cast<const char*>(data + 1), size - 1));
    Outer first;
    if (!read(text, first, mandatory)) return 0;
    const std::string t1 = text_of(first);
    // A fresh object for each reading, so no value left from an earlier one can hide a lost
    // member.
    Outer second;
    FUZZ_CHECK(read(t1, second, true), "the object's own text is refused: %s", t1.c_str());
    const std::string t2 = text_of(second);
    Outer third;
    FUZZ_CHECK(read(t2, third, true), "the second text is refused");
    // Compared with t2, not t1: the first rewrite may still alter the text, the next may not.
    FUZZ_CHECK(text_of(third) == t2, "writing and reading does not settle:\n%s\n---\n%s", t2.c_str(),
               text_of(third).c_str());
    return 0;
}
