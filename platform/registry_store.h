// The registry store: what the library's system registry keys stand on in
// place of the Windows registry.
//
// A tree of keys under six predefined roots (0x80000000 to 0x80000005), each
// key holding named values of a type code and bytes. Key and value names are
// UTF-16 and compared without regard to letter case; the original spelling
// of a name is kept. Every change is written to one file in the state folder
// before the call returns: the new content goes to a side file, is flushed to
// disk and renamed over the old one, so a crash leaves either the old or the
// new content, never a mixture. An advisory lock on a lock file beside it
// keeps two processes from writing at once, and every call re-reads the file
// when another process replaced it.
//
// The state folder is $ZT_REGISTRY_DIR when set, otherwise
// $XDG_STATE_HOME/velarion/registry, otherwise ~/.local/state/velarion/registry.
// It is created on first use.
//
// Every operation returns a Win32 error code: 0 on success, otherwise one of
// the codes below. None of them throws.
#pragma once

#include <cstdint>
#include <string>

namespace zt_platform {

// Handle of an open key or one of the predefined roots.
using RegKey = std::uintptr_t;

constexpr RegKey kRegClassesRoot = 0x80000000u;
constexpr RegKey kRegCurrentUser = 0x80000001u;
constexpr RegKey kRegLocalMachine = 0x80000002u;
constexpr RegKey kRegUsers = 0x80000003u;
constexpr RegKey kRegPerformanceData = 0x80000004u;
constexpr RegKey kRegCurrentConfig = 0x80000005u;

// Error codes the store reports (the Win32 numbers).
constexpr std::int32_t kRegOk = 0;
constexpr std::int32_t kRegFileNotFound = 2;  // key or value missing
constexpr std::int32_t kRegAccessDenied = 5;  // key still has sub-keys
constexpr std::int32_t kRegInvalidHandle = 6;
constexpr std::int32_t kRegBadNetPath = 53;  // another machine
constexpr std::int32_t kRegInvalidParameter = 87;
constexpr std::int32_t kRegAlreadyExists = 183;  // save over an existing file
constexpr std::int32_t kRegMoreData = 234;       // buffer too small
constexpr std::int32_t kRegNoMoreItems = 259;    // enumeration index past the end
constexpr std::int32_t kRegKeyDeleted = 1018;    // the open key was deleted
constexpr std::int32_t kRegBadFile = 1392;       // a store or save file is damaged
constexpr std::int32_t kRegIoError = 1117;       // the state folder cannot be read or written

// Access rights a handle is opened with (the Win32 masks). Changing a
// value, restoring a tree and creating a sub-key through a handle that lacks
// the right gives kRegAccessDenied; the predefined roots carry every right.
constexpr std::uint32_t kRegSetValue = 0x0002;
constexpr std::uint32_t kRegCreateSubKey = 0x0004;
constexpr std::uint32_t kRegRead = 0x20019;
constexpr std::uint32_t kRegAllAccess = 0xF003F;

// Longest key name component and value name, in UTF-16 units.
constexpr std::uint32_t kRegMaxKeyName = 255;
constexpr std::uint32_t kRegMaxValueName = 16383;

// Paths use '\' between levels; leading, trailing and doubled separators are
// ignored. A null or empty path names the key itself.
std::int32_t reg_open_key(RegKey root, const char16_t* path, RegKey* out, std::uint32_t access = kRegAllAccess);
// Opens or creates every level of the path. *created (if given) tells whether
// the last level was new.
std::int32_t reg_create_key(RegKey root, const char16_t* path, RegKey* out, bool* created,
                            std::uint32_t access = kRegAllAccess);
// Closing a predefined root is accepted and does nothing.
std::int32_t reg_close_key(RegKey key);
// A second, independent handle on the same key, with the same rights.
std::int32_t reg_duplicate_key(RegKey key, RegKey* out);
// A null or empty machine name, "localhost", "127.0.0.1" and this host's own
// name (with or without a leading "\\") mean this machine; any other is
// refused with kRegBadNetPath.
std::int32_t reg_connect(const char16_t* machine, RegKey root, RegKey* out);

std::int32_t reg_query_info(RegKey key, std::uint32_t* subKeys, std::uint32_t* values);
// Sub-keys are listed in the order of their names ignoring case.
// *nameUnits holds the capacity (terminator included) on entry and the name's
// length without terminator on return; a short capacity gives kRegMoreData.
// lastWrite is in 100 ns units since 1601-01-01 UTC.
std::int32_t reg_enum_key(RegKey key, std::uint32_t index, char16_t* name, std::uint32_t* nameUnits,
                          std::int64_t* lastWrite);
// Values are listed in the order they were created. Name as above; data may
// be null to ask for the type and size only; otherwise *size is the capacity
// on entry and the stored size on return (kRegMoreData when short).
std::int32_t reg_enum_value(RegKey key, std::uint32_t index, char16_t* name, std::uint32_t* nameUnits,
                            std::uint32_t* type, std::uint8_t* data, std::uint32_t* size);
// A null or empty name is the key's default value. With a null data pointer
// only the type and size are reported. A capacity smaller than the value
// gives kRegMoreData with *size set to what is needed and nothing copied.
std::int32_t reg_query_value(RegKey key, const char16_t* name, std::uint32_t* type, std::uint8_t* data,
                             std::uint32_t* size);
std::int32_t reg_set_value(RegKey key, const char16_t* name, std::uint32_t type, const std::uint8_t* data,
                           std::uint32_t size);
std::int32_t reg_delete_value(RegKey key, const char16_t* name);
// Deletes one direct sub-key (a path is allowed) that has no sub-keys of its
// own; one that still has them is refused with kRegAccessDenied.
std::int32_t reg_delete_key(RegKey key, const char16_t* subKey);
// Every change is durable when its call returns; flushing checks the handle.
std::int32_t reg_flush_key(RegKey key);
// Writes the key's tree to a new file (never over an existing one) and
// replaces the key's tree with the tree in such a file. The flags of a
// restore are accepted and ignored: the restore always replaces.
std::int32_t reg_save_key(RegKey key, const char16_t* file);
std::int32_t reg_restore_key(RegKey key, const char16_t* file, std::uint32_t flags);

// Folder the store lives in, as it is chosen now.
std::string reg_store_directory();
// Drops what the process holds of the store (handles stay valid by path) so
// that the next call reads the folder chosen by the environment at that time.
// Tests use it after pointing $ZT_REGISTRY_DIR at a temporary folder.
void reg_store_reset();
// Called with "side-file-written" after the side file is flushed and before
// it is renamed over the store; a test installs a hook that kills the
// process there. Null removes the hook.
void reg_store_set_commit_hook(void (*hook)(const char* stage));

}  // namespace zt_platform
