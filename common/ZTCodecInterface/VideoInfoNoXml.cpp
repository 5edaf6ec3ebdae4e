/*
 * Keeps a flat video record and its three texts in step. Number setters write straight into the
 * record, creating a default one on first use, while text setters change only the string members.
 * getZTCIVideoInfoPtr() brings the two together by packing the strings into the record, which may
 * move it, so an address taken earlier must not be kept across text changes. init() works the
 * other way, filling record and strings from a given record. Copying, comparing and rescaling from
 * another description all go through that packing step first, and the bitmap header conversions
 * are built on the same setters and getters.
 */
#include "VideoInfoNoXml.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "build_flavour.h"
#include "ci_check.h"
#include "code_texts.h"
#include "flat_texts.h"
#include "ztstring.h"

namespace zt_ci {

namespace {

// Lowest offset at which a text may start; the static getters hand it to readText together with
// the record's own size.
constexpr uint32_t kHeader = sizeof(ZTCIVideoInfo);
using Reset = flat::ResetLayout<ZTCIVideoInfo>;
// Pins the default layout at build time. With the last text at 187 and a size of 188, the empty
// stream-parameter text occupies one byte, its terminator.
static_assert(Reset::kPacketizedFormatOff == 158 && Reset::kXmlStreamParamsOff == 187 && Reset::kSize == 188);

// Field sizes count double: a frame much wider than high, of a width
// between 690 and 720, holds one field of a 576- or 480-line picture.
// The renderer's build keeps the stream-parameter text trimmed at both ends
// (the packed record carries it so); the plug-ins' build keeps it as given
// and trims only what it loads into its document.
constexpr bool kStoresTrimmedStreamParams = zt_build::kRendererBuild;

// For 720x288 the limit is 2.4 * 288 = 691.2, so 720 passes and the frame counts as one field; for
// 720x576 the limit is 1382.4 and it does not.
bool isFieldSized(unsigned width, unsigned height) {
    return static_cast<double>(width) > 2.4 * static_cast<double>(height) && width >= 690 && width <= 720;
}

}  // namespace

ZTVideoInfoNoXml::ZTVideoInfoNoXml() = default;

ZTVideoInfoNoXml::ZTVideoInfoNoXml(const ZTCIVideoInfo* info, const char* mimeType, const char* packetizedFormat,
                                   int minAllocation) {
    // The member initialisers have already set a null record and size 0, so init() starts from a
    // defined empty state.
    ZTVideoInfoNoXml::init(info, mimeType, packetizedFormat, minAllocation);
}

ZTVideoInfoNoXml::ZTVideoInfoNoXml(const ZTVideoInfoNoXml& other)
    : m_abBinaryStreamParam(other.m_abBinaryStreamParam), m_sCompressionName(other.m_sCompressionName) {
    if (other.m_psCIInfo) {
        // The cast is needed because reading the source's record packs its texts first. Copying
        // can therefore reallocate the source's record, though its described values stay the same.
        ZTVideoInfoNoXml& source = const_cast<ZTVideoInfoNoXml&>(other);
        ZTVideoInfoNoXml::init(source.getZTCIVideoInfoPtr());
    }
}

ZTVideoInfoNoXml& ZTVideoInfoNoXml::operator=(const ZTVideoInfoNoXml& other) {
    // Needed for more than speed: an object that has no record yet would otherwise take the branch
    // below and clear its own texts.
    if (this == &other) return *this;
    if (other.m_psCIInfo) {
        ZTVideoInfoNoXml& source = const_cast<ZTVideoInfoNoXml&>(other);
        ZTVideoInfoNoXml::init(source.getZTCIVideoInfoPtr());
    } else {
        // A source without a record leaves this object without one too, so the getters answer
        // their fallback values until a setter or a packing creates the default record.
        std::free(m_psCIInfo);
        m_psCIInfo = nullptr;
        m_iCIInfoAllocatedSize = 0;
        m_sMIMEType.clear();
        m_sPacketizedFormat.clear();
        m_sXMLStreamParams.clear();
    }
    m_abBinaryStreamParam = other.m_abBinaryStreamParam;
    // Must follow init(), which derives the name from the MIME type. A name set separately, such
    // as "ZTV1" beside "video/x-ztv1", would otherwise become "x-ztv1".
    m_sCompressionName = other.m_sCompressionName;
    return *this;
}

// The record is released with free(), so each block stored in m_psCIInfo has to come from the
// malloc family.
ZTVideoInfoNoXml::~ZTVideoInfoNoXml() { std::free(m_psCIInfo); }

// Build this afresh for each helper call and only after record() where a record is required, since
// reset() and packing can replace the block. The member pointer tells the shared helpers which
// field holds the record's size.
flat::Held<ZTCIVideoInfo> ZTVideoInfoNoXml::held() {
    return {m_psCIInfo,          m_iCIInfoAllocatedSize, m_sMIMEType,
            m_sPacketizedFormat, m_sXMLStreamParams,     &ZTCIVideoInfo::dwVideoInfoSize};
}

void ZTVideoInfoNoXml::init(const ZTCIVideoInfo* info, const char* mimeType, const char* packetizedFormat,
                            int minAllocation) {
    // A null record does not leave the old description standing: it is reported and replaced by
    // the default one.
    if (!info) {
        check(false, "pCIVideoInfo != NULL");
        reset();
        return;
    }
    const ZTCIVideoInfo& sCIInfo = *info;
    // These three results are not used: a zero offset is reported, and the record is adopted all
    // the same.
    check(sCIInfo.dwXMLStreamParamsOff > 0, "sCIInfo.dwXMLStreamParamsOff>0");
    check(sCIInfo.dwMIMETypeOff > 0, "sCIInfo.dwMIMETypeOff>0");
    check(sCIInfo.dwPacketizedFormatOff > 0, "sCIInfo.dwPacketizedFormatOff>0");

    flat::adoptRecord(sCIInfo, mimeType, packetizedFormat, minAllocation,
                      "m_iCIInfoAllocatedSize >= sizeof(ZTCIVideoInfo)", held());
    // Has to wait until the record is adopted, because the name is cut from m_sMIMEType, which may
    // come from the argument or from the record.
    setCompressionNameFromMIMEType();
    if (kStoresTrimmedStreamParams) storeXMLStreamParams(m_sXMLStreamParams);
}

// The text is taken by value so that trimming works on a copy. init() passes the member itself,
// and the comparison below still needs its untrimmed form.
void ZTVideoInfoNoXml::storeXMLStreamParams(std::string text) {
    if (kStoresTrimmedStreamParams) zt_utils::trim(text);
    // Repacked only when it changed: the record stays as the caller gave it
    // otherwise.
    if (text != m_sXMLStreamParams) setXMLStreamParams(text);
}

// Takes what follows the first slash, so "video/H264" gives "H264"; a type without a slash is used
// whole. Callers that want another name must set it after the MIME type.
void ZTVideoInfoNoXml::setCompressionNameFromMIMEType() {
    size_t slash = m_sMIMEType.find('/');
    m_sCompressionName = slash == std::string::npos ? m_sMIMEType : m_sMIMEType.substr(slash + 1);
}

void ZTVideoInfoNoXml::reset() {
    // The new block is obtained before the old one is freed, so an exception from the allocation
    // leaves the old record in place. Fields not assigned below rely on the block arriving zeroed.
    ZTCIVideoInfo* fresh = flat::allocateRecord<ZTCIVideoInfo>(Reset::kSize);
    std::free(m_psCIInfo);
    m_psCIInfo = fresh;
    m_iCIInfoAllocatedSize = Reset::kSize;
    m_psCIInfo->dwVideoInfoSize = Reset::kSize;
    m_psCIInfo->dwVersion = ZTCI_API_VERSION;
    m_psCIInfo->dwMIMETypeOff = Reset::kMimeTypeOff;
    m_psCIInfo->dwPacketizedFormatOff = Reset::kPacketizedFormatOff;
    m_psCIInfo->dwXMLStreamParamsOff = Reset::kXmlStreamParamsOff;
    m_psCIInfo->iGDRPeriod = -1;
    m_psCIInfo->dwTimeReversed = 0;
    m_psCIInfo->dwStreamIndexStep = 1;
    m_psCIInfo->dwOrigPARNum = 99;
    m_psCIInfo->dwOrigPARDen = 99;
    // Cleared to match the new record, or the next packing would put the old texts back. The
    // compression name and the binary parameter lie outside the record and are not touched here.
    m_sMIMEType.clear();
    m_sPacketizedFormat.clear();
    m_sXMLStreamParams.clear();
}

// Entry point for the number setters. Texts may have been set before any record existed, and
// reset() clears them, so they are carried across the creation. The lambda calls reset()
// virtually, so a derived class's override runs as well.
ZTCIVideoInfo* ZTVideoInfoNoXml::record() {
    if (!m_psCIInfo) flat::resetKeepingTexts(m_sMIMEType, m_sPacketizedFormat, m_sXMLStreamParams, [this] { reset(); });
    return m_psCIInfo;
}

void ZTVideoInfoNoXml::setBinaryStreamParam(const Buffer* data, const char*, const char*, int) {
    flat::holdBytes(m_abBinaryStreamParam, data);
}

void ZTVideoInfoNoXml::setBinaryStreamParam(const void* data, unsigned size, const char* name, const char* subpath,
                                            int flag) {
    // The cast only fits the Buffer type; the bytes are copied, not written. The call then goes to
    // the virtual overload, so a derived class that stores the parameter elsewhere receives it
    // through this form too.
    Buffer pair{const_cast<void*>(data), size};
    setBinaryStreamParam(&pair, name, subpath, flag);
}

// A view of the held bytes, not a copy: setting the parameter again or assigning to this object
// invalidates it.
Buffer ZTVideoInfoNoXml::getBinaryStreamParam() const { return flat::bufferOver(m_abBinaryStreamParam); }

const ZTCIVideoInfo* ZTVideoInfoNoXml::getZTCIVideoInfoPtr() {
    updateCIInfoStrings();
    return m_psCIInfo;
}

void ZTVideoInfoNoXml::updateCIInfoStrings() {
    // Comes first because held() passes on the current record pointer, which is null until a
    // record exists.
    record();
    flat::storeTexts(held());
}

std::string ZTVideoInfoNoXml::getInterlaceText() const { return interlaceText(getInterlace()); }

void ZTVideoInfoNoXml::setWidth(unsigned width) { record()->dwFrameWidth = width; }
void ZTVideoInfoNoXml::setHeight(unsigned height) { record()->dwFrameHeight = height; }
void ZTVideoInfoNoXml::setInterlace(int interlace) { record()->eInterlace = interlace; }
void ZTVideoInfoNoXml::setPixelAspectRatio(unsigned num, unsigned den) {
    // This call guarantees the record that the next line uses directly. The ratio is stored as
    // given, without the reduction setPictureRate() applies.
    record()->dwOrigPARNum = num;
    m_psCIInfo->dwOrigPARDen = den;
}
void ZTVideoInfoNoXml::setVisibleRegion(unsigned left, unsigned top, unsigned width, unsigned height) {
    ZTCIVideoInfo* info = record();
    info->dwOrigVisLeft = left;
    info->dwOrigVisTop = top;
    info->dwOrigVisWidth = width;
    info->dwOrigVisHeight = height;
}

bool ZTVideoInfoNoXml::setPictureRate(unsigned num, unsigned den) {
    // Works on the local copies, so 60000/2002 is stored as 30000/1001. A refusal returns before
    // record() is called and leaves the description unchanged.
    if (!reduceFraction(&num, &den)) return false;
    record()->dwPictureRateNum = num;
    m_psCIInfo->dwPictureRateDen = den;
    return true;
}

bool ZTVideoInfoNoXml::setPictureRate(double rate, double precision) {
    unsigned num = 0, den = 1;
    // A non-null answer is the reason for the refusal; null means num and den are filled. They are
    // locals, so nothing reaches the record on failure.
    if (const char* refusal = tryApproximateRational(&num, &den, rate, precision)) {
        char text[160];
        std::snprintf(text, sizeof text, "setPictureRate(%g): %s", rate, refusal);
        logText(zt_utils::DIAG_WARNING, text);
        return false;
    }
    record()->dwPictureRateNum = num;
    m_psCIInfo->dwPictureRateDen = den;
    return true;
}

void ZTVideoInfoNoXml::setNomMaxBitstreamSize(unsigned size) { record()->dwNomMaxBitstreamSize = size; }
void ZTVideoInfoNoXml::setMaxNonDisposableAccLvl(unsigned level) { record()->dwMaxNonDisposableAccLvl = level; }
void ZTVideoInfoNoXml::setStreamIndexStep(unsigned step) { record()->dwStreamIndexStep = step; }
void ZTVideoInfoNoXml::setGDRPeriod(int period) { record()->iGDRPeriod = period; }
void ZTVideoInfoNoXml::setDecoderPipe(unsigned pipe) { record()->dwDecoderPipe = pipe; }
void ZTVideoInfoNoXml::setTimeReversed(unsigned reversed) { record()->dwTimeReversed = reversed; }
void ZTVideoInfoNoXml::setMIMEType(const std::string& mimeType) {
    // Only the string changes here; the record shows the new type after the next packing.
    m_sMIMEType = mimeType;
    setCompressionNameFromMIMEType();
}
void ZTVideoInfoNoXml::setPacketizedFormat(const std::string& format) { m_sPacketizedFormat = format; }
void ZTVideoInfoNoXml::setXMLStreamParams(const std::string& params) {
    // Cuts at the first NUL, because the record stores its texts NUL-terminated and anything
    // behind it would be lost there, leaving string and record different.
    m_sXMLStreamParams.assign(params.c_str(), strnlen(params.c_str(), params.size()));
}
void ZTVideoInfoNoXml::setXMLStreamParams(const char* data, unsigned size) {
    // The size is an upper bound, so the data needs no terminator; null data gives an empty text.
    m_sXMLStreamParams = data ? std::string(data, strnlen(data, size)) : std::string();
}

int ZTVideoInfoNoXml::interlaceFromText(const std::string& text) {
    static const std::pair<const char*, int> kTexts[] = {
        {"PROGRESSIVE", ZTCI_PROGRESSIVE},
        {"TOP_FIELD", ZTCI_TOP_FIELD},
        {"BOTTOM_FIELD", ZTCI_BOTTOM_FIELD},
        {"TWO_FIELDS_TOP_FIRST", ZTCI_TWO_FIELDS_TOP_FIRST},
        {"TWO_FIELDS_BOTTOM_FIRST", ZTCI_TWO_FIELDS_BOTTOM_FIRST},
        {"SEPARATE_FIELDS", ZTCI_SEPARATE_FIELDS},
        {"DOUBLE_PROGRESSIVE", ZTCI_DOUBLE_PROGRESSIVE},
    };
    for (const auto& [name, value] : kTexts)
        if (text == name) return value;
    // The match is exact and case-sensitive, so unknown, empty or differently cased text ends
    // here.
    return ZTCI_NOT_INITIALIZED_INTERLACE;
}

std::string ZTVideoInfoNoXml::getPacketizedFormat(const ZTCIVideoInfo& sCIInfo) {
    // Both checks run before the branch, so each failed bound is reported. A valid offset is at
    // least the header size and below the record size.
    bool below = check(sCIInfo.dwPacketizedFormatOff < sCIInfo.dwVideoInfoSize,
                       "sCIInfo.dwPacketizedFormatOff < sCIInfo.dwVideoInfoSize");
    bool above =
        check(sCIInfo.dwPacketizedFormatOff >= sizeof(sCIInfo), "sCIInfo.dwPacketizedFormatOff >= sizeof(sCIInfo)");
    if (!below || !above) return std::string();
    return flat::readText(&sCIInfo, sCIInfo.dwVideoInfoSize, sCIInfo.dwPacketizedFormatOff, kHeader);
}

std::string ZTVideoInfoNoXml::getXMLStreamParams(const ZTCIVideoInfo& sCIInfo) {
    // Stricter than for the packetized format: an offset equal to the header size is refused here
    // as well.
    bool above = check(sCIInfo.dwXMLStreamParamsOff > sizeof(sCIInfo), "sCIInfo.dwXMLStreamParamsOff>sizeof(sCIInfo)");
    bool below = check(sCIInfo.dwXMLStreamParamsOff < sCIInfo.dwVideoInfoSize,
                       "sCIInfo.dwXMLStreamParamsOff < sCIInfo.dwVideoInfoSize");
    if (!below || !above) return std::string();
    return flat::readText(&sCIInfo, sCIInfo.dwVideoInfoSize, sCIInfo.dwXMLStreamParamsOff, kHeader);
}

std::string ZTVideoInfoNoXml::getMIMEType(const ZTCIVideoInfo& sCIInfo) {
    return flat::readText(&sCIInfo, sCIInfo.dwVideoInfoSize, sCIInfo.dwMIMETypeOff, kHeader);
}

bool ZTVideoInfoNoXml::adaptToFrameSize(unsigned newWidth, unsigned newHeight, ZTVideoInfoNoXml& reference) {
    // Packing may create the reference's default record, whose frame size is zero; the call below
    // then refuses it.
    return adaptToFrameSize(newWidth, newHeight, reference.getZTCIVideoInfoPtr());
}

bool ZTVideoInfoNoXml::adaptToFrameSize(unsigned newWidth, unsigned newHeight, const ZTCIVideoInfo* ref) {
    if (!check(ref != nullptr, "pRefInfo != NULL")) return false;
    // The geometry is read into locals before any write, so the reference may be this object's own
    // record. The 64-bit type keeps the products below from wrapping at 32 bits.
    const uint64_t W = ref->dwFrameWidth, H = ref->dwFrameHeight;
    const uint64_t L = ref->dwOrigVisLeft, T = ref->dwOrigVisTop;
    const uint64_t Wv = ref->dwOrigVisWidth, Hv = ref->dwOrigVisHeight;
    const uint64_t PN = ref->dwOrigPARNum, PD = ref->dwOrigPARDen;
    check(Wv > 0, "dwOrigVisWidth>0");
    check(Hv > 0, "dwOrigVisHeight>0");
    // The single & is deliberate: both checks are evaluated and reported even when the first
    // fails. An unknown ratio does not stop the resize; it is passed on as it stands.
    const bool parKnown = check(PN > 0, "dwOrigPARNum>0") & check(PD > 0, "dwOrigPARDen>0");
    // Every scale factor below divides by one of these.
    if (!check(W > 0 && H > 0 && newWidth > 0 && newHeight > 0,
               "dwFrameWidth>0 && dwFrameHeight>0 && newWidth>0 && newHeight>0"))
        return false;

    // Heights are compared in full-picture lines. Going from 720x576 to 720x288 gives 576 for
    // both, so the visible region and the aspect ratio stay as they were.
    const uint64_t h2 = isFieldSized(newWidth, newHeight) ? 2ull * newHeight : newHeight;
    const uint64_t H2 = isFieldSized(static_cast<unsigned>(W), static_cast<unsigned>(H)) ? 2 * H : H;

    ZTCIVideoInfo* info = record();
    info->dwFrameWidth = newWidth;
    info->dwFrameHeight = newHeight;
    // Left and top round up while right and bottom round down, so no partly visible pixel enters
    // the region. Halving a width of 720 with left 5 and visible width 100 gives left 3 (from
    // 2.5), right 52 (from 52.5) and width 49.
    const uint64_t left = (L * newWidth + W - 1) / W;
    const uint64_t top = (T * h2 + H2 - 1) / H2;
    const uint64_t right = (L + Wv) * newWidth / W;
    const uint64_t bottom = (T + Hv) * h2 / H2;
    info->dwOrigVisLeft = static_cast<uint32_t>(left);
    info->dwOrigVisTop = static_cast<uint32_t>(top);
    // Rounding can make the edges of a very narrow region cross; the width is then 0 instead of a
    // wrapped unsigned value.
    info->dwOrigVisWidth = static_cast<uint32_t>(right > left ? right - left : 0);
    info->dwOrigVisHeight = static_cast<uint32_t>(bottom > top ? bottom - top : 0);

    // With both directions scaled alike the pixel shape is unchanged, so the ratio is copied
    // without being reduced. Otherwise it is multiplied by W/newWidth and h2/H2: square pixels at
    // 1920x1080 become 4/3 at 1440x1080.
    if (H2 * newWidth == h2 * W || !parKnown) {
        info->dwOrigPARNum = ref->dwOrigPARNum;
        info->dwOrigPARDen = ref->dwOrigPARDen;
    } else {
        // Wide intermediates: the 32-bit products can wrap for large frames.
        uint64_t num = h2 * PN * W, den = H2 * PD * newWidth;
        // Euclid's algorithm: when b reaches 0, a holds the greatest common divisor.
        uint64_t a = num, b = den;
        while (b) {
            uint64_t r = a % b;
            a = b;
            b = r;
        }
        num /= a;
        den /= a;
        // Terms still too large for the 32-bit fields are halved together, which keeps the ratio
        // approximately at the cost of low bits.
        while (num > 0xFFFFFFFFull || den > 0xFFFFFFFFull) {
            num >>= 1;
            den >>= 1;
        }
        info->dwOrigPARNum = static_cast<uint32_t>(num);
        // The halving can bring a small denominator down to 0; 1 is stored then.
        info->dwOrigPARDen = static_cast<uint32_t>(den ? den : 1);
    }
    return true;
}

bool ZTVideoInfoNoXml::isSameAs(const ZTCIVideoInfo* other, bool compareSizes) {
    if (!other) return false;
    // Packs first, so that the size compared below covers the current texts.
    const ZTCIVideoInfo* mine = getZTCIVideoInfoPtr();
    if (compareSizes && mine->dwVideoInfoSize != other->dwVideoInfoSize) return false;
    // Cross-multiplying makes 25/1 equal to 50/2 without a division, and 32-bit terms cannot
    // overflow the 64-bit products.
    auto sameRatio = [](uint64_t n1, uint64_t d1, uint64_t n2, uint64_t d2) { return n1 * d2 == n2 * d1; };
    // MIME types are compared ignoring case, packetized formats exactly. The stream-parameter text
    // itself is not compared.
    return mine->dwVersion == other->dwVersion && mine->dwFrameWidth == other->dwFrameWidth &&
           mine->dwFrameHeight == other->dwFrameHeight &&
           sameRatio(mine->dwPictureRateNum, mine->dwPictureRateDen, other->dwPictureRateNum,
                     other->dwPictureRateDen) &&
           mine->dwNomMaxBitstreamSize == other->dwNomMaxBitstreamSize && mine->eInterlace == other->eInterlace &&
           sameRatio(mine->dwOrigPARNum, mine->dwOrigPARDen, other->dwOrigPARNum, other->dwOrigPARDen) &&
           mine->dwOrigVisLeft == other->dwOrigVisLeft && mine->dwOrigVisTop == other->dwOrigVisTop &&
           mine->dwOrigVisWidth == other->dwOrigVisWidth && mine->dwOrigVisHeight == other->dwOrigVisHeight &&
           mine->dwMaxNonDisposableAccLvl == other->dwMaxNonDisposableAccLvl && mine->iGDRPeriod == other->iGDRPeriod &&
           mine->dwDecoderPipe == other->dwDecoderPipe && mine->dwTimeReversed == other->dwTimeReversed &&
           flat::equalsNoCase(m_sMIMEType, getMIMEType(*other)) &&
           m_sPacketizedFormat == flat::readText(other, other->dwVideoInfoSize, other->dwPacketizedFormatOff, kHeader);
}

bool ZTVideoInfoNoXml::updateVideoInfoFromBMI(const BITMAPINFOHEADER* bmi, int interlace) {
    if (!check(bmi != nullptr, "pBMI != NULL")) return false;
    // Discards the earlier record, so each field not set below has its default value.
    reset();
    const uint32_t width = static_cast<uint32_t>(bmi->biWidth);
    // A negative height marks a top-down bitmap; the description keeps only the magnitude. It is
    // negated in 64 bits because the lowest 32-bit value has no positive counterpart.
    const uint32_t height = static_cast<uint32_t>(bmi->biHeight < 0 ? -int64_t(bmi->biHeight) : bmi->biHeight);
    setWidth(width);
    setHeight(height);
    setVisibleRegion(0, 0, width, height);
    if (bmi->biSizeImage != 0) {
        // The 100 bytes are slack that createBMInotZTCI() takes off again when it derives an image
        // size.
        setNomMaxBitstreamSize(bmi->biSizeImage + 100);
    } else {
        // Without a given image size it is computed from the dimensions: 640x480 at 24 bits gives
        // 921600 bytes, stored as 921700.
        int64_t bytes = int64_t(height) * bmi->biBitCount * bmi->biWidth / 8;
        setNomMaxBitstreamSize(static_cast<uint32_t>(bytes + 100));
    }
    // The bitmap header carries no picture rate, so 1/1 stands in until a caller sets a real one.
    setPictureRate(1.0, 5e-05);
    setInterlace(ZTCI_PROGRESSIVE);

    const uint32_t compression = bmi->biCompression;
    const bool ztv1 = compression == ZTCI_FOURCC('Z', 'T', 'V', '1');
    const bool ztv2 = compression == ZTCI_FOURCC('Z', 'T', 'V', '2');
    if (ztv1 || ztv2) {
        if (ztv1) logText(zt_utils::DIAG_DEBUG, "updateVideoInfoFromBMI(): file compression is ZTV1");
        setMIMEType(ztv1 ? "video/x-ztv1" : "video/x-ztv2");
        setPacketizedFormat("linear");
        // Set after setMIMEType(), which has just derived "x-ztv1" or "x-ztv2".
        m_sCompressionName = ztv1 ? "ZTV1" : "ZTV2";
        setNomMaxBitstreamSize(131140);
        setGDRPeriod(ztv1 ? 0 : 3);
        if (ztv2) setDecoderPipe(2);
        check(interlace != ZTCI_NOT_INITIALIZED_INTERLACE, "eInterlace!=ZTCI_NOT_INITIALIZED_INTERLACE");
        // Replaces the progressive default from above. The other branches leave that default and
        // do not store the caller's value.
        setInterlace(interlace);
    } else if (compression == ZTCI_FOURCC('H', '2', '6', '4')) {
        setMIMEType("video/H264");
        setPacketizedFormat("linear");
        m_sCompressionName = "H264";
    } else {
        std::string mime = "video/x-VfW-";
        if (compression == BI_RGB) {
            mime += bmi->biHeight > 0 ? "WINRGB" : "RGB";
            // The bit count travels inside the MIME type; createBMInotZTCI() parses it back from
            // there.
            mime += std::to_string(bmi->biBitCount);
            setGDRPeriod(0);
        } else {
            mime += fourCCText(compression);
        }
        setMIMEType(mime);
        setPacketizedFormat("linear");
        m_sCompressionName = mime.substr(mime.size() - 4);
    }

    if (ztv1 || ztv2) {
        // Both sizes are read before the adjustments, so each condition tests the dimensions from
        // the header.
        const unsigned W = getWidth(), H = getHeight();
        const bool wide = isFieldSized(W, H);
        const bool pal = W >= 690 && W <= 720;
        // The visible region counts full-picture lines: a 720x288 field gets a visible height of
        // 576 while the frame height stays 288.
        if (wide) setVisibleRegion(0, 0, W, 2 * H);
        // The reverse case: a single field described by a 720x576 header gets frame height 288,
        // and the visible height of 576 set earlier remains.
        if ((interlace == ZTCI_TOP_FIELD || interlace == ZTCI_BOTTOM_FIELD) && !wide && pal) setHeight(H / 2);
        if (interlace == ZTCI_SEPARATE_FIELDS && wide) setHeight(2 * H);
    }

    // Bytes counted by biSize beyond the fixed header are the coding parameters, so the caller's
    // block must really be biSize bytes long. The parameter is set even when there are none, since
    // this class's reset() leaves the held bytes alone.
    if (bmi->biSize > sizeof(BITMAPINFOHEADER))
        setBinaryStreamParam(reinterpret_cast<const unsigned char*>(bmi) + sizeof(BITMAPINFOHEADER),
                             bmi->biSize - static_cast<unsigned>(sizeof(BITMAPINFOHEADER)), "CodingParams", "", 1);
    else
        setBinaryStreamParam(nullptr, 0, "CodingParams", "", 1);
    return true;
}

BITMAPINFOHEADER* ZTVideoInfoNoXml::createBMInotZTCI() {
    const Buffer extra = getBinaryStreamParam();
    const size_t blockSize = sizeof(BITMAPINFOHEADER) + extra.uSize;
    auto* bmi = static_cast<BITMAPINFOHEADER*>(std::calloc(1, blockSize));
    if (!bmi) return nullptr;
    const uint32_t width = getWidth(), height = getHeight();
    // Covers the header and the appended bytes, which is how updateVideoInfoFromBMI() finds them
    // again.
    bmi->biSize = static_cast<uint32_t>(blockSize);
    bmi->biWidth = static_cast<int32_t>(width);
    bmi->biHeight = static_cast<int32_t>(height);
    if (extra.uSize)
        std::memcpy(reinterpret_cast<unsigned char*>(bmi) + sizeof(BITMAPINFOHEADER), extra.pData, extra.uSize);

    const std::string& mime = m_sMIMEType;
    // The two RGB forms must be tested before the general "video/x-VfW-" branch, whose prefix they
    // share.
    const bool winrgb = flat::startsWithNoCase(mime, "video/x-VfW-WINRGB");
    const bool rgb = !winrgb && flat::startsWithNoCase(mime, "video/x-VfW-RGB");
    if (winrgb || rgb) {
        bmi->biCompression = BI_RGB;
        // Length of the matched prefix, so parsing starts at the digits: "video/x-VfW-RGB24"
        // yields 24.
        const size_t prefix = winrgb ? 18 : 15;
        unsigned long bits = std::strtoul(mime.c_str() + prefix, nullptr, 10);
        if (winrgb) bmi->biHeight = -static_cast<int32_t>(height);
        bmi->biBitCount = static_cast<uint16_t>(bits);
        // strtoul answers 0 when no digits follow; the upper limit is what the 16-bit biBitCount
        // can hold. The block is freed here because the caller receives null.
        if (bits == 0 || bits > 0xFFFF) {
            logText(zt_utils::DIAG_WARNING, winrgb ? "createBMInotZTCI(): invalid video/x-VfW-WINRGB MIME type"
                                                   : "createBMInotZTCI(): invalid video/x-VfW-RGB MIME type");
            std::free(bmi);
            return nullptr;
        }
        bmi->biSizeImage = static_cast<uint32_t>(uint64_t(width) * height * bits / 8);
    } else if (flat::startsWithNoCase(mime, "video/x-VfW-")) {
        // The code follows the 12-character prefix. A shorter one is padded with NULs, so that all
        // four characters exist for the FOURCC.
        std::string code = mime.substr(12, 4);
        code.resize(4, '\0');
        bmi->biCompression = ZTCI_FOURCC(code[0], code[1], code[2], code[3]);
        const uint32_t nominal = getNomMaxBitstreamSize();
        // Descriptions made here carry 100 bytes of slack; a smaller value
        // came from elsewhere and has no image size to give.
        bmi->biSizeImage = nominal >= 100 ? nominal - 100 : 0;
        const uint64_t pixels = uint64_t(width) * height;
        bmi->biBitCount = 0;
        // The bit count is recovered from the image size where it divides evenly: 460800 bytes at
        // 640x480 give 12 bits per pixel. An uneven result or a depth outside the list leaves 0.
        if (pixels != 0 && (uint64_t(bmi->biSizeImage) * 8) % pixels == 0) {
            const uint64_t bits = uint64_t(bmi->biSizeImage) * 8 / pixels;
            if (bits == 32 || bits == 24 || bits == 16 || bits == 12 || bits == 9 || bits == 8)
                bmi->biBitCount = static_cast<uint16_t>(bits);
        }
    } else {
        check(flat::equalsNoCase(mime, "video/ZTV1") || flat::equalsNoCase(mime, "video/ZTV2"),
              "m_sMIMEType == \"video/ZTV1\" || m_sMIMEType == \"video/ZTV2\"");
        bmi->biCompression = ZTCI_FOURCC('Z', 'T', 'V', '1');
        bmi->biBitCount = 16;
        // Equals the 131140 that updateVideoInfoFromBMI() stores for these streams, less the 100
        // bytes of slack.
        bmi->biSizeImage = 131040;
    }
    bmi->biPlanes = 1;
    bmi->biXPelsPerMeter = 0;
    bmi->biYPelsPerMeter = 0;
    bmi->biClrUsed = 0;
    bmi->biClrImportant = 0;
    return bmi;
}

}  // namespace zt_ci
