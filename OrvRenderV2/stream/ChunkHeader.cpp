/*
 * Decodes recorder headers from fixed byte positions and builds wave headers from separate fields
 * and a date text. Both kinds end with a timestamp in microseconds, one computed from binary
 * seconds and milliseconds, the other by way of an OLE date. The recorder's flag bytes are stored
 * as read and taken apart by the getters, whereas a wave header owns heap copies of its texts
 * until it is destroyed.
 */
#include "ChunkHeader.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "Common.h"
#include "platform/com/ole_date.h"

namespace kt {

ChunkHeader::~ChunkHeader() = default;

OrvHeader::OrvHeader() = default;

OrvHeader::OrvHeader(const std::uint8_t* bytes, bool endOfChunk_, bool shortForm_) {
    // Both parts are widened to 64 bits before they are multiplied, since the seconds times
    // 1,000,000 outgrow 32 bits after 4,294 seconds. 10 seconds and 250 milliseconds give
    // 10,250,000.
    setTimestamp(static_cast<std::uint64_t>(ReadBigEndian(bytes, 0, 4)) * 1000000 +
                 static_cast<std::uint64_t>(ReadBigEndian(bytes, 4, 2)) * 1000);
    flags6 = bytes[6];
    flags7 = bytes[7];
    watermark = ReadBigEndian(bytes, 8, 4);
    mark = ReadBigEndian(bytes, 28, 4);
    recordSpeed = ReadBigEndian(bytes, 32, 4);
    bitRate = ReadBigEndian(bytes, 36, 4);
    videoLossMap = ReadBigEndian(bytes, 40, 4);
    sessionTime = ReadBigEndian(bytes, 44, 4);
    flags48 = bytes[48];
    metaSectorCount = bytes[49];
    std::memcpy(cameraTitle, bytes + 12, sizeof cameraTitle);
    if (shortForm_) {
        // The short form ends before these fields, so they get fixed values and nothing past byte
        // 51 is touched. The opaque data, unit title and trailer keep the zeros of their
        // initializers.
        resolution = 255;
        pts = 0;
    } else {
        resolution = bytes[50];
        pts = ReadBigEndian(bytes, 58, 4);
        std::memcpy(opaqueData, bytes + 62, sizeof opaqueData);
        std::memcpy(unitTitle, bytes + 448, sizeof unitTitle);
        std::memcpy(trailerData, bytes + 480, sizeof trailerData);
    }
    shortForm = shortForm_;
    endOfChunk = endOfChunk_;
}

OrvHeader::~OrvHeader() = default;

// The top five bits, so 0 to 31. A byte of 0x2C is camera 5 with the alarm bit set.
std::uint16_t OrvHeader::getCamera() const { return flags6 >> 3; }
std::string OrvHeader::getCameraTitle() const {
    // A title may fill all 16 bytes without a terminating zero, so the search for its end is
    // bounded by the field.
    return std::string(cameraTitle, strnlen(cameraTitle, sizeof cameraTitle));
}
bool OrvHeader::isPAL() const { return (flags7 & 0x40) != 0; }
bool OrvHeader::isAlarm() const { return (flags6 & 0x04) != 0; }
bool OrvHeader::isEvent() const { return (flags6 & 0x02) != 0; }
bool OrvHeader::isActivity() const { return (flags6 & 0x01) != 0; }
// The video-loss map is carried, not consulted.
bool OrvHeader::isVideoLoss() const { return false; }

std::string OrvHeader::getUnitTitle() const { return std::string(unitTitle, strnlen(unitTitle, sizeof unitTitle)); }
std::vector<std::uint8_t> OrvHeader::getOpaqueData() const {
    return std::vector<std::uint8_t>(opaqueData, opaqueData + sizeof opaqueData);
}
std::vector<std::uint8_t> OrvHeader::getTrailerData() const {
    return std::vector<std::uint8_t>(trailerData, trailerData + sizeof trailerData);
}

// Both tables have seven entries, for record speeds 0 to 6. Speed 3 is 6.25 frames a second in PAL
// and 7.5 otherwise.
double OrvHeader::getFrameRate() const {
    static const double kPal[] = {25, 12.5, 8.3, 6.25, 5, 2.5, 2.1};
    static const double kNtsc[] = {30, 15, 10, 7.5, 5, 2.5, 2};
    // The speed comes unchecked from the header bytes; this test keeps it inside the tables.
    if (recordSpeed > 6) return 1;
    return isPAL() ? kPal[recordSpeed] : kNtsc[recordSpeed];
}

// Picks the unit by size: 1,500,000 reads "1.5 Mbps" and 64,000 reads "64 Kbps".
std::string OrvHeader::bitrateToString() const {
    std::ostringstream out;
    out.precision(2);
    if (bitRate >= 1000000)
        out << static_cast<float>(bitRate) / 1000000.0f << " Mbps";
    else if (bitRate < 1000)
        out << static_cast<float>(bitRate) << " bps";
    else
        out << static_cast<float>(bitRate) / 1000.0f << " Kbps";
    return out.str();
}

void OrvHeader::dump() const {
    // The level starts at 4, so a header dumps its fields unless setTraceLevel has lowered it.
    if (traceLevel <= 2) return;
    const auto line = [this](const char* label, const std::string& value) {
        debugOutput(formatString("ID:%d %s%s\n", traceId, label, value.c_str()).c_str());
    };
    const auto number = [](std::uint64_t v) { return std::to_string(v); };
    const auto flag = [](bool v) { return std::string(v ? "1" : "0"); };
    line("CHUNK HEADER INFO*************", "");
    line("TIME - ", number(getTimestamp()));
    line("RECORD SPEED - ", number(recordSpeed));
    line("BIT RATE - ", number(bitRate));
    line("RESOLUTION -", number(resolution));
    line("TEXT ?", flag(hasText()));
    line("WATERMARK -", number(watermark));
    line("MARK -", number(mark));
    line("VIDLOSSMAP -", number(videoLossMap));
    line("SESSIONTIME -", number(sessionTime));
    line("MOTION?", flag(hasMotion()));
    line("QuadCamTitle -", number(getQuadCamTitle()));
    line("AUDIO? -", flag(hasAudio()));
    line("VIQ? -", flag(isVIQ()));
    line("DUAL? -", flag(isDual()));
    line("MetaSectors -", number(metaSectorCount));
    line("PTS -", number(pts));
    line("UNITTITLE -", getUnitTitle());
    line("Camera -", number(getCamera()));
    line("CameraTitle -", getCameraTitle());
    line("PAL?", flag(isPAL()));
    line("Alarm?", flag(isAlarm()));
    line("Event?", flag(isEvent()));
    line("Activity?", flag(isActivity()));
    line("Vidloss?", flag(isVideoLoss()));
}

// Copies the three texts, so the caller's strings need not outlive the call. A date text that
// cannot be read leaves the timestamp at 0, while the text itself is still kept.
WaveHeader::WaveHeader(std::uint16_t camera_, const std::string& cameraTitle, const std::string& frameText,
                       const std::string& dateTime, int pal_, short eventType_, int extra1_, int extra2_,
                       int codecType_)
    : camera(camera_),
      pal(pal_),
      eventType(eventType_),
      extra1(extra1_),
      extra2(extra2_),
      codecType(codecType_),
      title(copyText(cameraTitle)),
      text(copyText(frameText)),
      dateTimeText(copyText(dateTime)) {
    setTimestamp(timeFromDateText(dateTime));
}

// The copies come from new[] and belong to this object alone, which is why the class cannot be
// copied.
WaveHeader::~WaveHeader() {
    delete[] title;
    delete[] text;
    delete[] dateTimeText;
}

// Stops at the first zero byte inside the source. The copy always ends in a zero and is never
// null, so the getters can build strings from it.
char* WaveHeader::copyText(const std::string& source) {
    const std::size_t length = strnlen(source.c_str(), source.size());
    char* copy = new char[length + 1];
    std::memcpy(copy, source.c_str(), length);
    copy[length] = '\0';
    return copy;
}

std::uint64_t WaveHeader::timeFromDateText(const std::string& source) {
    // strtok_r writes zeros into what it splits, so it works on a private copy, cut at the first
    // zero byte.
    std::string work(source.c_str());
    bool am = false;
    bool pm = false;
    long numbers[6] = {};
    int count = 0;
    char* save = nullptr;
    // Neighbouring separators count as one, so double blanks do no harm. AM and PM are recognized
    // at any place in the text, in capitals only.
    for (char* token = strtok_r(work.data(), " /:", &save); token != nullptr; token = strtok_r(nullptr, " /:", &save)) {
        if (std::strcmp(token, "AM") == 0) {
            am = true;
        } else if (std::strcmp(token, "PM") == 0) {
            pm = true;
        } else {
            // A seventh number makes the text invalid; the test also keeps the write inside the
            // array.
            if (count == 6) return 0;
            numbers[count++] = std::atol(token);
        }
    }
    if (count != 6) return 0;
    long hour = numbers[3];
    if (am || pm) {
        // The 12-hour clock: 12 AM is midnight, 12 PM noon.
        if (hour < 1 || hour > 12) return 0;
        // 12 becomes 0 before PM adds its 12 hours: 12 PM gives 12, 12 AM gives 0, and 1 PM gives
        // 13.
        if (hour == 12) hour = 0;
        if (pm) hour += 12;
    }
    // The fields of SYSTEMTIME are 16 bits wide, and a value out of range could wrap into a
    // believable one, 65537 into 1 for instance.
    for (long n : numbers)
        if (n < 0 || n > 9999) return 0;
    SYSTEMTIME t{};
    t.wMonth = static_cast<WORD>(numbers[0]);
    t.wDay = static_cast<WORD>(numbers[1]);
    t.wYear = static_cast<WORD>(numbers[2]);
    t.wHour = static_cast<WORD>(hour);
    t.wMinute = static_cast<WORD>(numbers[4]);
    t.wSecond = static_cast<WORD>(numbers[5]);
    DATE date = 0;
    // Leaves it to the conversion to refuse days and times that do not exist.
    if (!SystemTimeToVariantTime(&t, &date)) return 0;
    const DATE epoch = StreamEpochDate();
    // The difference of two OLE dates, in whole seconds as the text names
    // them: truncating the double product would lose a microsecond on many
    // dates.
    const std::int64_t seconds = std::llround((date - epoch) * 86400.0);
    // An OLE date counts days, so a day and a half after the epoch is 129,600 seconds, or
    // 129,600,000,000 microseconds.
    return static_cast<std::uint64_t>(seconds * 1000000);
}

}  // namespace kt
