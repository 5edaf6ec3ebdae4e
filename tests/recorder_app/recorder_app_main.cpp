// recorder_app: the recording application's stand-in as a program of its own.
// It attaches the configuration objects under key 0x660 (creating them with
// --create), writes "ready" on standard output, then answers the web side's
// requests until SIGTERM or SIGINT, or until the queue is removed. Each
// request taken, answered or ignored is written as one line on standard
// output.
#include "tests/recorder_app/recorder_app.h"

#include <arpa/inet.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Written by the signal handler and read by recapp_run through the pointer that main passes. A
// volatile sig_atomic_t is what the language lets a handler store to while the interrupted code
// reads it.
volatile sig_atomic_t g_stop = 0;

void on_signal(int) { g_stop = 1; }

void usage() {
    fprintf(stderr,
            "usage: recorder_app [--create] [--KIND-delay MS|never]... [--ip A.B.C.D]\n"
            "                    [--log 'TIME|TEXT']... [--results N] [--idle S]\n"
            "  KIND: dhcp, release, time, log, search, disk\n");
}

// Takes "never" or a whole decimal number from 0 to 3600000, which is one hour in milliseconds.
// The end pointer must reach the terminator, so "400ms" is refused, and the empty text needs its
// own test because strtol stops at its terminator too. On failure *out keeps its old value.
bool parse_delay(const char* text, int* out) {
    if (strcmp(text, "never") == 0) {
        *out = RECAPP_NEVER;
        return true;
    }
    char* end = nullptr;
    long v = strtol(text, &end, 10);
    if (!*text || *end || v < 0 || v > 3600 * 1000) return false;
    *out = static_cast<int>(v);
    return true;
}

bool parse_address(const char* text, uint32_t* out) {
    struct in_addr a;
    if (inet_pton(AF_INET, text, &a) != 1) return false;
    *out = ntohl(a.s_addr);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    static const struct {
        const char* option;
        recapp_kind kind;
    } delays[] = {
        {"--dhcp-delay", RECAPP_DHCP_QUERY}, {"--release-delay", RECAPP_DHCP_RELEASE},
        {"--time-delay", RECAPP_SET_TIME},   {"--log-delay", RECAPP_LOG_FETCH},
        {"--search-delay", RECAPP_SEARCH},   {"--disk-delay", RECAPP_DISK_MAP},
    };
    enum { kMaxLog = 256 };
    static recapp_log_entry log[kMaxLog];

    recapp_config cfg;
    recapp_default_config(&cfg);
    cfg.trace = stdout;
    cfg.log = log;

    // Each round looks at one option and, in v, at the argument after it, which is null at the end
    // of the line. used_value decides whether the round skips one argument or two.
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
        bool ok = true;
        bool used_value = true;
        bool known = false;
        for (const auto& d : delays)
            if (strcmp(a, d.option) == 0) {
                known = true;
                ok = v && parse_delay(v, &cfg.delay_ms[d.kind]);
            }
        if (known) {
        } else if (strcmp(a, "--create") == 0) {
            cfg.create_config = true;
            used_value = false;
        } else if (strcmp(a, "--ip") == 0) {
            ok = v && parse_address(v, &cfg.ip_addr);
        } else if (strcmp(a, "--results") == 0) {
            ok = v != nullptr;
            cfg.search_results = ok ? atoi(v) : 0;
        } else if (strcmp(a, "--idle") == 0) {
            ok = v != nullptr;
            cfg.slot_idle_s = ok ? atoi(v) : 0;
        } else if (strcmp(a, "--log") == 0) {
            // The first bar ends the time, so the text may hold further bars. The copies are cut
            // to their fields: 29 characters of time and 255 of text.
            const char* bar = v ? strchr(v, '|') : nullptr;
            ok = bar && cfg.log_count < kMaxLog;
            if (ok) {
                recapp_log_entry& e = log[cfg.log_count++];
                snprintf(e.time, sizeof e.time, "%.*s", static_cast<int>(bar - v), v);
                snprintf(e.msg, sizeof e.msg, "%s", bar + 1);
            }
        } else {
            ok = false;
        }
        if (!ok) {
            fprintf(stderr, "recorder_app: bad argument %s%s%s\n", a, v && used_value ? " " : "",
                    v && used_value ? v : "");
            usage();
            return 2;
        }
        if (used_value) ++i;
    }

    // The handlers are in place before "ready" is printed, so a parent that sends SIGTERM as soon
    // as it reads that line gets an orderly stop. With sa_flags zero, an interrupted blocking call
    // is not asked to restart.
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_signal;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);

    recapp app;
    if (recapp_open(&app, &cfg) != 0) {
        fprintf(stderr, "recorder_app: cannot attach the configuration objects\n");
        return 1;
    }
    printf("ready\n");
    // Standard output is fully buffered when it is a pipe. Without the flush, a parent waiting for
    // "ready" would not see it yet.
    fflush(stdout);
    int rc = recapp_run(&app, &g_stop);
    recapp_close(&app);
    if (rc != 0) fprintf(stderr, "recorder_app: the configuration queue went away\n");
    // The exit status is 0 after a signal, 1 when attaching failed or the queue was removed, and 2
    // for a bad argument.
    return rc == 0 ? 0 : 1;
}
