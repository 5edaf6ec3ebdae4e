// The debugger's output (OutputDebugStringA and OutputDebugStringW): where a Windows program's
// debug strings go for an attached debugger or a debug viewer. Here every
// string goes to one sink of the module, standard error unless another is
// installed, so that a test or a host program can capture it.
#pragma once

namespace zt_platform {

// text is a NUL-terminated string; a sink must not call back into logging.
using DebugOutputSink = void (*)(const char* text);

// Installs a sink for the whole module (null: back to standard error) and
// answers the previous one (null for standard error).
DebugOutputSink SetDebugOutputSink(DebugOutputSink sink);

}  // namespace zt_platform

// Passes the string to the sink; the default sink writes it to descriptor 2
// whole, in one call where the system allows.
void OutputDebugStringA(const char* text);

// The UTF-16 twin: the text in UTF-8 (a lone surrogate kept as its own
// three-byte form), one call of the same sink.
void OutputDebugStringW(const char16_t* text);
