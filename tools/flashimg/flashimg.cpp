// flashimg: unpacks the firmware archive stored in the board's flash.
//
// Maps the 1 MiB flash window through physical memory, checks the image
// header and both CRCs, writes the archive to "varno.tgz" in the current
// directory, unpacks it there with tar, where the board's upgrade expects
// the files, then removes "varno.tgz".
//
// The archive's contents are outside input: it is unpacked only after tar's
// member list shows that nothing lands outside the current folder, that it
// holds no devices or FIFOs and that it stays within the size limits
// (settings FLASHIMG_MAX_BYTES, default 64 MiB of file data, and
// FLASHIMG_MAX_MEMBERS, default 20000). tar runs with owners and set-user
// and set-group bits not restored (in TAR_OPTIONS, which we set, so that
// the printed command line is the plain one and nothing from our own
// environment changes how tar lists or unpacks), and tar and rm are started
// by argument vector. A leftover "varno.tgz" is removed and the file made
// new, never following a link, private to us; it is removed again when a
// step fails.
//
// Standard output: the unpack and remove command lines, each before its
// command runs, and what tar prints. Standard error: one line for a failure.
// Exit status 0 when both commands succeeded, 1 otherwise.
#include "archive_listing.h"
#include "boardio/physmem.h"
#include "command.h"
#include "flash_image.h"

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

namespace {

const char kArchive[] = "varno.tgz";
// The member list of an archive that fits the flash window is far smaller;
// a list beyond this comes from a crafted archive.
const size_t kListingLimit = 16 * 1024 * 1024;
const char kTarOptions[] = "--no-same-owner --no-same-permissions";

// A limit from the environment: a whole number above 0, else `fallback`.
uint64_t limit_setting(const char* name, uint64_t fallback) {
    const char* text = getenv(name);
    if (!text || !*text) return fallback;
    char* end = nullptr;
    errno = 0;
    unsigned long long v = strtoull(text, &end, 10);
    if (errno || *end || v == 0 || text[0] == '-') return fallback;
    return v;
}

bool g_archive_created;

[[noreturn]] void fail() {
    if (g_archive_created) unlink(kArchive);
    exit(1);
}

[[noreturn]] __attribute__((format(printf, 1, 2))) void fail_with(const char* format, ...);

void fail_with(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    vfprintf(stderr, format, ap);
    va_end(ap);
    fail();
}

// Writes all of `size` bytes; returns 0 or -1 with errno set.
int write_all(int fd, const uint8_t* p, size_t size) {
    while (size > 0) {
        ssize_t n = write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) {
            errno = EIO;
            return -1;
        }
        p += n;
        size -= (size_t)n;
    }
    return 0;
}

void print_command(const char* const argv[]) {
    for (int i = 0; argv[i]; ++i) printf(i ? " %s" : "%s", argv[i]);
    putchar('\n');
}

// Runs a command whose output goes to ours; any failure ends the program.
void run_or_fail(const char* const argv[]) {
    int wstatus = 0;
    if (command_run(argv, false, nullptr, 0, &wstatus) != 0) fail_with("Can't run %s: %s\n", argv[0], strerror(errno));
    if (!command_succeeded(wstatus)) {
        char how[64];
        command_describe(wstatus, how, sizeof how);
        fail_with("%s failed (%s)\n", argv[0], how);
    }
}

// Refuses the archive unless every member stays inside the unpack folder.
// tar's own remarks while listing are shown only when the listing fails.
void check_members() {
    const char* const list[] = {"tar", "--quoting-style=c", "--numeric-owner", "-tvzf", kArchive, nullptr};
    std::string captured[2];
    int wstatus = 0;
    int rc = command_run(list, true, captured, kListingLimit, &wstatus);
    if (rc == COMMAND_TOO_MUCH) fail_with("Refusing %s: member list too long\n", kArchive);
    if (rc != 0) fail_with("Can't run tar: %s\n", strerror(errno));
    if (!command_succeeded(wstatus)) {
        char how[64];
        command_describe(wstatus, how, sizeof how);
        fputs(captured[1].c_str(), stderr);
        fail_with("Can't list %s: tar failed (%s)\n", kArchive, how);
    }
    char why[512];
    const archive_limits limits = {limit_setting("FLASHIMG_MAX_BYTES", ARCHIVE_DEFAULT_MAX_BYTES),
                                   limit_setting("FLASHIMG_MAX_MEMBERS", ARCHIVE_DEFAULT_MAX_MEMBERS)};
    if (archive_listing_check_bounded(captured[0].data(), captured[0].size(), &limits, why, sizeof why) != 0)
        fail_with("Refusing %s: %s\n", kArchive, why);
}

}  // namespace

int main() {
    if (setenv("TAR_OPTIONS", kTarOptions, 1) != 0) {
        fprintf(stderr, "Can't set TAR_OPTIONS: %s\n", strerror(errno));
        return 1;
    }

    // The archive file: a leftover one goes (a link itself, not what it
    // names), and ours is made new, ours alone.
    if (unlink(kArchive) != 0 && errno != ENOENT && errno != EISDIR && errno != EPERM) {
        fprintf(stderr, "Can't open %s: %s\n", kArchive, strerror(errno));
        return 1;
    }
    int out = open(kArchive, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) {
        fprintf(stderr, "Can't open %s: %s\n", kArchive, strerror(errno));
        return 1;
    }
    g_archive_created = true;

    // The flash window.
    int mem = physmem_open(0);
    if (mem < 0) fail_with("Can't open %s: %s\n", physmem_path(), strerror(errno));
    physmem_window window;
    if (physmem_map(mem, FLASH_WINDOW_PHYS, FLASH_WINDOW_SIZE, 0, &window) != 0)
        fail_with("Can't read %s: %s\n", physmem_path(), strerror(errno));

    // Header and checksums.
    uint32_t data_size = 0;
    int check = flash_image_check(window.virt, window.len, &data_size);
    if (check != FLASH_IMAGE_OK) fail_with("%s", flash_check_message(check));

    // The archive bytes, on storage before tar reads them.
    if (write_all(out, window.virt + FLASH_HEADER_SIZE, data_size) != 0)
        fail_with("Write error on %s: %s\n", kArchive, strerror(errno));
    physmem_unmap(&window);
    physmem_close(mem);
    if (fsync(out) != 0) fail_with("Write error on %s: %s\n", kArchive, strerror(errno));
    if (close(out) != 0) fail_with("Write error on %s: %s\n", kArchive, strerror(errno));

    // Unpack here, after checking what it holds.
    check_members();
    const char* const unpack[] = {"tar", "-zxvf", kArchive, nullptr};
    print_command(unpack);
    run_or_fail(unpack);

    // Remove the archive.
    const char* const remove[] = {"rm", kArchive, nullptr};
    print_command(remove);
    run_or_fail(remove);
    g_archive_created = false;

    if (fflush(stdout) != 0) {
        fprintf(stderr, "Write error on standard output: %s\n", strerror(errno));
        return 1;
    }
    return 0;
}
