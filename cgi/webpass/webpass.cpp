// webpass: adds a user to the web server's password file, as the recorder's
// web server does when run with -A.
//
//   webpass -A <file> <realm> <user> [<password>]
//
// Without the password argument (or with "-"), the password is read as one
// line from standard input, which keeps it out of the process list. An
// entry of the same user and realm is replaced.
#include "webpass/htdigest.h"

#include <cstdio>
#include <cstring>

namespace {

int usage() {
    fprintf(stderr,
            "usage: webpass -A <file> <realm> <user> [<password>|-]\n"
            "  without a password (or with -) it is read from standard input\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5 || argc > 6 || strcmp(argv[1], "-A") != 0) return usage();
    const char* file = argv[2];
    const char* realm = argv[3];
    const char* user = argv[4];

    char password[256];
    if (argc == 6 && strcmp(argv[5], "-") != 0) {
        snprintf(password, sizeof password, "%s", argv[5]);
    } else {
        if (!fgets(password, sizeof password, stdin)) {
            fprintf(stderr, "webpass: no password on standard input\n");
            return 1;
        }
        password[strcspn(password, "\r\n")] = '\0';
    }

    if (!htdigest_field_ok(user) || !htdigest_field_ok(realm)) {
        fprintf(stderr, "webpass: user and realm must be non-empty and contain no ':' or control character\n");
        memset(password, 0, sizeof password);
        return 1;
    }
    htdigest_entry entry;
    int rc = htdigest_make(&entry, user, realm, password);
    memset(password, 0, sizeof password);
    if (rc != 0 || htdigest_add(file, &entry) != 0) {
        perror("webpass: cannot update the password file");
        return 1;
    }
    return 0;
}
