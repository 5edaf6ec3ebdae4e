// Internals shared by the parser's source files; not for page programs.
#ifndef CGI_INTERNAL_H
#define CGI_INTERNAL_H

#include "cgic.h"

#include <stddef.h>

// Appends one line to the request trace when tracing is switched on (see
// cgi_trace.cpp); silently does nothing otherwise or when the file cannot
// be written. Never pass form values here: the trace is for the flow only.
void cgiTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A heap copy of `len` bytes of `s` plus a NUL, or NULL when out of memory.
char* cgiStrDupLen(const char* s, size_t len);
char* cgiStrDup(const char* s);

// A new entry with every string set (copies of the arguments; of value its
// first valueBytes bytes, which may hold a NUL, and a terminator); NULL when
// out of memory, in which case nothing is left allocated.
cgiFormEntry* cgiEntryNew(const char* attr, const char* value, int valueBytes, int valueLength, const char* fileName,
                          const char* contentType, const char* tfileName);
// Whether the request's entries are multipart parts (a POST of
// multipart/form-data), whose value is "" and whose valueLength counts body
// bytes; every other entry's value holds valueLength bytes.
bool cgiEntriesAreParts(void);
void cgiEntryFree(cgiFormEntry* e);
void cgiEntryAppend(cgiFormEntry* e);
// First entry of that name (exact, case-sensitive), or NULL.
cgiFormEntry* cgiEntryFind(const char* name);

// Decodes "+" and "%XX" of urlencoded text into a new heap string.
char* cgiUrlDecode(const char* s, size_t len, int* decodedLength);
cgiParseResultType cgiParseUrlencoded(const char* data, int length);
cgiParseResultType cgiParseMultipart(void);

// Temporary upload files. cgiTempCreate makes a new, empty, owner-only file
// from the template "/tmp/cgiupXXXXXX", writes its name into `name` (at least
// cgiTempNameMax bytes) and returns an open descriptor, or -1. Every file so
// made is removed by cgiTempRemove, at exit and on a terminating signal,
// whichever comes first.
enum { cgiTempNameMax = 32 };
int cgiTempCreate(char* name);
// Removes a file made by cgiTempCreate; any other name is left alone.
void cgiTempRemove(const char* name);

// Frees the environment strings that cgiReadEnvironment restored and sets
// the globals back to "".
void cgiFreeRestored(void);

#endif  // CGI_INTERNAL_H
