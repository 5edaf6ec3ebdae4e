// BSTRs, SAFEARRAYs of bytes, VARIANT conversions and font objects.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/com/font.h"
#include "platform/utf16.h"
#include "platform/com/variant.h"
#include "variant_makers.h"

using zt_com::BString;
using zt_com::Variant;

namespace {

TEST(Bstr, LengthsCountEmbeddedNulsAndOddBytes) {
    // The array has no terminator of its own. That is fine for the counted call, which gets the
    // length 4, and for SysAllocString, which ends at the NUL in the second unit.
    const char16_t text[] = {u'a', 0, u'b', u'c'};
    BString s = BString::adopt(SysAllocStringLen(text, 4));
    EXPECT_EQ(SysStringLen(s.get()), 4u);
    EXPECT_EQ(SysStringByteLen(s.get()), 8u);
    EXPECT_EQ(s.get()[4], 0) << "terminated after the last unit";
    EXPECT_EQ(std::u16string(zt_com::bstrView(s.get())), std::u16string(text, 4));

    // SysAllocString stops at the first NUL.
    BString upToNul = BString::adopt(SysAllocString(text));
    EXPECT_EQ(SysStringLen(upToNul.get()), 1u);

    // A byte count need not be even: 3 bytes stay 3 in the byte length, while the length in units
    // rounds down, 3 / 2 = 1.
    BString odd = BString::adopt(SysAllocStringByteLen("xyz", 3));
    EXPECT_EQ(SysStringByteLen(odd.get()), 3u);
    EXPECT_EQ(SysStringLen(odd.get()), 1u);
    // Compares the three bytes and two zero bytes after them, so the terminator has to follow the
    // odd byte directly.
    EXPECT_EQ(std::memcmp(odd.get(), "xyz\0\0", 5), 0);

    // With a null source the call still makes a string of the wanted length.
    BString zeros = BString::adopt(SysAllocStringLen(nullptr, 3));
    EXPECT_EQ(SysStringLen(zeros.get()), 3u);
    EXPECT_EQ(zeros.get()[0], 0);

    // Null stands for an absent string: allocating from it gives null, its length is 0 and freeing
    // it does nothing.
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    SysFreeString(nullptr);
}

TEST(Bstr, ReallocationMayCopyFromTheStringItself) {
    BSTR s = SysAllocString(u"hello world");
    // The source s + 6 lies inside the very string being replaced, so the five units of "world"
    // must be copied before the old block is released.
    ASSERT_TRUE(SysReAllocStringLen(&s, s + 6, 5));
    EXPECT_EQ(std::u16string(zt_com::bstrView(s)), u"world");
    ASSERT_TRUE(SysReAllocString(&s, u"x"));
    EXPECT_EQ(SysStringLen(s), 1u);
    SysFreeString(s);
}

TEST(Bstr, Utf8RoundTripKeepsEveryPlaneAndMarksBrokenInput) {
    // One character for each UTF-8 length: 1 + 2 + 3 + 4 = 10 bytes, which become 1 + 1 + 1 + 2 =
    // 5 UTF-16 units.
    const std::string text = "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xA5";  // A, e acute, euro, a film camera (U+1F3A5)
    BString b(text);
    EXPECT_EQ(b.length(), 5u);  // the last one is a surrogate pair
    EXPECT_EQ(b.utf8(), text);
    // BSTRs go through the platform's one converter: each byte that is no
    // well-made UTF-8 becomes one U+FFFD; a counted text keeps its NULs, and
    // a lone surrogate keeps its own three-byte form rather than vanishing.
    EXPECT_EQ(zt_platform::utf16FromBytes("a\x80"
                                          "b\xE2\x82"),
              u"a\uFFFDb\uFFFD\uFFFD");
    // Two high surrogates without a partner, one in the middle and one at the very end, with a NUL
    // between them.
    const char16_t odd[] = {u'x', 0xD800, u'y', 0, 0xDBFF};
    const std::string bytes = zt_platform::utf8FromUtf16(std::u16string_view(odd, 5));
    // The length is passed because the literal holds a NUL: 1 byte for x, 3 for 0xD800, 1 for y, 1
    // for the NUL and 3 for 0xDBFF make 9.
    EXPECT_EQ(bytes, std::string("x\xED\xA0\x80y\0\xED\xAF\xBF", 9));
}

// The expected upper bound is lower + count - 1, so -3 with 4 elements ends at 0. An empty array
// ends one below its lower bound: 7 with 0 elements gives 6.
struct BoundsCase {
    LONG lower;
    ULONG count;
    LONG upper;
};

TEST(SafeArray, BoundsFollowTheLowerBoundAndCount) {
    const BoundsCase cases[] = {{0, 16, 15}, {5, 1, 5}, {-3, 4, 0}, {0, 0, -1}, {7, 0, 6}};
    for (const BoundsCase& c : cases) {
        SAFEARRAY* a = SafeArrayCreateVector(VT_UI1, c.lower, c.count);
        ASSERT_NE(a, nullptr);
        // 99 is not a bound in any case, so an output the call failed to write is noticed.
        LONG lo = 99, hi = 99;
        EXPECT_EQ(SafeArrayGetLBound(a, 1, &lo), S_OK);
        EXPECT_EQ(SafeArrayGetUBound(a, 1, &hi), S_OK);
        EXPECT_EQ(lo, c.lower);
        EXPECT_EQ(hi, c.upper) << "lower " << c.lower << " count " << c.count;
        // Holds for empty arrays as well: 6 - 7 + 1 = 0.
        EXPECT_EQ(hi - lo + 1, LONG(c.count));
        // Dimensions are numbered from 1, so 2 is already out of range for a vector.
        EXPECT_EQ(SafeArrayGetLBound(a, 2, &lo), DISP_E_BADINDEX);
        EXPECT_EQ(SafeArrayGetDim(a), 1u);
        EXPECT_EQ(SafeArrayGetElemsize(a), 1u);
        EXPECT_EQ(SafeArrayDestroy(a), S_OK);
    }
}

TEST(SafeArray, OnlyOneDimensionOfBytesIsMade) {
    // A bound gives the element count first and the lower bound second, the reverse of the
    // argument order of SafeArrayCreateVector.
    SAFEARRAYBOUND two[2] = {{4, 0}, {4, 0}};
    EXPECT_EQ(SafeArrayCreate(VT_UI1, 2, two), nullptr);
    EXPECT_EQ(SafeArrayCreate(VT_I4, 1, two), nullptr);
    EXPECT_EQ(SafeArrayCreate(VT_UI1, 1, nullptr), nullptr);
    // Two elements starting at 0x7FFFFFFF would need the upper bound 0x80000000, which a LONG
    // cannot hold.
    const SAFEARRAYBOUND past = {2, 0x7FFFFFFF};
    EXPECT_EQ(SafeArrayCreate(VT_UI1, 1, &past), nullptr);
}

TEST(SafeArray, AccessLocksAndDestroyWaitsForTheLastUnlock) {
    // Lower bound 10 and three elements: the valid indices are 10, 11 and 12.
    SAFEARRAY* a = SafeArrayCreateVector(VT_UI1, 10, 3);
    ASSERT_NE(a, nullptr);
    void* data = nullptr;
    ASSERT_EQ(SafeArrayAccessData(a, &data), S_OK);
    // Access is counted: the second call adds a second lock, and the array can be destroyed only
    // after two releases.
    ASSERT_EQ(SafeArrayAccessData(a, &data), S_OK);
    std::memcpy(data, "\x01\x02\x03", 3);
    // A refused destroy leaves the array intact, which the rest of the test depends on.
    EXPECT_EQ(SafeArrayDestroy(a), DISP_E_ARRAYISLOCKED);
    EXPECT_EQ(SafeArrayUnaccessData(a), S_OK);
    EXPECT_EQ(SafeArrayDestroy(a), DISP_E_ARRAYISLOCKED);
    EXPECT_EQ(SafeArrayUnaccessData(a), S_OK);
    // One release more than there were accesses is an error and does not push the count below
    // zero, since the array can still be destroyed later.
    EXPECT_EQ(SafeArrayUnaccessData(a), E_UNEXPECTED);

    BYTE b = 0;
    // Element indices include the lower bound, so 12 addresses offset 12 - 10 = 2, the byte 3.
    LONG index = 12;
    EXPECT_EQ(SafeArrayGetElement(a, &index, &b), S_OK);
    EXPECT_EQ(b, 3);
    // The nearest indices on either side of the range 10 to 12.
    for (LONG outside : {9, 13}) {
        EXPECT_EQ(SafeArrayGetElement(a, &outside, &b), DISP_E_BADINDEX);
        EXPECT_EQ(SafeArrayPutElement(a, &outside, &b), DISP_E_BADINDEX);
    }
    SAFEARRAY* copy = nullptr;
    ASSERT_EQ(SafeArrayCopy(a, &copy), S_OK);
    // The original goes first, so the read from the copy below shows that the copy has its own
    // bytes. Index 10 also shows that it kept the lower bound.
    EXPECT_EQ(SafeArrayDestroy(a), S_OK);
    index = 10;
    EXPECT_EQ(SafeArrayGetElement(copy, &index, &b), S_OK);
    EXPECT_EQ(b, 1);
    EXPECT_EQ(SafeArrayDestroy(copy), S_OK);
    EXPECT_EQ(SafeArrayAccessData(nullptr, &data), E_INVALIDARG);
}

TEST(SafeArray, InjectedFaultsHitExactlyTheNamedCall) {
    // The number counts calls of that step from now on: with 2 the first creation works, the
    // second fails, and the fault is then spent, so the third works again.
    zt_com::failSafeArrayStep(zt_com::SafeArrayStep::Create, 2);
    SAFEARRAY* first = SafeArrayCreateVector(VT_UI1, 0, 4);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(SafeArrayCreateVector(VT_UI1, 0, 4), nullptr);
    SAFEARRAY* third = SafeArrayCreateVector(VT_UI1, 0, 4);
    EXPECT_NE(third, nullptr);

    void* data = nullptr;
    zt_com::failSafeArrayStep(zt_com::SafeArrayStep::Access, 1);
    EXPECT_EQ(SafeArrayAccessData(first, &data), E_UNEXPECTED);
    EXPECT_EQ(first->cLocks, 0u) << "a failed access takes no lock";
    // The fault was used up by the call before, so the same access now succeeds and takes the lock
    // that the next part needs.
    ASSERT_EQ(SafeArrayAccessData(first, &data), S_OK);

    zt_com::failSafeArrayStep(zt_com::SafeArrayStep::Unaccess, 1);
    EXPECT_EQ(SafeArrayUnaccessData(first), E_UNEXPECTED);
    EXPECT_EQ(first->cLocks, 1u) << "a failed release keeps its lock";
    // The repeated release drops the lock that the failed one kept. Without it the destroy at the
    // end would be refused.
    EXPECT_EQ(SafeArrayUnaccessData(first), S_OK);

    zt_com::failSafeArrayStep(zt_com::SafeArrayStep::Create, 1);
    // Clearing drops a fault that has been set but has not struck yet, so the next creation
    // succeeds.
    zt_com::clearSafeArrayFaults();
    SAFEARRAY* fourth = SafeArrayCreateVector(VT_UI1, 0, 1);
    EXPECT_NE(fourth, nullptr);
    for (SAFEARRAY* a : {first, third, fourth}) EXPECT_EQ(SafeArrayDestroy(a), S_OK);
}

TEST(Variant, ClearFreesWhatItOwnsAndCopyDuplicates) {
    Variant v{std::string_view("text")};
    Variant copy = v;
    // Different pointers matter because both variants free their string when they are destroyed.
    EXPECT_NE(copy.bstrVal, v.bstrVal);
    EXPECT_EQ(zt_com::bstrToUtf8(copy.bstrVal), "text");

    // These are plain VARIANTs, so the test has to clear them itself.
    VARIANT arr;
    VariantInit(&arr);
    arr.vt = VT_ARRAY | VT_UI1;
    arr.parray = zt_com::safeArrayFromBytes("\x05\x06", 2);
    VARIANT arrCopy;
    VariantInit(&arrCopy);
    ASSERT_EQ(VariantCopy(&arrCopy, &arr), S_OK);
    EXPECT_NE(arrCopy.parray, arr.parray);
    EXPECT_EQ(static_cast<BYTE*>(arrCopy.parray->pvData)[1], 6);
    EXPECT_EQ(VariantClear(&arr), S_OK);
    EXPECT_EQ(arr.vt, VT_EMPTY);
    EXPECT_EQ(VariantClear(&arrCopy), S_OK);

    VARIANT odd;
    VariantInit(&odd);
    // Neither a reference nor a type VariantClear knows, so it is refused.
    odd.vt = 0x0FFF;
    EXPECT_EQ(VariantClear(&odd), DISP_E_BADVARTYPE);
}

// One conversion for the table below. asText is null in the failing cases, where it is never
// compared.
struct ChangeCase {
    const char* name;
    Variant from;
    VARTYPE to;
    HRESULT hr;
    const char* asText;  // the result turned into text, for the comparison
};

using comtest::boolean;
using comtest::i4;
using comtest::r8;
using comtest::text;

// The rows pair each conversion with its rounding and its limits. Halves go to the even neighbour,
// so 2.5 gives 2 and 3.5 gives 4, and true fills an unsigned byte as 255 while the integer -1 is
// refused for an unsigned type.
TEST(Variant, ChangeTypeConvertsRoundsAndRefuses) {
    const ChangeCase cases[] = {
        {"text to long", text(" 42 "), VT_I4, S_OK, "42"},
        {"signed text", text("+7"), VT_I2, S_OK, "7"},
        {"fraction rounds half to even", text("2.5"), VT_I4, S_OK, "2"},
        {"fraction rounds half to even, odd", r8(3.5), VT_I4, S_OK, "4"},
        {"negative half", r8(-2.5), VT_I4, S_OK, "-2"},
        {"not a number", text("12abc"), VT_I4, DISP_E_TYPEMISMATCH, nullptr},
        {"empty text", text(""), VT_I4, DISP_E_TYPEMISMATCH, nullptr},
        {"byte overflow", i4(256), VT_UI1, DISP_E_OVERFLOW, nullptr},
        {"negative to unsigned", i4(-1), VT_UI4, DISP_E_OVERFLOW, nullptr},
        {"short overflow", text("40000"), VT_I2, DISP_E_OVERFLOW, nullptr},
        {"byte in range", text("255"), VT_UI1, S_OK, "255"},
        {"true text", text("TRUE"), VT_BOOL, S_OK, "-1"},
        {"false text", text("false"), VT_BOOL, S_OK, "0"},
        {"number text to bool", text("2"), VT_BOOL, S_OK, "-1"},
        {"word to bool", text("yes"), VT_BOOL, DISP_E_TYPEMISMATCH, nullptr},
        {"integer to bool", i4(1), VT_BOOL, S_OK, "-1"},
        {"bool to long", boolean(true), VT_I4, S_OK, "-1"},
        {"bool to byte", boolean(true), VT_UI1, S_OK, "255"},
        {"bool to text", boolean(true), VT_BSTR, S_OK, "-1"},
        {"double to text", r8(0.1), VT_BSTR, S_OK, "0.1"},
        {"long to text", i4(-123), VT_BSTR, S_OK, "-123"},
        {"empty to long", Variant(), VT_I4, S_OK, "0"},
        {"empty to text", Variant(), VT_BSTR, S_OK, ""},
        {"text to currency", text("12.5"), VT_CY, S_OK, "12.5"},
        {"double too large for a date", r8(3e6), VT_DATE, DISP_E_OVERFLOW, nullptr},
    };
    for (const ChangeCase& c : cases) {
        Variant out;
        out.vt = VT_I4, out.lVal = 777;  // left alone on failure
        const HRESULT hr = VariantChangeType(&out, &c.from, 0, c.to);
        EXPECT_EQ(hr, c.hr) << c.name;
        if (FAILED(hr)) {
            EXPECT_EQ(out.vt, VT_I4) << c.name;
            EXPECT_EQ(out.lVal, 777) << c.name;
            // A failed case has no result to turn into text.
            continue;
        }
        EXPECT_EQ(out.vt, c.to) << c.name;
        Variant asText;
        // Turning each result back into text lets one column of strings check every target type.
        // No flags are passed, so a boolean reads "-1" or "0".
        ASSERT_EQ(VariantChangeType(&asText, &out, 0, VT_BSTR), S_OK) << c.name;
        EXPECT_EQ(zt_com::bstrToUtf8(asText.bstrVal), c.asText) << c.name;
    }
}

TEST(Variant, ChangeTypeInPlaceAndThroughReferences) {
    Variant v = text("-5");
    // Source and destination are the same object, so the text must be read before its string is
    // freed.
    ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_I4), S_OK);
    EXPECT_EQ(v.vt, VT_I4);
    EXPECT_EQ(v.lVal, -5);

    Variant alpha;
    Variant t = boolean(false);
    // The flag selects words for booleans; without it the text would be "0".
    ASSERT_EQ(VariantChangeType(&alpha, &t, VARIANT_ALPHABOOL, VT_BSTR), S_OK);
    EXPECT_EQ(zt_com::bstrToUtf8(alpha.bstrVal), "False");

    LONG target = 17;
    VARIANT ref;
    VariantInit(&ref);
    ref.vt = VT_BYREF | VT_I4;
    // The variant only points at target. It owns nothing, and the conversion reads the LONG
    // through the pointer.
    ref.plVal = &target;
    Variant out;
    ASSERT_EQ(VariantChangeType(&out, &ref, 0, VT_BSTR), S_OK);
    EXPECT_EQ(zt_com::bstrToUtf8(out.bstrVal), "17");
    VARIANT null;
    VariantInit(&null);
    null.vt = VT_NULL;
    // The null value converts to no other type. The failed call leaves out with the string "17",
    // which its destructor still frees.
    EXPECT_EQ(VariantChangeType(&out, &null, 0, VT_I4), DISP_E_TYPEMISMATCH);
}

TEST(Font, PropertiesThroughIFontAndIFontDisp) {
    // The size is a currency amount, a count of ten-thousandths, so 96000 stands for 9.6 points.
    FONTDESC desc = {
        sizeof(FONTDESC), const_cast<LPOLESTR>(u"Arial"), {96000}, 900, DEFAULT_CHARSET, FALSE, TRUE, FALSE};
    zt_com::ComPtr<IFontDisp> disp;
    ASSERT_EQ(OleCreateFontIndirect(&desc, IFontDisp::iid, disp.putVoid()), S_OK);
    zt_com::FontRecord r;
    ASSERT_EQ(zt_com::readFont(disp.get(), &r), S_OK);
    EXPECT_EQ(r.name, u"Arial");
    EXPECT_EQ(r.size.int64, 96000);
    // Bold is derived from the weight: 900 counts as bold.
    EXPECT_TRUE(r.bold());
    EXPECT_TRUE(r.underline);
    EXPECT_FALSE(r.italic);

    // Scripts see the size in points as currency and Bold as a boolean.
    Variant size;
    ASSERT_EQ(zt_com::invokeDispatch(disp.get(), DISPID_FONT_SIZE, DISPATCH_PROPERTYGET, {}, &size), S_OK);
    EXPECT_EQ(size.vt, VT_CY);
    EXPECT_EQ(size.cyVal.int64, 96000);
    // Bold has no field of its own in the record: setting it to false shows up below as the weight
    // falling from 900 to FW_NORMAL.
    const Variant noBold = boolean(false);
    ASSERT_EQ(zt_com::invokeDispatch(disp.get(), DISPID_FONT_BOLD, DISPATCH_PROPERTYPUT,
                                     std::span<const VARIANT>(static_cast<const VARIANT*>(&noBold), 1), nullptr),
              S_OK);
    // The size is given as a double here and must be converted to currency on the way in: 12.0 *
    // 10000 = 120000.
    const Variant twelve = r8(12.0);
    ASSERT_EQ(zt_com::invokeDispatch(disp.get(), DISPID_FONT_SIZE, DISPATCH_PROPERTYPUT,
                                     std::span<const VARIANT>(static_cast<const VARIANT*>(&twelve), 1), nullptr),
              S_OK);
    // r is a snapshot from before the two changes and has to be read again.
    ASSERT_EQ(zt_com::readFont(disp.get(), &r), S_OK);
    EXPECT_EQ(r.weight, FW_NORMAL);
    EXPECT_EQ(r.size.int64, 120000);

    zt_com::ComPtr<IFont> font;
    ASSERT_EQ(disp.as(&font), S_OK);
    zt_com::ComPtr<IFont> clone;
    ASSERT_EQ(font->Clone(clone.put()), S_OK);
    EXPECT_EQ(font->IsEqual(clone.get()), S_OK);
    // Changing only the clone must make the two differ, which shows that it does not share its
    // state with the original.
    clone->put_Italic(TRUE);
    // S_FALSE is a success code, so the test compares the exact value; SUCCEEDED would not tell
    // equal from different.
    EXPECT_EQ(font->IsEqual(clone.get()), S_FALSE);

    DISPID id = 0;
    EXPECT_EQ(zt_com::dispatchIdOf(disp.get(), u"strikethrough", &id), S_OK);
    EXPECT_EQ(id, DISPID_FONT_STRIKE);
    EXPECT_EQ(zt_com::readFont(nullptr, &r), E_POINTER);
}

}  // namespace
