// A RendererSink for the stream engine's tests: every call is kept in
// order, with the clock's time when one is given, and every list and
// description handed over is copied. Its measure of an OSD text is
// predictable (height half the font size, width a quarter of it per
// character), and it can be told to fail pictures. Safe to call from the
// playout thread while the test reads it.
#pragma once

#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "AudioInfo.h"
#include "Bitstream.h"
#include "MonotonicClock.h"
#include "RendererSink.h"
#include "VideoInfo.h"

namespace stream_test {

class RecordingRenderer : public RendererSink {
public:
    struct Call {
        std::string name;  // the operation's name
        // Frames: the bitstream's timestamp and sequence number and data
        // size; pauseRendering: the stream type and the flag.
        std::uint64_t timestamp = 0;
        std::uint64_t sequenceNumber = 0;
        unsigned size = 0;
        // The clock's time of the call (0 without a clock).
        std::uint64_t at = 0;
    };

    explicit RecordingRenderer(kt::MonotonicClock* clock = nullptr) : clock_(clock) {}

    // The height measureOsdText gives for a font size, in percent.
    static double heightOf(double points) { return points / 2.0; }
    static double widthOf(const OsdTextItem& item) {
        return static_cast<double>(item.text.size()) * item.fontSize / 4.0;
    }

    // What takeVideoFrame answers from now on (2: no picture); throwing
    // instead when throwOnVideoFrame is set.
    void setVideoFrameResult(std::int32_t result) {
        std::lock_guard<std::mutex> hold(lock_);
        videoFrameResult_ = result;
    }
    void setThrowOnVideoFrame(bool doThrow) {
        std::lock_guard<std::mutex> hold(lock_);
        throwOnVideoFrame_ = doThrow;
    }

    std::int32_t takeVideoInfo(const zt_ci::ZTVideoInfo& info) override {
        std::lock_guard<std::mutex> hold(lock_);
        note({"takeVideoInfo"});
        videoInfos_.push_back(info);
        return 0;
    }
    std::int32_t takeVideoFrame(const zt_ci::ConstBitstream& frame) override {
        std::lock_guard<std::mutex> hold(lock_);
        note({"takeVideoFrame", frame.getTimestamp(), frame.getSequenceNumber(), frame.getDataSize()});
        if (throwOnVideoFrame_) throw std::runtime_error("recording renderer told to throw");
        return videoFrameResult_;
    }
    std::int32_t takeAudioInfo(const zt_ci::ZTAudioInfo&) override {
        std::lock_guard<std::mutex> hold(lock_);
        note({"takeAudioInfo"});
        return 0;
    }
    std::int32_t takeAudioFrame(const zt_ci::ConstBitstream& frame) override {
        std::lock_guard<std::mutex> hold(lock_);
        note({"takeAudioFrame", frame.getTimestamp(), frame.getSequenceNumber(), frame.getDataSize()});
        return 0;
    }
    std::int32_t setOsdTexts(const std::vector<OsdTextItem>& items) override {
        std::lock_guard<std::mutex> hold(lock_);
        note({"setOsdTexts", 0, 0, static_cast<unsigned>(items.size())});
        texts_.push_back(items);
        return 0;
    }
    std::int32_t setOsdPolygons(const std::vector<OsdPolygonItem>& items) override {
        std::lock_guard<std::mutex> hold(lock_);
        note({"setOsdPolygons", 0, 0, static_cast<unsigned>(items.size())});
        polygons_.push_back(items);
        return 0;
    }
    std::int32_t setOsdBitmaps(const std::vector<OsdBitmapItem>& items) override {
        std::lock_guard<std::mutex> hold(lock_);
        note({"setOsdBitmaps", 0, 0, static_cast<unsigned>(items.size())});
        bitmaps_.push_back(items);
        return 0;
    }
    std::int32_t measureOsdText(const OsdTextItem& item, double* width, double* height) override {
        std::lock_guard<std::mutex> hold(lock_);
        note({"measureOsdText"});
        measured_.push_back(item);
        *width = widthOf(item);
        *height = heightOf(item.fontSize);
        return 0;
    }
    std::int32_t pauseRendering(int streamType, bool pause) override {
        std::lock_guard<std::mutex> hold(lock_);
        note({"pauseRendering", static_cast<std::uint64_t>(streamType), pause ? 1u : 0u});
        return 0;
    }

    std::vector<Call> calls() const {
        std::lock_guard<std::mutex> hold(lock_);
        return calls_;
    }
    // The calls of one operation.
    std::vector<Call> callsNamed(const std::string& name) const {
        std::lock_guard<std::mutex> hold(lock_);
        std::vector<Call> out;
        for (const Call& c : calls_)
            if (c.name == name) out.push_back(c);
        return out;
    }
    std::vector<std::string> callNames() const {
        std::lock_guard<std::mutex> hold(lock_);
        std::vector<std::string> out;
        for (const Call& c : calls_) out.push_back(c.name);
        return out;
    }
    std::vector<std::vector<OsdTextItem>> textLists() const {
        std::lock_guard<std::mutex> hold(lock_);
        return texts_;
    }
    std::vector<std::vector<OsdPolygonItem>> polygonLists() const {
        std::lock_guard<std::mutex> hold(lock_);
        return polygons_;
    }
    std::vector<std::vector<OsdBitmapItem>> bitmapLists() const {
        std::lock_guard<std::mutex> hold(lock_);
        return bitmaps_;
    }
    std::vector<zt_ci::ZTVideoInfo> videoInfos() const {
        std::lock_guard<std::mutex> hold(lock_);
        return videoInfos_;
    }
    std::vector<OsdTextItem> measuredItems() const {
        std::lock_guard<std::mutex> hold(lock_);
        return measured_;
    }
    void clear() {
        std::lock_guard<std::mutex> hold(lock_);
        calls_.clear();
        texts_.clear();
        polygons_.clear();
        bitmaps_.clear();
        videoInfos_.clear();
        measured_.clear();
    }

private:
    void note(Call call) {
        if (clock_) call.at = clock_->nowMicroseconds();
        calls_.push_back(std::move(call));
    }

    kt::MonotonicClock* clock_;
    mutable std::mutex lock_;
    std::vector<Call> calls_;
    std::vector<std::vector<OsdTextItem>> texts_;
    std::vector<std::vector<OsdPolygonItem>> polygons_;
    std::vector<std::vector<OsdBitmapItem>> bitmaps_;
    std::vector<zt_ci::ZTVideoInfo> videoInfos_;
    std::vector<OsdTextItem> measured_;
    std::int32_t videoFrameResult_ = 0;
    bool throwOnVideoFrame_ = false;
};

}  // namespace stream_test
