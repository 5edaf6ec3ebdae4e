// The renderer module's one codec-interface loader. The first call loads
// the plug-ins (an empty folder text: the module's own folder, then the one
// CODECINTERFACE names, then the built-in default); every later call
// answers the same loader. The managers create their decoders through it.
#pragma once

class CodecInterfaceLoader;

namespace zt_renderer {

CodecInterfaceLoader& codecHost();

}  // namespace zt_renderer
