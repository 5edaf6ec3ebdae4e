/*
 * Turns a wave-in or wave-out result code into its English text in a caller's buffer. Both public
 * functions pick a text first and then hand it, or null for an unknown code, to one shared copy
 * routine that checks the buffer, cuts the text to fit and chooses the result. They share one
 * constant table and differ in a single code, WAVERR_BASE + 1, whose wording depends on the
 * direction. No state is changed apart from the caller's buffer, so calls need no order or lock.
 */
#include "platform/win_mmerror.h"

#include <cstring>

namespace {

struct MmText {
    MMRESULT code;
    const char* text;
};

// Holds the texts that are the same for both directions. Code 33 is left out on purpose of the
// lookup: each public function answers it before coming here. A code added to this table becomes
// known to both functions.
const MmText kCommonTexts[] = {
    {0, "The specified command was carried out."},
    {1, "Undefined external error."},
    {2, "A device ID has been used that is out of range for your system."},
    {3, "The driver was not enabled."},
    {4, "The specified device is already in use. Wait until it is free, and then try again."},
    {5, "The specified device handle is invalid."},
    {6, "There is no driver installed on your system."},
    {7,
     "There is not enough memory available for this task. Quit one or more applications to increase available memory, "
     "and then try again."},
    {8,
     "This function is not supported. Use the Capabilities function to determine which functions and messages the "
     "driver supports."},
    {9, "An error number was specified that is not defined in the system."},
    {10, "An invalid flag was passed to a system function."},
    {11, "An invalid parameter was passed to a system function."},
    {12, "Handle being used simultaneously on another thread (eg callback)."},
    {13, "Specified alias not found."},
    {14, "Bad registry database."},
    {15, "Registry key not found."},
    {16, "Registry read error."},
    {17, "Registry write error."},
    {18, "Registry delete error."},
    {19, "Registry value not found."},
    {20, "Driver does not call DriverCallback."},
    {21, "More data to be returned."},
    {32,
     "The specified format is not supported or cannot be translated. Use the Capabilities function to determine the "
     "supported formats."},
    {34, "The wave header was not prepared. Use the Prepare function to prepare the header, and then try again."},
    {35, "Cannot open the device without using the WAVE_ALLOWSYNC flag. Use the flag, and then try again."},
};

// The buffer is checked before the text, so an unknown code with a null buffer answers
// MMSYSERR_INVALPARAM, not MMSYSERR_BADERRNUM.
MMRESULT copyText(const char* found, char* text, UINT size) {
    if (!text || size == 0) return MMSYSERR_INVALPARAM;
    if (!found) return MMSYSERR_BADERRNUM;
    std::size_t len = std::strlen(found);
    // Keeps one place for the terminating zero: with size 10 and a text of 26 characters, 9 are
    // copied and the zero goes to index 9. Since size is at least 1 here, the subtraction cannot
    // wrap.
    if (len >= size) len = size - 1;
    std::memcpy(text, found, len);
    text[len] = '\0';
    return MMSYSERR_NOERROR;
}

// Scans the table in turn, so gaps in the numbering need no filler; codes such as 22 or 33 give
// null.
const char* commonText(MMRESULT error) {
    for (const MmText& t : kCommonTexts)
        if (t.code == error) return t.text;
    return nullptr;
}

}  // namespace

// Code 33 must be tested before the table is asked, or it would be reported as unknown.
MMRESULT waveInGetErrorTextA(MMRESULT error, char* text, UINT size) {
    const char* found = error == WAVERR_BASE + 1
                            ? "Cannot perform this operation while media data is still being recorded. Reset the "
                              "device, or wait until the data is finished recording."
                            : commonText(error);
    return copyText(found, text, size);
}

MMRESULT waveOutGetErrorTextA(MMRESULT error, char* text, UINT size) {
    const char* found = error == WAVERR_BASE + 1 ? "Cannot perform this operation while media data is still playing. "
                                                   "Reset the device, or wait until the data is finished playing."
                                                 : commonText(error);
    return copyText(found, text, size);
}
