// The library's diagnostic seam: where its own warnings, assertion failures
// and caught errors go. By default each report goes to the log service
// (zt_utils::logDiagnostic; one line on standard error while the module has
// set up no logging at all); setDiagnosticSink replaces that for the whole
// module.
#pragma once

namespace zt_utils {

// Levels as the log service numbers them.
enum DiagnosticLevel {
    DIAG_DEBUG = 3,
    DIAG_WARNING = 9,
    DIAG_EXCEPTION = 10,
    DIAG_ERROR = 11,
    DIAG_CRITICAL = 12,
};

// className may be null; text is plain text, never a format.
using DiagnosticSink = void (*)(int level, const char* className, const char* file, int line, const char* text);

// Installs a sink (null: back to standard error); answers the previous one.
DiagnosticSink setDiagnosticSink(DiagnosticSink sink);

void diagnostic(int level, const char* className, const char* file, int line, const char* text);

// The printf form; the text is cut at 1023 characters.
void diagnosticf(int level, const char* file, int line, const char* format, ...) __attribute__((format(printf, 4, 5)));

}  // namespace zt_utils

// A failed assertion is reported and the operation goes on.
#define ZT_ASSERT(expr)                                                                   \
    ((expr) ? static_cast<void>(0)                                                        \
            : ::zt_utils::diagnostic(::zt_utils::DIAG_ERROR, nullptr, __FILE__, __LINE__, \
                                     "ASSERTION FAILED (" #expr ")"))

// The same with the reported expression text given separately, for checks
// whose natural spelling does not compile as is.
#define ZT_ASSERT_TEXT(expr, text) \
    ((expr)                        \
         ? static_cast<void>(0)    \
         : ::zt_utils::diagnostic(::zt_utils::DIAG_ERROR, nullptr, __FILE__, __LINE__, "ASSERTION FAILED (" text ")"))
