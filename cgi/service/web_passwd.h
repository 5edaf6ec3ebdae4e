// The web server's password file as the configuration service keeps it: it
// follows the users section of the configuration. It is rebuilt at start
// and after every change of the users, from the users that the privilege
// check admits (enable 1, a non-empty name), plus the users that the program
// itself added with addHTTPPass. The realm is the name of the model in
// g_cfgmodel.
#pragma once

#include "cfg/cfg_shm.h"

// Where the password file lies; default ZT_WEB_PASSWD_FILE of the build
// ("/var/www/.htpasswd" on the board). A copy of path is kept.
void web_passwd_set_file(const char* path);
const char* web_passwd_file();

// The realm for the model block: its model name, or "Talvek16" for a block
// outside the model-name table.
const char* web_realm(const cfg_model* model);

// Rebuilds the file from the 25 user records. 0, or -1 when the file could
// not be written (the old one then stands); every refusal is logged.
int add_all_web_pass(const user_setting* p_users);

// Adds one user with its password to the file, and keeps it there across
// later rebuilds. Only the hash is kept. 0, or -1 when the name is refused
// or the file could not be written.
int addHTTPPass(const char* user, const char* pass);

// Forgets the users that addHTTPPass added (for a new start of the service).
void web_passwd_forget_added();
