/*
 * Passes each diagnostic to a single module-wide sink, held in an atomic pointer so that it can be
 * swapped while other threads report.
 */
#include "jdiag.h"

#include "JLog.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace zt_utils {
namespace {

std::atomic<DiagnosticSink> g_sink{nullptr};

}  // namespace

DiagnosticSink setDiagnosticSink(DiagnosticSink sink) { return g_sink.exchange(sink); }

void diagnostic(int level, const char* className, const char* file, int line, const char* text) {
    // Loaded once, so the null test and the call use the same sink even during a swap.
    DiagnosticSink sink = g_sink.load();
    (sink ? sink : logDiagnostic)(level, className, file, line, text);
}

void diagnosticf(int level, const char* file, int line, const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    diagnostic(level, nullptr, file, line, text);
}

}  // namespace zt_utils
