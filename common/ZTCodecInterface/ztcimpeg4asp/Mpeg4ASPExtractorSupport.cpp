/*
 * Answers questions about a stream description and prepares the output when pictures are thinned
 * by copying. Parameter reads go through mayHaveParam, so an absent parameter yields false or the
 * fallback without a failed read. canBeThinned builds on hasGovInEachGop and needs a GOP length,
 * which readGopSize can supply. The isMaximum flag from readGopSize has the same meaning as the
 * maximumGop argument of makeIntraOnly. No state is kept between calls.
 */
#include "Mpeg4ASPExtractorSupport.h"

#include <vector>

#include "Mpeg4ASPCodec.h"

namespace mpeg4asp {

// Optional parameters are looked for in the text first: a read of one that
// is absent would be reported as a caught error.
bool mayHaveParam(zt_ci::ZTVideoInfo& info, const char* name, const char* subpath) {
    std::string xml;
    if (!info.getStreamParamsXML(xml, subpath)) return false;
    const std::string open = std::string("<") + name;
    // The character after the name must end it, so a longer name with the same beginning is passed
    // over: a search for "MaxGOP" rejects "<MaxGOPSize>" because 'S' follows, and goes on from the
    // next character.
    for (std::size_t at = xml.find(open); at != std::string::npos; at = xml.find(open, at + 1)) {
        const std::size_t after = at + open.size();
        if (after < xml.size() && (xml[after] == '>' || xml[after] == ' ' || xml[after] == '/')) return true;
    }
    return false;
}

bool readInteger(zt_ci::ZTVideoInfo& info, const char* name, const char* subpath, int& value) {
    return mayHaveParam(info, name, subpath) && info.getIntegerStreamParam(&value, name, subpath);
}

bool hasIntegerParam(zt_ci::ZTVideoInfo& info, const char* name, const char* subpath) {
    int value = 0;
    return readInteger(info, name, subpath, value);
}

int integerParam(zt_ci::ZTVideoInfo& info, const char* name, const char* subpath, int fallback) {
    int value = 0;
    return readInteger(info, name, subpath, value) ? value : fallback;
}

bool readGopSize(zt_ci::ZTVideoInfo& info, int& gopSize, bool& isMaximum) {
    int value = 0;
    if (readInteger(info, "FixedGOPSize", "", value)) {
        gopSize = value;
        isMaximum = false;
        return true;
    }
    if (readInteger(info, "MaxGOPSize", "", value)) {
        gopSize = value;
        isMaximum = true;
        return true;
    }
    return false;
}

bool hasGovInEachGop(zt_ci::ZTVideoInfo& info) {
    bool value = false;
    return mayHaveParam(info, "GOVHeaderInEachGOP", "") && info.getBoolStreamParam(&value, "GOVHeaderInEachGOP", "") &&
           value;
}

bool canBeThinned(zt_ci::ZTVideoInfo& info, int gopSize) {
    return (info.getTimeReversed() == 0 || gopSize == 1) && info.getDecoderPipe() == 0 && hasGovInEachGop(info);
}

std::string codecIdOf(const std::string& mimeType) {
    const std::size_t slash = mimeType.rfind('/');
    return slash == std::string::npos ? mimeType : mimeType.substr(slash + 1);
}

void makeIntraOnly(zt_ci::ZTVideoInfo& output, bool maximumGop) {
    output.setGDRPeriod(0);
    // readGopSize looks at FixedGOPSize first, so writing 1 under the wrong name could leave the
    // old length in force or turn a maximum into a fixed length.
    output.setIntegerStreamParam(1, maximumGop ? "MaxGOPSize" : "FixedGOPSize", "");
    const zt_ci::Buffer config = output.getBinaryStreamParam("CodingParams", "");
    // The description owns the decoded bytes only until its next read.
    const uint8_t* start = static_cast<const uint8_t*>(config.pData);
    std::vector<uint8_t> bytes(start, start + config.uSize);
    // The header is changed in place in the copy, so the description sees it only through the
    // write-back below.
    Mpeg4ASPCodec::setRandomAccessibleVol(bytes.data(), static_cast<unsigned>(bytes.size()));
    output.setBinaryStreamParam(bytes.data(), static_cast<unsigned>(bytes.size()), "CodingParams", "", 0);
    // The length passed is 0, so this object only lends a non-null address.
    const zt_ci::Buffer none{};
    output.setBinaryStreamParam(&none, "ActualBandwidth", "", 0);
}

double rateOf(const zt_ci::ZTVideoInfoNoXml& info) {
    const unsigned den = info.getPictureRateDen();
    return den ? double(info.getPictureRateNum()) / double(den) : 0.0;
}

bool copyPicture(const zt_ci::ConstBitstream& in, zt_ci::Bitstream& out, int& room) {
    const unsigned size = in.getLinearSize();
    out.setFormat(ZTCI_FMT_PADDEDLINEAR, 1);
    room = out.getMaxPacketBufferSize(0);
    // A negative room is tested before the cast, since -1 would become a huge unsigned value and
    // let every size pass.
    if (room < 0 || size > static_cast<unsigned>(room)) return false;
    return out.setLinearData(in.getLinearData(), size);
}

}  // namespace mpeg4asp
