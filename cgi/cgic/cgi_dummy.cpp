// Default hooks for page programs that need no first look at the request
// and take no uploads. A program that brings its own hooks (the firmware
// upload page) links without these.
#include "cgic.h"

int cgiOnInit(void) { return 1; }

int cgiOnRecvFormFile(char* pbuffer, int len, int end) {
    (void)pbuffer;
    (void)len;
    (void)end;
    return 0;
}
