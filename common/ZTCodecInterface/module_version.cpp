/*
 * Reads the module's file version through the Windows version calls: path, resource size, resource
 * block, then the fixed info at its root. Each step needs the result of the one before, and a
 * failure at any of them ends in ZTCI_ERROR_LOCAL.
 */
#include "module_version.h"

#include <vector>

#include "ZTCodecInterface.h"
#include "platform/win_library.h"
#include "platform/win_version.h"

namespace zt_ci {

int getModuleVersion(unsigned short awVersion[4]) noexcept {
    if (!awVersion) return ZTCI_ERROR_WRONG_PARAM;
    // Cleared up front, and filled only after the last check, so a failure on the way leaves
    // zeros.
    for (int i = 0; i < 4; ++i) awVersion[i] = 0;
    try {
        // The module's own file: GetModuleFileNameA without a handle names
        // the module that links this code (found by address).
        char fileName[512] = {};
        if (GetModuleFileNameA(nullptr, fileName, sizeof fileName) == 0) return ZTCI_ERROR_LOCAL;
        DWORD handle = 0;
        const DWORD size = GetFileVersionInfoSizeA(fileName, &handle);
        if (size == 0) return ZTCI_ERROR_LOCAL;
        std::vector<unsigned char> block(size);
        if (!GetFileVersionInfoA(fileName, handle, size, block.data())) return ZTCI_ERROR_LOCAL;
        void* data = nullptr;
        UINT length = 0;
        if (!VerQueryValueA(block.data(), "\\", &data, &length) || !data || length < sizeof(VS_FIXEDFILEINFO))
            return ZTCI_ERROR_LOCAL;
        // Points into block, so it is valid only while block lives. Each 32-bit word packs two
        // parts, high half first: 0x00020005 gives 2 and 5.
        const auto* info = static_cast<const VS_FIXEDFILEINFO*>(data);
        awVersion[0] = static_cast<unsigned short>(info->dwFileVersionMS >> 16);
        awVersion[1] = static_cast<unsigned short>(info->dwFileVersionMS & 0xFFFF);
        awVersion[2] = static_cast<unsigned short>(info->dwFileVersionLS >> 16);
        awVersion[3] = static_cast<unsigned short>(info->dwFileVersionLS & 0xFFFF);
        return ZTCI_RET_OK;
    } catch (...) {
        return ZTCI_ERROR_LOCAL;
    }
}

}  // namespace zt_ci
