/*
 * Turns user names and passwords into digest entries and keeps them in one password file. A
 * rebuild gathers entries from the user records, appends those held in a small static table, and
 * writes the whole set in one call. Adding a single user stores its entry in that table and puts
 * it in the file directly, so a later rebuild can include it again. Path and table are static
 * state without a lock, so calls must not overlap.
 */
#include "service/web_passwd.h"

#include "cfg/debug.h"
#include "common/text_fields.h"
#include "service/cfg_service.h"
#include "webpass/htdigest.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#ifndef ZT_WEB_PASSWD_FILE
#define ZT_WEB_PASSWD_FILE "/var/www/.htpasswd"
#endif

namespace {

const int kCode = 7000;

char s_file[512] = ZT_WEB_PASSWD_FILE;

// Users added by the program itself (addHTTPPass), kept across rebuilds.
const int kAddedMax = 8;
htdigest_entry s_added[kAddedMax];
int s_added_count = 0;

// The name of one user record, trimmed, in name (13 + 1 bytes).
void record_name(const user_setting* u, char* name) {
    // A name may fill the whole field with no terminator, hence the extra byte.
    memcpy(name, u->username, sizeof u->username);
    name[sizeof u->username] = '\0';
    nullPadding(name, sizeof u->username);
}

}  // namespace

void web_passwd_set_file(const char* path) {
    // A null or empty path brings back the default; one longer than 511 characters is cut.
    snprintf(s_file, sizeof s_file, "%s", path && *path ? path : ZT_WEB_PASSWD_FILE);
}

const char* web_passwd_file() { return s_file; }

const char* web_realm(const cfg_model* model) {
    const char* name = cfg_model_name(model);
    return name ? name : modelname[0][0];
}

int add_all_web_pass(const user_setting* p_users) {
    const char* realm = web_realm(&g_cfgmodel);
    // Room for every record plus a full table, 25 + 8 = 33, so count cannot run past the end.
    htdigest_entry entries[CFG_USER_COUNT + kAddedMax];
    size_t count = 0;
    // With a null p_users the loop is skipped and only added users are written.
    for (int n = 0; p_users && n < CFG_USER_COUNT; ++n) {
        const user_setting* u = &p_users[n];
        // Only users that the privilege check would admit can log in.
        if (u->enable != 1) continue;
        char name[sizeof u->username + 1];
        record_name(u, name);
        if (!name[0]) continue;
        char pass[sizeof u->password + 1];
        memcpy(pass, u->password, sizeof u->password);
        pass[sizeof u->password] = '\0';
        _db_print(kCode, "[add_web_user] user: %s", name);
        int rc = htdigest_make(&entries[count], name, realm, pass);
        // Cleared before rc is checked, so the refused path does it too.
        memset(pass, 0, sizeof pass);
        if (rc != 0) {
            _db_print(kCode, "[add_web_user] user %d refused: a name or realm with ':' or a control character", n);
            continue;
        }
        ++count;
    }
    for (int i = 0; i < s_added_count; ++i) {
        bool shadowed = false;
        for (size_t j = 0; j < count; ++j) shadowed = shadowed || strcmp(entries[j].user, s_added[i].user) == 0;
        // The digest covers the realm, so an entry made under another model name would not match
        // here. On equal names the configured record wins.
        if (!shadowed && strcmp(s_added[i].realm, realm) == 0) entries[count++] = s_added[i];
    }
    int rc = htdigest_write(s_file, entries, count);
    if (rc != 0) _db_print(kCode, "[add_web_user] cannot write the password file %s, errno: %d", s_file, errno);
    memset(entries, 0, sizeof entries);
    return rc;
}

int addHTTPPass(const char* user, const char* pass) {
    htdigest_entry entry;
    if (htdigest_make(&entry, user, web_realm(&g_cfgmodel), pass) != 0) {
        _db_print(kCode, "[addHTTPPass] user refused: empty, or a name or realm with ':' or a control character");
        return -1;
    }
    // A known name reuses its slot, so changing a password takes no second one.
    int slot = -1;
    for (int i = 0; i < s_added_count; ++i)
        if (strcmp(s_added[i].user, entry.user) == 0) slot = i;
    if (slot < 0 && s_added_count < kAddedMax) slot = s_added_count++;
    if (slot >= 0) s_added[slot] = entry;
    if (htdigest_add(s_file, &entry) != 0) {
        _db_print(kCode, "[addHTTPPass] cannot write the password file %s, errno: %d", s_file, errno);
        return -1;
    }
    return 0;
}

void web_passwd_forget_added() {
    memset(s_added, 0, sizeof s_added);
    s_added_count = 0;
}
