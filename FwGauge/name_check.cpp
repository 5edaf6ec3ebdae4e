#include "FwGauge/name_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/utf16.h"
#include "platform/win_files.h"

namespace fwgauge {

namespace {

struct ModelRow {
    std::uint8_t firstModel;  // C from firstModel to lastModel
    std::uint8_t lastModel;
    const char* familyEleven;  // B = 11
    const char* otherFamily;   // any other B
};

constexpr ModelRow kModels[] = {
    {11, 13, "talvek16.hex", "quelda16.hex"},       {21, 21, "morvanepro16.hex", "queldapro16.hex"},
    {22, 22, "morvanepro8.hex", "queldapro8.hex"},  {23, 23, "morvanepro4.hex", "queldapro4.hex"},
    {24, 24, "morvane16.hex", "queldabasic16.hex"}, {25, 25, "morvane8.hex", "queldabasic8.hex"},
    {26, 26, "morvane4.hex", "queldabasic4.hex"},
};

constexpr std::uint8_t kFamilyEleven = 11;
constexpr off_t kTrailerOffset = 7;  // A lies 7 bytes before the end

// Reads A, B and C, or answers false. The file is opened directly rather
// than through the layer's CreateFileW, which would wait for a writer on a
// FIFO: O_NONBLOCK keeps any path a page hands in from stalling the check,
// and the type test turns everything but a regular file away before a read.
bool readTrailer(const char* path, std::uint8_t bytes[3]) {
    const std::string sys = ToSystemPath(zt_platform::utf16FromBytes(path).c_str());
    if (sys.empty()) return false;
    const int fd = ::open(sys.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= kTrailerOffset;
    if (ok) ok = ::pread(fd, bytes, 3, st.st_size - kTrailerOffset) == 3;
    ::close(fd);
    return ok;
}

}  // namespace

const char* expectedFirmwareName(std::uint8_t b, std::uint8_t c) {
    for (const ModelRow& row : kModels)
        if (c >= row.firstModel && c <= row.lastModel) return b == kFamilyEleven ? row.familyEleven : row.otherFamily;
    return nullptr;
}

std::string_view ownFileName(std::string_view path) {
    const std::size_t cut = path.find_last_of("\\/:");
    return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

bool firmwareFileNameMatches(const char* path) {
    if (!path || !*path) return false;
    std::uint8_t t[3] = {};
    if (!readTrailer(path, t)) return false;
    if (t[0] != 0) return true;  // not subject to the name check
    const char* expected = expectedFirmwareName(t[1], t[2]);
    if (!expected) return false;
    return ownFileName(path) == expected;
}

}  // namespace fwgauge
