/*
 * Decodes MPEG-4 ASP video by driving FFmpeg's avcodec library and delivers each picture in one or
 * two raw frames that the host supplies. A decoder moves through states: init loads and opens
 * FFmpeg, the first setup makes it ready, start makes it run and stop makes it ready again; the
 * host hands over its frames with setOutputRawFrame before it calls decodePicture. That method
 * checks sequence number and record layout, then passes the bytes to FFmpeg, which either decodes
 * straight into the host's frame, obtained through getBuffer, or has its own picture copied by
 * copyFrame. The list of held frames, filled in getBuffer and emptied in releaseBuffer, keeps a
 * frame FFmpeg still predicts from from being overwritten. Calls that load, open or free FFmpeg
 * objects run under one process-wide lock, and the log text has a second lock, taken inside the
 * first.
 */
#include "Mpeg4ASPDecoder.h"

#include <strings.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <utility>

#include "Bitstream.h"
#include "JLog.h"
#include "jdiag.h"
#include "jtime.h"

namespace {

// Mask with every state bit set, for a call whose answer does not depend on the state.
constexpr unsigned kAllStates = ~0u;
// decodePicture compares the whole flag word with this value, so a picture that carries a further
// flag beside it is decoded as usual.
constexpr uint16_t kEmptyPictureFlags = ZTCI_PICFLAG_EMPTY;
// Bytes after a picture that must be zero in a padded-linear record.
constexpr unsigned kCheckedPadding = 4;

// MIME types are compared without regard to case, both with the expected type and between an old
// and a new description.
bool sameTextNoCase(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

// ---- FFmpeg's log lines ------------------------------------------------------
//
// FFmpeg logs in pieces; each logging object (a context, or null) collects
// its pieces into one pending line, written at FULLDEBUG when a piece ends
// in a line feed. The pending lines of a decoder's own context go with the
// decoder; the rest go when the module's last decoder does, which also
// takes the callback away from FFmpeg.

JMutex& logLock() {
    // Built on first use, so that it exists before any logging whatever the order in which modules
    // initialise their statics.
    static JMutex lock;
    return lock;
}

// Read and changed only with logLock held. The key is the address of the logging object, which a
// later object may be given again, so freeContext erases the entry of its context; otherwise the
// newcomer would inherit half a line.
std::map<const void*, std::string>& pendingLines() {
    static std::map<const void*, std::string> lines;
    return lines;
}

// Decoders that installed the callback; guarded by the FFmpeg lock.
unsigned g_uLogCallbackUsers = 0;

}  // namespace

void Mpeg4ASPDecoder::logCallback(void* avcl, int, const char* fmt, va_list args) {
    // FFmpeg calls for every message of every level: while the lines would
    // not be written, nothing is collected (and no lock taken).
    if (!JLog::wouldLog(JLOG_FULLDEBUG, nullptr)) return;
    // The pieces "size " and "3\n" from one context become a single line: the first piece finds
    // the entry empty and adds the prefix, the second only appends and then triggers the write.
    try {
        JAutoLock guard(logLock());
        std::string& line = pendingLines()[avcl];
        if (line.empty()) {
            line = "Mpeg4ASPDecoder: FFmpeg: ";
            // FFmpeg's logging objects begin with a pointer to their AVClass, so the object is
            // read as a pointer to that pointer. Both the object and its class may be null, and
            // the line then goes without a name.
            const av51::AVClass* cls = avcl ? *static_cast<const av51::AVClass* const*>(avcl) : nullptr;
            if (cls) {
                char prefix[256];
                const char* name = cls->item_name ? cls->item_name(avcl) : cls->class_name;
                std::snprintf(prefix, sizeof prefix, "[ %s @ %p ] ", name ? name : "", avcl);
                line += prefix;
            }
        }
        static char buffer[2048];  // shared by every decoder, under the log lock
        std::memset(buffer, 0, sizeof buffer);
        // vsnprintf uses up the list it is given, so it works on a copy and the caller's args stay
        // usable.
        va_list copy;
        va_copy(copy, args);
        // A piece longer than 2047 characters is cut to fit the buffer with its terminator.
        std::vsnprintf(buffer, sizeof buffer, fmt ? fmt : "", copy);
        va_end(copy);
        buffer[sizeof buffer - 1] = '\0';
        line += buffer;
        // The format is searched, not the formatted text. Clearing the line afterwards makes the
        // object's next piece start with a fresh prefix.
        if (fmt && std::strchr(fmt, '\n')) {
            JLog::log(JLOG_FULLDEBUG, line, __FILE__, __LINE__, nullptr, nullptr);
            line.clear();
        }
    } catch (...) {
        // Called by FFmpeg: nothing may escape.
    }
}

// ---- life -------------------------------------------------------------------------

Mpeg4ASPDecoder::Mpeg4ASPDecoder() {
    setName(kInstanceName);
    // Only names the library; init loads it, so a decoder can be constructed where the library is
    // absent.
    m_oFFmpeg.setDllName("avcodec.dll");
}

Mpeg4ASPDecoder::~Mpeg4ASPDecoder() {
    {
        // The log lock is taken while this one is held, here and in freeContext. New code must
        // keep that order, since two threads taking the locks in opposite orders could block each
        // other.
        JAutoLock guard(ZTInterfaceFFMPEG::processLock());
        if (m_pPicture) m_oFFmpeg.av_free(m_pPicture);
        m_pPicture = nullptr;
        freeContext();
        // Only a decoder whose init got as far as installing the callback has been counted, so
        // only such a decoder may count down.
        if (m_bLogCallbackUser) {
            if (--g_uLogCallbackUsers == 0) {
                // The last decoder: FFmpeg must not call into this module
                // once it may be unloaded.
                if (m_oFFmpeg.isLoaded()) m_oFFmpeg.av_log_set_callback(nullptr);
                JAutoLock logGuard(logLock());
                pendingLines().clear();
            }
        }
    }
    // The binding unloads the library with its own destruction.
}

// The object deletes itself, so it must have been created with new, and neither the pointer nor
// anything it owns may be used after this call.
int Mpeg4ASPDecoder::release() {
    delete this;
    return ZTCI_RET_OK;
}

// Both callers, the destructor and init, hold the process lock. Calling it without a context does
// nothing, so init can use it on a new decoder as well as after a failed attempt.
void Mpeg4ASPDecoder::freeContext() {
    if (!m_pCodecCtx) return;
    // avcodec_open sets the codec field, so a context that was allocated but not opened skips the
    // close. The extradata comes from new[] in configureCodec and is therefore released with
    // delete[], not with av_free.
    if (m_pCodecCtx->codec) m_oFFmpeg.avcodec_close(m_pCodecCtx);
    delete[] m_pCodecCtx->extradata;
    m_pCodecCtx->extradata = nullptr;
    m_pCodecCtx->extradata_size = 0;
    m_oFFmpeg.av_free(m_pCodecCtx);
    // Pending log text of this context is dropped with it.
    {
        JAutoLock logGuard(logLock());
        pendingLines().erase(m_pCodecCtx);
    }
    m_pCodecCtx = nullptr;
}

// Sets the error state and hands back the matching code, so that a caller can fail with a single
// return. Failures that skip this method leave the state as it was.
int Mpeg4ASPDecoder::fatal() {
    m_dwState = ZTCI_ST_ERROR;
    return ZTCI_ERROR_FATAL;
}

// Turns a JError thrown while the description is parsed into a false result, with the output left
// empty. init passes its member directly, whereas setInputVideoInfo passes a local so that a bad
// description does not cost it the current one.
bool Mpeg4ASPDecoder::readDescription(const ZTCIVideoInfo* psInfo, std::unique_ptr<zt_ci::ZTVideoInfo>& out,
                                      const char* method) {
    try {
        out = std::make_unique<zt_ci::ZTVideoInfo>(psInfo, nullptr, nullptr, 0);
        return true;
    } catch (JError* e) {
        zt_utils::reportCaughtError(e, __FILE__, __LINE__);
    }
    out.reset();
    logErrorF("%s: pCIVideoInfo stream parameters cannot be read", method);
    return false;
}

// ---- setup and probes ----------------------------------------------------------------

int Mpeg4ASPDecoder::getSetupSchema(const char**) {
    // There are no parameters to describe, so apart from the state check the answer is the same
    // code for every call, and the output pointer is left alone.
    if (int r = checkStateForbidden(ZTCI_ST_NOT_INITIALIZED, "Mpeg4ASPDecoder::getSetupSchema(): ")) return r;
    return ZTCI_ERROR_NO_CFG_PARAMS;
}

int Mpeg4ASPDecoder::getSetup(const char** ppszSetup) {
    if (int r = checkStateForbidden(ZTCI_ST_NOT_INITIALIZED, "Mpeg4ASPDecoder::getSetup(): ")) return r;
    if (!ppszSetup) {
        logError("Mpeg4ASPDecoder::getSetup(): parameter ppszSetup is NULL");
        return ZTCI_ERROR_WRONG_PARAM;
    }
    *ppszSetup = configParams().getConfig(false);
    return ZTCI_RET_OK;
}

// Allowed after init and again while ready, but not while running. An empty string changes no
// parameter and still brings the decoder to the ready state, which start requires.
int Mpeg4ASPDecoder::setup(const char* szSetup) {
    if (int r = checkStateForbidden(ZTCI_ST_NOT_INITIALIZED | ZTCI_ST_RUNNING, "Mpeg4ASPDecoder::setup(): ")) return r;
    if (!szSetup) {
        logError("Mpeg4ASPDecoder::setup(): parameter szSetup is NULL");
        return ZTCI_ERROR_WRONG_PARAM;
    }
    if (*szSetup) {
        // Kept to undo a merge that is then refused.
        const std::string before = configParams().getConfig(false);
        // A negative result means the XML was refused. The other results tell whether the merged
        // values need the codec to be initialised again.
        const int merged = configParams().mergeFromXMLContent(szSetup);
        if (merged < 0) {
            logError("Mpeg4ASPDecoder::setup(): invalid xml configuration given");
            ZT_LOG(JLOG_WARNING, "%s", "setup(): ERROR_WRONG_PARAM Could not merge XML configuration\n");
            return ZTCI_ERROR_WRONG_PARAM;
        }
        if (merged == ZTXmlParams::MergeNeedsRestart) {
            ZT_LOG(JLOG_DEBUG, "%s", "setup(): Merge XML configuration OK : Codec Need Reinit if already started\n");
            // Such a change is refused only once the decoder is ready. During the first setup it
            // is accepted, as the decoder has not been ready to start before.
            if (m_dwState == ZTCI_ST_READY) {
                // A refused setup leaves the setup as it was.
                configParams().setConfig(before, false);
                logError("Mpeg4ASPDecoder::setup(): configuration needs the codec to be initialised again");
                return ZTCI_ERROR_NOT_AVAILABLE;
            }
        } else {
            ZT_LOG(JLOG_DEBUG, "%s", "setup(): Merge XML configuration OK\n");
        }
    }
    m_dwState = ZTCI_ST_READY;
    return ZTCI_RET_OK;
}

int Mpeg4ASPDecoder::getProbeList(const char** ppszList) {
    if (int r = checkStateForbidden(ZTCI_ST_NOT_INITIALIZED | ZTCI_ST_NOT_SETUP, "Mpeg4ASPDecoder::getProbeList(): "))
        return r;
    return ZTVideoDecoderGeneric::getProbeList(ppszList);
}

int Mpeg4ASPDecoder::getProbeSize(const char* szName, unsigned* pdwSize) {
    if (int r = checkStateForbidden(ZTCI_ST_NOT_INITIALIZED, "Mpeg4ASPDecoder::getProbeSize(): ")) return r;
    return ZTVideoDecoderGeneric::getProbeSize(szName, pdwSize);
}

// Values can be read only while running, although sizes are available after init and the list of
// names after setup.
int Mpeg4ASPDecoder::getProbeValue(const char* szName, unsigned dwBufferSize, unsigned* pdwSize, void* pvBuffer) {
    if (int r = checkStateAllowed(ZTCI_ST_RUNNING, "Mpeg4ASPDecoder::getProbeValue(): ")) return r;
    return ZTVideoDecoderGeneric::getProbeValue(szName, dwBufferSize, pdwSize, pvBuffer);
}

// ---- initialisation and configuration ------------------------------------------------------

int Mpeg4ASPDecoder::init(const ZTCIVideoInfo* psInfo) {
    // Works from the library down to the stream: load, version check, context, picture, callback,
    // description, codec. Failures of FFmpeg itself end in the error state, while an unsuitable
    // description only returns a code and leaves the decoder uninitialised, so init can be called
    // again with another one.
    JAutoLock guard(ZTInterfaceFFMPEG::processLock());
    if (int r = checkStateAllowed(ZTCI_ST_NOT_INITIALIZED, "Mpeg4ASPDecoder::init: ")) return r;

    if (!m_oFFmpeg.load()) {
        logError("Mpeg4ASPDecoder::init(): AVCodec Dll could not be loaded");
        return fatal();
    }
    // The code reads and writes fields of FFmpeg's structures directly, so their layout must be
    // the one it was compiled against; with another version the same accesses would reach other
    // fields.
    if (m_oFFmpeg.avcodec_version() != ZTInterfaceFFMPEG::kRequiredVersion ||
        m_oFFmpeg.avcodec_build() != ZTInterfaceFFMPEG::kRequiredVersion) {
        logError("Mpeg4ASPDecoder::init(): WRONG AVCodec or AVUtil DLL version");
        return fatal();
    }
    m_oFFmpeg.avcodec_register_all();

    // Objects of an earlier init that failed later are replaced.
    freeContext();
    m_pCodecCtx = m_oFFmpeg.avcodec_alloc_context();
    if (!m_pCodecCtx) {
        logError("Mpeg4ASPDecoder::init(): could not allocated FFmpeg codec context");
        return fatal();
    }
    // FFmpeg passes only its context to the static callbacks; they find their decoder through this
    // pointer.
    m_pCodecCtx->opaque = this;
    m_pCodecCtx->get_buffer = &getBuffer;
    m_pCodecCtx->release_buffer = &releaseBuffer;
    if (m_pPicture) m_oFFmpeg.av_free(m_pPicture);
    m_pPicture = m_oFFmpeg.avcodec_alloc_frame();
    if (!m_pPicture) {
        logError("Mpeg4ASPDecoder::init(): could not allocated FFmpeg picture frame");
        return fatal();
    }
    // FFmpeg keeps one callback per process; every init sets it again.
    m_oFFmpeg.av_log_set_callback(&Mpeg4ASPDecoder::logCallback);
    // The flag counts a decoder once even if init runs several times, which matches the single
    // decrement in the destructor.
    if (!m_bLogCallbackUser) {
        m_bLogCallbackUser = true;
        ++g_uLogCallbackUsers;
    }

    // FFmpeg's objects exist by now. They stay with the decoder until the next init replaces them
    // or the destructor frees them.
    if (!psInfo) {
        logError("Mpeg4ASPDecoder::init(): pCIVideoInfo is NULL!\n");
        ZT_LOG(JLOG_DEBUG, "%s", "init(): pCIVideoInfo is NULL!\n");
        return ZTCI_ERROR_WRONG_PARAM;
    }
    if (!readDescription(psInfo, m_poInputVideoInfo, "Mpeg4ASPDecoder::init()")) return ZTCI_ERROR_WRONG_PARAM;
    if (!sameTextNoCase(m_poInputVideoInfo->getMIMEType(), kMimeType)) {
        logErrorF("Mpeg4ASPDecoder::init(): MimeType of pCIVideoInfo given is not video/x-zt-mp4v-es (is %s)!\n",
                  m_poInputVideoInfo->getMIMEType().c_str());
        return ZTCI_ERROR_BAD_FORMAT;
    }
    // The output is described by the input's properties without the coding parameters, since raw
    // pictures have none. setInputVideoInfo builds its candidate in the same way, so that the two
    // can be compared.
    m_poOutputVideoInfo = std::make_unique<zt_ci::ZTVideoInfo>(*m_poInputVideoInfo);
    m_poOutputVideoInfo->clearCodingParams();

    m_pCodec = m_oFFmpeg.avcodec_find_decoder(static_cast<av51::CodecID>(kCodecIdMpeg4));
    if (!m_pCodec) {
        logError("Mpeg4ASPDecoder::init(): could not find underlying FFmpeg decoder");
        return fatal();
    }
    if (int r = checkCodecParams(*m_poInputVideoInfo)) return r;
    if (int r = configureCodec()) return r;
    // avcodec_open reads the flags and the extradata, so configureCodec has to come before it.
    if (m_oFFmpeg.avcodec_open(m_pCodecCtx, m_pCodec) < 0) {
        logError("Mpeg4ASPDecoder::init(): could not open underlying FFmpeg decoder");
        return fatal();
    }
    // With this callback FFmpeg delivers the picture in bands during decoding. Where the codec
    // lacks the capability the pointer stays unset, and decodePicture takes that as the sign to
    // copy the whole picture afterwards.
    if (m_pCodec->capabilities & CODEC_CAP_DRAW_HORIZ_BAND) m_pCodecCtx->draw_horiz_band = &copyFrame;

    if (m_poInputVideoInfo->getBinaryStreamParam("CodingParams", "").uSize == 0) {
        logError("Mpeg4ASPDecoder::init(): XML coding params missing in Input VideoInfo");
        return ZTCI_ERROR_ILL_DATA;
    }
    // Needs the output description made above, and has to be done before the state changes,
    // because after setup the host may ask for the format.
    computeFrameFormat();
    m_dwSeqStep = m_poInputVideoInfo->getStreamIndexStep();
    m_dwState = ZTCI_ST_NOT_SETUP;
    return ZTCI_RET_OK;
}

// Changes nothing, so it can test a description before the decoder adopts it. Progressive,
// single-field and top-first two-field material passes; any other interlace value, or a decoder
// pipe other than 0, is refused.
int Mpeg4ASPDecoder::checkCodecParams(zt_ci::ZTVideoInfo& info) {
    switch (info.getInterlace()) {
        case ZTCI_TWO_FIELDS_TOP_FIRST:
        case ZTCI_PROGRESSIVE:
        case ZTCI_TOP_FIELD:
        case ZTCI_BOTTOM_FIELD: break;
        default: return ZTCI_ERROR_BAD_INTERLACE;
    }
    if (info.getDecoderPipe() != 0) return ZTCI_ERROR_WRONG_PARAM;
    return ZTCI_RET_OK;
}

// Writes the delay flag and the stream configuration into the context. It must run while the codec
// is closed, since it may free the extradata and FFmpeg takes in both on opening.
int Mpeg4ASPDecoder::configureCodec() {
    ZT_ASSERT_TEXT(m_pCodecCtx, "m_pCodecCtx");
    ZT_ASSERT_TEXT(m_dwState == ZTCI_ST_READY || m_dwState == ZTCI_ST_NOT_SETUP || m_dwState == ZTCI_ST_NOT_INITIALIZED,
                   "m_eState == ZTCI_ST_READY || m_eState == ZTCI_ST_NOT_SETUP || m_eState == ZTCI_ST_NOT_INITIALIZED");
    if (!m_pCodecCtx) return ZTCI_ERROR_LOCAL;
    if (int r = checkCodecParams(*m_poInputVideoInfo)) return r;

    const zt_ci::Buffer config = m_poInputVideoInfo->getBinaryStreamParam("CodingParams", "");
    const auto* bytes = static_cast<const uint8_t*>(config.pData);
    // Low delay, so that each picture comes out of the call that decoded it,
    // unless the stream's own header announces B-pictures: forcing it then
    // would put pictures out in coded order.
    m_bReordering = bytes && Mpeg4ASPCodec::getLowDelay(bytes, config.uSize) == 0;
    // The result also steers decodePicture: with reordering, direct output is off and time stamps
    // pass through the held stamp. Without configuration bytes the decoder runs in low delay, as
    // it does for any header answer other than 0.
    if (m_bReordering)
        m_pCodecCtx->flags &= ~CODEC_FLAG_LOW_DELAY;
    else
        m_pCodecCtx->flags |= CODEC_FLAG_LOW_DELAY;

    // An identical configuration keeps its existing copy. Extradata is non-null only for a
    // non-empty configuration, so this comparison does not see a null source with a size above 0.
    if (m_pCodecCtx->extradata && m_pCodecCtx->extradata_size == static_cast<int>(config.uSize) &&
        std::memcmp(m_pCodecCtx->extradata, bytes, config.uSize) == 0)
        return ZTCI_RET_OK;
    delete[] m_pCodecCtx->extradata;
    m_pCodecCtx->extradata = nullptr;
    m_pCodecCtx->extradata_size = 0;
    // The context then has a null pointer and a size of 0, which belong together.
    if (config.uSize == 0) return ZTCI_RET_OK;
    // Today's FFmpeg may read up to 64 bytes past the configuration.
    auto* copy = new uint8_t[config.uSize + FF_INPUT_BUFFER_PADDING_SIZE]();
    // The block was allocated zeroed, so the bytes behind the configuration read as zeros. The
    // size stored below counts the configuration alone: for 40 bytes it is 40, although the block
    // is longer.
    std::memcpy(copy, bytes, config.uSize);
    m_pCodecCtx->extradata = copy;
    m_pCodecCtx->extradata_size = static_cast<int>(config.uSize);
    return ZTCI_RET_OK;
}

// Two-field material gets two buffers of half the height. A picture of 720 by 576 gives two frames
// of 720 by 288, while any other interlace gives one frame of 720 by 576. checkFrames measures the
// host's frames against this.
void Mpeg4ASPDecoder::computeFrameFormat() {
    ZT_ASSERT_TEXT(m_poOutputVideoInfo, "m_pOutputZTVideoInfo");
    if (!m_poOutputVideoInfo) return;
    const unsigned width = m_poOutputVideoInfo->getWidth();
    const unsigned height = m_poOutputVideoInfo->getHeight();
    const bool twoFields = m_poOutputVideoInfo->getInterlace() == ZTCI_TWO_FIELDS_TOP_FIRST;
    m_oFrameFormat = zt_ci::RawFrameFormat(ZTCI_IYUV, twoFields ? 2 : 1, width, twoFields ? height / 2 : height, 1, 32,
                                           1, 32, 1, 32);
}

// Can be called while running as long as picture size and coding parameters stay the same. The
// change code tells the host that the output description is new and the frame format has been
// computed again; plain success means its frames still fit.
int Mpeg4ASPDecoder::setInputVideoInfo(const ZTCIVideoInfo* psInfo) {
    JAutoLock guard(ZTInterfaceFFMPEG::processLock());
    if (int r = checkStateForbidden(ZTCI_ST_NOT_INITIALIZED, "Mpeg4ASPDecoder::setInputVideoInfo(): ")) return r;
    if (!psInfo) {
        logError("Mpeg4ASPDecoder::setInputVideoInfo(): pCIVideoInfo is NULL!\n");
        ZT_LOG(JLOG_DEBUG, "%s", "setInputVideoInfo(): pCIVideoInfo is NULL!\n");
        return ZTCI_ERROR_WRONG_PARAM;
    }
    std::unique_ptr<zt_ci::ZTVideoInfo> next;
    if (!readDescription(psInfo, next, "Mpeg4ASPDecoder::setInputVideoInfo()")) return ZTCI_ERROR_WRONG_PARAM;
    if (!m_poInputVideoInfo || !sameTextNoCase(next->getMIMEType(), m_poInputVideoInfo->getMIMEType().c_str()) ||
        next->getBinaryStreamParam("CodingParams", "").uSize == 0) {
        logError("Mpeg4ASPDecoder::setInputVideoInfo(): Incorrect Video Info given !\n");
        return ZTCI_ERROR_WRONG_PARAM;
    }

    // Only these properties decide whether the codec must be closed and reopened. A new picture
    // rate, for instance, is adopted with the codec left open.
    const bool sameCodec = next->getWidth() == m_poInputVideoInfo->getWidth() &&
                           next->getHeight() == m_poInputVideoInfo->getHeight() &&
                           sameCodingParams(*next, *m_poInputVideoInfo);
    if (!sameCodec) {
        if (m_dwState == ZTCI_ST_RUNNING) {
            logError("Instance need to be stopped to aplly new VideoInfo");
            return ZTCI_ERROR_NOT_AVAILABLE;
        }
        // Refused before anything changes, so that a description the codec
        // cannot take leaves the decoder as it was.
        if (int r = checkCodecParams(*next)) return r;
    }
    // Copied before the move below empties next, and before any member changes.
    auto candidate = std::make_unique<zt_ci::ZTVideoInfo>(*next);
    candidate->clearCodingParams();
    m_poInputVideoInfo = std::move(next);
    m_dwSeqStep = m_poInputVideoInfo->getStreamIndexStep();
    if (!sameCodec) {
        // Closed first, because configureCodec may free the extradata that the open codec was
        // given.
        if (m_pCodecCtx && m_pCodecCtx->codec) m_oFFmpeg.avcodec_close(m_pCodecCtx);
        if (int r = configureCodec()) return r;
        if (m_oFFmpeg.avcodec_open(m_pCodecCtx, m_pCodec) < 0) {
            logError("Mpeg4ASPDecoder::setInputVideoInfo(): could not open underlying FFmpeg decoder");
            return fatal();
        }
        m_bNeedFlush = true;
    }

    // Coding parameters have been removed from both sides, so a new codec configuration with an
    // unchanged raw picture can end here with plain success even though the codec was reopened.
    if (m_poOutputVideoInfo && m_poOutputVideoInfo->isSameAs(candidate->getZTCIVideoInfoPtr(), false) &&
        sameCodingParams(*m_poOutputVideoInfo, *candidate))
        return ZTCI_RET_OK;
    m_poOutputVideoInfo = std::move(candidate);
    computeFrameFormat();
    return ZTCI_RET_VIDEO_INFO_CHANGE;
}

// ---- frames ------------------------------------------------------------------------

int Mpeg4ASPDecoder::getFrameFormat(ZTCIRawFrameFormat* psFormat) {
    // Refused until setup is done. The host reads the number of buffers and their size here before
    // it allocates the frames for setOutputRawFrame.
    if (int r = checkStateForbidden(ZTCI_ST_NOT_INITIALIZED | ZTCI_ST_NOT_SETUP, "Mpeg4ASPDecoder::getFrameFormat(): "))
        return r;
    if (!psFormat) {
        logError("Mpeg4ASPDecoder::getFrameFormat(): parameter pFormat is NULL\n");
        ZT_LOG(JLOG_WARNING, "%s", "getFrameFormat(): ERROR_WRONG_PARAM pFormat is NULL\n");
        return ZTCI_ERROR_WRONG_PARAM;
    }
    ZT_ASSERT_TEXT(m_oFrameFormat.dwFormat != ZTCI_NOT_INITIALIZED_COLOR,
                   "m_oFrameFormat.dwFormat != ZTCI_NOT_INITIALIZED_COLOR");
    *psFormat = m_oFrameFormat;
    return ZTCI_RET_OK;
}

// The second frame counts only when the format has two buffers; otherwise it may be null.
// decodePicture repeats the check because setInputVideoInfo may have changed the format since the
// frames were handed over.
bool Mpeg4ASPDecoder::checkFrames(const ZTCIRawFrame* first, const ZTCIRawFrame* second) {
    ZT_ASSERT_TEXT(m_oFrameFormat.dwFormat != ZTCI_NOT_INITIALIZED_COLOR,
                   "m_oFrameFormat.dwFormat != ZTCI_NOT_INITIALIZED_COLOR");
    auto fits = [this](const ZTCIRawFrame* f) {
        return f && f->dwHeight == m_oFrameFormat.dwHeight && f->dwWidth == m_oFrameFormat.dwWidth &&
               f->dwFormat == m_oFrameFormat.dwFormat;
    };
    if (!fits(first)) return false;
    return m_oFrameFormat.dwNbBuffers < 2 || fits(second);
}

int Mpeg4ASPDecoder::setOutputRawFrame(ZTCIRawFrame* psFirst, ZTCIRawFrame* psSecond) {
    if (int r =
            checkStateForbidden(ZTCI_ST_NOT_INITIALIZED | ZTCI_ST_NOT_SETUP, "Mpeg4ASPDecoder::setOutputRawFrame(): "))
        return r;
    if (!psFirst) {
        logError("Mpeg4ASPDecoder::setOutputRawFrame(): parameter pField1 is NULL\n");
        ZT_LOG(JLOG_WARNING, "%s", "setOutputRawFrame(): ERROR_WRONG_PARAM pField1 is NULL\n");
        return ZTCI_ERROR_WRONG_PARAM;
    }
    if (!checkFrames(psFirst, psSecond)) {
        logError("setOutputRawFrame(): incorrect raw frame format\n");
        return ZTCI_ERROR_WRONG_PARAM;
    }
    // Only the pointers are kept. The host owns the frames and must keep them alive while decoding
    // writes to them; one decoded in place may still be read by FFmpeg for later pictures, until
    // the decoder is stopped.
    m_pRawFrame1 = psFirst;
    m_pRawFrame2 = psSecond;
    return ZTCI_RET_OK;
}

int Mpeg4ASPDecoder::setRegion(int, int, int, int) {
    if (int r = checkStateAllowed(kAllStates, "Mpeg4ASPDecoder::setRegion(): ")) return r;
    logError("Mpeg4ASPDecoder::setRegion(): function not supported for Mpeg4ASPDecoder");
    return ZTCI_ERROR_NOT_SUPPORTED;
}

// The region is the full output picture, as setRegion supports no other. Each output pointer may
// be null if the caller does not want that value.
int Mpeg4ASPDecoder::getRegion(int* piLeft, int* piTop, int* piWidth, int* piHeight) {
    if (int r = checkStateForbidden(ZTCI_ST_NOT_INITIALIZED | ZTCI_ST_NOT_SETUP, "Mpeg4ASPDecoder::getRegion(): "))
        return r;
    if (piLeft) *piLeft = 0;
    if (piTop) *piTop = 0;
    if (piWidth) *piWidth = m_poOutputVideoInfo ? static_cast<int>(m_poOutputVideoInfo->getWidth()) : 0;
    if (piHeight) *piHeight = m_poOutputVideoInfo ? static_cast<int>(m_poOutputVideoInfo->getHeight()) : 0;
    return ZTCI_RET_OK;
}

// Marks the frames without touching their pixels. With repeat set, the added flag tells the host
// that no new picture was stored. Missing frames are skipped, since decodePicture calls this for
// empty pictures before it has checked the frames.
void Mpeg4ASPDecoder::stampFrames(const Stamp& in, bool repeat) {
    const uint16_t flags = static_cast<uint16_t>(in.wFlags | (repeat ? ZTCI_PICFLAG_EMPTY : 0));
    if (m_pRawFrame1) {
        m_pRawFrame1->qwTimestamp = in.qwTimestamp;
        m_pRawFrame1->wSystemFlags = in.wSystemFlags;
        m_pRawFrame1->wFlags = flags;
    }
    if (m_pRawFrame2) {
        // Half a picture period later; a picture rate of 0 gives no offset.
        const uint64_t num = m_poOutputVideoInfo ? m_poOutputVideoInfo->getPictureRateNum() : 0;
        const uint64_t den = m_poOutputVideoInfo ? m_poOutputVideoInfo->getPictureRateDen() : 0;
        // The period is in microseconds and both divisions round down. A rate of 25/1 gives 40000
        // and an offset of 20000; 30000/1001 gives 33366 and an offset of 16683. The 64-bit
        // constant keeps the product from being computed in 32 bits.
        const uint64_t halfPeriod = num ? (uint64_t(1000000) * den / num) / 2 : 0;
        m_pRawFrame2->qwTimestamp = in.qwTimestamp + halfPeriod;
        m_pRawFrame2->wSystemFlags = in.wSystemFlags;
        m_pRawFrame2->wFlags = flags;
    }
    const int interlace = m_poOutputVideoInfo ? m_poOutputVideoInfo->getInterlace() : ZTCI_PROGRESSIVE;
    ZT_ASSERT_TEXT(interlace != ZTCI_SEPARATE_FIELDS, "m_pOutputZTVideoInfo->getInterlace() != ZTCI_SEPARATE_FIELDS");
    if (interlace != ZTCI_SEPARATE_FIELDS) zt_ci::RawVideoFrame::setFieldTypes(m_pRawFrame1, m_pRawFrame2, interlace);
}

// ---- start, stop, decoding --------------------------------------------------------------

int Mpeg4ASPDecoder::start() {
    // Begins a new sequence: the counters return to 0, except the number of restarts, which goes
    // up by one.
    if (int r = checkStateAllowed(ZTCI_ST_READY, "Mpeg4ASPDecoder::start(): ")) return r;
    // In decodePicture, 0 also means that no key picture has been accepted yet.
    m_qwExpectedSeq = 0;
    m_bNeedFlush = true;
    m_dwSeqStep = m_poInputVideoInfo ? m_poInputVideoInfo->getStreamIndexStep() : 1;
    m_dwNrSkippedPics = 0;
    m_dwNrInputPics = 0;
    m_dwNrInOmittedPics = 0;
    m_dwNrInEmptyPics = 0;
    m_dwNrConcealedPics = 0;
    m_dwNrCorruptedPics = 0;
    m_dwCodedPicSize = 0;
    m_dwProcessingTime = 0;
    ++m_dwNrRestarts;
    m_dwState = ZTCI_ST_RUNNING;
    return ZTCI_RET_OK;
}

int Mpeg4ASPDecoder::stop() {
    if (int r = checkStateAllowed(ZTCI_ST_RUNNING, "Mpeg4ASPDecoder::stop(): ")) return r;
    // The host may do what it likes with its frames once the decoder is
    // stopped: FFmpeg lets go of them (start flushes in any case).
    if (m_pCodecCtx && m_pCodecCtx->codec) m_oFFmpeg.avcodec_flush_buffers(m_pCodecCtx);
    m_bNeedFlush = true;
    m_dwState = ZTCI_ST_READY;
    return ZTCI_RET_OK;
}

int Mpeg4ASPDecoder::decodePicture(const ZTCIBitstream* psIn) {
    // Returns the picture code when the host's frames hold a new picture, the missing-data code
    // when they were only stamped as empty, and the skip code, with the frames untouched, while
    // waiting for the first key picture. Other results are errors. The checks run from cheap to
    // costly, and FFmpeg sees nothing until they have all passed.
    if (int r = checkStateAllowed(ZTCI_ST_RUNNING, "Mpeg4ASPDecoder::decodePicture(): ")) return r;
    const uint64_t started = JTime::preciseNow().getValue();
    if (!psIn) {
        logError("Mpeg4ASPDecoder::decodePicture(): parameter pIn is NULL");
        return ZTCI_ERROR_WRONG_PARAM;
    }
    const zt_ci::ConstBitstream in(psIn);
    ++m_dwNrInputPics;

    const uint64_t seq = in.getSequenceNumber();
    // The expected number is the lowest one still acceptable, so a picture already decoded cannot
    // be fed in again.
    if (seq < m_qwExpectedSeq) {
        logError("Mpeg4ASPDecoder::decodePicture(): input sequence goes backwards");
        return ZTCI_ERROR_WRONG_PICTURE;
    }
    // A step of 0 would never advance: taken as 1.
    const uint64_t step = m_dwSeqStep ? m_dwSeqStep : 1;
    const bool first = m_qwExpectedSeq == 0;
    const bool gap = !first && seq != m_qwExpectedSeq;
    // With 10 expected, a step of 2 and 16 arriving, (16 - 10) / 2 = 3 pictures are counted as
    // omitted. Before the first key picture there is no gap and nothing is counted.
    auto countGap = [&] {
        if (gap) m_dwNrInOmittedPics += static_cast<uint32_t>((seq - m_qwExpectedSeq) / step);
    };

    if (in.getFlags() == kEmptyPictureFlags) {
        countGap();
        ++m_dwNrInEmptyPics;
        stampFrames(stampOf(psIn), true);
        ZT_LOG(JLOG_TRACE, "%s", "decodePicture(): empty pic, return ZTCI_RET_MISS_DATA");
        return ZTCI_RET_MISS_DATA;
    }
    // At the start and after a gap only a key picture can be decoded, since other pictures may
    // predict from ones that are not there. Until one comes the expected number stays behind, so
    // later pictures keep arriving in this branch.
    if (first || gap) {
        countGap();
        if (in.isKeyPicture()) {
            // Picks up the numbering from this picture; the step is added further down. A key
            // picture 100 with a step of 1 makes 101 the next expected number.
            m_qwExpectedSeq = seq;
        } else if (first) {
            ZT_LOG(JLOG_TRACE, "%s", "decodePicture(): waiting key picture, return ZTCI_RET_SKIP");
            ZT_ASSERT_TEXT(m_bNeedFlush, "m_bNeedFlush");
            return ZTCI_RET_SKIP;
        } else {
            ZT_LOG(JLOG_TRACE, "%s",
                   "decodePicture(): skipped reference frames => waiting for new key picture, return "
                   "ZTCI_RET_MISS_DATA");
            stampFrames(stampOf(psIn), true);
            // The references from before the gap are useless to the next key picture, so FFmpeg
            // has to drop them before decoding resumes.
            m_bNeedFlush = true;
            return ZTCI_RET_MISS_DATA;
        }
    }

    // Done before the expected number advances, so that a picture refused for its output frames
    // can be given again once the host has supplied suitable ones.
    if (!checkFrames(m_pRawFrame1, m_pRawFrame2)) {
        logError("Mpeg4ASPDecoder::decodePicture(): wrong raw frame format\n");
        return ZTCI_ERROR_WRONG_PARAM;
    }
    // Joins the log entry, the counter and the return code, so that each kind of damaged input is
    // reported and counted alike.
    auto corrupt = [this](const char* text) {
        logError(text);
        ++m_dwNrCorruptedPics;
        return ZTCI_ERROR_ILL_DATA;
    };
    if (in.getFormat() != ZTCI_FMT_PADDEDLINEAR) return corrupt("Wrong Bitstream Format input to decodePicture()\n");
    m_qwExpectedSeq += step;

    // The byte count comes from outside: the record must hold the count, the
    // bytes and the padding checked behind them, or nothing of it is read.
    const uint64_t allocated = psIn->dwAllocatedSize;
    // Held in 64 bits so that the sums below cannot wrap, even with a byte count close to the
    // 32-bit limit.
    const uint64_t offset = psIn->dwDataOffset;
    if (offset < ZTCI_BITSTREAM_HEADER_SIZE || offset + sizeof(uint32_t) > allocated)
        return corrupt("bitstream does not fit in its record");
    const uint8_t* data = reinterpret_cast<const uint8_t*>(psIn) + offset;
    uint32_t n = 0;
    // Copied rather than read through a cast pointer, as the offset need not be a multiple of
    // four.
    std::memcpy(&n, data, sizeof n);
    // A record with its data at offset 64 and a count of 100 needs 64 + 4 + 100 + 4 = 172 bytes:
    // the count itself, the picture and the checked padding come on top of the offset.
    if (offset + sizeof(uint32_t) + n + kCheckedPadding > allocated)
        return corrupt("bitstream size exceeds its record");
    const uint8_t* bytes = data + sizeof(uint32_t);
    m_dwCodedPicSize = n;

    // FFmpeg's bit reader fetches ahead of its position, so the bytes just behind the picture
    // should not look like more stream data.
    for (unsigned i = 0; i < kCheckedPadding; ++i)
        if (bytes[n + i] != 0) return corrupt("bitstream does not have required zero padding");
    // An MPEG-4 start code begins with the bytes 0, 0, 1. The length is tested first, so a shorter
    // picture is refused on its size alone.
    if (n < 3 || bytes[0] != 0 || bytes[1] != 0 || bytes[2] != 1)
        return corrupt("bitstream does not start with start code");
    // FFmpeg takes the length as an int, so the cast below must not turn it negative.
    if (n > static_cast<uint32_t>(INT32_MAX)) return corrupt("bitstream does not fit in its record");

    // Put off until the input has passed its checks: a refused picture leaves the request standing
    // for the next one. The flush discards the references and any picture held back for
    // reordering.
    if (m_bNeedFlush) {
        m_oFFmpeg.avcodec_flush_buffers(m_pCodecCtx);
        m_bNeedFlush = false;
    }
    // Straight into the output frame where it can be: one frame (no field
    // split), and each picture out of the call that decoded it, so that the
    // frame holds the picture of this call.
    const bool direct = !m_bReordering && m_oFrameFormat.dwNbBuffers == 1 && m_pRawFrame1->aiPitches[0] > 0 &&
                        m_pRawFrame1->aiPitches[1] > 0 && m_pRawFrame1->aiPitches[2] > 0;
    // Offered for this one call only. getBuffer takes it at most once, and it is withdrawn after
    // the call so that FFmpeg cannot pick it up later.
    m_pOfferedFrame = direct ? m_pRawFrame1 : nullptr;
    m_bBandsLeftOut = false;
    // Lets copyFrame tell a band delivered in the middle of decoding from the whole-picture copy
    // made further down.
    m_bDecoding = true;
    int got = 0;
    const int r =
        m_oFFmpeg.avcodec_decode_video(m_pCodecCtx, m_pPicture, &got, const_cast<uint8_t*>(bytes), static_cast<int>(n));
    m_bDecoding = false;
    m_pOfferedFrame = nullptr;
    // With reordering, a B-picture comes out of the call that decodes it
    // (or not at all); a reference picture that FFmpeg takes is held back
    // and lets out the one held before it. Each picture out takes the stamp
    // of the picture it is.
    Stamp stamp = stampOf(psIn);
    // In the coded order I0 P3 B1 B2 P6, I0 yields no picture and its stamp is held. P3 swaps with
    // it, so the picture coming out carries the stamp of I0; B1 and B2 keep their own, and P6
    // brings out P3 with the stamp of P3.
    if (m_bReordering && (got || r >= 0) && vopCodingType(bytes, n) != kVopB) std::swap(stamp, m_oHeldStamp);
    if (r > 0 && static_cast<uint64_t>(r) > uint64_t(n) + kCheckedPadding) {
        logError("decoded past bitstream end");
        return ZTCI_ERROR_LOCAL;
    }
    // FFmpeg takes the size from the stream's own header, whereas the host's frames follow the
    // description. The two are compared before the frames are stamped as holding a picture.
    if (m_pCodecCtx->width != static_cast<int>(m_poInputVideoInfo->getWidth()) ||
        m_pCodecCtx->height != static_cast<int>(m_poInputVideoInfo->getHeight()))
        return corrupt("video header bitstream sizes don't match video info sizes");
    if (!got) {
        if (m_bReordering && r >= 0) {
            // Taken, and held back until the next reference picture: nothing
            // to show yet, and nothing wrong with the picture.
            ZT_LOG(JLOG_TRACE, "%s", "decodePicture(): picture held back for reordering, return ZTCI_RET_MISS_DATA");
            stampFrames(stampOf(psIn), true);
            return ZTCI_RET_MISS_DATA;
        }
        // Without reordering every picture should come out of its own call, so an empty result
        // means this one could not be decoded.
        return corrupt("bitstream is corrupted");
    }
    stampFrames(stamp, false);
    // The whole picture is copied when there was no band callback or when copyFrame put a band
    // off. If FFmpeg decoded in place, the call finds identical planes and returns at once.
    if (!m_pCodecCtx->draw_horiz_band || m_bBandsLeftOut)
        copyFrame(m_pCodecCtx, m_pPicture, nullptr, 0, 3, m_pCodecCtx->height);
    // Updated only when a picture is delivered, so after other results the probe keeps the time of
    // the last delivered one.
    m_dwProcessingTime = static_cast<uint32_t>(JTime::preciseNow().getValue() - started);
    return ZTCI_RET_PICTURE;
}

// ---- the host's frames as FFmpeg's picture buffers ---------------------------

Mpeg4ASPDecoder::Planes Mpeg4ASPDecoder::planesOf(const ZTCIRawFrame& f) {
    // Gives the address range of each plane, with the end just past the last pixel. For a pitch of
    // 736, 576 rows and 720 bytes a row, it runs from the plane to plane + 736 * 575 + 720; with a
    // pitch of -736 it starts at plane - 736 * 575 and ends at plane + 720.
    Planes planes;
    for (int p = 0; p < 3; ++p) {
        const std::ptrdiff_t rows = p ? f.dwHeight / 2 : f.dwHeight;
        const std::ptrdiff_t pitch = f.aiPitches[p];
        const std::ptrdiff_t bytes = p ? f.dwWidth / 2 : f.dwWidth;
        const uint8_t* plane = f.apPlanes[p];
        if (!plane || rows == 0) continue;
        // Rows stored bottom-up begin below the plane pointer.
        planes.begin[p] = pitch < 0 ? plane + pitch * (rows - 1) : plane;
        planes.end[p] = (pitch < 0 ? plane : plane + pitch * (rows - 1)) + bytes;
    }
    return planes;
}

// Compares memory ranges, not frame pointers, so that a different frame structure over the same
// memory is recognised too. Every plane is tested against every held plane; ranges that merely
// touch do not overlap, as the end is exclusive.
bool Mpeg4ASPDecoder::isHeld(const ZTCIRawFrame* f) const {
    if (!f || m_oHeldFrames.empty()) return false;
    const Planes mine = planesOf(*f);
    for (const Planes& held : m_oHeldFrames)
        for (int p = 0; p < 3; ++p)
            for (int q = 0; q < 3; ++q)
                if (mine.begin[p] && held.begin[q] && mine.begin[p] < held.end[q] && held.begin[q] < mine.end[p])
                    return true;
    return false;
}

// FFmpeg calls this for a buffer to decode into. A return of 0 means the host's frame was lent; -1
// refuses, and the picture then reaches the frame through copyFrame.
int Mpeg4ASPDecoder::getBuffer(av51::AVCodecContext* s, av51::AVFrame* pic) {
    auto* self = s ? static_cast<Mpeg4ASPDecoder*>(s->opaque) : nullptr;
    ZTCIRawFrame* f = self ? self->m_pOfferedFrame : nullptr;
    if (!f || !pic) return -1;
    // One picture per call: a second buffer (a stand-in reference after a
    // damaged start, say) is FFmpeg's own.
    self->m_pOfferedFrame = nullptr;
    // Decoding into a frame FFmpeg still predicts from would destroy it.
    if (self->isHeld(f)) return -1;
    try {
        Planes held = planesOf(*f);
        // The entry is identified by a running number rather than by an address, because the host
        // may pass the same frame again. It is stored before the picture is filled in, so a failed
        // allocation leaves the picture unchanged.
        held.id = self->m_uNextHeldId++;
        self->m_oHeldFrames.push_back(held);
        for (int p = 0; p < 3; ++p) {
            pic->data[p] = f->apPlanes[p];
            pic->linesize[p] = f->aiPitches[p];
        }
        // Carries the number itself in the pointer field; it is not an address and must not be
        // dereferenced. releaseBuffer converts it back.
        pic->opaque = reinterpret_cast<void*>(held.id);
        return 0;
    } catch (...) {
        // Called by FFmpeg: nothing may escape; FFmpeg uses its own buffer.
        return -1;
    }
}

// Once the entry is gone, isHeld no longer reports the frame, which may then be offered for
// decoding or written to again. A number that is not in the list is ignored.
void Mpeg4ASPDecoder::releaseBuffer(av51::AVCodecContext* s, av51::AVFrame* pic) {
    auto* self = s ? static_cast<Mpeg4ASPDecoder*>(s->opaque) : nullptr;
    if (!self || !pic) return;
    const auto id = reinterpret_cast<uintptr_t>(pic->opaque);
    auto& held = self->m_oHeldFrames;
    for (auto it = held.begin(); it != held.end(); ++it)
        if (it->id == id) {
            held.erase(it);
            return;
        }
}

// Serves both as FFmpeg's band callback and as decodePicture's copy of a whole picture. The values
// y and h count luma rows, and the interlace type decides whether the rows go to one frame or
// alternate between two.
void Mpeg4ASPDecoder::copyFrame(av51::AVCodecContext* s, const av51::AVFrame* src, int*, int y, int, int h) {
    auto* self = s ? static_cast<Mpeg4ASPDecoder*>(s->opaque) : nullptr;
    if (!self || !src || !self->m_poOutputVideoInfo || h <= 0 || y < 0) return;
    const unsigned width = static_cast<unsigned>(s->width > 0 ? s->width : 0);
    const unsigned end = static_cast<unsigned>(y + h);
    ZTCIRawFrame* f1 = self->m_pRawFrame1;
    ZTCIRawFrame* f2 = self->m_pRawFrame2;
    // Decoded in place: nothing to copy.
    if (f1 && src->data[0] == f1->apPlanes[0] && src->data[1] == f1->apPlanes[1] && src->data[2] == f1->apPlanes[2])
        return;
    // While FFmpeg decodes, it may still predict from the output frame (the
    // host handed back the frame of the picture before): the picture is
    // copied once it is decoded. After that the frame is no longer read,
    // as without reordering only the newest picture is a reference.
    if (self->m_bDecoding && (self->isHeld(f1) || self->isHeld(f2))) {
        self->m_bBandsLeftOut = true;
        return;
    }
    // The signed offset lets a negative pitch step backwards through memory, so frames stored
    // bottom-up are filled by the same loops.
    auto row = [](uint8_t* plane, int pitch, unsigned r) { return plane + static_cast<std::ptrdiff_t>(pitch) * r; };
    auto srcRow = [src](int p, unsigned r) { return src->data[p] + static_cast<std::ptrdiff_t>(src->linesize[p]) * r; };

    switch (self->m_poOutputVideoInfo->getInterlace()) {
        case ZTCI_PROGRESSIVE:
        case ZTCI_TOP_FIELD:
        case ZTCI_BOTTOM_FIELD:
            ZT_ASSERT_TEXT(f1, "pRawFrame1");
            // A frame larger than the picture is accepted and filled from its top left corner; one
            // too small for this band receives nothing.
            if (!f1 || f1->dwWidth < width || f1->dwHeight < end) return;
            for (unsigned r = static_cast<unsigned>(y); r < end; ++r)
                std::memcpy(row(f1->apPlanes[0], f1->aiPitches[0], r), srcRow(0, r), width);
            // The chroma planes have half the width and half the rows. A band with y = 16 and h =
            // 16 covers luma rows 16 to 31 and chroma rows 8 to 15.
            for (int p = 1; p < 3; ++p)
                for (unsigned r = static_cast<unsigned>(y) / 2; r < end / 2; ++r)
                    std::memcpy(row(f1->apPlanes[p], f1->aiPitches[p], r), srcRow(p, r), width / 2);
            return;
        case ZTCI_TWO_FIELDS_TOP_FIRST: {
            ZT_ASSERT_TEXT(f1 && f1->dwFormat == ZTCI_IYUV, "pRawFrame1 && pRawFrame1->dwFormat == ZTCI_IYUV");
            ZT_ASSERT_TEXT(f2 && f2->dwFormat == ZTCI_IYUV, "pRawFrame2 && pRawFrame2->dwFormat == ZTCI_IYUV");
            // Each field must hold half the rows up to the end of the band, so a full picture of
            // 576 rows needs two fields of at least 288. The products are 64-bit so that a large
            // height cannot wrap.
            if (!f1 || !f2 || f1->dwWidth < width || f2->dwWidth < width || 2 * uint64_t(f1->dwHeight) < end ||
                2 * uint64_t(f2->dwHeight) < end)
                return;
            // Row r of the picture belongs to field r & 1, as its row r / 2.
            ZTCIRawFrame* const field[2] = {f1, f2};
            // Picture row 4 goes to row 2 of the first frame and picture row 5 to row 2 of the
            // second.
            for (unsigned r = static_cast<unsigned>(y); r < end; ++r)
                std::memcpy(row(field[r & 1]->apPlanes[0], field[r & 1]->aiPitches[0], r / 2), srcRow(0, r), width);
            // Chroma rows alternate between the fields by their own row number, just as the luma
            // rows do.
            for (int p = 1; p < 3; ++p)
                for (unsigned r = static_cast<unsigned>(y) / 2; r < end / 2; ++r)
                    std::memcpy(row(field[r & 1]->apPlanes[p], field[r & 1]->aiPitches[p], r / 2), srcRow(p, r),
                                width / 2);
            return;
        }
        default: return;
    }
}
