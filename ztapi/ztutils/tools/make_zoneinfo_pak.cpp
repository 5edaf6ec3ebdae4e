// Builds the zone archive "zoneinfo.pak" from a compiled tz database (the
// TZif files of Debian's tzdata under /usr/share/zoneinfo), at build time.
//
//   make_zoneinfo_pak <zoneinfo directory> <output file>
//
// Every TZif file under the directory becomes one record named by its path
// relative to the directory ("Europe/Berlin"), from the file's version 1
// data (the 32-bit transitions the library's time-zone code reads). Links
// are followed, so every alias of a zone can be selected by its own name.
// Left out: the "posix" and "right" trees (a copy of the zones, and the
// zones that count leap seconds, whose own leap table the archive cannot
// carry), "posixrules" (the time-zone code never reads it) and anything
// that is not a TZif file or lies outside the directory ("localtime").
//
// The record layout, little-endian (the library's timezone.h reads it):
//   word  bits 0-5 name length, 6-14 transitions, 15-22 types, 23-30
//         abbreviation bytes, 31 leap-second flag (never set here)
//   name, transition deltas (u32: first time, then differences mod 2^32),
//   type indices (u8), type words (bits 0-19 offset, 20-27 abbreviation
//   index, 29 daylight saving, 30 standard-time and 31 UT indicator),
//   abbreviation bytes.
// Records are sorted by name so that the same tzdata gives the same bytes.
// A zone that does not fit a record fails the whole build: an archive that
// silently lacks a zone would only show up as UTC at run time.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxName = 63;
constexpr std::size_t kMaxTransitions = 511;
constexpr std::size_t kMaxTypes = 255;
constexpr std::size_t kMaxAbbreviationBytes = 255;
constexpr std::int32_t kMaxOffset = (1 << 19) - 1;  // signed 20 bits

struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::int32_t readBig32(const unsigned char* p) {
    return static_cast<std::int32_t>((static_cast<std::uint32_t>(p[0]) << 24) |
                                     (static_cast<std::uint32_t>(p[1]) << 16) |
                                     (static_cast<std::uint32_t>(p[2]) << 8) | p[3]);
}

void appendLittle32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Failure("cannot read " + path.string());
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The archive record of a TZif file's version 1 data.
std::string makeRecord(const std::string& name, const std::string& file) {
    auto fail = [&](const std::string& why) { return Failure(name + ": " + why); };
    if (file.size() < 44) throw fail("shorter than a TZif header");
    const auto* h = reinterpret_cast<const unsigned char*>(file.data());
    const std::int32_t utCount = readBig32(h + 20), stdCount = readBig32(h + 24), leapCount = readBig32(h + 28),
                       timeCount = readBig32(h + 32), typeCount = readBig32(h + 36), charCount = readBig32(h + 40);
    if (name.size() > kMaxName) throw fail("name longer than 63 bytes");
    if (timeCount < 0 || static_cast<std::size_t>(timeCount) > kMaxTransitions) throw fail("more than 511 transitions");
    if (typeCount < 1 || static_cast<std::size_t>(typeCount) > kMaxTypes) throw fail("type count not in 1-255");
    if (charCount < 0 || static_cast<std::size_t>(charCount) > kMaxAbbreviationBytes)
        throw fail("more than 255 abbreviation bytes");
    if (leapCount != 0) throw fail("carries leap seconds");
    if ((utCount != 0 && utCount != typeCount) || (stdCount != 0 && stdCount != typeCount))
        throw fail("indicator counts differ from the type count");
    const std::size_t need = 44 + 5 * static_cast<std::size_t>(timeCount) + 6 * static_cast<std::size_t>(typeCount) +
                             static_cast<std::size_t>(charCount) + static_cast<std::size_t>(stdCount) +
                             static_cast<std::size_t>(utCount);
    if (file.size() < need) throw fail("shorter than its counts demand");

    const unsigned char* times = h + 44;
    const unsigned char* indices = times + 4 * timeCount;
    const unsigned char* types = indices + timeCount;
    const unsigned char* chars = types + 6 * typeCount;
    const unsigned char* stdFlags = chars + charCount;
    const unsigned char* utFlags = stdFlags + stdCount;

    std::string record;
    const std::uint32_t word = static_cast<std::uint32_t>(name.size()) | (static_cast<std::uint32_t>(timeCount) << 6) |
                               (static_cast<std::uint32_t>(typeCount) << 15) |
                               (static_cast<std::uint32_t>(charCount) << 23);
    appendLittle32(record, word);
    record += name;
    std::uint32_t previous = 0;
    for (std::int32_t i = 0; i < timeCount; ++i) {
        const std::uint32_t t = static_cast<std::uint32_t>(readBig32(times + 4 * i));
        appendLittle32(record, t - previous);  // modulo 2^32
        previous = t;
    }
    for (std::int32_t i = 0; i < timeCount; ++i) {
        if (indices[i] >= typeCount) throw fail("type index out of range");
        record.push_back(static_cast<char>(indices[i]));
    }
    for (std::int32_t i = 0; i < typeCount; ++i) {
        const unsigned char* tt = types + 6 * i;
        const std::int32_t offset = readBig32(tt);
        const unsigned isdst = tt[4], abbreviation = tt[5];
        const unsigned isstd = stdCount ? stdFlags[i] : 0, isut = utCount ? utFlags[i] : 0;
        if (offset > kMaxOffset || offset < -kMaxOffset - 1) throw fail("offset beyond 20 bits");
        if (isdst > 1 || isstd > 1 || isut > 1) throw fail("flag not 0 or 1");
        if (abbreviation > static_cast<unsigned>(charCount)) throw fail("abbreviation index out of range");
        appendLittle32(record, (static_cast<std::uint32_t>(offset) & 0xFFFFF) | (abbreviation << 20) | (isdst << 29) |
                                   (isstd << 30) | (isut << 31));
    }
    record.append(reinterpret_cast<const char*>(chars), static_cast<std::size_t>(charCount));
    return record;
}

bool isTzif(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    char magic[4] = {};
    return in.read(magic, 4) && std::memcmp(magic, "TZif", 4) == 0;
}

// Whether path (links resolved) lies inside root (already canonical).
bool insideRoot(const fs::path& root, const fs::path& path) {
    std::error_code ec;
    const fs::path real = fs::canonical(path, ec);
    if (ec) return false;
    const auto mismatch = std::mismatch(root.begin(), root.end(), real.begin(), real.end());
    return mismatch.first == root.end();
}

std::map<std::string, std::string> collectZones(const fs::path& root) {
    std::map<std::string, std::string> zones;
    fs::recursive_directory_iterator it(root, fs::directory_options::follow_directory_symlink), end;
    for (; it != end; ++it) {
        const fs::path rel = it->path().lexically_relative(root);
        const std::string name = rel.generic_string();
        if (it.depth() == 0 && it->is_directory() && (name == "posix" || name == "right")) {
            it.disable_recursion_pending();
            continue;
        }
        if (!it->is_regular_file() || name == "posixrules") continue;
        if (!insideRoot(root, it->path()) || !isTzif(it->path())) continue;
        zones[name] = makeRecord(name, readFile(it->path()));
    }
    return zones;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <zoneinfo directory> <output file>\n", argv[0]);
        return 2;
    }
    try {
        const fs::path root = fs::canonical(argv[1]);
        const std::map<std::string, std::string> zones = collectZones(root);
        if (zones.find("Etc/UTC") == zones.end()) throw Failure("no Etc/UTC under " + root.string());
        std::string archive;
        for (const auto& [name, record] : zones) archive += record;

        // Written beside the target and renamed over it, so that an
        // interrupted build never leaves a cut archive behind.
        const fs::path out = argv[2];
        if (out.has_parent_path()) fs::create_directories(out.parent_path());
        const fs::path partial = out.string() + ".partial";
        {
            std::ofstream file(partial, std::ios::binary | std::ios::trunc);
            file.write(archive.data(), static_cast<std::streamsize>(archive.size()));
            file.close();
            if (!file) throw Failure("cannot write " + partial.string());
        }
        fs::rename(partial, out);
        std::printf("%s: %zu zones, %zu bytes\n", out.string().c_str(), zones.size(), archive.size());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make_zoneinfo_pak: %s\n", e.what());
        return 1;
    }
    return 0;
}
