// What the video and audio managers read of a frame the stream hands them.
#pragma once

#include <cstdint>

#include "frame_descriptor.h"

namespace zt_ci {
class ConstBitstream;
}

namespace zt_renderer {

// Whether a frame carries no data: no record, or one marked empty.
bool isEmptyFrame(const zt_ci::ConstBitstream& frame);
// Whether a frame without data stands for a picture or a sound: its kind
// (in the system flags) is 1 to 4, 7 or 8.
bool isSyntheticKind(std::uint16_t systemFlags);
// The frame's description as the displays and the player keep it, without
// a decode duration.
FrameDescriptor descriptorOf(const zt_ci::ConstBitstream& frame);

}  // namespace zt_renderer
