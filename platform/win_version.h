// Version resources of modules: the fixed file information a module carries
// and the three calls that read it back from the module's file.
//
// A module's version resource here is one VS_FIXEDFILEINFO record stamped
// into the shared object at build time, in an ELF section of its own
// (ZT_VERSION_SECTION; see ZT_DEFINE_MODULE_VERSION). The record is read
// from the file on disk, not from memory, as the system's calls do: a module
// whose file lacks the section, or holds it damaged, has no version
// resource.
//
// The version information block handed out by GetFileVersionInfoA holds only
// the fixed record: VerQueryValueA answers the root block "\" and nothing
// else (no string tables, no translations).
#pragma once

#include "platform/win_types.h"

inline constexpr DWORD VS_FFI_SIGNATURE = 0xFEEF04BDu;
inline constexpr DWORD VS_FFI_STRUCVERSION = 0x00010000u;
inline constexpr DWORD VS_FFI_FILEFLAGSMASK = 0x3Fu;
inline constexpr DWORD VOS__WINDOWS32 = 0x4u;
inline constexpr DWORD VFT_DLL = 0x2u;
inline constexpr DWORD VFT_APP = 0x1u;

// The module has no (readable) version resource.
inline constexpr DWORD ERROR_RESOURCE_TYPE_NOT_FOUND = 1813;

struct VS_FIXEDFILEINFO {
    DWORD dwSignature;      // VS_FFI_SIGNATURE
    DWORD dwStrucVersion;   // VS_FFI_STRUCVERSION
    DWORD dwFileVersionMS;  // major << 16 | minor
    DWORD dwFileVersionLS;  // build << 16 | revision
    DWORD dwProductVersionMS;
    DWORD dwProductVersionLS;
    DWORD dwFileFlagsMask;
    DWORD dwFileFlags;
    DWORD dwFileOS;
    DWORD dwFileType;
    DWORD dwFileSubtype;
    DWORD dwFileDateMS;
    DWORD dwFileDateLS;
};
static_assert(sizeof(VS_FIXEDFILEINFO) == 52, "VS_FIXEDFILEINFO is 13 words");

#define ZT_VERSION_SECTION ".zt_version"

// The section must hold the record alone. Clang's AddressSanitizer pads
// global variables with a red zone, also those in a section of their own
// (52 bytes became 96), which would leave the module without a readable
// version; gcc's leaves variables of named sections as they are.
#if defined(__clang__)
#define ZT_VERSION_NO_REDZONE __attribute__((no_sanitize("address")))
#else
#define ZT_VERSION_NO_REDZONE
#endif

// The fixed file information of version a.b.c.d for a module.
constexpr VS_FIXEDFILEINFO ztModuleVersionRecord(DWORD a, DWORD b, DWORD c, DWORD d) {
    return {VS_FFI_SIGNATURE,
            VS_FFI_STRUCVERSION,
            (a << 16) | b,
            (c << 16) | d,
            (a << 16) | b,
            (c << 16) | d,
            VS_FFI_FILEFLAGSMASK,
            0,
            VOS__WINDOWS32,
            VFT_DLL,
            0,
            0,
            0};
}

// Stamps the version a.b.c.d into the module that compiles this line (once
// per module). The record is kept even though nothing refers to it.
#define ZT_DEFINE_MODULE_VERSION(a, b, c, d)                                            \
    extern "C" __attribute__((section(ZT_VERSION_SECTION), used, visibility("hidden"))) \
    ZT_VERSION_NO_REDZONE const VS_FIXEDFILEINFO zt_module_version_stamp = ztModuleVersionRecord(a, b, c, d)

// Size of the version information block of the file, or 0 with the last
// error set (ERROR_FILE_NOT_FOUND, ERROR_BAD_EXE_FORMAT for a file that is no
// ELF object, ERROR_RESOURCE_TYPE_NOT_FOUND for one without the record).
// *handle, when given, is set to 0.
DWORD GetFileVersionInfoSizeA(const char* fileName, DWORD* handle);

// Copies the block (at most size bytes) into data; FALSE with the last error
// set as above, or ERROR_INSUFFICIENT_BUFFER when size is too small.
BOOL GetFileVersionInfoA(const char* fileName, DWORD handle, DWORD size, void* data);

// subBlock "\": *buffer points at the VS_FIXEDFILEINFO inside block and *len
// is its size. Any other sub-block, or a block without a valid record,
// answers FALSE.
BOOL VerQueryValueA(const void* block, const char* subBlock, void** buffer, UINT* len);
