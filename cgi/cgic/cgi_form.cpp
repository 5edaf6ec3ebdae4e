// Form-field and cookie readers.
#include "cgi_internal.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

// Answers a page program's questions about the parsed request: field values as text, numbers or
// choices, uploaded files, and cookies. Readers that use cgiEntryFind see just the first entry of
// a name, while the multiple-value readers walk the whole list; cookie readers scan cgiCookie
// afresh on each call. Results go into the caller's storage along with a status code, or into
// NULL-terminated heap arrays to be released with cgiStringArrayFree. An uploaded file is read
// through the handle declared here, from cgiFormFileOpen through cgiFormFileRead to
// cgiFormFileClose.
struct cgiFileStruct {
    FILE* in;
};

namespace {

// Copies `value` into `result` (at most max - 1 bytes, then NUL). A run of
// CR and LF becomes as many "\n" as the larger count of the two in it, or
// nothing when `newlines` is false.
cgiFormResultType copy_value(const char* value, char* result, int max, bool newlines) {
    if (max < 1) return *value ? cgiFormTruncated : cgiFormEmpty;
    int out = 0;
    bool truncated = false;
    for (const char* p = value; *p && !truncated;) {
        if (*p == '\r' || *p == '\n') {
            int cr = 0, lf = 0;
            for (; *p == '\r' || *p == '\n'; ++p) (*p == '\r' ? cr : lf)++;
            if (!newlines) continue;
            // For "\r\n\r\n" both counts are 2, giving two line breaks; for "\r\n\n" they are 1
            // and 2, again giving two.
            for (int n = cr > lf ? cr : lf; n > 0; --n) {
                if (out >= max - 1) {
                    truncated = true;
                    break;
                }
                result[out++] = '\n';
            }
            continue;
        }
        // One byte stays reserved for the NUL: with max 4, "abcd" stops at out = 3 and leaves
        // "abc".
        if (out >= max - 1) {
            truncated = true;
            break;
        }
        result[out++] = *p++;
    }
    result[out] = '\0';
    if (truncated) return cgiFormTruncated;
    // Judged by the input, not the output: a value of line breaks alone is a success even when
    // they were all dropped.
    return *value ? cgiFormSuccess : cgiFormEmpty;
}

cgiFormResultType form_string(const char* name, char* result, int max, bool newlines) {
    cgiFormEntry* e = cgiEntryFind(name);
    if (!e) {
        if (max > 0) result[0] = '\0';
        return cgiFormNotFound;
    }
    return copy_value(e->value, result, max, newlines);
}

// The blank characters that may precede a number.
const char* skip_blanks(const char* s) {
    while (*s == ' ' || *s == '\t' || *s == '\r' || *s == '\n') ++s;
    return s;
}

// atoi without its undefined behaviour on overflow: out-of-range values
// saturate.
int to_int(const char* s) {
    // Where long is wider than int, "3000000000" arrives whole and is cut to INT_MAX; otherwise
    // strtol has already clamped it. Text without digits gives 0.
    long v = strtol(s, NULL, 10);
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return (int)v;
}

// The caller supplies `empty`, the status for an empty text, because a missing file name and a
// missing content type are reported differently. Unlike in copy_value, line breaks are copied as
// they are.
cgiFormResultType copy_text(const char* text, char* result, int space, cgiFormResultType empty) {
    if (space < 1) return *text ? cgiFormTruncated : empty;
    size_t len = strlen(text);
    bool truncated = len > (size_t)(space - 1);
    if (truncated) len = (size_t)(space - 1);
    memcpy(result, text, len);
    result[len] = '\0';
    if (truncated) return cgiFormTruncated;
    return *text ? cgiFormSuccess : empty;
}

// A NULL-terminated heap array of `n` slots plus the terminator.
char** new_string_array(int n) { return (char**)calloc((size_t)n + 1, sizeof(char*)); }

// Finds the cookie `name` in HTTP_COOKIE ("a=1; b=2"); on success *value
// and *len give its value. Never reads past the end of either string.
bool find_cookie(const char* name, const char** value, size_t* len) {
    // The value found is a slice of cgiCookie that may be followed by ";" instead of a NUL, so
    // callers must go by the length.
    size_t nlen = strlen(name);
    const char* p = cgiCookie;
    while (*p) {
        while (*p == ' ' || *p == '\t' || *p == ';') ++p;
        size_t item = strcspn(p, ";");
        // Searching this item alone keeps one without "=" from borrowing the sign of the next. For
        // "a=1; b=2" and the name "b", the second item has 3 bytes and the value length is 3 - 1 -
        // 1 = 1.
        const char* eq = (const char*)memchr(p, '=', item);
        if (eq && (size_t)(eq - p) == nlen && memcmp(p, name, nlen) == 0) {
            *value = eq + 1;
            *len = item - nlen - 1;
            return true;
        }
        p += item;
    }
    return false;
}

// Returns the index of the first choice equal to the field's first entry. The default is stored
// both for a missing field and for a value not among the choices; the status tells the two apart.
cgiFormResultType select_single(const char* name, const char* const* choices, int total, int* result, int defaultV) {
    cgiFormEntry* e = cgiEntryFind(name);
    cgiTrace("SelectSingle %s\n", e ? "found" : "found nothing");
    if (!e) {
        *result = defaultV;
        return cgiFormNotFound;
    }
    for (int i = 0; i < total; ++i) {
        if (strcmp(choices[i], e->value) == 0) {
            cgiTrace("MATCH\n");
            *result = i;
            return cgiFormSuccess;
        }
    }
    *result = defaultV;
    return cgiFormNoSuchChoice;
}

// Turns the entries of that name into a 0 or 1 flag per choice, so result needs room for total
// ints. Values matching no choice are counted in invalid, which may be NULL. If every submitted
// value is unknown the status is cgiFormNotFound, as for no entry at all, and only the count shows
// the difference.
cgiFormResultType select_multiple(const char* name, const char* const* choices, int total, int* result, int* invalid) {
    for (int i = 0; i < total; ++i) result[i] = 0;
    int bad = 0;
    bool hit = false;
    for (cgiFormEntry* e = cgiFormEntryFirst; e; e = e->next) {
        if (strcmp(e->attr, name) != 0) continue;
        bool known = false;
        for (int i = 0; i < total; ++i) {
            if (strcmp(choices[i], e->value) == 0) {
                result[i] = 1;
                known = hit = true;
            }
        }
        if (!known) ++bad;
    }
    if (invalid) *invalid = bad;
    return hit ? cgiFormSuccess : cgiFormNotFound;
}

}  // namespace

cgiFormResultType cgiFormString(const char* name, char* result, int max) {
    return form_string(name, result, max, true);
}

cgiFormResultType cgiFormStringNoNewlines(const char* name, char* result, int max) {
    return form_string(name, result, max, false);
}

// An upper bound for cgiFormString, which can only shorten the value: "a\r\nb" gives 5 here, while
// its copy "a\nb" takes 4 bytes. A missing field needs 1 byte for its "".
cgiFormResultType cgiFormStringSpaceNeeded(const char* name, int* length) {
    cgiFormEntry* e = cgiEntryFind(name);
    if (!e) {
        *length = 1;
        return cgiFormNotFound;
    }
    *length = (int)strlen(e->value) + 1;
    return cgiFormSuccess;
}

// Counts the matches, then copies them in list order, raw, without the line-break handling of
// cgiFormString. A name that is not found still yields an allocated array holding just the
// terminator, which the caller must free too.
cgiFormResultType cgiFormStringMultiple(const char* name, char*** ptrToStringArray) {
    cgiTrace("StringMultiple Beginning\n");
    int total = 0;
    for (cgiFormEntry* e = cgiFormEntryFirst; e; e = e->next)
        if (strcmp(e->attr, name) == 0) ++total;
    char** array = new_string_array(total);
    *ptrToStringArray = array;
    if (!array) return cgiFormMemory;
    if (total == 0) {
        cgiTrace("StringMultiple found nothing\n");
        return cgiFormNotFound;
    }
    int i = 0;
    for (cgiFormEntry* e = cgiFormEntryFirst; e; e = e->next) {
        if (strcmp(e->attr, name) != 0) continue;
        array[i] = cgiStrDup(e->value);
        if (!array[i]) {
            // Slots not yet filled are NULL from calloc, so the partial array is already
            // terminated where copying stopped.
            cgiStringArrayFree(array);
            *ptrToStringArray = NULL;
            return cgiFormMemory;
        }
        ++i;
    }
    cgiTrace("StringMultiple Succeeding\n");
    return cgiFormSuccess;
}

void cgiStringArrayFree(char** stringArray) {
    if (!stringArray) return;
    for (char** p = stringArray; *p; ++p) free(*p);
    free(stringArray);
}

// The default is stored first, so it stands on every failure. Only the first non-blank character
// is tested: "12px" gives 12, "px12" is cgiFormBadType.
cgiFormResultType cgiFormInteger(const char* name, int* result, int defaultV) {
    cgiFormEntry* e = cgiEntryFind(name);
    *result = defaultV;
    if (!e) return cgiFormNotFound;
    if (!e->value[0]) return cgiFormEmpty;
    const char* p = skip_blanks(e->value);
    if (!((*p >= '0' && *p <= '9') || *p == '-' || *p == '+')) return cgiFormBadType;
    *result = to_int(e->value);
    return cgiFormSuccess;
}

// Limits apply just to a number that was read; a default is handed back unclamped. With limits 1
// and 10, "50" gives 10 and cgiFormConstrained.
cgiFormResultType cgiFormIntegerBounded(const char* name, int* result, int min, int max, int defaultV) {
    cgiFormResultType r = cgiFormInteger(name, result, defaultV);
    if (r != cgiFormSuccess) return r;
    if (*result < min) {
        *result = min;
        return cgiFormConstrained;
    }
    if (*result > max) {
        *result = max;
        return cgiFormConstrained;
    }
    return cgiFormSuccess;
}

cgiFormResultType cgiFormDouble(const char* name, double* result, double defaultV) {
    cgiFormEntry* e = cgiEntryFind(name);
    *result = defaultV;
    if (!e) return cgiFormNotFound;
    if (!e->value[0]) return cgiFormEmpty;
    const char* p = skip_blanks(e->value);
    if (!((*p >= '0' && *p <= '9') || *p == '-' || *p == '+' || *p == '.')) return cgiFormBadType;
    *result = atof(e->value);
    return cgiFormSuccess;
}

cgiFormResultType cgiFormDoubleBounded(const char* name, double* result, double min, double max, double defaultV) {
    cgiFormResultType r = cgiFormDouble(name, result, defaultV);
    if (r != cgiFormSuccess) return r;
    if (*result < min) {
        *result = min;
        return cgiFormConstrained;
    }
    if (*result > max) {
        *result = max;
        return cgiFormConstrained;
    }
    return cgiFormSuccess;
}

// Presence alone decides, whatever the value, since browsers leave an unchecked box out of the
// submission.
cgiFormResultType cgiFormCheckboxSingle(const char* name) {
    return cgiEntryFind(name) ? cgiFormSuccess : cgiFormNotFound;
}

cgiFormResultType cgiFormSelectSingle(const char* name, const char* const* choicesText, int choicesTotal, int* result,
                                      int defaultV) {
    return select_single(name, choicesText, choicesTotal, result, defaultV);
}

cgiFormResultType cgiFormRadio(const char* name, const char* const* valuesText, int valuesTotal, int* result,
                               int defaultV) {
    return select_single(name, valuesText, valuesTotal, result, defaultV);
}

cgiFormResultType cgiFormSelectMultiple(const char* name, const char* const* choicesText, int choicesTotal, int* result,
                                        int* invalid) {
    return select_multiple(name, choicesText, choicesTotal, result, invalid);
}

cgiFormResultType cgiFormCheckboxMultiple(const char* name, const char* const* valuesText, int valuesTotal, int* result,
                                          int* invalid) {
    return select_multiple(name, valuesText, valuesTotal, result, invalid);
}

cgiFormResultType cgiFormFileName(const char* name, char* result, int space) {
    cgiFormEntry* e = cgiEntryFind(name);
    if (!e) {
        if (space > 0) result[0] = '\0';
        return cgiFormNotFound;
    }
    return copy_text(e->fileName, result, space, cgiFormNoFileName);
}

cgiFormResultType cgiFormFileContentType(const char* name, char* result, int space) {
    cgiFormEntry* e = cgiEntryFind(name);
    if (!e) {
        if (space > 0) result[0] = '\0';
        return cgiFormNotFound;
    }
    return copy_text(e->contentType, result, space, cgiFormNoContentType);
}

// The size is the count of body bytes received, not that of the temporary file, which stays empty
// when the body went to cgiOnRecvFormFile.
cgiFormResultType cgiFormFileSize(const char* name, int* sizeP) {
    cgiFormEntry* e = cgiEntryFind(name);
    if (!e) {
        if (sizeP) *sizeP = 0;
        return cgiFormNotFound;
    }
    if (!e->tfileName[0]) {
        if (sizeP) *sizeP = 0;
        return cgiFormNotAFile;
    }
    if (sizeP) *sizeP = e->valueLength;
    return cgiFormSuccess;
}

// On failure *cfpp is NULL, which cgiFormFileRead and cgiFormFileClose accept. On success the
// caller owns the handle and must close it.
cgiFormResultType cgiFormFileOpen(const char* name, cgiFilePtr* cfpp) {
    *cfpp = NULL;
    cgiFormEntry* e = cgiEntryFind(name);
    if (!e) return cgiFormNotFound;
    if (!e->tfileName[0]) return cgiFormNotAFile;
    cgiFilePtr cfp = (cgiFilePtr)malloc(sizeof *cfp);
    if (!cfp) return cgiFormMemory;
    cfp->in = fopen(e->tfileName, "rbe");
    if (!cfp->in) {
        free(cfp);
        return cgiFormIO;
    }
    *cfpp = cfp;
    return cgiFormSuccess;
}

cgiFormResultType cgiFormFileRead(cgiFilePtr cfp, char* buffer, int bufferSize, int* gotP) {
    *gotP = 0;
    if (!cfp) return cgiFormOpenFailed;
    if (bufferSize <= 0) return cgiFormSuccess;
    size_t got = fread(buffer, 1, (size_t)bufferSize, cfp->in);
    // A short read is still a success and the end shows on the next call: 10 bytes read with a
    // buffer of 8 come as 8, 2, then cgiFormEOF.
    if (got == 0) return ferror(cfp->in) ? cgiFormIO : cgiFormEOF;
    *gotP = (int)got;
    return cgiFormSuccess;
}

cgiFormResultType cgiFormFileClose(cgiFilePtr cfp) {
    if (!cfp) return cgiFormOpenFailed;
    fclose(cfp->in);
    free(cfp);
    return cgiFormSuccess;
}

// Lists each distinct field name once, in order of first appearance. The array is sized for all
// entries, so repeated names just leave spare NULL slots at the end.
cgiFormResultType cgiFormEntries(char*** ptrToStringArray) {
    int total = 0;
    for (cgiFormEntry* e = cgiFormEntryFirst; e; e = e->next) ++total;
    char** array = new_string_array(total);
    *ptrToStringArray = array;
    if (!array) return cgiFormMemory;
    int n = 0;
    for (cgiFormEntry* e = cgiFormEntryFirst; e; e = e->next) {
        bool seen = false;
        for (int i = 0; i < n && !seen; ++i) seen = strcmp(array[i], e->attr) == 0;
        if (seen) continue;
        array[n] = cgiStrDup(e->attr);
        if (!array[n]) {
            cgiStringArrayFree(array);
            *ptrToStringArray = NULL;
            return cgiFormMemory;
        }
        ++n;
    }
    return cgiFormSuccess;
}

cgiFormResultType cgiCookieString(const char* name, char* result, int space) {
    const char* value;
    size_t len;
    if (!find_cookie(name, &value, &len)) {
        if (space > 0) result[0] = '\0';
        return cgiFormNotFound;
    }
    if (space < 1) return len ? cgiFormTruncated : cgiFormSuccess;
    bool truncated = len > (size_t)(space - 1);
    if (truncated) len = (size_t)(space - 1);
    memcpy(result, value, len);
    result[len] = '\0';
    return truncated ? cgiFormTruncated : cgiFormSuccess;
}

cgiFormResultType cgiCookieInteger(const char* name, int* result, int defaultV) {
    const char* value;
    size_t len;
    if (!find_cookie(name, &value, &len)) {
        *result = defaultV;
        return cgiFormNotFound;
    }
    // A terminated copy for to_int, cut to 31 characters. The first character is not tested as in
    // cgiFormInteger: "abc" gives 0 and success.
    char digits[32];
    if (len >= sizeof digits) len = sizeof digits - 1;
    memcpy(digits, value, len);
    digits[len] = '\0';
    *result = to_int(digits);
    return cgiFormSuccess;
}

// Lists cookie names in header order, keeping duplicates and passing over items without "=".
cgiFormResultType cgiCookies(char*** ptrToStringArray) {
    int total = 0;
    for (const char* p = cgiCookie; *p; ++p)
        if (*p == ';') ++total;
    // N semicolons separate at most N + 1 items: "a=1; b=2" has one, so there is room for two
    // names and the terminator.
    char** array = new_string_array(total + 1);
    *ptrToStringArray = array;
    if (!array) return cgiFormMemory;
    int n = 0;
    const char* p = cgiCookie;
    while (*p) {
        while (*p == ' ' || *p == '\t' || *p == ';') ++p;
        size_t item = strcspn(p, ";");
        const char* eq = (const char*)memchr(p, '=', item);
        if (eq) {
            array[n] = cgiStrDupLen(p, (size_t)(eq - p));
            if (!array[n]) {
                cgiStringArrayFree(array);
                *ptrToStringArray = NULL;
                return cgiFormMemory;
            }
            ++n;
        }
        p += item;
    }
    return cgiFormSuccess;
}
