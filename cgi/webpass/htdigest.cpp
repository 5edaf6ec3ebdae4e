/*
 * Turns a user, realm and password into a digest entry and merges entries into a password file by
 * rewriting that file whole. htdigest_make fills the entry, which htdigest_write and htdigest_add
 * turn into lines. Both build the complete new text in memory before replace_file touches the
 * disk, so a failure while reading or building leaves the old file as it was.
 */
#include "webpass/htdigest.h"

#include "digest/md5.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

bool htdigest_field_ok(const char* text) {
    if (!text || !*text) return false;
    size_t n = 0;
    for (const char* p = text; *p; ++p, ++n) {
        // Where char is signed, bytes from 0x80 up, as in UTF-8 names, would be negative and pass
        // for control characters.
        unsigned char c = static_cast<unsigned char>(*p);
        // n counts the bytes before c: the 128th byte (n = 127) is refused, so 127 bytes and the
        // closing NUL just fill a field.
        if (c == ':' || c < 0x20 || c == 0x7f || n >= HTDIGEST_FIELD_MAX - 1) return false;
    }
    return true;
}

int htdigest_make(htdigest_entry* entry, const char* user, const char* realm, const char* password) {
    if (!entry || !password || !htdigest_field_ok(user) || !htdigest_field_ok(realm)) return -1;
    memset(entry, 0, sizeof *entry);
    snprintf(entry->user, sizeof entry->user, "%s", user);
    snprintf(entry->realm, sizeof entry->realm, "%s", realm);
    md5_context ctx;
    md5_init(&ctx);
    md5_update(&ctx, user, strlen(user));
    md5_update(&ctx, ":", 1);
    md5_update(&ctx, realm, strlen(realm));
    md5_update(&ctx, ":", 1);
    md5_update(&ctx, password, strlen(password));
    uint8_t digest[MD5_DIGEST_SIZE];
    md5_final(&ctx, digest);
    md5_hex(digest, entry->hash);
    // The intermediate state held the password.
    memset(&ctx, 0, sizeof ctx);
    return 0;
}

namespace {

// Writes text to a side file beside path and renames it over path.
int replace_file(const char* path, const std::string& text) {
    std::string side = std::string(path) + ".XXXXXX";
    int fd = mkstemp(side.data());
    if (fd < 0) return -1;
    // mkstemp creates the file readable by its owner only; the group gets read access here,
    // whatever the umask.
    bool ok = fchmod(fd, 0640) == 0;
    size_t done = 0;
    while (ok && done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            ok = false;
        else
            done += static_cast<size_t>(n);
    }
    // The data must reach the disk before the rename, or a crash could leave the new name on an
    // incomplete file.
    ok = ok && fsync(fd) == 0;
    int err = errno;
    ok = close(fd) == 0 && ok;
    if (ok && rename(side.c_str(), path) == 0) return 0;
    err = errno ? errno : err;
    unlink(side.c_str());
    errno = err;
    return -1;
}

void append_entry(std::string* text, const htdigest_entry* e) {
    *text += e->user;
    *text += ':';
    *text += e->realm;
    *text += ':';
    *text += e->hash;
    *text += '\n';
}

}  // namespace

int htdigest_write(const char* path, const htdigest_entry* entries, size_t count) {
    if (!path || (count && !entries)) return -1;
    std::string text;
    for (size_t i = 0; i < count; ++i) append_entry(&text, &entries[i]);
    return replace_file(path, text);
}

int htdigest_add(const char* path, const htdigest_entry* entry) {
    if (!path || !entry) return -1;
    std::string text;
    FILE* f = fopen(path, "r");
    // Only a missing file counts as empty; after another error, going on would replace entries
    // that were never read.
    if (!f && errno != ENOENT) return -1;
    if (f) {
        // The closing colons make the match exact: "bob:R:" does not match a line of "bobby" or of
        // realm "R2".
        std::string prefix = std::string(entry->user) + ":" + entry->realm + ":";
        char line[1024];
        while (fgets(line, sizeof line, f)) {
            if (strncmp(line, prefix.c_str(), prefix.size()) == 0) continue;
            text += line;
            if (!text.empty() && text.back() != '\n') text += '\n';
        }
        // A read error ends the loop just as the end of the file does; without this check a
        // shortened list would replace the full one.
        bool failed = ferror(f);
        fclose(f);
        if (failed) return -1;
    }
    append_entry(&text, entry);
    return replace_file(path, text);
}
