/*
 * Binds a decoder object to the function tables the host calls through, and screens each coded
 * frame before a derived class decodes it. The constructor fills the tables; start() and stop()
 * switch between READY and RUNNING; setOutputRawFrame() stores the host's frame for later use. A
 * derived decodeFrame() is meant to call admitSubstreamFrame() first, which checks state, sequence
 * and layout and hands back the substream's bytes. Refusals that reach the output frame go through
 * prepareOutputFrame(), so the host still gets a valid header marked empty.
 */
#include "ZTAudioDecoderGeneric.h"

#include <cstring>

#include "kind_probes.h"
#include "plugin_entries.h"

namespace {

// Copies with memcpy because the offset comes from the input and may not be aligned for a
// uint32_t. The offset counts bytes from the start of the record, and nothing is checked here: the
// caller must first have proved that offset + 4 lies inside the allocated size.
uint32_t readWord(const ZTCIBitstream& in, uint64_t offset) {
    uint32_t value;
    std::memcpy(&value, reinterpret_cast<const uint8_t*>(&in) + offset, sizeof value);
    return value;
}

}  // namespace

// The entries name virtual functions, pure ones included, so the tables filled here reach the
// overrides of whichever class derives from this one.
ZTAudioDecoderGeneric::ZTAudioDecoderGeneric() {
    using Self = ZTAudioDecoderGeneric;
    using namespace zt_ci::entries;
    fillCommonTable<Self, ZTCIInstance>(m_sCommonFunctions);
    m_sCommonFunctions.initAudio = kEntry<Self, ZTCIInstance, ZTCIInstance, &Self::init>;
    m_sInfoFunctions.getOutputAudioInfo = kEntry<Self, ZTCIInstance, ZTCIInstance, &Self::getOutputAudioInfo>;
    m_sFunctions.getFrameFormat = kEntry<Self, ZTCIInstance, ZTCIInstance, &Self::getFrameFormat>;
    m_sFunctions.start = kEntry<Self, ZTCIInstance, ZTCIInstance, &Self::start>;
    m_sFunctions.stop = kEntry<Self, ZTCIInstance, ZTCIInstance, &Self::stop>;
    m_sFunctions.setOutputRawFrame = kEntry<Self, ZTCIInstance, ZTCIInstance, &Self::setOutputRawFrame>;
    m_sFunctions.decodeFrame = kEntry<Self, ZTCIInstance, ZTCIInstance, &Self::decodeFrame>;
    m_sFunctions.setInputAudioInfo = kEntry<Self, ZTCIInstance, ZTCIInstance, &Self::setInputAudioInfo>;
    bindRecord(m_sInstance, m_sInstanceName, m_sCommonFunctions, &m_sInfoFunctions, &m_sFunctions, this);
}

// This base only reads m_sFrameFormat, which starts zeroed; the derived class has to fill it
// before the host asks.
int ZTAudioDecoderGeneric::getFrameFormat(void* pvFormat) {
    if (int r = checkStateForbidden(ZTCI_ST_NOT_INITIALIZED | ZTCI_ST_NOT_SETUP, "getFrameFormat()")) return r;
    return copyFrameFormat(m_sFrameFormat, pvFormat);
}

int ZTAudioDecoderGeneric::start() {
    if (int r = checkStateAllowed(ZTCI_ST_READY, "start()")) return r;
    // Zero marks the next input as the first one. The probe counters and the stored output frame
    // are left as they were, so they carry over a stop and start.
    m_qwNextSequence = 0;
    m_dwState = ZTCI_ST_RUNNING;
    return ZTCI_RET_OK;
}

int ZTAudioDecoderGeneric::stop() {
    if (int r = checkStateAllowed(ZTCI_ST_RUNNING, "stop()")) return r;
    m_dwState = ZTCI_ST_READY;
    return ZTCI_RET_OK;
}

int ZTAudioDecoderGeneric::setOutputRawFrame(void* pvFrame) {
    if (int r = checkStateForbidden(ZTCI_ST_NOT_INITIALIZED | ZTCI_ST_NOT_SETUP, "setOutputRawFrame()")) return r;
    if (!pvFrame) {
        logError("setOutputRawFrame(): ERROR_WRONG_PARAM: parameter pField is NULL");
        return ZTCI_ERROR_WRONG_PARAM;
    }
    // Only the pointer is kept, and it serves every following frame until another call replaces
    // it, so the host's frame must outlive that use. A null argument leaves the earlier frame in
    // place.
    m_psOutputFrame = static_cast<ZTCIRawAudioFrame*>(pvFrame);
    return ZTCI_RET_OK;
}

void ZTAudioDecoderGeneric::fillProbe(ZTProbe& probe) {
    using Self = ZTAudioDecoderGeneric;
    static const zt_ci::CounterProbe<Self> kProbes[] = {
        {ZTCI_PROBE_PROCESSING_TIME, &Self::m_dwProcessingTime},
        {ZTCI_PROBE_CODED_PIC_SIZE, &Self::m_dwCodedPicSize},
        {ZTCI_PROBE_NR_SKIPPED_PICS, &Self::m_dwNrSkippedPics},
        {ZTCI_PROBE_NR_INPUT_PICS, &Self::m_dwNrInputPics},
        {ZTCI_PROBE_NR_IN_OMITTED_PICS, &Self::m_dwNrInOmittedPics},
        {ZTCI_PROBE_NR_IN_EMPTY_PICS, &Self::m_dwNrInEmptyPics},
        {ZTCI_PROBE_NR_CONCEALED_PICS, &Self::m_dwNrConcealedPics},
        {ZTCI_PROBE_NR_CORRUPTED_PICS, &Self::m_dwNrCorruptedPics},
        {ZTCI_PROBE_NR_RESTARTS, &Self::m_dwNrRestarts},
    };
    zt_ci::fillCounterProbes(probe, *this, kProbes);
}

// Needs m_psOutputFrame and m_poOutputAudioInfo to be set, as both are dereferenced unchecked. It
// writes header words only, no samples. The empty bit is added after the input's flags are copied,
// otherwise the copy would erase it.
void ZTAudioDecoderGeneric::prepareOutputFrame(const ZTCIBitstream& in, bool empty) {
    ZTCIRawAudioFrame& out = *m_psOutputFrame;
    out.qwTimestamp = in.qwTimestamp;
    out.wSystemFlags = in.wSystemFlags;
    out.wFlags = in.wFlags;
    if (empty) out.wFlags |= ZTCI_PICFLAG_EMPTY;
    out.dwChannels = m_poOutputAudioInfo->getNumberOfChannels();
    out.dwSampleSize = m_poOutputAudioInfo->getBitsPerSample();
}

int ZTAudioDecoderGeneric::refuseCorrupted(const ZTCIBitstream& in, const char* text) {
    logError(text);
    ++m_dwNrCorruptedPics;
    prepareOutputFrame(in, true);
    return ZTCI_ERROR_ILL_DATA;
}

int ZTAudioDecoderGeneric::admitSubstreamFrame(const ZTCIBitstream* psIn, const uint8_t*& data, uint32_t& size) {
    if (int r = checkStateAllowed(ZTCI_ST_RUNNING, "decodeFrame()")) return r;
    if (!psIn) {
        logError("decodeFrame(): ERROR_WRONG_PARAM: parameter pInput is NULL");
        return ZTCI_ERROR_WRONG_PARAM;
    }
    // Without the host's frame there is nowhere to write, not even the
    // header words of a refusal.
    if (!m_psOutputFrame) {
        logError("decodeFrame(): no output frame given (setOutputRawFrame)");
        return ZTCI_ERROR_NOT_AVAILABLE;
    }
    const ZTCIBitstream& in = *psIn;
    // Counts every input that gets this far, including empty frames and those refused below; calls
    // refused above are not counted.
    ++m_dwNrInputPics;

    const uint64_t s = in.qwSequenceNumber;
    // A reference, so assignments to e change the member and last until the next call.
    uint64_t& e = m_qwNextSequence;
    // A repeated number counts as backwards too: once 7 is admitted, e is 8 and a second 7 is
    // refused. The output frame is not touched on this path.
    if (s < e) {
        logError("decodeFrame(): ERROR_WRONG_PICTURE: input sequence goes backwards");
        return ZTCI_ERROR_WRONG_PICTURE;
    }
    const bool first = e == 0;
    // An empty frame leaves e where it was, so a following frame with a higher number is treated
    // as coming after a gap and must be a key frame.
    if (in.wFlags & ZTCI_PICFLAG_EMPTY) {
        if (!first) m_dwNrInOmittedPics += static_cast<uint32_t>(s - e);
        ++m_dwNrInEmptyPics;
        prepareOutputFrame(in, true);
        logError("decodeFrame(): empty frame, return ZTCI_RET_MISS_DATA");
        return ZTCI_RET_MISS_DATA;
    }
    // With e at 5, a key frame numbered 8 adds 3 omitted pictures and e moves to 8. The first
    // frame after start() may begin at 40 without adding anything.
    if (!first && s != e) m_dwNrInOmittedPics += static_cast<uint32_t>(s - e);
    if (first || s != e) {
        if ((in.wFlags & ZTCI_PICFLAG_KEY) != ZTCI_PICFLAG_KEY) {
            prepareOutputFrame(in, true);
            logError("decodeFrame(): Must be a key frame");
            return ZTCI_ERROR_ILL_DATA;
        }
        // Reached by key frames only. A non-key frame has returned with e unchanged, so after a
        // gap decoding resumes only at a key frame or at the number still expected.
        e = s;
    }
    if (in.dwFormat != ZTCI_FMT_SUBSTREAM) return refuseCorrupted(in, "decodeFrame(): Wrong Bitstream Format\n");
    // The number is used up before the layout checks, so a frame refused below does not turn its
    // successor into a gap.
    e = e + 1;

    // The record is read only inside its allocated size: the list head,
    // the one descriptor, and the bytes the descriptor names.
    const uint64_t allocated = in.dwAllocatedSize;
    // Offsets are held in 64 bits so that the sums below cannot wrap: an offset of 100 with a size
    // of 0xFFFFFFFF stays a huge sum and fails the comparison.
    const uint64_t list = in.dwDataOffset;
    if (list < ZTCI_BITSTREAM_HEADER_SIZE || list + 8 > allocated)
        return refuseCorrupted(in, "decodeFrame(): substream list outside the bitstream");
    if (readWord(in, list) != 1) return refuseCorrupted(in, "decodeFrame(): Wrong number of substream\n");
    if (list + 16 > allocated) return refuseCorrupted(in, "decodeFrame(): substream list outside the bitstream");
    const uint64_t offset = readWord(in, list + 8);
    const uint64_t n = readWord(in, list + 12);
    // The descriptor's offset counts from the start of the record, not from the list. With 1000
    // bytes allocated and offset 900, a size of 100 passes and 101 is refused. A size of 0 passes
    // as well, so the decoder must cope with an empty substream.
    if (offset < ZTCI_BITSTREAM_HEADER_SIZE || offset + n > allocated)
        return refuseCorrupted(in, "decodeFrame(): substream outside the bitstream");
    data = reinterpret_cast<const uint8_t*>(&in) + offset;
    size = static_cast<uint32_t>(n);
    return ZTCI_RET_OK;
}
