// Form tokens. A store changes the recorder's configuration, so it must come
// from a form that this recorder rendered for this user, not from a link or a
// form of another site that the user's browser happens to submit with the
// user's login. The token is an HMAC of program and user under a random key
// that is made once (per boot, where the key file lives in a temporary
// folder) and never leaves the recorder.
#include "frame/page_frame.h"

#include "cgic.h"
#include "frame/page_escape.h"
#include "digest/sha256.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#ifndef PAGE_FORM_KEY_FILE
#define PAGE_FORM_KEY_FILE "/var/run/varno-web/form.key"
#endif

namespace {

enum { kKeyLen = 32 };

const char* g_program = "";
const char* g_user = "";

const char* key_path() {
    const char* p = getenv("ZT_FORM_KEY_FILE");
    return p && *p ? p : PAGE_FORM_KEY_FILE;
}

// True when the folder of the key file is a folder of ours (or root's) that
// neither group nor others may write; a missing folder is made so (its
// parent must exist).
bool folder_ok(const char* path) {
    char dir[4096];
    if (snprintf(dir, sizeof dir, "%s", path) >= static_cast<int>(sizeof dir)) return false;
    char* slash = strrchr(dir, '/');
    if (!slash)
        snprintf(dir, sizeof dir, ".");
    else if (slash == dir)
        dir[1] = '\0';
    else
        *slash = '\0';
    mkdir(dir, 0700);
    struct stat st;
    return lstat(dir, &st) == 0 && S_ISDIR(st.st_mode) && (st.st_uid == geteuid() || st.st_uid == 0) &&
           (st.st_mode & 022) == 0;
}

// Reads the key when the file is ours, private and of the right size.
bool read_key(const char* path, uint8_t key[kKeyLen]) {
    int fd = open(path, O_RDONLY | O_NOFOLLOW);
    if (fd < 0) return false;
    struct stat st;
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0 &&
              st.st_size == kKeyLen && read(fd, key, kKeyLen) == kKeyLen;
    close(fd);
    return ok;
}

// Makes the key file: written in full under a temporary name, then linked
// to its name, so no reader ever sees a partial key and of two programs that
// race the first one's key wins.
void make_key(const char* path) {
    uint8_t key[kKeyLen];
    int rnd = open("/dev/urandom", O_RDONLY);
    if (rnd < 0) return;
    bool got = read(rnd, key, kKeyLen) == kKeyLen;
    close(rnd);
    if (!got) return;
    char tmp[4096];
    if (snprintf(tmp, sizeof tmp, "%s.XXXXXX", path) >= static_cast<int>(sizeof tmp)) return;
    int fd = mkstemp(tmp);
    if (fd < 0) return;
    bool ok = fchmod(fd, 0600) == 0 && write(fd, key, kKeyLen) == kKeyLen;
    close(fd);
    if (ok) link(tmp, path);
    unlink(tmp);
}

bool get_key(uint8_t key[kKeyLen]) {
    const char* path = key_path();
    if (!folder_ok(path)) return false;
    if (read_key(path, key)) return true;
    make_key(path);
    return read_key(path, key);
}

}  // namespace

void page_form_token(const char* program, const char* user, char out[PAGE_TOKEN_LEN + 1]) {
    out[0] = 0;
    uint8_t key[kKeyLen];
    if (!get_key(key)) return;
    char msg[256];
    int n = snprintf(msg, sizeof msg, "%s%c%s", program, 0, user ? user : "");
    if (n < 0 || n >= static_cast<int>(sizeof msg)) return;
    uint8_t mac[SHA256_SIZE];
    hmac_sha256(key, kKeyLen, msg, static_cast<size_t>(n), mac);
    static const char kHex[] = "0123456789abcdef";
    for (int i = 0; i < PAGE_TOKEN_LEN / 2; ++i) {
        out[2 * i] = kHex[mac[i] >> 4];
        out[2 * i + 1] = kHex[mac[i] & 15];
    }
    out[PAGE_TOKEN_LEN] = 0;
}

bool page_form_token_matches(const char* program, const char* user, const char* got) {
    char want[PAGE_TOKEN_LEN + 1];
    page_form_token(program, user, want);
    if (!want[0] || !got) return false;
    unsigned diff = strnlen(got, PAGE_TOKEN_LEN + 1) != PAGE_TOKEN_LEN;
    if (diff) return false;
    for (int i = 0; i < PAGE_TOKEN_LEN; ++i) diff |= static_cast<unsigned>(got[i] ^ want[i]);
    return diff == 0;
}

bool page_form_token_ok(const char* program, const char* user) {
    char got[PAGE_TOKEN_LEN + 2];
    memset(got, 0, sizeof got);
    if (cgiFormString("FormToken", got, sizeof got) != cgiFormSuccess) return false;
    return page_form_token_matches(program, user, got);
}

void page_set_program(const char* program, const char* user) {
    g_program = program;
    g_user = user ? user : "";
}

void page_emit_form_token(FILE* out, void*) {
    char token[PAGE_TOKEN_LEN + 1];
    page_form_token(g_program, g_user, token);
    if (!token[0]) return;  // no key: no store can succeed anyway
    fputs("<input type=hidden name=FormToken value=\"", out);
    page_escape(out, token, PAGE_TOKEN_LEN, PAGE_ESC_HTML);
    fputs("\">", out);
}

int page_require_token() {
    if (page_form_token_ok(g_program, g_user)) return 0;
    return page_refuse(403,
                       "This change was refused: the form it came from is not one this recorder gave you "
                       "(form token missing or wrong). Reload the page and try again.");
}
