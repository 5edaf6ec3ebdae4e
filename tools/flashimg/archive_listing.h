// Decides from an archive's member list whether unpacking it into a fresh
// folder can create or change anything outside that folder.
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
// Refused: absolute names, names with a ".." component, names below a
// symbolic link of the archive, symbolic links whose target is absolute or
// climbs above the folder (or out of another symbolic link), hard links that
// are not plain relative names of other members or that link to a symbolic
// link, kinds other than files, folders, links, devices and FIFOs, and any
// line that cannot be read. Refusing too much is safe; the check never
// accepts a list it does not fully understand.
#pragma once

#include <stddef.h>

// Returns 0 when every member stays inside the folder, or -1 with the first
// reason written to `why` (NUL-terminated, cut to `why_size`).
int archive_listing_check(const char* listing, size_t len, char* why, size_t why_size);
