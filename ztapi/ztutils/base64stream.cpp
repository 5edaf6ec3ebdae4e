/*
 * Pumps a stream through the raw base64 functions one group at a time, three bytes to four
 * characters or back, holding nothing between groups.
 */
#include "base64stream.h"

#include "base64.h"

std::int64_t base64Encode(JISocket& in, JOSocket& out) {
    std::int64_t total = 0;
    for (;;) {
        unsigned char group[3];
        const int n = in.tryRead(group, 3);
        if (n <= 0) return total;
        char text[4];
        const int m = base64Encode(group, n, text, sizeof text);
        const int w = out.tryWrite(text, m);
        if (w > 0) total += w;
    }
}

std::int64_t base64Decode(JISocket& in, JOSocket& out) {
    std::int64_t total = 0;
    for (;;) {
        char text[4];
        int n = in.tryRead(text, 4);
        if (n <= 0) return total;
        while (n > 0 && text[n - 1] == '=') --n;
        unsigned char bytes[3];
        // One character carries only 6 bits, so it gives no byte; four fill the 3-byte buffer
        // exactly.
        const int m = n >= 2 ? base64Decode(text, n, bytes, sizeof bytes) : 0;
        if (m > 0) {
            const int w = out.tryWrite(bytes, m);
            if (w > 0) total += w;
        }
    }
}
