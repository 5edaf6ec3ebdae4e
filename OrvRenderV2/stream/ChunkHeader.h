// Chunk headers: kt::ChunkHeader, the abstract header the translators, the
// on-screen display and the clip files pass around; kt::OrvHeader, parsed
// from the recorder's 512-byte big-endian chunk header or from its 52-byte
// short form (which heads I-frame data); kt::WaveHeader, built from the
// fields of a wavelet or legacy frame record.
//
// The 512 bytes: 0-3 seconds since 1960, 4-5 milliseconds, 6 camera (bits
// 7-3), alarm, event, activity; 7 text (bit 7), PAL (bit 6); 8 watermark;
// 12-27 camera title; 28 mark; 32 record speed; 36 bit rate; 40 video-loss
// map; 44 session time; 48 motion, quad camera title (bits 6-4), audio,
// Brantisk, VIQ, dual; 49 metadata sectors; 50 resolution; 58-61 PTS (the
// low 32 bits); 62-447 opaque; 448-479 unit title; 480-511 trailer. The short
// form is bytes 0-51, of which 0-49 are read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Timestamp.h"

namespace kt {

class ChunkHeader : public Timestamp {
public:
    ChunkHeader() = default;
    ~ChunkHeader() override;

    virtual std::uint16_t getCamera() const = 0;
    virtual std::string getCameraTitle() const = 0;
    virtual bool isPAL() const = 0;
    virtual bool isAlarm() const = 0;
    virtual bool isEvent() const = 0;
    virtual bool isActivity() const = 0;
    virtual bool isVideoLoss() const = 0;
};

class OrvHeader : public ChunkHeader {
public:
    static constexpr std::size_t kFullSize = 512;
    static constexpr std::size_t kShortSize = 52;

    OrvHeader();
    // bytes: 512 bytes, or 52 with shortForm.
    OrvHeader(const std::uint8_t* bytes, bool endOfChunk, bool shortForm);
    ~OrvHeader() override;

    std::uint16_t getCamera() const override;
    std::string getCameraTitle() const override;
    bool isPAL() const override;
    bool isAlarm() const override;
    bool isEvent() const override;
    bool isActivity() const override;
    bool isVideoLoss() const override;

    std::uint32_t getRecordSpeed() const { return recordSpeed; }
    std::uint32_t getBitRate() const { return bitRate; }
    std::uint8_t getResolution() const { return resolution; }
    bool hasText() const { return (flags7 & 0x80) != 0; }
    std::uint32_t getWatermark() const { return watermark; }
    std::uint32_t getMark() const { return mark; }
    std::uint32_t getVideoLossMap() const { return videoLossMap; }
    std::uint32_t getSessionTime() const { return sessionTime; }
    bool hasMotion() const { return (flags48 & 0x80) != 0; }
    int getQuadCamTitle() const { return (flags48 >> 4) & 7; }
    bool hasAudio() const { return (flags48 & 0x08) != 0; }
    bool isBrantisk() const { return (flags48 & 0x04) != 0; }
    bool isVIQ() const { return (flags48 & 0x02) != 0; }
    bool isDual() const { return (flags48 & 0x01) != 0; }
    std::uint8_t getMetaSectorCount() const { return metaSectorCount; }
    std::uint32_t getPTS() const { return pts; }
    bool isShortForm() const { return shortForm; }
    bool isEndOfChunk() const { return endOfChunk; }
    std::string getUnitTitle() const;
    std::vector<std::uint8_t> getOpaqueData() const;
    std::vector<std::uint8_t> getTrailerData() const;

    double getFrameRate() const;
    std::string bitrateToString() const;
    // One debugger-output line per field while the trace level is above 2.
    void dump() const;

    void setTraceLevel(int level) { traceLevel = level; }
    void setTraceId(int id) { traceId = id; }

private:
    int traceLevel = 4;
    int traceId = 255;
    std::uint8_t flags6 = 0;
    std::uint8_t flags7 = 0;
    std::uint32_t watermark = 0;
    std::uint32_t mark = 0;
    std::uint32_t recordSpeed = 0;
    std::uint32_t bitRate = 0;
    std::uint32_t videoLossMap = 0;
    std::uint32_t sessionTime = 0;
    std::uint8_t flags48 = 0;
    std::uint8_t metaSectorCount = 0;
    std::uint8_t resolution = 0;
    std::uint32_t pts = 0;
    char cameraTitle[16] = {};
    std::uint8_t opaqueData[386] = {};
    char unitTitle[32] = {};
    std::uint8_t trailerData[32] = {};
    bool shortForm = false;
    bool endOfChunk = false;
};

class WaveHeader : public ChunkHeader {
public:
    WaveHeader(std::uint16_t camera, const std::string& cameraTitle, const std::string& frameText,
               const std::string& dateTimeText, int pal, short eventType, int extra1, int extra2, int codecType);
    ~WaveHeader() override;
    WaveHeader(const WaveHeader&) = delete;
    WaveHeader& operator=(const WaveHeader&) = delete;

    std::uint16_t getCamera() const override { return camera; }
    std::string getCameraTitle() const override { return title; }
    bool isPAL() const override { return pal != 0; }
    bool isAlarm() const override { return eventType == 1; }
    bool isEvent() const override { return eventType == 3; }
    bool isActivity() const override { return false; }
    bool isVideoLoss() const override { return false; }

    std::string getTitle() const { return title; }
    bool isEventType2() const { return eventType == 2; }
    int getCodecType() const { return codecType; }
    std::string getText() const { return text; }
    std::string getDateTimeText() const { return dateTimeText; }

    // "month/day/year hour:minute:second" with an optional AM or PM, split at
    // blanks, slashes and colons. 0 unless it holds exactly six numbers that
    // make a date of the OLE range; with AM or PM the hour runs 1 to 12
    // (12 AM is midnight, 12 PM noon).
    static std::uint64_t timeFromDateText(const std::string& text);

private:
    static char* copyText(const std::string& text);

    std::uint16_t camera;
    int pal;
    short eventType;
    int extra1;
    int extra2;
    int codecType;
    char* title;
    char* text;
    char* dateTimeText;
};

}  // namespace kt
