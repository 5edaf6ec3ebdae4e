// The user privilege check that every settings page runs before it shows or
// changes anything. Users are the 25 records of the configuration's users
// section; a page that asks for level n admits an enabled user (enable 1)
// whose access_level is n or smaller (ACCESS_LEVEL_ADMIN 0 is the most
// privileged).
#pragma once

#include "cfg/cfg_shm.h"

// Set by a page that has already written its response header (the firmware
// upload page does so before its hooks run): the refusal page then leaves
// out its own header.
extern int request_header_sent;

// 0 when givenUser (normally REMOTE_USER) names an enabled user whose level
// is givenLevel or smaller; otherwise the refusal page has been written to
// standard output and the result is -1.
//
// Names match on their whole stored length, trailing blanks aside: an empty
// name never matches (not even an enabled record with an empty name), and
// two names that differ after their twelfth character are different users.
int checkPrivilige(cfg_shm* p_shm, int sem_id, const char* givenUser, int givenLevel);

// Whether the user record carries the name givenUser: the whole stored
// name within its 13-byte field, trailing blanks aside, against the whole
// given name. The one comparison of user names for every program.
bool user_name_is(const user_setting* user, const char* givenUser);

// The access_level (0 to 255) of the first enabled user of that name, or -1.
int getUserLevel(cfg_shm* p_shm, int sem_id, const char* givenUser);

// Writes the refusal page for p_user: an alert naming the user, then a jump
// to "/index.html". The name is escaped for the script's quoted text. -1.
int blockRequest(const char* p_user);
