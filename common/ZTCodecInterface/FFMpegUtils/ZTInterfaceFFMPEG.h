// The MPEG-4 decoder's binding to FFmpeg's libavcodec with the 51.7.0
// interface, found and bound at run time: nothing of FFmpeg is linked.
//
// The module is looked for, under the name the owner sets ("avcodec.dll",
// which the platform layer maps onto "avcodec.so"), in the folder of the
// module that contains this binding (the plug-in), then in every absolute
// folder of PATH; never in the current directory. The first candidate that
// exports all sixteen entry points and reports version 51.7.0 is bound.
//
// The binding has no lock of its own: its owner calls load, and every entry
// point that opens, closes, allocates or frees FFmpeg objects, under
// processLock(); decoding calls need no lock.
#pragma once

#include <string>
#include <vector>

#include "avcodec51.h"
#include "jdll.h"
#include "jthread.h"

class ZTInterfaceFFMPEG {
public:
    // The interface level accepted (51.7.0).
    static constexpr unsigned kRequiredVersion = 0x330700;

    ZTInterfaceFFMPEG() = default;
    // Unloads the module; the entry points must not be used afterwards.
    ~ZTInterfaceFFMPEG();
    ZTInterfaceFFMPEG(const ZTInterfaceFFMPEG&) = delete;
    ZTInterfaceFFMPEG& operator=(const ZTInterfaceFFMPEG&) = delete;

    // The module's file name without folder; set before the first load.
    void setDllName(const std::string& name) { m_sDllName = name; }
    const std::string& getDllName() const { return m_sDllName; }

    // True when a module is bound: at once when one is bound already (no
    // search, no version test, no avcodec_init); otherwise after a search
    // that found an acceptable one, whose avcodec_init has then been called
    // once. False when no candidate is acceptable. Never throws; each
    // refused candidate and the final failure are logged.
    bool load();
    bool isLoaded() const { return m_oDll.isLoaded(); }
    // The file the module was loaded from (empty while unbound).
    const std::string& getLoadedFile() const { return m_oDll.getName(); }

    // The candidate folders in search order.
    static std::vector<std::string> searchFolders();
    // The absolute folders of a PATH value, in order: entries are separated
    // by ':' or ';'; empty and relative entries are dropped (a relative one
    // would name the current directory), nothing else is changed.
    static std::vector<std::string> pathFolders(const char* value);
    // True when a file of this name loads from one of the search folders;
    // it is unloaded again at once, nothing is resolved and nothing logged.
    static bool isPresent(const std::string& dllName);

    // The process-wide lock around every FFmpeg load, open, close,
    // allocation and free (one per module, as the binding is linked into
    // each module that uses it).
    static JMutex& processLock();

    // The sixteen entry points, null until bound.
    av51::avcodec_decode_video_fn avcodec_decode_video = nullptr;
    av51::avcodec_flush_buffers_fn avcodec_flush_buffers = nullptr;
    av51::avcodec_build_fn avcodec_build = nullptr;
    av51::avcodec_version_fn avcodec_version = nullptr;
    av51::avcodec_init_fn avcodec_init = nullptr;
    av51::av_log_set_callback_fn av_log_set_callback = nullptr;
    av51::avcodec_alloc_frame_fn avcodec_alloc_frame = nullptr;
    av51::avcodec_alloc_context_fn avcodec_alloc_context = nullptr;
    av51::avcodec_register_all_fn avcodec_register_all = nullptr;
    av51::avcodec_close_fn avcodec_close = nullptr;
    av51::av_free_fn av_free = nullptr;
    av51::avcodec_open_fn avcodec_open = nullptr;
    av51::avcodec_find_decoder_fn avcodec_find_decoder = nullptr;
    av51::avpicture_deinterlace_fn avpicture_deinterlace = nullptr;
    av51::avpicture_fill_fn avpicture_fill = nullptr;
    av51::avpicture_get_size_fn avpicture_get_size = nullptr;

private:
    // Resolves all sixteen names from the held module; true when none is
    // missing.
    bool resolveAll();
    void clearEntryPoints();

    JDll m_oDll;
    std::string m_sDllName;
};
