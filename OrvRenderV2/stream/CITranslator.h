// The common base of the translators, which turn chunk headers, stream
// bytes, complete frames, text metadata and raw audio into codec-interface
// objects for a kt::MediaOutput, and the one-line texts of a frame and of
// the two descriptions that traces and the on-screen display use.
//
// Ownership: a chunk header or metadata object passes to the translator
// with the call; it goes on to the media output, or is destroyed at once
// when there is none. A translator holds no lock: every call into it is made
// under the display control's stream lock.
#pragma once

#include <cinttypes>
#include <cstdint>
#include <string>

#include "Common.h"

namespace zt_ci {
class ConstBitstream;
class ZTAudioInfo;
class ZTVideoInfo;
}  // namespace zt_ci

namespace kt {

class ChunkHeader;
class MediaOutput;
class MetaData;

class CITranslator : public TraceHelper {
public:
    explicit CITranslator(MediaOutput* output = nullptr) : mediaOutput(output) {}
    ~CITranslator() override;
    CITranslator(const CITranslator&) = delete;
    CITranslator& operator=(const CITranslator&) = delete;

    virtual void setMediaOutput(MediaOutput* output) { mediaOutput = output; }
    virtual int reset();
    virtual int finish() = 0;
    virtual int takeCompleteFrame(ChunkHeader* header, const std::uint8_t* frame, unsigned size) = 0;
    virtual int takeData(const std::uint8_t* bytes, unsigned length) = 0;
    virtual int takeChunkHeader(ChunkHeader* header) = 0;
    virtual int takeMetaData(MetaData* metaData) = 0;
    virtual int takeAudioData(const std::uint8_t* bytes, unsigned length) = 0;
    virtual int setStreamFormat(std::uint8_t format);
    virtual void pause();
    virtual void resume();
    virtual bool isPaused() const { return paused; }
    virtual bool isAudioEnabled() const = 0;
    virtual void enableAudio(bool enable) = 0;

    MediaOutput* getMediaOutput() const { return mediaOutput; }
    std::uint8_t getStreamFormat() const { return streamFormat; }

    void tracef(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));

protected:
    // The shared rules of the take operations, for "<className>::<operation>".
    // Each answers 0. With no media output the header or metadata object is
    // destroyed and "Ignoring ChunkHeader because no MediaOutput" (or
    // MetaData) is traced at level 2; a null one is traced as "Ignoring NULL
    // ChunkHeader" (NULL MetaData).
    int passChunkHeader(const char* className, ChunkHeader* header);
    int passMetaData(const char* className, MetaData* metaData);
    // Traces "<className>::<operation>(): Ignoring <what> because no
    // MediaOutput" at level 2 and answers true when there is no output.
    bool ignoredWithoutOutput(const char* className, const char* operation, const char* what);

    MediaOutput* mediaOutput;
    std::uint8_t streamFormat = 0;
    bool paused = false;
};

// "Key Frame, ..." when both low picture-flag bits are set, "  P Frame, ..."
// otherwise, with the sequence number, the timestamp and its text, and the
// payload size.
std::string describeFrame(const zt_ci::ConstBitstream& frame);
std::string describeVideoInfo(const zt_ci::ZTVideoInfo& info);
std::string describeAudioInfo(const zt_ci::ZTAudioInfo& info);

}  // namespace kt
