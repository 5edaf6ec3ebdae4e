#include "codec_host.h"

#include <mutex>

#include "CodecInterfaceLoader.h"

namespace zt_renderer {

CodecInterfaceLoader& codecHost() {
    // Never destroyed: decoders of static objects may outlive main, and a
    // loader must outlive every wrapper it made.
    static CodecInterfaceLoader* loader = new CodecInterfaceLoader;
    static std::once_flag loaded;
    std::call_once(loaded, [] { loader->load(""); });
    return *loader;
}

}  // namespace zt_renderer
