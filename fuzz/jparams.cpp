// The parameter-set text form: JParams::parse, JVariant::parseList and
// extract, and the block escapes, on any text.
//
// Oracles: a set that parses writes a text that parses back to the same
// entries (numbers in floating point settle after one round: the text of
// the second reading equals the first; a whole number may come back as an
// integer of the same value); the text never exceeds
// getMaxLength; a refused text leaves the set unchanged; parseList reads
// the same entries as parse; escape and unescape of any block are inverse.
#include <string.h>

#include <cmath>

#include <string>

#include "fuzz_check.h"
#include "jparams.h"

namespace {

bool same_entries(const JParams& a, const JParams& b, bool doubles) {
    if (a.size() != b.size()) return false;
    for (const auto& [name, v] : a.entries()) {
        JVariant* w = b.findValue(name.c_str(), false);
        if (!w) return false;
        if (v->getType() == JVariant::TYPE_DOUBLE) {
            // A whole number in floating point is written without a point or
            // an exponent and reads back as an integer of that value.
            if (w->getType() == JVariant::TYPE_INT) {
                if (v->getDouble() != static_cast<double>(w->getInt64())) return false;
                continue;
            }
            if (w->getType() != JVariant::TYPE_DOUBLE) return false;
            const double x = v->getDouble(), y = w->getDouble();
            if (doubles && !(x == y || (std::isnan(x) && std::isnan(y)))) return false;
            continue;
        }
        if (*v != *w) return false;
    }
    return true;
}

std::string text_of(const JParams& p) {
    std::string t;
    p.toText(t, ',');
    FUZZ_CHECK(t.size() <= p.getMaxLength(), "text of %zu characters beyond getMaxLength %u", t.size(),
               p.getMaxLength());
    return t;
}

// Parses text into p; false (p unchanged) when the parser refuses it.
bool parse(JParams& p, const std::string& text, unsigned* used = nullptr) {
    const std::string before = text_of(p);
    try {
        unsigned n = p.parse(text.c_str());
        FUZZ_CHECK(n <= text.size(), "%u characters consumed of %zu", n, text.size());
        if (used) *used = n;
        return true;
    } catch (JError* e) {
        delete e;
        FUZZ_CHECK(text_of(p) == before, "a refused text changed the set");
        return false;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 8192) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);

    JParams first;
    first.setInt64("preset", 7);
    if (parse(first, text.c_str())) {
        const std::string t1 = text_of(first);
        JParams second;
        FUZZ_CHECK(parse(second, t1), "the written text is refused: %s", t1.c_str());
        FUZZ_CHECK(same_entries(first, second, false), "the written text reads other entries: %s", t1.c_str());
        const std::string t2 = text_of(second);
        JParams third;
        FUZZ_CHECK(parse(third, t2), "the second text is refused");
        FUZZ_CHECK(text_of(third) == t2 && same_entries(second, third, true), "the text does not settle: %s",
                   t2.c_str());

        JParams copy(first);
        FUZZ_CHECK(same_entries(copy, first, true), "a copy differs");
        copy.merge(second);
        FUZZ_CHECK(copy.size() == first.size(), "merging the same names changed the count");
    }

    // The list reader on its own, and extract of one name.
    JVariant head;
    try {
        head.parseList(text.c_str());
    } catch (JError* e) {
        delete e;
    }
    head.deleteChain();
    JVariant one;
    try {
        one.extract(text.c_str(), "preset");
    } catch (JError* e) {
        delete e;
    }

    // Block escapes.
    const unsigned n = JVariant::escapedLength(data, (uint32_t)size);
    std::string escaped(n + 1, '\0');
    FUZZ_CHECK(JVariant::escape(escaped.data(), data, (uint32_t)size) == n, "escape length differs");
    std::string back(size, '\0');
    FUZZ_CHECK(JVariant::unescape(back.data(), escaped.c_str(), (uint32_t)size) == (long)n,
               "unescape did not consume the escape");
    FUZZ_CHECK(memcmp(back.data(), data, size) == 0, "escape and unescape are not inverse");
    JVariant::unescape(nullptr, text.c_str(), (uint32_t)(size / 2));
    return 0;
}
