// Parameter-set text and object round trips beside the floor: the same data
// through a std::map of strings with std::to_chars/from_chars.
#include <benchmark/benchmark.h>

#include <charconv>
#include <map>
#include <string>

#include "jparams.h"
#include "jrpcserialisation.h"

namespace {

// Times text round trips of the two parameter classes against plain std::map code that does
// comparable work. The parse benchmarks both start from the text built by fiftyEntries(), made
// once before timing, so they read identical input. The object benchmarks fill their arrays with
// the same formulas, write them to text and read them back in each iteration. Containers and
// objects that receive parsed data are created inside the loop, so building and destroying them is
// part of the measured time.
std::string fiftyEntries() {
    JParams p;
    for (int i = 0; i < 50; ++i) {
        std::string name = "entry" + std::to_string(i);
        // The remainder picks the type, giving 17 integers, 17 doubles and 16 strings. Entry 3
        // becomes 3703701, entry 4 becomes 4/7, entry 5 the text. The largest product, 48 *
        // 1234567 = 59259216, still fits an int.
        if (i % 3 == 0)
            p.setInt64(name.c_str(), i * 1234567);
        else if (i % 3 == 1)
            p.setDouble(name.c_str(), i / 7.0);
        else
            p.setString(name.c_str(), "some text value");
    }
    std::string text;
    p.toText(text, ',');
    return text;
}

void BM_JParamsParsePrint(benchmark::State& state) {
    const std::string text = fiftyEntries();
    std::string out;
    for (auto _ : state) {
        JParams p;
        p.parse(text.c_str());
        p.toText(out, ',');
        benchmark::DoNotOptimize(out.data());
    }
    // One item is a whole pass over all 50 entries, so items per second counts texts, not entries.
    state.SetItemsProcessed(state.iterations());
}

// Floor: split name=value pairs into a map and join them again, numbers
// through from_chars/to_chars.
void BM_FloorMapParsePrint(benchmark::State& state) {
    const std::string text = fiftyEntries();
    std::string out;
    for (auto _ : state) {
        std::map<std::string, std::string> m;
        size_t pos = 0;
        while (pos < text.size()) {
            size_t eq = text.find('=', pos);
            // Splitting relies on a comma and a space between pairs and on no value holding that
            // sequence; the text value used here has spaces but no comma.
            size_t end = text.find(", ", eq);
            // The last pair may have no separator after it. Its end is then the text size, and pos
            // = end + 2 moves past the size and ends the loop.
            if (end == std::string::npos) end = text.size();
            std::string value = text.substr(eq + 1, end - eq - 1);
            double d;
            std::from_chars(value.data(), value.data() + value.size(), d);
            m.emplace(text.substr(pos, eq - pos), std::move(value));
            pos = end + 2;
        }
        out.clear();
        char buf[32];
        for (auto& [k, v] : m) {
            out += k;
            out += '=';
            double d = 0;
            auto r = std::from_chars(v.data(), v.data() + v.size(), d);
            // A value that does not start with a number, such as the text entries, fails the
            // conversion and is copied through unchanged.
            if (r.ec == std::errc())
                out.append(buf, std::to_chars(buf, buf + 32, d).ptr);
            else
                out += v;
            out += ", ";
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations());
}

struct Twenty : JRPCObject {
    Twenty() : JRPCObject("Twenty") {}
    int64_t n[10] = {};
    double d[10] = {};
    void serialise(JRPCSerialisation& w) override {
        for (int i = 0; i < 10; ++i) {
            // The names built here, n0, d0, n1 and so on, must match those in deserialise(), which
            // looks its values up by name.
            w.serialise("n" + std::to_string(i), n[i]);
            w.serialise("d" + std::to_string(i), d[i]);
        }
    }
    void deserialise(JRPCDeserialisation& r, bool) override {
        for (int i = 0; i < 10; ++i) {
            r.deserialise("n" + std::to_string(i), n[i], true);
            r.deserialise("d" + std::to_string(i), d[i], true);
        }
    }
};

void BM_JRPCObjectRoundTrip(benchmark::State& state) {
    Twenty a;
    // Fills the source once, outside the timed loop; the last pair is n[9] = 899919 and d[9] =
    // 3.0.
    for (int i = 0; i < 10; ++i) a.n[i] = i * 99991, a.d[i] = i / 3.0;
    for (auto _ : state) {
        JRPCSerialisation w;
        a.serialise(w);
        JRPCDeserialisation r(w.raw_serialisation());
        Twenty b;
        b.deserialise(r, true);
        benchmark::DoNotOptimize(b.d[9]);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_FloorMapRoundTrip(benchmark::State& state) {
    int64_t n[10];
    double d[10];
    for (int i = 0; i < 10; ++i) n[i] = i * 99991, d[i] = i / 3.0;
    char buf[32];
    for (auto _ : state) {
        std::map<std::string, std::string> m;
        for (int i = 0; i < 10; ++i) {
            // 32 bytes are enough: a 64-bit integer takes at most 20 characters and the shortest
            // exact form of a double at most 24.
            m["n" + std::to_string(i)].assign(buf, std::to_chars(buf, buf + 32, n[i]).ptr);
            m["d" + std::to_string(i)].assign(buf, std::to_chars(buf, buf + 32, d[i]).ptr);
        }
        std::string text;
        for (auto& [k, v] : m) text += k + "=" + v + ", ";
        std::map<std::string, std::string> back;
        size_t pos = 0;
        while (pos < text.size()) {
            size_t eq = text.find('=', pos);
            size_t end = text.find(", ", eq);
            // Each pair was written with a trailing separator, the last one included, so end is
            // always found and needs no fallback here.
            back.emplace(text.substr(pos, eq - pos), text.substr(eq + 1, end - eq - 1));
            pos = end + 2;
        }
        double sum = 0;
        for (int i = 0; i < 10; ++i) {
            const std::string& v = back["d" + std::to_string(i)];
            double x = 0;
            std::from_chars(v.data(), v.data() + v.size(), x);
            sum += x;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_JParamsParsePrint);
BENCHMARK(BM_FloorMapParsePrint);
BENCHMARK(BM_JRPCObjectRoundTrip);
BENCHMARK(BM_FloorMapRoundTrip);

}  // namespace

BENCHMARK_MAIN();
