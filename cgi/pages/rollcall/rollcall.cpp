// Rollcall: the list of web users as links to the user settings page,
// showing each caller only the users that the caller's level may manage
// (an administrator every enabled user, a manager the operators, anyone else
// nobody). On the way it tidies the stored names of enabled users (trailing
// blanks and bytes after the terminator removed).
//
// A tidied name is written back only when it differs from what is stored,
// and the users section's message is then posted so that the configuration
// service (and with it the web server's password file) follows; a request
// that finds every name tidy changes nothing. Names are printed escaped.
#include "cgic.h"
#include "cfg/cfg_access.h"
#include "frame/page_escape.h"
#include "frame/page_frame.h"
#include "frame/page_template.h"
#include "common/privilege.h"
#include "common/text_fields.h"

#include <cstdio>
#include <cstring>

namespace {

enum { kUserCount = 25, kNameCmp = 12 };

user_setting users[kUserCount];
int g_model_max_user_amt = kUserCount;
int user_level = -1;

// Records that count for the caller lookup on this model.
int max_user_amt() {
    if (g_brand == 1 && g_model == 2) return 5;
    if (g_brand == 1 && g_model == 3) return 10;
    return kUserCount;
}

// Reads every record, tidies the names of enabled users and writes back
// those whose bytes changed. The number written, or -1 when a record could
// not be read or written.
int tidy_users(cfg_shm* shm) {
    int written = 0;
    for (int i = 0; i < kUserCount; ++i) {
        if (rw_user_setting(0, shm, semid, &users[i], i) != 0) return -1;
        user_setting before = users[i];
        nullPadding(reinterpret_cast<char*>(users[i].username), kNameCmp);
        if (users[i].enable != 1 || memcmp(&before, &users[i], sizeof before) == 0) continue;
        if (rw_user_setting(1, shm, semid, &users[i], i) != 0) return -1;
        ++written;
    }
    return written;
}

// The caller's access level among the counted records, or -1.
int local_checkPrivilige(const char* givenUser) {
    for (int i = 0; i < g_model_max_user_amt; ++i)
        if (users[i].enable == 1 && user_name_is(&users[i], givenUser)) return users[i].access_level;
    return -1;
}

bool may_see(const user_setting& u) {
    if (u.enable != 1) return false;
    if (user_level == ACCESS_LEVEL_ADMIN) return true;
    if (user_level == ACCESS_LEVEL_MANAGER) return u.access_level == ACCESS_LEVEL_OPERATOR;
    return false;
}

void emit_user_list(FILE* out, void*) {
    fputs("<table style='font-family: Arial; font-size: 12pt;width: 490px; ' border='0'>", out);
    for (int i = 0; i < kUserCount; ++i) {
        if (!may_see(users[i])) continue;
        fprintf(out,
                "<tr><td><a href='/iFrame/Users/User.cgi?cmd=2&index=%d'><img src=\"/images/%d.gif\" width=25 "
                "height=25 border='0' cellSpacing=\"0\">",
                i, users[i].access_level);
        page_escape(out, reinterpret_cast<const char*>(users[i].username), sizeof users[i].username, PAGE_ESC_HTML);
        fputs("</a>", out);
    }
    fputs("</table>", out);
}

}  // namespace

int cgiMain(void) {
    static const page_attach_spec kSpec = {"User.c", "Rollcall.c", false, true};
    cfg_shm* shm = page_attach(&kSpec);
    if (!shm) return -1;
    page_read_model(shm, nullptr);
    g_model_max_user_amt = max_user_amt();

    int written = tidy_users(shm);
    if (written > 0) put_msg(msgid, MSG_CFG_USERS);

    if (written < 0) {
        detach_shm(shm);
        return page_refuse(503, "The user list could not be read.");
    }
    page_header();
    user_level = local_checkPrivilige(cgiRemoteUser);
    static const page_marker kMarkers[] = {{"<!-- User List -->", emit_user_list}};
    page_render_or_report("Rollcall.htm", cgiOut, kMarkers, 1, nullptr);
    detach_shm(shm);
    return 0;
}
