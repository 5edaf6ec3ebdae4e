// The XML video description (ZTVideoInfo::updateVideoInfoFromXMLDesc and
// createXMLDesc), on any text, given with its length or NUL-terminated.
//
// Oracles: a description read is written into a text that reads back to
// the same description (the same flat record's numbers and texts) and the
// same text (a fixed point); a text refused leaves a description that still
// hands out a sound record.
#include <string.h>

#include <string>

#include "VideoInfo.h"
#include "ZTXml.h"
#include "fuzz_check.h"

namespace {

using zt_ci::ZTVideoInfo;

// The record's numbers and texts, the sizes and offsets left out.
std::string summary(ZTVideoInfo& v) {
    const ZTCIVideoInfo* r = v.getZTCIVideoInfoPtr();
    FUZZ_CHECK(r && (int)r->dwVideoInfoSize <= v.getAllocatedSize(), "record size %u in %d allocated",
               r ? r->dwVideoInfoSize : 0, v.getAllocatedSize());
    std::string s(reinterpret_cast<const char*>(r) + offsetof(ZTCIVideoInfo, dwFrameWidth),
                  offsetof(ZTCIVideoInfo, dwMIMETypeOff) - offsetof(ZTCIVideoInfo, dwFrameWidth));
    s += '|' + ZTVideoInfo::getMIMEType(*r) + '|' + ZTVideoInfo::getPacketizedFormat(*r) + '|' +
         ZTVideoInfo::getXMLStreamParams(*r);
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Held for the whole run, as a plug-in holds it while loaded.
    ZTXml::initialize();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 8192) return 0;
    const bool counted = data[0] & 1;
    // Exactly the text's bytes: with its length given, nothing after it may
    // be read.
    char* text = new char[size];
    memcpy(text, data + 1, size - 1);
    text[size - 1] = '\0';
    ZTVideoInfo first;
    const bool ok = counted ? first.updateVideoInfoFromXMLDesc(text, (unsigned)(size - 1))
                            : first.updateVideoInfoFromXMLDesc(text, 0);
    delete[] text;
    const std::string firstSummary = summary(first);
    if (!ok) return 0;
    const std::string written = first.createXMLDesc();
    ZTVideoInfo second;
    FUZZ_CHECK(second.updateVideoInfoFromXMLDesc(written.c_str(), 0), "the text written is refused:\n%s",
               written.c_str());
    FUZZ_CHECK(summary(second) == firstSummary, "the text written reads back as another description:\n%s",
               written.c_str());
    const std::string again = second.createXMLDesc();
    FUZZ_CHECK(again == written, "the text written is no fixed point:\n%s\n---\n%s", written.c_str(), again.c_str());
    return 0;
}
