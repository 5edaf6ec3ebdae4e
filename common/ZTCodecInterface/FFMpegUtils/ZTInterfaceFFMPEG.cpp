/*
 * Binds a decoder library at run time by trying one file name in a list of folders until a
 * candidate passes every test. The folder list starts with the folder of the module file and
 * continues with the absolute entries of PATH, so the nearer copy wins. Loading takes each
 * candidate through three stages: open the file, fill the function pointers, compare the version
 * numbers. A candidate that fails a later stage is unloaded and its pointers are reset before the
 * next folder is tried. Thus a held module and filled pointers go together whenever loading
 * returns.
 */
#include "ZTInterfaceFFMPEG.h"

#include <cstdlib>
#include <cstring>

#include "JLog.h"
#include "platform/win_library.h"

namespace {

// Constructed when the module is loaded, before any decoder can exist.
JMutex g_oFFmpegLock;

// Resolves one entry point into a typed slot; false when it is missing.
template <class Fn>
bool resolve(JDll& dll, Fn& slot, const char* name) {
    // The cast takes its type from the slot, so the name string alone ties a slot to its function;
    // a wrong pairing would compile.
    slot = reinterpret_cast<Fn>(dll.getProcAddress(name));
    return slot != nullptr;
}

// The root folder already ends in a slash: "/" and "a.dll" give "/a.dll", not "//a.dll".
std::string joinPath(const std::string& folder, const std::string& name) {
    if (!folder.empty() && folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

}  // namespace

ZTInterfaceFFMPEG::~ZTInterfaceFFMPEG() { m_oDll.unload(); }

JMutex& ZTInterfaceFFMPEG::processLock() { return g_oFFmpegLock; }

// For "/usr/bin:;lib;/opt" the runs are 8, 0, 3 and 4 characters long; the empty one and "lib" are
// dropped, leaving "/usr/bin" and "/opt". Null gives an empty list.
std::vector<std::string> ZTInterfaceFFMPEG::pathFolders(const char* value) {
    std::vector<std::string> folders;
    if (!value) return folders;
    const char* p = value;
    while (true) {
        const std::size_t n = std::strcspn(p, ":;");
        if (n > 0 && p[0] == '/') folders.emplace_back(p, n);
        // Tested before stepping on, since n + 1 would carry p past the terminator.
        if (p[n] == '\0') break;
        p += n + 1;
    }
    return folders;
}

std::vector<std::string> ZTInterfaceFFMPEG::searchFolders() {
    std::vector<std::string> folders;
    char own[1024] = {};
    if (GetModuleFileNameA(nullptr, own, sizeof own) > 0) {
        std::string path = own;
        const std::size_t slash = path.rfind('/');
        // With the only slash at index 0, substr would give an empty folder, so the root is named
        // explicitly.
        if (slash != std::string::npos) folders.push_back(slash == 0 ? "/" : path.substr(0, slash));
    }
    for (std::string& folder : pathFolders(std::getenv("PATH"))) folders.push_back(std::move(folder));
    return folders;
}

bool ZTInterfaceFFMPEG::isPresent(const std::string& dllName) {
    try {
        for (const std::string& folder : searchFolders()) {
            JDll dll;
            if (dll.load(joinPath(folder, dllName), 0)) return true;
        }
    } catch (...) {
    }
    return false;
}

void ZTInterfaceFFMPEG::clearEntryPoints() {
    avcodec_decode_video = nullptr;
    avcodec_flush_buffers = nullptr;
    avcodec_build = nullptr;
    avcodec_version = nullptr;
    avcodec_init = nullptr;
    av_log_set_callback = nullptr;
    avcodec_alloc_frame = nullptr;
    avcodec_alloc_context = nullptr;
    avcodec_register_all = nullptr;
    avcodec_close = nullptr;
    av_free = nullptr;
    avcodec_open = nullptr;
    avcodec_find_decoder = nullptr;
    avpicture_deinterlace = nullptr;
    avpicture_fill = nullptr;
    avpicture_get_size = nullptr;
}

bool ZTInterfaceFFMPEG::resolveAll() {
    // All of them, in this order, even after one is missing: each miss
    // leaves its text as the module's last failure.
    bool all = true;
    // Unlike &&, &= still evaluates its right side once the result is false, which keeps the later
    // lookups running.
    all &= resolve(m_oDll, avcodec_decode_video, "avcodec_decode_video");
    all &= resolve(m_oDll, avcodec_flush_buffers, "avcodec_flush_buffers");
    all &= resolve(m_oDll, avcodec_build, "avcodec_build");
    all &= resolve(m_oDll, avcodec_version, "avcodec_version");
    all &= resolve(m_oDll, avcodec_init, "avcodec_init");
    all &= resolve(m_oDll, av_log_set_callback, "av_log_set_callback");
    all &= resolve(m_oDll, avcodec_alloc_frame, "avcodec_alloc_frame");
    all &= resolve(m_oDll, avcodec_alloc_context, "avcodec_alloc_context");
    all &= resolve(m_oDll, avcodec_register_all, "avcodec_register_all");
    all &= resolve(m_oDll, avcodec_close, "avcodec_close");
    all &= resolve(m_oDll, av_free, "av_free");
    all &= resolve(m_oDll, avcodec_open, "avcodec_open");
    all &= resolve(m_oDll, avcodec_find_decoder, "avcodec_find_decoder");
    all &= resolve(m_oDll, avpicture_deinterlace, "avpicture_deinterlace");
    all &= resolve(m_oDll, avpicture_fill, "avpicture_fill");
    all &= resolve(m_oDll, avpicture_get_size, "avpicture_get_size");
    return all;
}

bool ZTInterfaceFFMPEG::load() {
    if (m_oDll.isLoaded()) return true;
    try {
        for (const std::string& folder : searchFolders()) {
            const std::string path = joinPath(folder, m_sDllName);
            if (!m_oDll.load(path, 0)) continue;  // not there: costs only the attempt
            if (!resolveAll()) {
                m_oDll.unload();
                // Names found before the missing one have left pointers into the module just
                // unloaded.
                clearEntryPoints();
                ZT_LOG(JLOG_ERROR, "did not find all required symbols in %s", path.c_str());
                continue;
            }
            const unsigned version = avcodec_version();
            const unsigned build = avcodec_build();
            // 0x330700 packs 51, 7 and 0 as 0x33, 0x07 and 0x00; both reported numbers must equal
            // it exactly, so a newer version is refused too.
            if (version == kRequiredVersion && build == kRequiredVersion) {
                avcodec_init();
                // Success is news, not an error.
                ZT_LOG(JLOG_INFO, "DLL %s loaded", path.c_str());
                return true;
            }
            ZT_LOG(JLOG_ERROR, "not correct version in %s", path.c_str());
            m_oDll.unload();
            clearEntryPoints();
        }
        ZT_LOG(JLOG_ERROR, "could not load %s: %s", m_sDllName.c_str(), m_oDll.getLastError().c_str());
    } catch (JError* e) {
        JLog::logCaught(e, __FILE__, __LINE__);
        delete e;
        m_oDll.unload();
        clearEntryPoints();
    } catch (...) {
        m_oDll.unload();
        clearEntryPoints();
    }
    return false;
}
