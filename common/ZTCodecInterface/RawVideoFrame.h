// Raw picture buffers: the format an instance asks for (ZTCIRawFrameFormat)
// and one picture buffer (ZTCIRawFrame). A RawVideoFrame is laid out as the
// flat record followed by the buffers it owns, so its address is passed
// wherever the ABI asks for a raw frame record; it therefore has no virtual
// functions.
#pragma once

#include <cstdint>

#include "ZTCodecInterface.h"

namespace zt_ci {

class RawFrameFormat : public ZTCIRawFrameFormat {
public:
    RawFrameFormat();
    RawFrameFormat(unsigned format, unsigned nbBuffers, unsigned width, unsigned height, unsigned minAlign0,
                   unsigned allocAlign0, unsigned minAlign1, unsigned allocAlign1, unsigned minAlign2,
                   unsigned allocAlign2);
    RawFrameFormat(const ZTCIRawFrameFormat& other) : ZTCIRawFrameFormat(other) {}
    RawFrameFormat& operator=(const ZTCIRawFrameFormat& other);

    int reset();
    bool operator==(const ZTCIRawFrameFormat& other) const;
    bool differs(const ZTCIRawFrameFormat& other) const { return !(*this == other); }

    unsigned getColor() const { return dwFormat; }
    unsigned getNbBuffers() const { return dwNbBuffers; }
    unsigned getWidth() const { return dwWidth; }
    unsigned getHeight() const { return dwHeight; }
    unsigned getAllocAlign(int plane) const { return plane >= 0 && plane < 3 ? adwAllocAlign[plane] : 1; }

    // Makes one buffer fit both formats: each alignment becomes the larger
    // of the two. A different colour answers -2 and changes nothing.
    int enlargeTo(const ZTCIRawFrameFormat& other);

    double bytesPerPixel() const;
    unsigned chromaHeight() const;
    // Bytes of one row of plane 0, rounded up to whole bytes, aligned to the
    // chosen set's alignment of `plane`.
    unsigned pitchOf(int plane, bool firstSet) const;
    unsigned frameSize(bool firstSet) const;

    operator ZTCIRawFrameFormat*() { return this; }
    operator const ZTCIRawFrameFormat*() const { return this; }
};

class RawVideoFrame : public ZTCIRawFrame {
public:
    RawVideoFrame();
    // Planes derived from one buffer for the planar colours (IYUV, YU16).
    RawVideoFrame(unsigned color, unsigned width, unsigned height, uint8_t* buffer, int pitch);
    RawVideoFrame(unsigned color, unsigned width, unsigned height, uint8_t* plane0, int pitch0, uint8_t* plane1,
                  int pitch1, uint8_t* plane2, int pitch2);
    RawVideoFrame(const ZTCIRawFrameFormat& format, bool allocate);
    ~RawVideoFrame();
    RawVideoFrame(const RawVideoFrame&) = delete;
    RawVideoFrame& operator=(const RawVideoFrame&) = delete;

    // Replaces the owned buffers by new ones for the frame's colour, filled
    // with 128, each plane starting on and pitched to the format's second-set
    // alignment. False when memory runs out (the frame then owns nothing).
    bool allocateBuffers(const ZTCIRawFrameFormat& format);
    void freeBuffers();
    bool ownsBuffers() const { return m_ppAllocatedBuffers[0] != nullptr; }

    // Only for frames over the caller's memory; false (nothing changed) for a
    // frame owning its buffers.
    bool setBuffer(uint8_t* buffer, int pitch);
    bool setPlane(uint8_t* plane, int pitch, int index);
    // The buffers of an owning frame were sized for its height: refused.
    bool setHeight(unsigned height);
    void setWidth(unsigned width) { dwWidth = width; }

    unsigned getColor() const { return dwFormat; }
    unsigned getWidth() const { return dwWidth; }
    unsigned getHeight() const { return dwHeight; }
    uint8_t* getPlane(int i) const { return i >= 0 && i < 3 ? apPlanes[i] : nullptr; }
    int getPitch(int i) const { return i >= 0 && i < 3 ? aiPitches[i] : 0; }
    uint16_t getFlags() const { return wFlags; }
    uint16_t getSystemFlags() const { return wSystemFlags; }
    uint64_t getTimestamp() const { return qwTimestamp; }
    int getNbPlanes() const;

    static unsigned buffersForInterlace(int interlace);
    static unsigned getFieldHeight(unsigned height, int interlace);
    static void setFieldTypes(ZTCIRawFrame* first, ZTCIRawFrame* second, int interlace);
    // One malloc'ed buffer (free() it after deleting both frames) holding an
    // interleaved picture, and two new frames over its two fields. Null
    // buffer and frames when memory runs out.
    static uint8_t* allocateFieldPair(const ZTCIRawFrameFormat& format, RawVideoFrame*& first, RawVideoFrame*& second);
    static bool areInterleavedFields(const ZTCIRawFrame& first, const ZTCIRawFrame& second);
    static bool splitFields(const ZTCIRawFrame& source, ZTCIRawFrame& first, ZTCIRawFrame& second);

private:
    void clearRecord(unsigned color, unsigned width, unsigned height);
    void derivePlanes(uint8_t* buffer, int pitch);

    void* m_ppAllocatedBuffers[3] = {nullptr, nullptr, nullptr};
};

}  // namespace zt_ci
