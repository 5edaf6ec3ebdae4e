#include "common/privilege.h"

#include "cfg/cfg_access.h"
#include "common/text_fields.h"

#include <cstdio>
#include <cstring>

int request_header_sent = 0;

namespace {

enum { kNameField = sizeof(user_setting::username) };

// Index of the first enabled user record named givenUser, or -1.
int find_user(cfg_shm* p_shm, int sem_id, const char* givenUser, user_setting* found) {
    if (!p_shm || !givenUser) return -1;
    for (int n = 0; n < CFG_USER_COUNT; ++n) {
        user_setting user;
        if (rw_user_setting(0, p_shm, sem_id, &user, n) != 0) return -1;
        if (user.enable != 1) continue;
        if (user_name_is(&user, givenUser)) {
            *found = user;
            return n;
        }
    }
    return -1;
}

// Writes text as the inside of a double-quoted script string: nothing in it
// can end the string or the script element.
void put_script_text(FILE* out, const char* text) {
    for (const char* p = text; *p; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\')
            fprintf(out, "\\%c", c);
        else if (c == '<' || c == '>' || c == '&' || c < 0x20)
            fprintf(out, "\\x%02x", c);
        else
            fputc(c, out);
    }
}

}  // namespace

bool user_name_is(const user_setting* user, const char* givenUser) {
    if (!user || !givenUser) return false;
    // The given name is taken whole (never cut to the field), so a longer
    // name cannot match a stored prefix of it.
    size_t given_len = strlen(givenUser);
    while (given_len > 0 && givenUser[given_len - 1] == ' ') --given_len;
    if (given_len == 0 || given_len > kNameField) return false;
    char name[kNameField + 1];
    memcpy(name, user->username, kNameField);
    name[kNameField] = '\0';
    nullPadding(name, kNameField);
    return strlen(name) == given_len && memcmp(name, givenUser, given_len) == 0;
}

int getUserLevel(cfg_shm* p_shm, int sem_id, const char* givenUser) {
    user_setting user;
    if (find_user(p_shm, sem_id, givenUser, &user) < 0) return -1;
    return user.access_level;
}

int checkPrivilige(cfg_shm* p_shm, int sem_id, const char* givenUser, int givenLevel) {
    int level = getUserLevel(p_shm, sem_id, givenUser);
    if (level >= 0 && level <= givenLevel) return 0;
    return blockRequest(givenUser);
}

int blockRequest(const char* p_user) {
    FILE* out = stdout;
    if (!request_header_sent) fputs("Content-type: text/html\r\n\r\n", out);
    fputs("<html><body><script lang=javascript>alert(\"User ", out);
    put_script_text(out, p_user ? p_user : "");
    fputs(" is not authorized to access this page.\"); top.location=\"/index.html\"; </script></body></html>\n", out);
    fflush(out);
    return -1;
}
