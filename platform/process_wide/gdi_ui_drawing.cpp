// The drawing calls that controls and dialogs use beside plain GDI:
// DrawTextA (lines, words, prefixes, alignment, clipping) and DrawFocusRect.
#include <algorithm>
#include <string>
#include <vector>

#include "platform/cp1252.h"
#include "platform/graphics/win_controls.h"
#include "platform/process_wide/gdi_state.h"
#include "platform/process_wide/rect_list.h"
#include "platform/process_wide/ui_api.h"

namespace ztproc {

using namespace gdi;

namespace {

// Turns a single-byte string into Line records, measures them with the DC's font, then either
// reports the space they need or paints them; a separate call inverts a dotted frame. Text goes
// from bytes to UTF-16, through prefixed for the '&' marks, through wrapped where words may break,
// and last to textOutW line by line. Prefixes come out before wrapping, so widths are measured on
// the text that is painted, and the underline index is carried along as a line is cut. The DC's
// alignment and clip region are changed for the painting and put back after it.
struct Line {
    std::u16string text;
    int underline = -1;  // index of the character a prefix marks
};

// One source line: '&' prefixes taken out unless told otherwise.
Line prefixed(const std::u16string& raw, bool prefixes) {
    Line l;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (prefixes && raw[i] == u'&' && i + 1 < raw.size()) {
            ++i;
            // The index is where the next character lands in the stripped text: "Save &As" gives
            // "Save As" with 5. "&&" adds one plain '&' and marks nothing; of several marks the
            // last one stays.
            if (raw[i] != u'&') l.underline = static_cast<int>(l.text.size());
        } else if (prefixes && raw[i] == u'&') {
            continue;  // a lone '&' at the end marks nothing
        }
        l.text += raw[i];
    }
    return l;
}

int widthOf(HDC dc, const std::u16string& s, std::size_t from, std::size_t count) {
    // Starts at zero because a failed measurement leaves it untouched; such text then counts as 0
    // wide.
    SIZE sz{0, 0};
    if (count == 0) return 0;
    getTextExtentPoint32W(dc, s.data() + from, static_cast<int>(count), &sz);
    return sz.cx;
}

// Breaks a line between words so that each part fits `width` where it
// can; a word wider than the width stands alone on its line.
std::vector<Line> wrapped(HDC dc, const Line& line, int width) {
    std::vector<Line> out;
    const std::u16string& s = line.text;
    std::size_t start = 0;
    while (true) {
        // At 8 pixels a character and a width of 64, "one two three" (104) is too wide; "one two"
        // (56) is cut off as a part, and "three" (40) fits and becomes the rest.
        if (widthOf(dc, s, start, s.size() - start) <= width) break;
        // The longest run of whole words from start that fits.
        std::size_t end = start, at = start;
        while (at < s.size()) {
            std::size_t next = s.find(u' ', at);
            if (next == std::u16string::npos) next = s.size();
            // Without `end > start` a first word wider than the width would leave end at start,
            // and the outer loop would never move on.
            if (widthOf(dc, s, start, next - start) > width && end > start) break;
            end = next;
            at = next + 1;
            if (next == s.size()) break;
        }
        if (end >= s.size()) break;
        Line part{s.substr(start, end - start), -1};
        // The mark goes to the part that holds it, counted from that part's start: index 5 in a
        // part starting at 4 becomes 1. A mark on a space dropped at the break is lost.
        if (line.underline >= static_cast<int>(start) && line.underline < static_cast<int>(end))
            part.underline = line.underline - static_cast<int>(start);
        out.push_back(std::move(part));
        start = end;
        while (start < s.size() && s[start] == u' ') ++start;
    }
    Line rest{s.substr(start), -1};
    if (line.underline >= static_cast<int>(start)) rest.underline = line.underline - static_cast<int>(start);
    out.push_back(std::move(rest));
    return out;
}

}  // namespace

int drawTextA(HDC dc, const char* text, int count, RECT* rect, UINT format) {
    if (!rect || (!text && count != 0)) {
        setError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (count < 0) count = static_cast<int>(std::char_traits<char>::length(text));
    std::u16string all;
    // A tab becomes eight spaces wherever it stands, not a jump to the next tab stop.
    for (int i = 0; i < count; ++i) {
        const unsigned char b = static_cast<unsigned char>(text[i]);
        if (b == '\t' && (format & DT_EXPANDTABS))
            all.append(8, u' ');
        else
            all += zt_platform::charOf1252(b);
    }
    TEXTMETRICW tm;
    if (!getTextMetricsW(dc, &tm)) return 0;
    const int lineHeight = tm.tmHeight;
    const bool prefixes = !(format & DT_NOPREFIX);
    std::vector<Line> lines;
    // Line ends vanish without a space in their place ("ab\r\ncd" gives "abcd"), and DT_WORDBREAK
    // has no effect here.
    if (format & DT_SINGLELINE) {
        std::u16string one;
        for (char16_t c : all)
            if (c != u'\r' && c != u'\n') one += c;
        lines.push_back(prefixed(one, prefixes));
    } else {
        std::size_t at = 0;
        while (true) {
            // "a\r\nb\n" gives three lines, "a", "b" and an empty one, so a closing line feed adds
            // a line's height.
            std::size_t nl = all.find(u'\n', at);
            std::u16string raw = all.substr(at, nl == std::u16string::npos ? std::u16string::npos : nl - at);
            if (!raw.empty() && raw.back() == u'\r') raw.pop_back();
            const Line l = prefixed(raw, prefixes);
            if (format & DT_WORDBREAK) {
                for (Line& part : wrapped(dc, l, rect->right - rect->left)) lines.push_back(std::move(part));
            } else {
                lines.push_back(l);
            }
            if (nl == std::u16string::npos) break;
            at = nl + 1;
        }
    }
    int widest = 0;
    for (const Line& l : lines) widest = std::max(widest, widthOf(dc, l.text, 0, l.text.size()));
    const int height = lineHeight * static_cast<int>(lines.size());
    // Only the right and bottom edges change, and nothing is painted. With DT_WORDBREAK the
    // caller's width has already shaped the lines.
    if (format & DT_CALCRECT) {
        rect->right = rect->left + widest;
        rect->bottom = rect->top + height;
        return height;
    }
    int top = rect->top;
    if (format & DT_SINGLELINE) {
        // In a rectangle 30 high, a 16-high line starts 7 down when centred and 14 down at the
        // bottom.
        if (format & DT_VCENTER)
            top = rect->top + (rect->bottom - rect->top - lineHeight) / 2;
        else if (format & DT_BOTTOM)
            top = rect->bottom - lineHeight;
    }
    // DrawText lays out from the top left whatever the DC's alignment says,
    // and clips to the rectangle through the DC's own clip region.
    const UINT align = setTextAlign(dc, TA_LEFT | TA_TOP);
    bool wasClipped = false;
    std::vector<RECT> region;
    const bool clip = !(format & DT_NOCLIP);
    if (clip) {
        {
            std::lock_guard lock(gdiLock());
            auto d = findDc(dc);
            if (!d) return 0;
            wasClipped = d->clipped;
            region = d->clipRegion;
        }
        intersectClipRect(dc, rect->left, rect->top, rect->right, rect->bottom);
    }
    int y = top;
    for (const Line& l : lines) {
        const int w = widthOf(dc, l.text, 0, l.text.size());
        int x = rect->left;
        if (format & DT_CENTER)
            x = rect->left + (rect->right - rect->left - w) / 2;
        else if (format & DT_RIGHT)
            x = rect->right - w;
        textOutW(dc, x, y, l.text.data(), static_cast<int>(l.text.size()));
        if (l.underline >= 0) {
            const int ux = x + widthOf(dc, l.text, 0, static_cast<std::size_t>(l.underline));
            const int uw = widthOf(dc, l.text, static_cast<std::size_t>(l.underline), 1);
            HBRUSH ink = createSolidBrush(getTextColor(dc));
            // One pixel high, on the second row below the baseline row's top: with y = 0 and an
            // ascent of 15 it fills row 16.
            const RECT under{ux, y + tm.tmAscent + 1, ux + uw, y + tm.tmAscent + 2};
            fillRect(dc, &under, ink);
            deleteObject(ink);
        }
        y += lineHeight;
    }
    if (clip) {
        std::lock_guard lock(gdiLock());
        if (auto d = findDc(dc)) {
            d->clipped = wasClipped;
            d->clipRegion = std::move(region);
        }
    }
    setTextAlign(dc, align);
    // The answer runs from the rectangle's top to the line's bottom: 7 + 16 = 23 in the centred
    // case above, 30 at the bottom.
    if (format & DT_SINGLELINE && (format & (DT_VCENTER | DT_BOTTOM))) return top - rect->top + lineHeight;
    return height;
}

BOOL drawFocusRect(HDC dc, const RECT* rect) {
    if (!rect) {
        setError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Canvas c;
    if (!openCanvas(dc, &c)) return FALSE;
    const RECT& r = *rect;
    if (emptyRect(r)) return TRUE;
    const std::uint32_t white = deviceValue(0xFFFFFF, c.bpp);
    // Every second pixel, chosen by its coordinates and not by the frame's corner, is XORed with
    // white, so drawing the same frame again takes it away.
    auto invert = [&](int x, int y) {
        if (((x + y) & 1) == 0) fillDcRect(c, RECT{x, y, x + 1, y + 1}, white, R2_XORPEN);
    };
    for (int x = r.left; x < r.right; ++x) {
        invert(x, r.top);
        // In a frame one pixel high both edges are the same row, and a second XOR would undo the
        // first.
        if (r.bottom - 1 > r.top) invert(x, r.bottom - 1);
    }
    // The corners belong to the rows above, so the sides skip them. For {0, 0, 4, 3} the rows
    // invert x = 0 and 2, and the sides add only (3, 1).
    for (int y = r.top + 1; y < r.bottom - 1; ++y) {
        invert(r.left, y);
        if (r.right - 1 > r.left) invert(r.right - 1, y);
    }
    return TRUE;
}

}  // namespace ztproc
