/*
 * Converts uncompressed pictures from IYUV or BGR24 into luma, YUY2 or BGR layouts, and can weave
 * two fields into one frame. init() must come first: it stores the picture description that the
 * buffer checks and row loops measure against. The frame setters then keep pointers to the
 * caller's records, and convert() checks those again before picking a routine by interlace and
 * then by format. The row routines do no checks of their own and lean on isSupported() and
 * checkBuffers(). Output rows are all addressed through outRow(), where bottom-up order is
 * handled.
 */
#include "ZTCIRawConverter.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>

#include "raw_kernels.h"

namespace {

constexpr const char* kPrefix = "ZTCIRawConverter: ";

bool isBottomUp(unsigned fourCC) { return fourCC == ZTCI_WINDOWS_BGR24 || fourCC == ZTCI_WINDOWS_BGR32; }
bool isBgr24(unsigned fourCC) { return fourCC == ZTCI_BGR24 || fourCC == ZTCI_WINDOWS_BGR24; }
bool isBgr32(unsigned fourCC) { return fourCC == ZTCI_BGR32 || fourCC == ZTCI_WINDOWS_BGR32; }

// Rounds up to a multiple of 16, leaving exact multiples alone: 1080 gives 1088, 1088 stays 1088.
unsigned roundUp16(unsigned v) { return (v + 15u) & ~15u; }

// Bytes of one row of plane 0 for a packed or luma format.
long rowBytes(unsigned fourCC, unsigned width) {
    // Widening before the multiplication keeps the products out of unsigned arithmetic, so they
    // compare properly with the signed result of magnitude().
    const long w = width;
    if (fourCC == ZTCI_YUY2) return 2 * w;
    if (isBgr24(fourCC)) return 3 * w;
    if (isBgr32(fourCC)) return 4 * w;
    return w;
}

// The sign of a pitch gives just the direction of the rows, so the check on row length needs its
// size alone.
long magnitude(int pitch) { return pitch < 0 ? -static_cast<long>(pitch) : pitch; }

// Row `row` of a plane with a signed pitch.
const uint8_t* rowOf(const ZTCIRawFrame& f, int plane, int row) {
    // With a negative pitch the plane pointer must address the picture's first row, and later rows
    // lie at lower addresses. The cast makes the product ptrdiff_t, so a large plane does not
    // overflow int.
    return f.apPlanes[plane] + static_cast<std::ptrdiff_t>(row) * f.aiPitches[plane];
}

// Row `row` of a picture of `rows` rows in the output: bottom-up formats fill
// from the last of those rows upwards, so the picture's own height places
// it, whatever padding the buffer has below.
uint8_t* outRow(const ZTCIRawFrame& f, int row, int rows) {
    const std::ptrdiff_t pitch = f.aiPitches[0];
    // With 4 rows, bottom-up row 0 lands at index 3 and row 3 at index 0. The index does the
    // reversal, so the pitch itself stays positive.
    const int at = isBottomUp(f.dwFormat) ? rows - 1 - row : row;
    return f.apPlanes[0] + at * pitch;
}

}  // namespace

// Stores the pair without testing it; the factory calls isSupported() before it constructs a
// converter.
ZTCIRawConverter::ZTCIRawConverter(unsigned inFourCC, int inInterlace, unsigned outFourCC, int outInterlace)
    : m_iInInterlace(inInterlace), m_dwInFourCC(inFourCC), m_iOutInterlace(outInterlace), m_dwOutFourCC(outFourCC) {}

ZTCIRawConverter::~ZTCIRawConverter() = default;

// convertOneBuffer() relies on this table: its last branch for each input takes whatever output is
// left over. A pair added here needs its own branch there, or it falls into flip() or toBgr().
bool ZTCIRawConverter::isColourPairSupported(unsigned inFourCC, unsigned outFourCC) {
    if (inFourCC == ZTCI_IYUV)
        return outFourCC == ZTCI_Y800 || outFourCC == ZTCI_YUY2 || isBgr24(outFourCC) || isBgr32(outFourCC);
    if (inFourCC == ZTCI_BGR24) return outFourCC == ZTCI_WINDOWS_BGR24 || outFourCC == ZTCI_BGR32;
    return false;
}

// Apart from the weave, the interlace must stay the same. Types missing from the switch are
// refused here even where buffersOf() and bufferHeightOf() can size them.
bool ZTCIRawConverter::isInterlacePairSupported(int inInterlace, int outInterlace) {
    switch (inInterlace) {
        case ZTCI_TOP_FIELD:
        case ZTCI_BOTTOM_FIELD:
        case ZTCI_PROGRESSIVE: return outInterlace == inInterlace;
        case ZTCI_TWO_FIELDS_TOP_FIRST:
            return outInterlace == ZTCI_TWO_FIELDS_TOP_FIRST || outInterlace == ZTCI_PROGRESSIVE;
        default: return false;
    }
}

bool ZTCIRawConverter::isSupported(unsigned inFourCC, int inInterlace, unsigned outFourCC, int outInterlace) {
    // Both tables must agree first, but passing each separately is not enough for the weave, which
    // is narrowed below.
    if (!isColourPairSupported(inFourCC, outFourCC) || !isInterlacePairSupported(inInterlace, outInterlace))
        return false;
    // Weaving two fields into one frame exists only from IYUV into YUY2 and
    // the BGR formats.
    if (inInterlace == ZTCI_TWO_FIELDS_TOP_FIRST && outInterlace == ZTCI_PROGRESSIVE)
        return inFourCC == ZTCI_IYUV && outFourCC != ZTCI_Y800;
    return true;
}

// Tells how many frame records one picture takes. An unknown interlace gives 0, which callers
// treat as neither the one-buffer nor the two-buffer case.
unsigned ZTCIRawConverter::buffersOf(int interlace) {
    switch (interlace) {
        case ZTCI_TOP_FIELD:
        case ZTCI_BOTTOM_FIELD:
        case ZTCI_SEPARATE_FIELDS:
        case ZTCI_PROGRESSIVE: return 1;
        case ZTCI_TWO_FIELDS_TOP_FIRST:
        case ZTCI_TWO_FIELDS_BOTTOM_FIRST:
        case ZTCI_DOUBLE_PROGRESSIVE: return 2;
        default: return 0;
    }
}

// Height of one buffer, given the height in the description. Split frames round up so that an odd
// frame's extra row has a place: 1080 gives 540, 5 gives 3. A lone top or bottom field keeps the
// described height unhalved.
unsigned ZTCIRawConverter::bufferHeightOf(unsigned frameHeight, int interlace) {
    switch (interlace) {
        case ZTCI_SEPARATE_FIELDS:
        case ZTCI_TWO_FIELDS_TOP_FIRST:
        case ZTCI_TWO_FIELDS_BOTTOM_FIRST: return (frameHeight + 1) / 2;
        default: return frameHeight;
    }
}

// ------------------------------------------------------------------ the frame

int ZTCIRawConverter::release() {
    // The object must come from new, as in the factory, and neither it nor its instance pointer
    // may be used after this call.
    delete this;
    return ZTCI_RET_OK;
}

int ZTCIRawConverter::setup(const char* szSetup) {
    if (const int rc = checkStateForbidden(ZTCI_ST_NOT_INITIALIZED | ZTCI_ST_RUNNING, "setup()")) return rc;
    // There are no options to parse: a null pointer or any non-empty text is refused and the state
    // stays as it was.
    if (!szSetup || *szSetup) return ZTCI_ERROR_WRONG_PARAM;
    m_dwState = ZTCI_ST_READY;
    return ZTCI_RET_OK;
}

int ZTCIRawConverter::getOutputVideoInfo(const ZTCIVideoInfo** ppsInfo) {
    if (const int rc = checkStateForbidden(ZTCI_ST_NOT_INITIALIZED, "getOutputVideoInfo()")) return rc;
    if (!ppsInfo) return ZTCI_ERROR_WRONG_PARAM;
    // The pointer handed out comes from the current description object, which setInputVideoInfo()
    // may replace, so callers should fetch it again after a change.
    if (!m_poInfo) return ZTCI_ERROR_NOT_AVAILABLE;
    *ppsInfo = m_poInfo->getZTCIVideoInfoPtr();
    return ZTCI_RET_OK;
}

int ZTCIRawConverter::init(const ZTCIVideoInfo* psInfo) {
    if (const int rc = checkStateAllowed(ZTCI_ST_NOT_INITIALIZED, "init()")) return rc;
    if (!psInfo) {
        logErrorF("%s%s", kPrefix, "init(): pCIVideoInfo is NULL, make sure you set it later\n");
        return ZTCI_ERROR_WRONG_PARAM;
    }
    // The interlace was fixed at construction and decides buffer counts and the routine used, so a
    // description that disagrees cannot be accepted.
    if (psInfo->eInterlace != m_iInInterlace) {
        logErrorF("%s%s", kPrefix, "init(): Input interlace is not the expected one\n");
        return ZTCI_ERROR_WRONG_PARAM;
    }
    auto info = std::make_unique<zt_ci::ZTVideoInfoNoXml>(psInfo, nullptr, nullptr, 0);
    // The stored description carries the output interlace, so it can be returned as output
    // information. Code that needs the input interlace must read m_iInInterlace instead.
    info->setInterlace(m_iOutInterlace);
    m_poInfo = std::move(info);
    m_dwState = ZTCI_ST_NOT_SETUP;
    return ZTCI_RET_OK;
}

int ZTCIRawConverter::getFrameFormats(ZTCIRawFrameFormat* psIn, ZTCIRawFrameFormat* psOut) {
    if (const int rc = checkStateForbidden(ZTCI_ST_NOT_INITIALIZED, "getFrameFormats()")) return rc;
    if (!psIn || !psOut) {
        logErrorF("%s%s", kPrefix, "getFrameFormats(): both ZTCIRawFrameFormat pointers should not be NULL\n");
        return ZTCI_ERROR_LOCAL;
    }
    // Both sides share the width and frame height and differ in format, buffer count and buffer
    // height. For a 1080-row weave the input asks for two buffers of 540 rows and the output for
    // one of 1080.
    const auto fill = [&](ZTCIRawFrameFormat& f, unsigned fourCC, int interlace) {
        f.dwFormat = fourCC;
        f.dwNbBuffers = buffersOf(interlace);
        f.dwWidth = m_poInfo->getWidth();
        f.dwHeight = bufferHeightOf(m_poInfo->getHeight(), interlace);
        for (int i = 0; i < 3; ++i) {
            f.adwMinAlign[i] = 1;
            f.adwAllocAlign[i] = 32;
        }
    };
    fill(*psIn, m_dwInFourCC, m_iInInterlace);
    fill(*psOut, m_dwOutFourCC, m_iOutInterlace);
    return ZTCI_RET_OK;
}

// Shared by the setters and convert(), for either side. It returns at the first mismatch and
// changes nothing, so a refused setter call leaves the earlier buffers in place.
int ZTCIRawConverter::checkBuffers(const ZTCIRawFrame* first, const ZTCIRawFrame* second, int interlace,
                                   unsigned fourCC, const char* prefix) {
    if (!m_poInfo) {
        logErrorF("%sno video description yet, call initVideo first", prefix);
        return ZTCI_ERROR_NOT_AVAILABLE;
    }
    // For one-buffer interlace types the second record is ignored, even if the caller passes one.
    const bool two = buffersOf(interlace) == 2;
    if (!first || (two && !second)) {
        logErrorF("%sinterlace type requires 2 buffers", prefix);
        return ZTCI_ERROR_WRONG_PARAM;
    }
    if (first->dwFormat != fourCC || (two && second->dwFormat != fourCC)) {
        logErrorF("%sincorrect color format", prefix);
        return ZTCI_ERROR_WRONG_PARAM;
    }
    const unsigned width = m_poInfo->getWidth();
    const unsigned height = bufferHeightOf(m_poInfo->getHeight(), interlace);
    // The first buffer may be padded to a multiple of 16 rows, so 1088 rows are accepted for a
    // 1080-row picture. convert() later limits the loops to the picture's own rows.
    const bool firstFits =
        first->dwWidth == width && (first->dwHeight == height || first->dwHeight == roundUp16(height));
    const bool secondFits = !two || (second->dwWidth == width && second->dwHeight == height);
    if (!firstFits || !secondFits) {
        logErrorF("%sincorrect raw buffer size: %d x %d, VI: %d x %d", prefix, static_cast<int>(first->dwWidth),
                  static_cast<int>(first->dwHeight), static_cast<int>(width), static_cast<int>(height));
        return ZTCI_ERROR_WRONG_PARAM;
    }
    // Every byte a conversion touches must lie inside the rows the record
    // describes: planes present, pitches covering the row.
    for (const ZTCIRawFrame* f : {first, two ? second : nullptr}) {
        if (!f) continue;
        // IYUV has a luma plane and two chroma planes; the other formats handled here are read or
        // written through plane 0 alone.
        const int planes = fourCC == ZTCI_IYUV ? 3 : 1;
        for (int p = 0; p < planes; ++p) {
            // Chroma rows are half as wide, rounded up, so a width of 5 needs 3 bytes. The record
            // carries no plane sizes, so the caller must make sure the chroma planes have enough
            // rows.
            const long need = p == 0 ? rowBytes(fourCC, f->dwWidth) : (static_cast<long>(f->dwWidth) + 1) / 2;
            if (!f->apPlanes[p]) {
                logErrorF("%splane %d is missing", prefix, p);
                return ZTCI_ERROR_WRONG_PARAM;
            }
            if (magnitude(f->aiPitches[p]) < need) {
                logErrorF("%spitch %d of plane %d does not cover %ld bytes", prefix, f->aiPitches[p], p, need);
                return ZTCI_ERROR_WRONG_PARAM;
            }
        }
        // outRow() already reverses the row index and counts up from the plane start; a negative
        // pitch would put those rows before the buffer.
        if (isBottomUp(fourCC) && f->aiPitches[0] <= 0) {
            logErrorF("%sbottom-up rows need a positive pitch, not %d", prefix, f->aiPitches[0]);
            return ZTCI_ERROR_WRONG_PARAM;
        }
    }
    return ZTCI_RET_OK;
}

int ZTCIRawConverter::setInputFrameBuffer(ZTCIRawFrame* psFirst, ZTCIRawFrame* psSecond) {
    if (const int rc = checkBuffers(psFirst, psSecond, m_iInInterlace, m_dwInFourCC, "setInputFrameBuffer(): "))
        return rc;
    // The record is kept by pointer, not copied, so it and its planes must stay valid until
    // convert() has finished with them.
    m_psInput1 = psFirst;
    // Dropping an unneeded second record keeps a stale pointer from lingering in the object.
    m_psInput2 = buffersOf(m_iInInterlace) == 2 ? psSecond : nullptr;
    return ZTCI_RET_OK;
}

int ZTCIRawConverter::setOutputFrameBuffer(ZTCIRawFrame* psFirst, ZTCIRawFrame* psSecond) {
    if (const int rc = checkBuffers(psFirst, psSecond, m_iOutInterlace, m_dwOutFourCC, "setOutputFrameBuffer(): "))
        return rc;
    m_psOutput1 = psFirst;
    m_psOutput2 = buffersOf(m_iOutInterlace) == 2 ? psSecond : nullptr;
    return ZTCI_RET_OK;
}

int ZTCIRawConverter::setInputVideoInfo(const ZTCIVideoInfo* psInfo) {
    if (const int rc = checkStateForbidden(ZTCI_ST_NOT_INITIALIZED | ZTCI_ST_NOT_SETUP, "setInputVideoInfo()"))
        return rc;
    // A new description of the input, as init takes it: for every pair but
    // the weave the two interlaces are the same.
    if (!psInfo || psInfo->eInterlace != m_iInInterlace) return ZTCI_ERROR_WRONG_PARAM;
    auto info = std::make_unique<zt_ci::ZTVideoInfoNoXml>(psInfo, nullptr, nullptr, 0);
    info->setInterlace(m_iOutInterlace);
    // An equal description keeps the present object and reports no change. Otherwise it is
    // replaced, and buffers set for the old size stay recorded until convert() measures them
    // against the new one.
    if (m_poInfo && m_poInfo->isSameAs(info->getZTCIVideoInfoPtr(), true)) return ZTCI_RET_OK;
    m_poInfo = std::move(info);
    return ZTCI_RET_VIDEO_INFO_CHANGE;
}

// ----------------------------------------------------------- the conversions

bool ZTCIRawConverter::prepareRows(int width) {
    // The rows are allocated again just when the width changes, so a run of equal pictures reuses
    // them.
    if (width == m_iCacheWidth) return true;
    // Rounds the width up to even, so 5 gives 6 and the vector gets 12 bytes: the first 6 for Cb,
    // the next 6 for Cr. weave() finds the split again by halving the size.
    const std::size_t even = static_cast<std::size_t>(width + 1) & ~std::size_t{1};
    try {
        m_abChroma.assign(2 * even, 0);
    } catch (const std::bad_alloc&) {
        m_abChroma = {};
        // Forgetting the width makes the next call try the allocation again instead of taking the
        // emptied vector for a match.
        m_iCacheWidth = -1;
        logErrorF("convert(): no memory for the rows of a %d-pixel picture", width);
        return false;
    }
    m_iCacheWidth = width;
    ++m_uCacheAllocations;
    return true;
}

int ZTCIRawConverter::convert() {
    if (const int rc = checkStateForbidden(ZTCI_ST_NOT_INITIALIZED, "convert()")) return rc;
    // The setters checked these records already, but the caller can alter them and
    // setInputVideoInfo() can change the size in between. This also catches buffers that were
    // never set.
    if (const int rc =
            checkBuffers(m_psInput1, m_psInput2, m_iInInterlace, m_dwInFourCC, "convert(), input buffer(s): "))
        return rc;
    if (const int rc =
            checkBuffers(m_psOutput1, m_psOutput2, m_iOutInterlace, m_dwOutFourCC, "convert(), output buffer(s): "))
        return rc;
    const int width = static_cast<int>(m_poInfo->getWidth());
    if (!prepareRows(width)) return ZTCI_ERROR_LOCAL;

    const int bufferHeight = static_cast<int>(bufferHeightOf(m_poInfo->getHeight(), m_iInInterlace));
    // Padding rows are left out of the count: two 1088-row buffers with a 1080-row picture give
    // 1080. Bottom-up output depends on this, since outRow() places row 0 at the last counted row.
    const auto rows = [&](const ZTCIRawFrame& in, const ZTCIRawFrame& out) {
        return std::min({static_cast<int>(in.dwHeight), static_cast<int>(out.dwHeight), bufferHeight});
    };
    if (buffersOf(m_iInInterlace) == 1)
        return convertOneBuffer(*m_psInput1, *m_psOutput1, rows(*m_psInput1, *m_psOutput1));
    // Two input buffers with progressive output can only be the weave. Past this line the output
    // has two fields as well, and checkBuffers() has made sure that both records exist.
    if (m_iOutInterlace == ZTCI_PROGRESSIVE) return weave(*m_psInput1, *m_psInput2, *m_psOutput1);

    // Two fields into two fields; bottom-up output swaps them, so that the
    // first field lands in the buffer shown last.
    const bool crossed = isBottomUp(m_dwOutFourCC);
    const ZTCIRawFrame& out1 = crossed ? *m_psOutput2 : *m_psOutput1;
    const ZTCIRawFrame& out2 = crossed ? *m_psOutput1 : *m_psOutput2;
    if (const int rc = convertOneBuffer(*m_psInput1, out1, rows(*m_psInput1, out1))) return rc;
    return convertOneBuffer(*m_psInput2, out2, rows(*m_psInput2, out2));
}

// Converts one frame or one field. The order of the tests matters: BGR24 input is settled first,
// so the routines below it can count on IYUV planes.
int ZTCIRawConverter::convertOneBuffer(const ZTCIRawFrame& in, const ZTCIRawFrame& out, int rows) {
    const int width = static_cast<int>(m_poInfo->getWidth());
    if (m_dwInFourCC == ZTCI_BGR24)
        return m_dwOutFourCC == ZTCI_BGR32 ? expand(in, out, width, rows) : flip(in, out, width, rows);
    if (m_dwOutFourCC == ZTCI_Y800) return copyLuma(in, out, width, rows);
    if (m_dwOutFourCC == ZTCI_YUY2) return toYuy2(in, out, width, rows);
    return toBgr(in, out, width, rows);
}

int ZTCIRawConverter::copyLuma(const ZTCIRawFrame& in, const ZTCIRawFrame& out, int width, int rows) {
    // Copies the picture width alone, leaving any bytes between the row's end and the pitch
    // untouched. The chroma planes are not read.
    for (int r = 0; r < rows; ++r) std::memcpy(outRow(out, r, rows), rowOf(in, 0, r), static_cast<std::size_t>(width));
    return ZTCI_RET_OK;
}

int ZTCIRawConverter::toYuy2(const ZTCIRawFrame& in, const ZTCIRawFrame& out, int width, int rows) {
    // Each chroma row serves the two luma rows it covers.
    for (int r = 0; r < rows; ++r)
        zt_raw::packYuy2(rowOf(in, 0, r), rowOf(in, 1, r / 2), rowOf(in, 2, r / 2), width, outRow(out, r, rows));
    return ZTCI_RET_OK;
}

int ZTCIRawConverter::toBgr(const ZTCIRawFrame& in, const ZTCIRawFrame& out, int width, int rows) {
    // The kernel set is fetched once, before the loop, and serves all rows of the picture.
    const zt_raw::ColourKernels& kernels = zt_raw::colourKernels();
    const bool wide = isBgr32(m_dwOutFourCC);
    // Each chroma row serves the two luma rows it covers.
    for (int r = 0; r < rows; ++r) {
        const uint8_t* cb = rowOf(in, 1, r / 2);
        const uint8_t* cr = rowOf(in, 2, r / 2);
        if (wide)
            kernels.toBgr32(rowOf(in, 0, r), cb, cr, width, outRow(out, r, rows), true);
        else
            kernels.toBgr24(rowOf(in, 0, r), cb, cr, width, outRow(out, r, rows));
    }
    return ZTCI_RET_OK;
}

// Builds a frame by taking even rows from the top field and odd rows from the bottom one. Chroma
// is blended into the two cached rows first, so prepareRows() must have succeeded for this width.
int ZTCIRawConverter::weave(const ZTCIRawFrame& top, const ZTCIRawFrame& bottom, const ZTCIRawFrame& out) {
    const int width = static_cast<int>(m_poInfo->getWidth());
    const int frameHeight = static_cast<int>(m_poInfo->getHeight());
    const int fieldHeight = static_cast<int>(bufferHeightOf(m_poInfo->getHeight(), ZTCI_TWO_FIELDS_TOP_FIRST));
    // An odd frame height leaves the second field's last row out: nothing is
    // written past the picture.
    const int rows = std::min(2 * fieldHeight, frameHeight);
    // A field is itself 4:2:0, so its chroma has half the field's rows, rounded up: a 1080-row
    // frame has 540-row fields with 270 chroma rows each.
    const int chromaRows = (fieldHeight + 1) / 2;
    const int chromaWidth = (width + 1) / 2;
    const std::size_t even = m_abChroma.size() / 2;
    uint8_t* cb = m_abChroma.data();
    uint8_t* cr = cb + even;

    for (int r = 0; r < rows; ++r) {
        const bool isBottom = (r & 1) != 0;
        const ZTCIRawFrame& field = isBottom ? bottom : top;
        const int k = r >> 1;  // row inside the field
        const int c = k >> 1;  // its chroma row
        // Interlaced 4:2:0 siting: a top field's chroma row lies a quarter of
        // a field row below its first luma row, a bottom field's three
        // quarters; each luma row takes the two nearest chroma rows of its
        // own field, weighted by distance (7/8 + 1/8 or 5/8 + 3/8).
        const bool lower = (k & 1) != 0;
        // Frame row 5 is bottom field row 2 with chroma row 1. It is the upper luma row of its
        // pair, so the weights are 5/8 for row 1 and 3/8 for row 0. Top field row 2 would take 7/8
        // and 1/8.
        const int near = (isBottom == lower) ? 7 : 5;
        // At the field's edges the neighbour would lie outside the plane. Clamping turns -1 into 0
        // and, with 270 chroma rows, 270 into 269, so the row is blended with itself.
        const int other = std::clamp(lower ? c + 1 : c - 1, 0, chromaRows - 1);
        zt_raw::blendRows(rowOf(field, 1, c), rowOf(field, 1, other), near, chromaWidth, cb);
        zt_raw::blendRows(rowOf(field, 2, c), rowOf(field, 2, other), near, chromaWidth, cr);

        // The row count is the frame's, not the field's, so bottom-up output reverses the woven
        // picture as a whole.
        uint8_t* dst = outRow(out, r, rows);
        const uint8_t* luma = rowOf(field, 0, k);
        if (m_dwOutFourCC == ZTCI_YUY2) {
            zt_raw::packYuy2(luma, cb, cr, width, dst);
            continue;
        }
        if (isBgr32(m_dwOutFourCC))
            zt_raw::toBgr32(luma, cb, cr, width, dst, false);
        else
            zt_raw::toBgr24(luma, cb, cr, width, dst);
    }
    return ZTCI_RET_OK;
}

// Widens three-byte pixels to four row by row; a plain copy would not do, because input and output
// rows differ in length.
int ZTCIRawConverter::expand(const ZTCIRawFrame& in, const ZTCIRawFrame& out, int width, int rows) {
    for (int r = 0; r < rows; ++r) zt_raw::expandBgr24(rowOf(in, 0, r), width, outRow(out, r, rows));
    return ZTCI_RET_OK;
}

// The pixel bytes stay as they are and just the row order changes: outRow() sends input row 0 to
// the last picture row. Input and output must not overlap, since memcpy does not allow it.
int ZTCIRawConverter::flip(const ZTCIRawFrame& in, const ZTCIRawFrame& out, int width, int rows) {
    const std::size_t length = 3 * static_cast<std::size_t>(width);
    for (int r = 0; r < rows; ++r) std::memcpy(outRow(out, r, rows), rowOf(in, 0, r), length);
    return ZTCI_RET_OK;
}
