/*
 * Describes raw pictures and manages the memory under them: row pitches, plane addresses,
 * allocation, and the two fields of an interlaced picture. Small helpers map a colour code to its
 * bits per pixel, plane count and chroma rows, and the format and frame methods build on them. A
 * frame either borrows the caller's memory or owns blocks recorded in m_ppAllocatedBuffers; that
 * record decides what the destructor frees and whether the setters may change planes or height.
 * Sizes are worked out in 64 bits and the allocators check them before narrowing. Field pairs
 * share one buffer in which their rows alternate.
 */
#include "RawVideoFrame.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "ci_check.h"
#include "code_texts.h"

namespace zt_ci {

namespace {

// Bits per pixel of plane 0 (Y41P packs 8 pixels into 12 bytes).
unsigned bitsPerPixel(unsigned color) {
    switch (color) {
        case ZTCI_YUY2:
        case ZTCI_FOURCC('U', 'Y', 'V', 'Y'): return 16;
        case ZTCI_Y41P: return 12;
        case ZTCI_RGB24:
        case ZTCI_BGR24:
        case ZTCI_WINDOWS_BGR24: return 24;
        case ZTCI_RGB32:
        case ZTCI_BGR32:
        case ZTCI_WINDOWS_BGR32: return 32;
        // The planar colours and any colour not listed count one byte per pixel in plane 0.
        default: return 8;
    }
}

// Exact row size in whole bytes: integer arithmetic, rounded up.
uint64_t rowBytes(unsigned color, unsigned width) { return (uint64_t(width) * bitsPerPixel(color) + 7) / 8; }

// Works for any positive alignment, not just powers of two: 1441 aligned to 16 gives 91 * 16 =
// 1456. Alignments 0 and 1 return the value as it is, which also keeps 0 out of the division.
uint64_t alignUp(uint64_t value, unsigned alignment) {
    if (alignment <= 1) return value;
    return (value + alignment - 1) / alignment * alignment;
}

// One-plane colours answer 0, so the chroma terms drop out of the size sums in frameSize and
// allocateFieldPair.
unsigned chromaRows(unsigned color, unsigned height) {
    switch (color) {
        case ZTCI_YU16: return height;
        case ZTCI_YUV9: return height / 4;
        case ZTCI_IYUV: return height / 2;
        default: return 0;
    }
}

// The uninitialised colour has no planes: allocateBuffers then succeeds without allocating, and
// areInterleavedFields answers false. An unknown colour counts as one plane.
int planesOf(unsigned color) {
    if (color == ZTCI_NOT_INITIALIZED_COLOR) return 0;
    if (color == ZTCI_IYUV || color == ZTCI_YU16 || color == ZTCI_YUV9) return 3;
    return 1;
}

// Serves only the warning in the single-buffer constructor; a false answer does not stop the frame
// from being made.
bool isKnownOnePlane(unsigned color) {
    switch (color) {
        case ZTCI_NOT_INITIALIZED_COLOR:
        case ZTCI_Y800:
        case ZTCI_YUY2:
        case ZTCI_FOURCC('U', 'Y', 'V', 'Y'):
        case ZTCI_RGB24:
        case ZTCI_RGB32:
        case ZTCI_BGR24:
        case ZTCI_BGR32:
        case ZTCI_WINDOWS_BGR24:
        case ZTCI_WINDOWS_BGR32: return true;
        default: return false;
    }
}

// An alignment of 0 has no effect because the maximum starts at 1. With 8-byte pointers,
// alignments 16, 16 and 24 give 32.
unsigned largestAlignment(const ZTCIRawFrameFormat& format) {
    unsigned a = 1;
    for (unsigned v : format.adwAllocAlign) a = std::max(a, v);
    // aligned_alloc wants at least the size of a pointer and a power of two.
    unsigned p = sizeof(void*);
    while (p < a) p <<= 1;
    return p;
}

}  // namespace

// ---------------------------------------------------------------------------
RawFrameFormat::RawFrameFormat() : ZTCIRawFrameFormat{} { reset(); }

RawFrameFormat::RawFrameFormat(unsigned format, unsigned nbBuffers, unsigned width, unsigned height, unsigned minAlign0,
                               unsigned allocAlign0, unsigned minAlign1, unsigned allocAlign1, unsigned minAlign2,
                               unsigned allocAlign2)
    : ZTCIRawFrameFormat{format,
                         nbBuffers,
                         width,
                         height,
                         {minAlign0, minAlign1, minAlign2},
                         {allocAlign0, allocAlign1, allocAlign2}} {}

RawFrameFormat& RawFrameFormat::operator=(const ZTCIRawFrameFormat& other) {
    static_cast<ZTCIRawFrameFormat&>(*this) = other;
    return *this;
}

int RawFrameFormat::reset() {
    static_cast<ZTCIRawFrameFormat&>(*this) = ZTCIRawFrameFormat{};
    dwFormat = ZTCI_NOT_INITIALIZED_COLOR;
    return 0;
}

// Compares the whole record bytewise, so formats of the same picture size still differ when their
// buffer counts or alignments do.
bool RawFrameFormat::operator==(const ZTCIRawFrameFormat& o) const {
    return std::memcmp(static_cast<const ZTCIRawFrameFormat*>(this), &o, sizeof(ZTCIRawFrameFormat)) == 0;
}

// Size and buffer count are neither compared nor changed. Of two powers of two the larger is a
// multiple of the smaller, so 16 and 64 become 64, which satisfies both.
int RawFrameFormat::enlargeTo(const ZTCIRawFrameFormat& other) {
    if (other.dwFormat != dwFormat) return ZTCI_ERROR_WRONG_PARAM;
    for (int i = 0; i < 3; ++i) {
        adwMinAlign[i] = std::max(adwMinAlign[i], other.adwMinAlign[i]);
        adwAllocAlign[i] = std::max(adwAllocAlign[i], other.adwAllocAlign[i]);
    }
    return 0;
}

// Covers plane 0 only and can be fractional: Y41P gives 1.5.
double RawFrameFormat::bytesPerPixel() const { return bitsPerPixel(dwFormat) / 8.0; }

unsigned RawFrameFormat::chromaHeight() const { return chromaRows(dwFormat, dwHeight); }

// firstSet selects adwMinAlign, otherwise adwAllocAlign. The row length is that of plane 0 for
// every plane, so IYUV of width 100 with alignment 16 gives 112 for chroma too.
unsigned RawFrameFormat::pitchOf(int plane, bool firstSet) const {
    if (plane < 0 || plane > 2) return 0;
    const unsigned a = firstSet ? adwMinAlign[plane] : adwAllocAlign[plane];
    return static_cast<unsigned>(alignUp(rowBytes(dwFormat, dwWidth), a));
}

// IYUV of 100 x 50 with all alignments 16 gives 112 * 50 + (112 + 112) * 25 = 11200.
unsigned RawFrameFormat::frameSize(bool firstSet) const {
    const uint64_t size = uint64_t(pitchOf(0, firstSet)) * dwHeight +
                          (uint64_t(pitchOf(1, firstSet)) + pitchOf(2, firstSet)) * chromaHeight();
    return static_cast<unsigned>(size);
}

// ---------------------------------------------------------------------------
void RawVideoFrame::clearRecord(unsigned color, unsigned width, unsigned height) {
    // Assigning through the base resets only the flat record; the list of owned blocks is not
    // touched.
    static_cast<ZTCIRawFrame&>(*this) = ZTCIRawFrame{};
    dwFormat = color;
    dwWidth = width;
    dwHeight = height;
}

RawVideoFrame::RawVideoFrame() { clearRecord(ZTCI_NOT_INITIALIZED_COLOR, 0, 0); }

RawVideoFrame::RawVideoFrame(unsigned color, unsigned width, unsigned height, uint8_t* buffer, int pitch) {
    clearRecord(color, width, height);
    // An unknown colour is only logged; the frame is still made, with plane 0 alone set.
    if (color != ZTCI_IYUV && color != ZTCI_YU16 && !isKnownOnePlane(color))
        logText(zt_utils::DIAG_WARNING, "RawVideoFrame::RawVideoFrame(), color unknown");
    derivePlanes(buffer, pitch);
}

RawVideoFrame::RawVideoFrame(unsigned color, unsigned width, unsigned height, uint8_t* plane0, int pitch0,
                             uint8_t* plane1, int pitch1, uint8_t* plane2, int pitch2) {
    clearRecord(color, width, height);
    apPlanes[0] = plane0;
    apPlanes[1] = plane1;
    apPlanes[2] = plane2;
    aiPitches[0] = pitch0;
    aiPitches[1] = pitch1;
    aiPitches[2] = pitch2;
}

RawVideoFrame::RawVideoFrame(const ZTCIRawFrameFormat& format, bool allocate) {
    clearRecord(format.dwFormat, format.dwWidth, format.dwHeight);
    // The constructor cannot pass on the result of allocateBuffers; after a failure ownsBuffers()
    // answers false.
    if (allocate) allocateBuffers(format);
}

RawVideoFrame::~RawVideoFrame() { freeBuffers(); }

void RawVideoFrame::derivePlanes(uint8_t* buffer, int pitch) {
    apPlanes[0] = buffer;
    aiPitches[0] = pitch;
    apPlanes[1] = apPlanes[2] = nullptr;
    aiPitches[1] = aiPitches[2] = 0;
    // Without a buffer there is no base to offset, so the chroma planes stay null.
    if (!buffer) return;
    const int64_t lumaBytes = int64_t(dwHeight) * pitch;
    // The planes follow each other without gaps, chroma at half the luma pitch. With pitch 720 and
    // height 576, luma takes 414720 bytes, so plane 1 starts there and plane 2 a quarter further
    // on, at 518400.
    if (dwFormat == ZTCI_IYUV) {
        apPlanes[1] = buffer + lumaBytes;
        apPlanes[2] = buffer + lumaBytes * 5 / 4;
        aiPitches[1] = aiPitches[2] = pitch / 2;
    } else if (dwFormat == ZTCI_YU16) {
        // Chroma keeps the full height here, so each chroma plane takes half the luma bytes: in
        // the same example plane 2 starts at 622080.
        apPlanes[1] = buffer + lumaBytes;
        apPlanes[2] = buffer + lumaBytes * 3 / 2;
        aiPitches[1] = aiPitches[2] = pitch / 2;
    }
}

// Row length and alignment come from the format, but plane count and height come from the frame
// itself, so both should describe the same picture.
bool RawVideoFrame::allocateBuffers(const ZTCIRawFrameFormat& format) {
    freeBuffers();
    const int planes = getNbPlanes();
    const uint64_t row = rowBytes(format.dwFormat, format.dwWidth);
    for (int i = 0; i < planes; ++i) {
        const unsigned a = std::max(1u, format.adwAllocAlign[i]);
        const uint64_t pitch = alignUp(row, a);
        // The extra alignment bytes leave room to move the plane's start up to an aligned address.
        const uint64_t bytes = pitch * dwHeight + a;
        // A pitch that passes the first test times a 32-bit height cannot overflow 64 bits, so the
        // second test sees the true size.
        if (pitch > INT32_MAX || bytes > UINT32_MAX) {
            // Also releases the planes already allocated, so a failed call never leaves a partly
            // owned frame.
            freeBuffers();
            return false;
        }
        void* block = std::malloc(bytes);
        if (!block) {
            freeBuffers();
            return false;
        }
        std::memset(block, 128, bytes);
        // Keeps the address malloc returned, since the aligned plane address may differ and must
        // not be passed to free. A block at 1000 with alignment 16 puts the plane at 1008.
        m_ppAllocatedBuffers[i] = block;
        const uintptr_t start = reinterpret_cast<uintptr_t>(block);
        apPlanes[i] = static_cast<uint8_t*>(block) + (alignUp(start, a) - start);
        aiPitches[i] = static_cast<int>(pitch);
    }
    return true;
}

// Planes without an owned block are skipped, so borrowed pointers survive. Clearing each entry
// makes a repeated call harmless, as when the destructor follows an explicit call.
void RawVideoFrame::freeBuffers() {
    for (int i = 0; i < 3; ++i) {
        if (!m_ppAllocatedBuffers[i]) continue;
        std::free(m_ppAllocatedBuffers[i]);
        m_ppAllocatedBuffers[i] = nullptr;
        apPlanes[i] = nullptr;
        aiPitches[i] = 0;
    }
}

bool RawVideoFrame::setBuffer(uint8_t* buffer, int pitch) {
    if (ownsBuffers()) return false;
    derivePlanes(buffer, pitch);
    return true;
}

bool RawVideoFrame::setPlane(uint8_t* plane, int pitch, int index) {
    if (ownsBuffers() || index < 0 || index > 2) return false;
    apPlanes[index] = plane;
    aiPitches[index] = pitch;
    return true;
}

// Plane addresses are not recomputed; a planar frame laid out from one buffer needs setBuffer
// again to place its chroma for the new height.
bool RawVideoFrame::setHeight(unsigned height) {
    if (!check(m_ppAllocatedBuffers[0] == nullptr, "m_ppAllocatedBuffers[0]==NULL")) return false;
    dwHeight = height;
    return true;
}

int RawVideoFrame::getNbPlanes() const { return planesOf(dwFormat); }

unsigned RawVideoFrame::buffersForInterlace(int interlace) {
    switch (interlace) {
        case ZTCI_TOP_FIELD:
        case ZTCI_BOTTOM_FIELD:
        case ZTCI_SEPARATE_FIELDS:
        case ZTCI_PROGRESSIVE: return 1;
        case ZTCI_TWO_FIELDS_TOP_FIRST:
        case ZTCI_TWO_FIELDS_BOTTOM_FIRST:
        case ZTCI_DOUBLE_PROGRESSIVE: return 2;
        default: check(false, "false"); return 0;
    }
}

unsigned RawVideoFrame::getFieldHeight(unsigned height, int interlace) {
    // The qualification is needed: the bare name would find this member and recurse.
    return zt_ci::getFieldHeight(height, interlace);
}

void RawVideoFrame::setFieldTypes(ZTCIRawFrame* first, ZTCIRawFrame* second, int interlace) {
    // Null frames are skipped. The types written are 1 for a top field, 2 for a bottom field and 0
    // for progressive.
    auto set = [](ZTCIRawFrame* frame, uint32_t type) {
        if (frame) frame->dwFieldType = type;
    };
    switch (interlace) {
        case ZTCI_TOP_FIELD: set(first, 1); break;
        case ZTCI_BOTTOM_FIELD: set(first, 2); break;
        case ZTCI_TWO_FIELDS_TOP_FIRST:
            set(first, 1);
            set(second, 2);
            break;
        case ZTCI_TWO_FIELDS_BOTTOM_FIRST:
            set(first, 2);
            set(second, 1);
            break;
        case ZTCI_PROGRESSIVE: set(first, 0); break;
        case ZTCI_DOUBLE_PROGRESSIVE:
            set(first, 0);
            set(second, 0);
            break;
        case ZTCI_SEPARATE_FIELDS:
            // Fails the check like an unknown interlace, but still sets both types to 0, where an
            // unknown one leaves them unchanged.
            check(false, "false");
            set(first, 0);
            set(second, 0);
            break;
        default: check(false, "false"); break;
    }
}

// The format's height is that of one field. Each frame steps two rows at a time and the second
// starts one row lower: YUY2 of 720 x 288 with alignment 1 has 1440-byte rows, pitch 2880 and
// 829440 bytes in total.
uint8_t* RawVideoFrame::allocateFieldPair(const ZTCIRawFrameFormat& format, RawVideoFrame*& first,
                                          RawVideoFrame*& second) {
    first = second = nullptr;
    const RawFrameFormat f(format);
    const uint64_t r0 = f.pitchOf(0, false), r1 = f.pitchOf(1, false), r2 = f.pitchOf(2, false);
    const uint64_t h = f.dwHeight, ch = f.chromaHeight();
    const uint64_t total = 2 * (r0 * h + (r1 + r2) * ch);
    const unsigned a = largestAlignment(format);
    if (2 * std::max({r0, r1, r2}) > INT32_MAX || total > UINT32_MAX) return nullptr;
    // The size is rounded up to a multiple of the alignment, as C11 aligned_alloc asked, and is at
    // least one alignment unit so that an empty picture does not request zero bytes.
    auto* buffer = static_cast<uint8_t*>(std::aligned_alloc(a, std::max<uint64_t>(alignUp(total, a), a)));
    if (!buffer) return nullptr;
    std::memset(buffer, 128, total);
    const bool planar = planesOf(format.dwFormat) == 3;
    uint8_t* p0 = buffer;
    // Chroma follows the luma rows of both fields, hence the factor 2.
    uint8_t* p1 = planar ? p0 + 2 * r0 * h : nullptr;
    uint8_t* p2 = planar ? p1 + 2 * r1 * ch : nullptr;
    const int q0 = static_cast<int>(2 * r0), q1 = planar ? static_cast<int>(2 * r1) : 0,
              q2 = planar ? static_cast<int>(2 * r2) : 0;
    first = new (std::nothrow) RawVideoFrame(format.dwFormat, format.dwWidth, format.dwHeight, p0, q0, p1, q1, p2, q2);
    second = new (std::nothrow) RawVideoFrame(format.dwFormat, format.dwWidth, format.dwHeight, p0 + r0, q0,
                                              planar ? p1 + r1 : nullptr, q1, planar ? p2 + r2 : nullptr, q2);
    return buffer;
}

// Order matters: b must lie one picture row, half the field pitch, below a, as the second frame of
// allocateFieldPair does. Every plane has to match.
bool RawVideoFrame::areInterleavedFields(const ZTCIRawFrame& a, const ZTCIRawFrame& b) {
    if (a.dwFormat != b.dwFormat || a.dwWidth != b.dwWidth || a.dwHeight != b.dwHeight) return false;
    const int planes = planesOf(a.dwFormat);
    for (int i = 0; i < planes; ++i) {
        if (a.aiPitches[i] != b.aiPitches[i]) return false;
        if (!a.apPlanes[i] || b.apPlanes[i] != a.apPlanes[i] + a.aiPitches[i] / 2) return false;
    }
    return planes > 0;
}

bool RawVideoFrame::splitFields(const ZTCIRawFrame& source, ZTCIRawFrame& first, ZTCIRawFrame& second) {
    if (first.dwHeight != second.dwHeight || first.dwWidth != second.dwWidth) return false;
    if (source.dwFormat != first.dwFormat || source.dwFormat != second.dwFormat) return false;
    // The source must hold both fields' rows; never read past its planes.
    if (source.dwHeight < 2 * uint64_t(first.dwHeight) || source.dwWidth < first.dwWidth) return false;
    const unsigned color = source.dwFormat;
    auto copyPlane = [&](int i, unsigned rows, uint64_t maxRow) {
        const uint8_t* src = source.apPlanes[i];
        uint8_t* f = first.apPlanes[i];
        uint8_t* s = second.apPlanes[i];
        if (!src || !f || !s) return;
        const int64_t sp = source.aiPitches[i], fp = first.aiPitches[i], spp = second.aiPitches[i];
        // The pitch magnitudes allow for negative pitches. The maxRow limit matters when the
        // destinations are themselves interleaved: their pitch spans two rows, and copying all of
        // it would overwrite the other field.
        const uint64_t bytes =
            std::min<uint64_t>({static_cast<uint64_t>(std::llabs(sp)), static_cast<uint64_t>(std::llabs(fp)),
                                static_cast<uint64_t>(std::llabs(spp)), maxRow});
        for (unsigned r = 0; r < rows; ++r) {
            // Even source rows go to the first field and odd ones to the second: r = 3 reads rows
            // 6 and 7.
            std::memcpy(f + r * fp, src + 2 * int64_t(r) * sp, bytes);
            std::memcpy(s + r * spp, src + (2 * int64_t(r) + 1) * sp, bytes);
        }
    };
    const uint64_t row = rowBytes(color, first.dwWidth);
    copyPlane(0, first.dwHeight, row);
    if (source.apPlanes[1]) {
        const unsigned rows = color == ZTCI_YUV9   ? first.dwHeight / 4
                              : color == ZTCI_IYUV ? first.dwHeight / 2
                                                   : first.dwHeight;
        // Rounded up so that an odd width keeps its last chroma sample: a 101-byte luma row gives
        // 51 bytes, or 26 for YUV9.
        const uint64_t chromaRow = color == ZTCI_YUV9 ? (row + 3) / 4 : (row + 1) / 2;
        copyPlane(1, rows, chromaRow);
        copyPlane(2, rows, chromaRow);
    }
    return true;
}

}  // namespace zt_ci
