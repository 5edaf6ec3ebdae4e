// Decides from an archive's member list whether unpacking it into the
// current folder can create or change anything outside that folder, or more
// than the folder should hold.
//
// The list is what GNU tar prints for
//     LC_ALL=C tar --quoting-style=c --numeric-owner -tvzf ARCHIVE
// one line per member: the mode string (its first character the kind),
// owner/group, size, date and time, the name as a C string in double quotes,
// and for a symbolic link " -> " and its target, for a hard link " link to "
// and the member it links to, both quoted the same way. Taking the list from
// tar itself means the names checked are the names tar will extract,
// whatever header extensions (GNU long names, pax records) carried them.
//
// Refused: absolute names, names with a ".." component, names of the folder
// itself ("./"), names below a symbolic link of the archive, a name given to
// a symbolic link and to another member, symbolic links whose target leaves
// the folder when resolved as the kernel resolves it (through the archive's
// other links, at most 40 of them), or climbs out of a name the archive
// does not make a folder, hard links to anything but an earlier file of the
// archive, devices, FIFOs and every other kind besides files, folders and
// links, more members or more file bytes than the limits, and any line that
// cannot be read. Refusing too much is safe; the check never accepts a list
// it does not fully understand.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct archive_limits {
    uint64_t max_bytes;    // sum of the members' sizes
    uint64_t max_members;  // lines of the list
};

// The limits used when none are given: 64 MiB in at most 20000 members.
#define ARCHIVE_DEFAULT_MAX_BYTES (64ull * 1024 * 1024)
#define ARCHIVE_DEFAULT_MAX_MEMBERS 20000ull

// Returns 0 when every member stays inside the folder and the archive is
// within `limits`, or -1 with the first reason written to `why`
// (NUL-terminated, cut to `why_size`).
int archive_listing_check_bounded(const char* listing, size_t len, const archive_limits* limits, char* why,
                                  size_t why_size);

// The same with the default limits.
int archive_listing_check(const char* listing, size_t len, char* why, size_t why_size);
