/*
 * Init and clean-up calls from any thread share one count under a mutex, and libxml2 is started or
 * torn down while the lock is held, so no caller returns before the parser is ready.
 */
#include "xml_parser_init.h"

#include <limits.h>
#include <pthread.h>

#include <libxml/parser.h>

static pthread_mutex_t s_lock = PTHREAD_MUTEX_INITIALIZER;
static int s_count = 0;

int xmlInitParserZT(void) {
    int result = 0;
    pthread_mutex_lock(&s_lock);
    if (s_count == INT_MAX) {
        result = 1;
    } else {
        if (s_count == 0) xmlInitParser();
        ++s_count;
    }
    pthread_mutex_unlock(&s_lock);
    return result;
}

int xmlCleanupParserZT(void) {
    int result = 0;
    pthread_mutex_lock(&s_lock);
    if (s_count == 0) {
        /* An unmatched clean-up is refused, so the count never drops below 0. */
        result = 1;
    } else if (--s_count == 0) {
        xmlCleanupParser();
    }
    pthread_mutex_unlock(&s_lock);
    return result;
}

int xmlParserRefCounter(void) {
    pthread_mutex_lock(&s_lock);
    int count = s_count;
    pthread_mutex_unlock(&s_lock);
    return count;
}
