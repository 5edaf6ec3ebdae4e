// Version resources read from the ELF section that ZT_DEFINE_MODULE_VERSION
// fills. Only the section headers and the one section are read; every size
// and offset taken from the file is checked against the file's length.
#include "platform/win_version.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/win_error.h"

namespace {

// Owns the descriptor of one file opened for reading; it cannot be copied, since two owners would
// close the same descriptor twice.
class FileReader {
public:
    explicit FileReader(const char* name) : m_iFd(name ? ::open(name, O_RDONLY | O_CLOEXEC) : -1) {
        struct stat st {};
        // The size stays 0 for anything but a regular file, so isRegular() is also false for an
        // empty one, and read() then refuses every non-empty request.
        if (m_iFd >= 0 && ::fstat(m_iFd, &st) == 0 && S_ISREG(st.st_mode)) m_uSize = std::uint64_t(st.st_size);
    }
    ~FileReader() {
        if (m_iFd >= 0) ::close(m_iFd);
    }
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;

    bool isOpen() const { return m_iFd >= 0; }
    bool isRegular() const { return m_uSize != 0; }
    // Exactly size bytes at offset, which must lie inside the file.
    bool read(std::uint64_t offset, void* out, std::uint64_t size) const {
        // Written as a subtraction so that huge values from a damaged header cannot overflow a
        // sum. In a file of 100 bytes, offset 90 with size 20 fails because 20 > 10.
        if (offset > m_uSize || size > m_uSize - offset) return false;
        auto* p = static_cast<char*>(out);
        while (size) {
            const ssize_t n = ::pread(m_iFd, p, size, off_t(offset));
            if (n < 0 && errno == EINTR) continue;
            // Zero means the file ended early, for instance because it was cut short after its
            // size was taken.
            if (n <= 0) return false;
            p += n;
            offset += std::uint64_t(n);
            size -= std::uint64_t(n);
        }
        return true;
    }

private:
    int m_iFd;
    std::uint64_t m_uSize = 0;
};

// readRecord turns NoRecord and NotElf into different last errors. NotElf also covers an ELF file
// whose headers or name table cannot be used.
enum class Found { Record, NoRecord, NotElf };

// Finds the version section in an ELF object of one class.
template <class Ehdr, class Shdr>
Found findRecord(const FileReader& file, VS_FIXEDFILEINFO& record) {
    Ehdr eh{};
    // The header size must match Shdr because the table is read as an array of it, and e_shstrndx
    // must lie inside the table because it is used as an index below.
    if (!file.read(0, &eh, sizeof eh) || eh.e_shentsize != sizeof(Shdr) || eh.e_shnum == 0 ||
        eh.e_shstrndx >= eh.e_shnum)
        return Found::NotElf;
    std::vector<Shdr> sections(eh.e_shnum);
    if (!file.read(eh.e_shoff, sections.data(), std::uint64_t(sizeof(Shdr)) * eh.e_shnum)) return Found::NotElf;
    const Shdr& names = sections[eh.e_shstrndx];
    // A SHT_NOBITS section has no bytes in the file. The limit of 16 MiB bounds the allocation
    // that follows.
    if (names.sh_type == SHT_NOBITS || names.sh_size > (1u << 24)) return Found::NotElf;
    // The extra zero byte ends the last name even if the table does not, so strcmp stays inside
    // the buffer for any sh_name below sh_size.
    std::vector<char> table(std::size_t(names.sh_size) + 1, '\0');
    if (!file.read(names.sh_offset, table.data(), names.sh_size)) return Found::NotElf;
    for (const Shdr& s : sections) {
        if (s.sh_name >= names.sh_size || std::strcmp(&table[s.sh_name], ZT_VERSION_SECTION) != 0) continue;
        // One record exactly: two modules' stamps merged into one object,
        // or a truncated section, is no version resource.
        if (s.sh_type == SHT_NOBITS || s.sh_size != sizeof record) return Found::NoRecord;
        if (!file.read(s.sh_offset, &record, sizeof record)) return Found::NoRecord;
        return record.dwSignature == VS_FFI_SIGNATURE ? Found::Record : Found::NoRecord;
    }
    return Found::NoRecord;
}

// Reads the record of the named file, setting the last error on failure.
bool readRecord(const char* fileName, VS_FIXEDFILEINFO& record) {
    FileReader file(fileName);
    if (!file.isOpen()) {
        // A null name is never opened, so it arrives here too and is told apart from a file that
        // could not be opened.
        SetLastError(fileName ? ERROR_FILE_NOT_FOUND : ERROR_INVALID_PARAMETER);
        return false;
    }
    unsigned char ident[EI_NIDENT] = {};
    Found found = Found::NotElf;
    if (file.isRegular() && file.read(0, ident, sizeof ident) && std::memcmp(ident, ELFMAG, SELFMAG) == 0) {
        // Header fields are used as read, without swapping bytes, so an object of the other byte
        // order ends as NotElf.
        const bool nativeOrder =
            ident[EI_DATA] == (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? ELFDATA2LSB : ELFDATA2MSB);
        if (nativeOrder && ident[EI_CLASS] == ELFCLASS64)
            found = findRecord<Elf64_Ehdr, Elf64_Shdr>(file, record);
        else if (nativeOrder && ident[EI_CLASS] == ELFCLASS32)
            found = findRecord<Elf32_Ehdr, Elf32_Shdr>(file, record);
    }
    if (found == Found::NotElf) SetLastError(ERROR_BAD_EXE_FORMAT);
    if (found == Found::NoRecord) SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return found == Found::Record;
}

}  // namespace

// Reads and checks the whole record, so a size is answered only for a file that has a valid one at
// that moment.
DWORD GetFileVersionInfoSizeA(const char* fileName, DWORD* handle) {
    if (handle) *handle = 0;
    VS_FIXEDFILEINFO record{};
    return readRecord(fileName, record) ? DWORD(sizeof record) : 0;
}

// The file is read again here, independent of an earlier size query. The caller's buffer is
// written only when the whole record fits; a null buffer is reported like one that is too small.
BOOL GetFileVersionInfoA(const char* fileName, DWORD, DWORD size, void* data) {
    VS_FIXEDFILEINFO record{};
    if (!readRecord(fileName, record)) return FALSE;
    if (!data || size < sizeof record) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(data, &record, sizeof record);
    return TRUE;
}

// Only the root path, a single backslash, is answered. The result points into the caller's block,
// so it lives only as long as that block, which must hold at least a full record because its
// length is not passed in. Failures leave the last error alone.
BOOL VerQueryValueA(const void* block, const char* subBlock, void** buffer, UINT* len) {
    if (!block || !subBlock || !buffer || !len || std::strcmp(subBlock, "\\") != 0) return FALSE;
    auto* record = static_cast<const VS_FIXEDFILEINFO*>(block);
    if (record->dwSignature != VS_FFI_SIGNATURE) return FALSE;
    *buffer = const_cast<VS_FIXEDFILEINFO*>(record);
    *len = sizeof *record;
    return TRUE;
}
