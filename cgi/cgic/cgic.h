// The recorder's CGI request parser.
//
// The library owns the process's main(): it reads the CGI/1.1 environment,
// gives the program a first look at the request through cgiOnInit, parses
// the form data of a GET, an urlencoded POST or a multipart POST into a
// list of entries, calls the program's cgiMain and frees everything.
// Multipart part bodies are never kept: every body is streamed, in pieces
// of at most 1024 bytes, to cgiOnRecvFormFile while it is read.
//
// Link `cgic` for main() and the parser. Link `cgic_dummy` as well for the
// default hooks, unless the program brings its own cgiOnInit and
// cgiOnRecvFormFile (as the firmware-upload program does).
#ifndef CGIC_H
#define CGIC_H

#include <stdio.h>

extern "C" {

typedef enum {
    cgiFormSuccess = 0,
    cgiFormTruncated = 1,
    cgiFormBadType = 2,
    cgiFormEmpty = 3,
    cgiFormNotFound = 4,
    cgiFormConstrained = 5,
    cgiFormNoSuchChoice = 6,
    cgiFormMemory = 7,
    cgiFormNoFileName = 8,
    cgiFormNoContentType = 9,
    cgiFormNotAFile = 10,
    cgiFormOpenFailed = 11,
    cgiFormIO = 12,
    cgiFormEOF = 13
} cgiFormResultType;

typedef enum { cgiParseSuccess = 0, cgiParseMemory = 1, cgiParseIO = 2 } cgiParseResultType;

typedef enum {
    cgiEnvironmentIO = 0,
    cgiEnvironmentMemory = 1,
    cgiEnvironmentSuccess = 2,
    cgiEnvironmentWrongVersion = 3
} cgiEnvironmentResultType;

// One form field, in request order; several entries may share a name.
// Every string is its own heap block owned by the list.
typedef struct cgiFormEntryStruct {
    char* attr;         // field name, URL-decoded
    char* value;        // field value, URL-decoded: valueLength bytes and a NUL
                        // after them; "" for multipart fields
    int valueLength;    // decoded length of value (a NUL byte in it included);
                        // multipart: body bytes given to the hook
    char* fileName;     // file name sent with a multipart field, else ""
    char* contentType;  // content type sent with a multipart field, else ""
    char* tfileName;    // the field's temporary file, else ""
    struct cgiFormEntryStruct* next;
} cgiFormEntry;

typedef struct cgiFileStruct* cgiFilePtr;

enum {
    cgiContentTypeMax = 1024,   // size of cgiContentTypeData
    cgiUploadPieceMax = 1024,   // largest piece handed to cgiOnRecvFormFile
    cgiBoundaryMax = 70,        // longest multipart boundary accepted
    cgiFormPartTextMax = 1024,  // size of cgiFormPartName and cgiFormPartFileName
    cgiUrlencodedMax = 262144   // largest urlencoded request body accepted
};

// Request environment; an unset variable is "", never NULL.
extern char* cgiServerSoftware;
extern char* cgiServerName;
extern char* cgiGatewayInterface;
extern char* cgiServerProtocol;
extern char* cgiServerPort;
extern char* cgiRequestMethod;
extern char* cgiPathInfo;
extern char* cgiPathTranslated;
extern char* cgiScriptName;
extern char* cgiQueryString;
extern char* cgiRemoteHost;
extern char* cgiRemoteAddr;
extern char* cgiAuthType;
extern char* cgiRemoteUser;
extern char* cgiRemoteIdent;
extern char* cgiContentType;  // CONTENT_TYPE up to its first ";"
extern char cgiContentTypeData[cgiContentTypeMax];
extern char* cgiMultipartBoundary;
extern char* cgiAccept;
extern char* cgiUserAgent;
extern char* cgiReferrer;
extern char* cgiCookie;

// CONTENT_LENGTH (0 when absent or refused); for GET the query length.
extern int cgiContentLength;
// Before each multipart part body: cgiContentLength minus the bytes of the
// request consumed so far.
extern int cgiFormFileLength;
// The multipart part whose body the parser is handing to cgiOnRecvFormFile,
// as the parser itself read the part's headers: its number in the request
// (1 for the first form field; 0 before any), its field name, and its file
// name, empty for a part that carries no file (filename="" too, as a
// browser sends a file field left empty). Set before the part's first
// piece; the parser's form entries say the same of each part.
extern int cgiFormPartNumber;
extern char cgiFormPartName[cgiFormPartTextMax];
extern char cgiFormPartFileName[cgiFormPartTextMax];
extern FILE* cgiIn;
extern FILE* cgiOut;
extern int cgiRestored;
extern cgiFormEntry* cgiFormEntryFirst;

// Hooks of the program. cgiMain's result is the exit status. A negative
// cgiOnInit result ends the request (status 0) before the body is read.
// cgiOnRecvFormFile receives every multipart part body in request order, in
// pieces of 1 to 1024 bytes; `end` is 1 on the last piece of a part body
// (a body that is empty gets no call); a negative result aborts the parse.
int cgiMain(void);
int cgiOnInit(void);
int cgiOnRecvFormFile(char* pbuffer, int len, int end);

// The whole request flow that main() runs; its result is the exit status.
int cgiHandleRequest(void);
// Frees every entry, removes the temporary files and, after a restore, the
// restored environment. The list is empty afterwards.
void cgiFreeResources(void);

cgiFormResultType cgiFormString(const char* name, char* result, int max);
cgiFormResultType cgiFormStringNoNewlines(const char* name, char* result, int max);
cgiFormResultType cgiFormStringSpaceNeeded(const char* name, int* length);
cgiFormResultType cgiFormStringMultiple(const char* name, char*** ptrToStringArray);
void cgiStringArrayFree(char** stringArray);
cgiFormResultType cgiFormInteger(const char* name, int* result, int defaultV);
cgiFormResultType cgiFormIntegerBounded(const char* name, int* result, int min, int max, int defaultV);
cgiFormResultType cgiFormDouble(const char* name, double* result, double defaultV);
cgiFormResultType cgiFormDoubleBounded(const char* name, double* result, double min, double max, double defaultV);
cgiFormResultType cgiFormCheckboxSingle(const char* name);
cgiFormResultType cgiFormSelectSingle(const char* name, const char* const* choicesText, int choicesTotal, int* result,
                                      int defaultV);
cgiFormResultType cgiFormRadio(const char* name, const char* const* valuesText, int valuesTotal, int* result,
                               int defaultV);
cgiFormResultType cgiFormSelectMultiple(const char* name, const char* const* choicesText, int choicesTotal, int* result,
                                        int* invalid);
cgiFormResultType cgiFormCheckboxMultiple(const char* name, const char* const* valuesText, int valuesTotal, int* result,
                                          int* invalid);
cgiFormResultType cgiFormFileName(const char* name, char* result, int space);
cgiFormResultType cgiFormFileContentType(const char* name, char* result, int space);
cgiFormResultType cgiFormFileSize(const char* name, int* sizeP);
cgiFormResultType cgiFormFileOpen(const char* name, cgiFilePtr* cfpp);
cgiFormResultType cgiFormFileRead(cgiFilePtr cfp, char* buffer, int bufferSize, int* gotP);
cgiFormResultType cgiFormFileClose(cgiFilePtr cfp);
cgiFormResultType cgiFormEntries(char*** ptrToStringArray);

cgiFormResultType cgiCookieString(const char* name, char* result, int space);
cgiFormResultType cgiCookieInteger(const char* name, int* result, int defaultV);
cgiFormResultType cgiCookies(char*** ptrToStringArray);

// Set by the header writers below (and by a program that writes its header
// otherwise): a request whose body cannot be read is then not answered a
// second time by the parser's 400.
extern int cgiHeaderSent;
void cgiHeaderContentType(const char* mimeType);
void cgiHeaderLocation(const char* redirectUrl);
void cgiHeaderStatus(int status, const char* statusMessage);
void cgiHeaderCookieSetString(const char* name, const char* value, int secondsToLive, const char* path,
                              const char* domain);
void cgiHeaderCookieSetInteger(const char* name, int value, int secondsToLive, const char* path, const char* domain);
cgiFormResultType cgiHtmlEscape(const char* s);
cgiFormResultType cgiHtmlEscapeData(const char* data, int len);
cgiFormResultType cgiValueEscape(const char* s);
cgiFormResultType cgiValueEscapeData(const char* data, int len);

// Save the request to a capture file, or replace the request by one saved.
cgiEnvironmentResultType cgiWriteEnvironment(const char* filename);
cgiEnvironmentResultType cgiReadEnvironment(const char* filename);

}  // extern "C"

#endif  // CGIC_H
