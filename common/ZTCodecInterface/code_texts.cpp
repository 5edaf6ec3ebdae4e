/*
 * Turns codec-interface numbers into log strings and does the fraction arithmetic for video
 * descriptions. The code, state, interlace and colour lookups answer a placeholder for values they
 * do not know, so a log line can be built from whatever number arrives. reduceFraction relies on
 * gcd, while approximateRational only wraps tryApproximateRational and turns its refusal text into
 * an exception.
 */
#include "code_texts.h"

#include <cmath>

namespace zt_ci {

namespace {

// A name's position is its code: resultText reads entry -code - 1, so -1 is the first name and -23
// the last. A name inserted in the middle would shift the text of every code behind it.
const char* const kErrorNames[] = {
    "ZTCI_ERROR_NOT_SUPPORTED",   "ZTCI_ERROR_WRONG_PARAM",   "ZTCI_ERROR_NOT_AVAILABLE",  "ZTCI_ERROR_NO_SPACE",
    "ZTCI_ERROR_ILL_DATA",        "ZTCI_ERROR_NO_DATA",       "ZTCI_ERROR_LOCAL",          "ZTCI_ERROR_RESTART",
    "ZTCI_ERROR_FATAL",           "ZTCI_ERROR_SZ_TOO_LARGE",  "ZTCI_ERROR_SZ_TOO_SMALL",   "ZTCI_ERROR_SZ_NO_MULT",
    "ZTCI_ERROR_BAD_INTERLACE",   "ZTCI_ERROR_BAD_PPS",       "ZTCI_ERROR_BAD_FORMAT",     "ZTCI_ERROR_MISS_LAST_GROUP",
    "ZTCI_ERROR_TOO_MANY_GROUPS", "ZTCI_ERROR_WRONG_VERSION", "ZTCI_ERROR_WRONG_PICTURE",  "ZTCI_ERROR_EMPTY_PIPE",
    "ZTCI_ERROR_NO_PROBE_VALUE",  "ZTCI_ERROR_NO_CFG_PARAMS", "ZTCI_ERROR_NODES_NO_MATCH",
};

const char* const kReturnNames[] = {
    "ZTCI_RET_OK",
    "ZTCI_RET_PICTURE",
    "ZTCI_RET_STREAM",
    "ZTCI_RET_PREROLL",
    "ZTCI_RET_SKIP",
    "ZTCI_RET_DROP",
    "ZTCI_RET_VIDEO_INFO_CHANGE",
    "ZTCI_RET_AUDIO_INFO_CHANGE",
    "ZTCI_RET_EXTRACT_RESET",
    "ZTCI_RET_FUTURE_INFO",
    "ZTCI_RET_TRANSITION_STREAM",
    "ZTCI_RET_MISS_DATA",
};

constexpr int kErrorCount = sizeof(kErrorNames) / sizeof(kErrorNames[0]);
constexpr int kReturnCount = sizeof(kReturnNames) / sizeof(kReturnNames[0]);

}  // namespace

std::string resultText(int code) {
    // Compared before negating: INT_MIN has no positive counterpart.
    if (code < 0) return code >= -kErrorCount ? kErrorNames[-code - 1] : "ZTCI_ERROR_<UNKNOWN>";
    return code < kReturnCount ? kReturnNames[code] : "ZTCI_RET_<UNKNOWN>";
}

std::string stateText(unsigned state) {
    switch (state) {
        case ZTCI_ST_NOT_INITIALIZED: return "ZTCI_ST_NOT_INITIALIZED";
        case ZTCI_ST_NOT_SETUP: return "ZTCI_ST_NOT_SETUP";
        case ZTCI_ST_NO_NODE: return "ZTCI_ST_NO_NODE";
        case ZTCI_ST_READY: return "ZTCI_ST_READY";
        case ZTCI_ST_RUNNING: return "ZTCI_ST_RUNNING";
        case ZTCI_ST_IN_PIPE: return "ZTCI_ST_IN_PIPE";
        case ZTCI_ST_ERROR: return "ZTCI_ST_ERROR";
        case ZTCI_ST_RESTART: return "ZTCI_ST_RESTART";
        default:
            // The literal is split because two question marks followed by a closing parenthesis
            // form a trigraph, which compilers that honour trigraphs replace with a closing square
            // bracket.
            return "unknown state (?"
                   "?)";
    }
}

std::string interlaceText(int interlace) {
    switch (interlace) {
        case ZTCI_NOT_INITIALIZED_INTERLACE: return "NOT_INITIALIZED_INTERLACE";
        case ZTCI_TOP_FIELD: return "TOP_FIELD";
        case ZTCI_BOTTOM_FIELD: return "BOTTOM_FIELD";
        case ZTCI_SEPARATE_FIELDS: return "SEPARATE_FIELDS";
        case ZTCI_TWO_FIELDS_TOP_FIRST: return "TWO_FIELDS_TOP_FIRST";
        case ZTCI_TWO_FIELDS_BOTTOM_FIRST: return "TWO_FIELDS_BOTTOM_FIRST";
        case ZTCI_PROGRESSIVE: return "PROGRESSIVE";
        case ZTCI_DOUBLE_PROGRESSIVE: return "DOUBLE_PROGRESSIVE";
        default: return "<UNKNOWN INTERLACE>";
    }
}

std::string colorText(unsigned fourCC) {
    switch (fourCC) {
        case ZTCI_RGB24: return "RGB24";
        case ZTCI_RGB32: return "RGB32";
        case ZTCI_BGR24: return "BGR24";
        case ZTCI_BGR32: return "BGR32";
        case ZTCI_WINDOWS_BGR24: return "WINDOWS_BGR24";
        case ZTCI_WINDOWS_BGR32: return "WINDOWS_BGR32";
        case ZTCI_Y800: return "Y800";
        case ZTCI_YUY2: return "YUY2";
        case ZTCI_Y41P: return "Y41P";
        case ZTCI_IYUV: return "IYUV";
        case ZTCI_YUV9: return "YUV9";
        case ZTCI_YU16: return "YU16";
        default: return "<UNKNOWN COLOR>";
    }
}

// 0x32595559 gives YUY2. Bytes are not checked for being printable, so a zero byte ends up inside
// the string.
std::string fourCCText(unsigned fourCC) {
    std::string text(4, ' ');
    for (int i = 0; i < 4; ++i) text[i] = static_cast<char>((fourCC >> (8 * i)) & 0xFF);
    return text;
}

std::string pictureFlagsText(unsigned flags) {
    std::string text = "   ";
    switch (flags & ZTCI_PICFLAG_KEY) {
        case ZTCI_PICFLAG_KEY: text[0] = 'K'; break;
        case ZTCI_PICFLAG_T: text[0] = 'T'; break;
        case ZTCI_PICFLAG_I: text[0] = 'I'; break;
        default: break;
    }
    if (flags & ZTCI_PICFLAG_P) text[1] = 'P';
    if (flags & ZTCI_PICFLAG_EMPTY) text[2] = 'D';
    return text;
}

unsigned gcd(unsigned a, unsigned b) {
    while (b != 0) {
        unsigned r = a % b;
        a = b;
        b = r;
    }
    return a;
}

// 1081 lines give 541. A lone top or bottom field falls under default, so its height is not
// halved.
unsigned getFieldHeight(unsigned height, int interlace) {
    switch (interlace) {
        case ZTCI_SEPARATE_FIELDS:
        case ZTCI_TWO_FIELDS_TOP_FIRST:
        case ZTCI_TWO_FIELDS_BOTTOM_FIRST: return (height + 1) / 2;
        default: return height;
    }
}

const char* tryApproximateRational(unsigned* num, unsigned* den, double x, double precision) noexcept {
    // 2^-20 and 2^-19: below these the fraction cannot carry the precision.
    if (!(precision >= 9.5367431640625e-07)) return "absolute precision must not be less than 0.96e-6";
    if (std::fabs(x) < 1.9073486328125e-06) {
        *num = 0;
        *den = 1;
        return nullptr;
    }
    // Negated so that NaN, for which <= is false, is refused as well; a plain greater-than test
    // would let it through.
    if (!(std::fabs(x) <= 1024.0)) return "float value out of representable range";

    double a = x;
    double n = std::floor(x + 0.5);
    double d = 1.0;
    double prevD = 0.0;
    double q = n;
    int iterations = 0;
    // Only denominators follow the continued-fraction recurrence; the numerator is rounded afresh
    // each time. For 29.97 and precision 0.001: 30/1 is off by 0.03, a becomes 1.03 and gives 30/1
    // again, then a becomes 32.33, the denominator 32 * 1 + 1 = 33, and 989/33 is close enough.
    // The second condition stops before 1.0 / 0 once a has no fractional part left.
    while (std::fabs(q - x) > precision && a - std::floor(a) > 2.220446049250313e-16) {
        if (iterations++ > 10000) return "too many iterations: divergence";
        a = 1.0 / (a - std::floor(a));
        double nextD = std::floor(a) * d + prevD;
        n = std::floor(nextD * x + 0.5);
        q = n / nextD;
        prevD = d;
        d = nextD;
    }
    // |x| <= 1024 and a precision of at least 2^-20 keep both within 32 bits;
    // a negative value keeps its sign in the numerator's two's complement.
    *num = static_cast<unsigned>(static_cast<long long>(n));
    *den = static_cast<unsigned>(static_cast<long long>(d));
    return nullptr;
}

}  // namespace zt_ci

#include "ci_check.h"
#include "jerror.h"

namespace zt_ci {

// 1920/1080 has the divisor 120 and becomes 16/9; 0/25 becomes 0/1. Past the check the divisor is
// at least 1, so both divisions are defined.
bool reduceFraction(unsigned* num, unsigned* den) {
    if (!check(*den != 0, "*pDen != 0")) return false;
    unsigned divisor = gcd(*num, *den);
    *num /= divisor;
    *den /= divisor;
    return true;
}

// The exception is thrown as a pointer to a heap object, so whoever catches it has to delete it.
void approximateRational(unsigned* num, unsigned* den, double value, double precision) {
    if (const char* refusal = tryApproximateRational(num, den, value, precision)) throw new JTextError(refusal, 100);
}

}  // namespace zt_ci
