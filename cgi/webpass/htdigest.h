// The web server's password file: one line per user and realm,
// "user:realm:hash", where hash is the MD5 of "user:realm:password" as 32
// lower-case hexadecimal digits (the form of lighttpd's htdigest backend and
// of the recorder's web server). Only the hash is ever stored.
//
// Every change writes a side file in the same folder and renames it over the
// password file, so the web server reads either the old or the new file,
// never a half-written one.
#pragma once

#include <cstddef>

enum { HTDIGEST_HASH_SIZE = 33, HTDIGEST_FIELD_MAX = 128 };

struct htdigest_entry {
    char user[HTDIGEST_FIELD_MAX];
    char realm[HTDIGEST_FIELD_MAX];
    char hash[HTDIGEST_HASH_SIZE];
};

// Whether text may stand as a user name or realm: not empty, at most
// HTDIGEST_FIELD_MAX - 1 bytes, no ':' (the field separator) and no control
// character (a line break would forge a second entry).
bool htdigest_field_ok(const char* text);

// Fills *entry for user, realm and password. 0, or -1 when user or realm is
// refused by htdigest_field_ok or password is missing.
int htdigest_make(htdigest_entry* entry, const char* user, const char* realm, const char* password);

// Replaces the file at path by the count entries, atomically; mode 0640.
// 0, or -1 (errno kept) when the side file could not be written or renamed,
// in which case the old file stands unchanged.
int htdigest_write(const char* path, const htdigest_entry* entries, size_t count);

// Adds entry to the file at path (created when missing), replacing an entry
// of the same user and realm. Lines of other users stay as they are. 0 or -1.
int htdigest_add(const char* path, const htdigest_entry* entry);
