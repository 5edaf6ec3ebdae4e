// md5test: prints the MD5 digests of texts (-s), files or standard input,
// runs a timing trial (-t) and prints the digests of RFC 1321's test texts
// (-x). Arguments are handled left to right, each on its own.
//
// Exit status: 0, unless a file or standard input could not be read to its
// end or standard output could not be written, then 1. A file that cannot be
// opened is reported on standard output and does not change the status.
#include "digest/md5.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Large reads keep the system-call cost well below the digest's own; the
// digest does not depend on how the input is split.
enum { kReadPiece = 128 * 1024 };

void print_digest(const uint8_t digest[MD5_DIGEST_SIZE], bool newline) {
    char hex[MD5_HEX_SIZE];
    md5_hex(digest, hex);
    fputs(hex, stdout);
    if (newline) fputc('\n', stdout);
}

// Digests everything readable from `fd`. Returns 0 at end of data, or -1
// after a read error, which is reported on standard error with `name`: an
// unreadable input must not pass for a shorter one.
int digest_fd(int fd, const char* name, uint8_t digest[MD5_DIGEST_SIZE]) {
    static uint8_t piece[kReadPiece];
    md5_context ctx;
    md5_init(&ctx);
    for (;;) {
        ssize_t n = read(fd, piece, sizeof piece);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            fprintf(stderr, "Read error on %s: %s\n", name, strerror(errno));
            return -1;
        }
        md5_update(&ctx, piece, (size_t)n);
    }
    md5_final(&ctx, digest);
    return 0;
}

void digest_text(const char* text) {
    uint8_t digest[MD5_DIGEST_SIZE];
    md5_digest(text, strlen(text), digest);
    print_digest(digest, true);
}

// Returns 0, or -1 after a read error.
int digest_file(const char* name) {
    int fd = open(name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        printf("%s can't be opened\n", name);
        return 0;
    }
    uint8_t digest[MD5_DIGEST_SIZE];
    int rc = digest_fd(fd, name, digest);
    close(fd);
    if (rc == 0) print_digest(digest, true);
    return rc;
}

int digest_stdin() {
    uint8_t digest[MD5_DIGEST_SIZE];
    if (digest_fd(STDIN_FILENO, "standard input", digest) < 0) return -1;
    print_digest(digest, true);
    return 0;
}

int64_t monotonic_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

// Digests 1,000,000 bytes (a 1000-byte block of i mod 256, 1000 times).
// "Time" is in whole calendar seconds as always; the speed is taken from the
// monotonic clock at nanosecond resolution, so that a trial shorter than a
// second still gives a figure instead of a division by zero.
void timing_trial() {
    const int kBlock = 1000, kCount = 1000;
    uint8_t block[kBlock];
    for (int i = 0; i < kBlock; ++i) block[i] = (uint8_t)(i % 256);

    const time_t start = time(nullptr);
    const int64_t start_ns = monotonic_ns();
    md5_context ctx;
    md5_init(&ctx);
    for (int i = 0; i < kCount; ++i) md5_update(&ctx, block, sizeof block);
    uint8_t digest[MD5_DIGEST_SIZE];
    md5_final(&ctx, digest);
    const int64_t elapsed_ns = monotonic_ns() - start_ns;
    const time_t end = time(nullptr);

    const double bytes = (double)kBlock * kCount;
    double speed = bytes * 1e9 / (double)(elapsed_ns > 0 ? elapsed_ns : 1);
    if (speed > (double)LONG_MAX) speed = (double)LONG_MAX;

    fputs(" done\n", stdout);
    fputs("Digest = ", stdout);
    print_digest(digest, false);
    printf("\nTime = %ld seconds\n", (long)(end - start));
    printf("Speed = %ld bytes/second\n", (long)speed);
}

void test_suite() {
    static const char* const texts[] = {
        "",
        "a",
        "abc",
        "message digest",
        "abcdefghijklmnopqrstuvwxyz",
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
        "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
    };
    for (const char* text : texts) digest_text(text);
}

}  // namespace

int main(int argc, char** argv) {
    int status = 0;
    if (argc < 2) {
        if (digest_stdin() < 0) status = 1;
    }
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (strncmp(arg, "-s", 2) == 0) {
            digest_text(arg + 2);
        } else if (strcmp(arg, "-t") == 0) {
            timing_trial();
        } else if (strcmp(arg, "-x") == 0) {
            test_suite();
        } else if (digest_file(arg) < 0) {
            status = 1;
        }
    }
    // A digest that never reached its reader is a failure too.
    if (fflush(stdout) != 0 || ferror(stdout)) {
        fprintf(stderr, "Write error on standard output: %s\n", strerror(errno));
        status = 1;
    }
    return status;
}
