/*
 * Answers questions about a frame from its record and flags alone, without decoding its data.
 */
#include "stream_frame.h"

#include "Bitstream.h"
#include "systemflags.h"

namespace zt_renderer {

// The pointer is tested first, so isEmpty is asked only of a frame that has a record.
bool isEmptyFrame(const zt_ci::ConstBitstream& frame) { return !frame.getConstZTCIBitstreamPtr() || frame.isEmpty(); }

bool isSyntheticKind(std::uint16_t systemFlags) {
    const int kind = SystemFlags(systemFlags).kind();
    return (kind >= 1 && kind <= 4) || kind == 7 || kind == 8;
}

FrameDescriptor descriptorOf(const zt_ci::ConstBitstream& frame) {
    return FrameDescriptor(frame.getTimestamp(), frame.getSequenceNumber(), frame.getFlags(), frame.getSystemFlags(),
                           static_cast<std::int32_t>(frame.getDataSize()), 0, 0);
}

}  // namespace zt_renderer
