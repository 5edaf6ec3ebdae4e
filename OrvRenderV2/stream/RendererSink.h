// What the OSD control needs of the renderer facade (ZTRenderer): the
// stream's descriptions and frames, the three OSD item lists, the measure of
// one OSD text, and the pause of a stream type. The renderer implements it;
// the stream engine's tests implement it with a recording renderer
// (tests/support/recording_renderer.h).
//
// Every operation answers a renderer result: 0 success, 2 the work was not
// done, 19 no display (the OSD operations). The facade holds no lock of its
// own, so the operations may be called from the window thread, the playout
// thread and a feeding thread at once; a caller may hold its own locks
// (the OSD control's) while it calls, never the renderer's. Nothing handed
// over is kept: a list replaces the renderer's whole list of that kind, a
// description or frame is read during the call only.
#pragma once

#include <cstdint>
#include <vector>

#include "OrvRenderV2/renderer/OsdItems.h"

namespace zt_ci {
class ConstBitstream;
class ZTAudioInfo;
class ZTVideoInfo;
}  // namespace zt_ci

class RendererSink {
public:
    // Stream types of pauseRendering; any other value is ignored.
    static constexpr int kVideo = 1;
    static constexpr int kAudio = 2;

    virtual ~RendererSink() = default;

    // 0.
    virtual std::int32_t takeVideoInfo(const zt_ci::ZTVideoInfo& info) = 0;
    // 0 a picture (or a synthetic frame) was produced, 2 none.
    virtual std::int32_t takeVideoFrame(const zt_ci::ConstBitstream& frame) = 0;
    // 0.
    virtual std::int32_t takeAudioInfo(const zt_ci::ZTAudioInfo& info) = 0;
    // 0, or 2 when a real frame gave no samples.
    virtual std::int32_t takeAudioFrame(const zt_ci::ConstBitstream& frame) = 0;
    // 19 without a display, else the display's result (0).
    virtual std::int32_t setOsdTexts(const std::vector<OsdTextItem>& items) = 0;
    // 19 without a display, else 0.
    virtual std::int32_t setOsdPolygons(const std::vector<OsdPolygonItem>& items) = 0;
    // 19 without a display, 2 when the window's device context cannot be
    // had, else 0.
    virtual std::int32_t setOsdBitmaps(const std::vector<OsdBitmapItem>& items) = 0;
    // The text's width and height with its font, in percent of the window:
    // 19 without a display, else the display's result (0, 2, or 4 when the
    // font cannot be made). The outputs are written only on 0.
    virtual std::int32_t measureOsdText(const OsdTextItem& item, double* width, double* height) = 0;
    // kVideo: the display's pause flag; kAudio: the audio output's. 0.
    virtual std::int32_t pauseRendering(int streamType, bool pause) = 0;
};
