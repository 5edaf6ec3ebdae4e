// Last error, errno mapping and the system message table.
#include "platform/win_error.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/library_internal.h"

namespace {

// One value per thread, so a failure in one thread does not overwrite the code another is about to
// read.
thread_local DWORD t_lastError = ERROR_SUCCESS;

// One row of the table that SystemMessageText searches from the top. The search is linear, so rows
// need no sorting (1117 stands before 1065), but with a duplicate code only the first row would be
// found.
struct MessageEntry {
    DWORD code;
    const char* text;
};

// English texts as the system words them, each ending in ".\r\n" so that
// callers that strip the system's ending work unchanged.
const MessageEntry kSystemMessages[] = {
    {0, "The operation completed successfully.\r\n"},
    {1, "Incorrect function.\r\n"},
    {2, "The system cannot find the file specified.\r\n"},
    {3, "The system cannot find the path specified.\r\n"},
    {4, "The system cannot open the file.\r\n"},
    {5, "Access is denied.\r\n"},
    {6, "The handle is invalid.\r\n"},
    {8, "Not enough memory resources are available to process this command.\r\n"},
    {13, "The data is invalid.\r\n"},
    {14, "Not enough memory resources are available to complete this operation.\r\n"},
    {17, "The system cannot move the file to a different disk drive.\r\n"},
    {18, "There are no more files.\r\n"},
    {19, "The media is write protected.\r\n"},
    {31, "A device attached to the system is not functioning.\r\n"},
    {32, "The process cannot access the file because it is being used by another process.\r\n"},
    {38, "Reached the end of the file.\r\n"},
    {50, "The request is not supported.\r\n"},
    {80, "The file exists.\r\n"},
    {87, "The parameter is incorrect.\r\n"},
    {109, "The pipe has been ended.\r\n"},
    {112, "There is not enough space on the disk.\r\n"},
    {120, "This function is not supported on this system.\r\n"},
    {122, "The data area passed to a system call is too small.\r\n"},
    {124, "The system call level is not correct.\r\n"},
    {126, "The specified module could not be found.\r\n"},
    {127, "The specified procedure could not be found.\r\n"},
    {145, "The directory is not empty.\r\n"},
    {170, "The requested resource is in use.\r\n"},
    {183, "Cannot create a file when that file already exists.\r\n"},
    {193, "%1 is not a valid Win32 application.\r\n"},
    {206, "The filename or extension is too long.\r\n"},
    {232, "The pipe is being closed.\r\n"},
    {234, "More data is available.\r\n"},
    {258, "The wait operation timed out.\r\n"},
    {259, "No more data is available.\r\n"},
    {267, "The directory name is invalid.\r\n"},
    {298, "Too many posts were made to a semaphore.\r\n"},
    {317, "The system cannot find message text for message number 0x%1 in the message file for %2.\r\n"},
    {995, "The I/O operation has been aborted because of either a thread exit or an application request.\r\n"},
    {997, "Overlapped I/O operation is in progress.\r\n"},
    {1117, "The request could not be performed because of an I/O device error.\r\n"},
    {1065, "The database specified does not exist.\r\n"},
    {1168, "Element not found.\r\n"},
    {1223, "The operation was canceled by the user.\r\n"},
    {1300, "Not all privileges or groups referenced are assigned to the caller.\r\n"},
    {1313, "A specified privilege does not exist.\r\n"},
    {1314, "A required privilege is not held by the client.\r\n"},
    {1400, "Invalid window handle.\r\n"},
    {1401, "Invalid menu handle.\r\n"},
    {1403, "Invalid accelerator table handle.\r\n"},
    {1404, "Invalid hook handle.\r\n"},
    {1406, "Cannot create a top-level child window.\r\n"},
    {1407, "Cannot find window class.\r\n"},
    {1408, "Invalid window; it belongs to other thread.\r\n"},
    {1410, "Class already exists.\r\n"},
    {1411, "Class does not exist.\r\n"},
    {1412, "Class still has open windows.\r\n"},
    {1413, "Invalid index.\r\n"},
    {1420, "The window is not a valid dialog window.\r\n"},
    {1421, "Control ID not found.\r\n"},
    {1426, "Invalid hook procedure type.\r\n"},
    {1427, "Invalid hook procedure.\r\n"},
    {1428, "Cannot set nonlocal hook without a module handle.\r\n"},
    {1444, "Invalid thread identifier.\r\n"},
    {1446, "Popup menu already active.\r\n"},
    {1456, "Menu item was not found.\r\n"},
    {1460, "This operation returned because the timeout period expired.\r\n"},
    {1812, "The specified image file did not contain a resource section.\r\n"},
    {1814, "The specified resource name cannot be found in the image file.\r\n"},
    {1816, "Not enough quota is available to process this command.\r\n"},
};

}  // namespace

DWORD GetLastError() { return t_lastError; }

void SetLastError(DWORD code) { t_lastError = code; }

// Several errno values share one code, so the mapping cannot be reversed. Callers that compare
// codes depend on these choices, and changing a row changes what they see.
DWORD Win32ErrorFromErrno(int err) {
    switch (err) {
        case 0: return ERROR_SUCCESS;
        // A missing file and a missing folder on the way to it both arrive as ENOENT, so both are
        // reported as file not found; the path error is left for a component that is not a
        // directory.
        case ENOENT: return ERROR_FILE_NOT_FOUND;
        case ENOTDIR: return ERROR_PATH_NOT_FOUND;
        case EACCES:
        case EPERM: return ERROR_ACCESS_DENIED;
        case EBADF: return ERROR_INVALID_HANDLE;
        case ENOMEM:
        // On Linux EWOULDBLOCK has the same value as EAGAIN, so it lands here too, and a case of
        // its own would not compile.
        case EAGAIN: return ERROR_NOT_ENOUGH_MEMORY;
        case EMFILE:
        case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
        case EXDEV: return ERROR_NOT_SAME_DEVICE;
        case EROFS: return ERROR_WRITE_PROTECT;
        // EOPNOTSUPP is the same number on Linux and is covered by this case.
        case ENOTSUP: return ERROR_NOT_SUPPORTED;
        case ENOSYS: return ERROR_CALL_NOT_IMPLEMENTED;
        // Gives 183, not ERROR_FILE_EXISTS (80), so code testing for an existing file after a
        // mapped failure must look for 183.
        case EEXIST: return ERROR_ALREADY_EXISTS;
        case EINVAL:
        case ERANGE: return ERROR_INVALID_PARAMETER;
        case EPIPE: return ERROR_BROKEN_PIPE;
        case ENOSPC: return ERROR_DISK_FULL;
        case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
        case EBUSY: return ERROR_BUSY;
        case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
        // Gives 1460; ERROR_WAIT_TIMEOUT (258) is a different code and does not come out of this
        // mapping.
        case ETIMEDOUT: return ERROR_TIMEOUT;
        case EIO: return ERROR_IO_DEVICE;
        case ENOEXEC: return ERROR_BAD_EXE_FORMAT;
        case ECANCELED: return ERROR_OPERATION_ABORTED;
        // Negative or unlisted values end here as well, so a failure with an unfamiliar errno
        // still yields a nonzero code.
        default: return ERROR_GEN_FAILURE;
    }
}

// Takes the value as an argument instead of reading errno, so a caller can save it before cleanup
// such as close() changes it.
void SetLastErrorFromErrno(int err) { SetLastError(Win32ErrorFromErrno(err)); }

const char* SystemMessageText(DWORD code) {
    // The answer points into the static table: it stays valid for the life of the module and must
    // not be freed.
    for (const MessageEntry& e : kSystemMessages)
        if (e.code == code) return e.text;
    return nullptr;
}

DWORD FormatMessageA(DWORD flags, const void* source, DWORD messageId, DWORD /*languageId*/, char* buffer, DWORD size,
                     void* /*arguments*/) {
    const char* text = nullptr;
    if (flags & FORMAT_MESSAGE_FROM_HMODULE) text = pf::BuiltinModuleMessage(const_cast<void*>(source), messageId);
    // Reached with a text already found when the module knew the message, and then the system
    // table is not consulted. With neither source flag set, text stays null and the call fails
    // below.
    if (!text && (flags & FORMAT_MESSAGE_FROM_SYSTEM)) text = SystemMessageText(messageId);
    if (!text) {
        SetLastError(ERROR_MR_MID_NOT_FOUND);
        return 0;
    }
    // Counts the ending but not the zero: "Access is denied.\r\n" gives 19, which is also the
    // value answered.
    const std::size_t len = std::strlen(text);
    // In this mode the block is sized to the text, and the size argument is not looked at.
    if (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
        if (!buffer) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        // Must stay malloc, because LocalFree releases the block with free.
        char* block = static_cast<char*>(std::malloc(len + 1));
        if (!block) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return 0;
        }
        // The extra byte carries the terminating zero.
        std::memcpy(block, text, len + 1);
        *reinterpret_cast<char**>(buffer) = block;
        return static_cast<DWORD>(len);
    }
    // A size equal to the length is refused too, since the zero needs room: a text of 19
    // characters takes a buffer of at least 20. Nothing is written on failure, not even a
    // shortened text.
    if (!buffer || size <= len) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(buffer, text, len + 1);
    return static_cast<DWORD>(len);
}

HLOCAL LocalFree(HLOCAL block) {
    // free accepts null, so releasing a pointer that was never filled in does no harm. The null
    // answer means success and lets a caller clear its pointer in the same statement.
    std::free(block);
    return nullptr;
}
