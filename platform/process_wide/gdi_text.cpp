// Fonts and text: LOGFONT onto Debian's DejaVu faces through FreeType,
// glyphs always monochrome (FT_LOAD_TARGET_MONO, so that no pixel is ever
// a blend: the on-screen-display layer packs alpha into the pixels) at 96
// DPI, no kerning (TextOut does not kern).
//
// The face table: a name holding "Mono" takes DejaVu Sans Mono; one holding
// "Serif" and not "Sans" DejaVu Serif; every other name ("Arial", "MS Sans
// Serif", "", unknown ones) DejaVu Sans. Weights from 600 up take the Bold
// file, italics the Oblique (Serif: Italic) one. The files are looked for in
// ZT_FONT_DIR, else in Debian's DejaVu folder.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/process_wide/gdi_state.h"
#include "platform/process_wide/graphics_internal.h"

namespace ztproc::gdi {

struct Glyph {
    int left = 0;  // from the pen position to the bitmap's first column
    int top = 0;   // from the baseline up to the bitmap's first row
    int width = 0;
    int rows = 0;
    int pitch = 0;
    int advance = 0;
    std::vector<std::uint8_t> bits;  // 1 bit a pixel, most significant first
};

// One file at one pixel size, with the glyphs it has rendered. FreeType
// faces are not shared between threads, so the face is used under `lock`;
// glyphs once made never change or move.
struct FontFace {
    std::mutex lock;
    FT_Face face = nullptr;
    int ascent = 0;
    int descent = 0;
    int internalLeading = 0;
    int averageWidth = 0;
    int maxWidth = 0;
    int underlinePosition = 0;  // below the baseline
    int underlineThickness = 1;
    int strikePosition = 0;  // above the baseline
    int strikeThickness = 1;
    std::unordered_map<char32_t, Glyph> glyphs;

    const Glyph* glyph(char32_t c) {
        auto it = glyphs.find(c);
        if (it != glyphs.end()) return &it->second;
        Glyph g;
        if (FT_Load_Char(face, c, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO) == 0) {
            const FT_GlyphSlot s = face->glyph;
            g.left = s->bitmap_left;
            g.top = s->bitmap_top;
            g.width = static_cast<int>(s->bitmap.width);
            g.rows = static_cast<int>(s->bitmap.rows);
            g.advance = static_cast<int>((s->advance.x + 32) >> 6);
            if (s->bitmap.pixel_mode == FT_PIXEL_MODE_MONO && g.width > 0 && g.rows > 0) {
                g.pitch = (g.width + 7) / 8;
                g.bits.resize(static_cast<std::size_t>(g.pitch) * g.rows);
                for (int y = 0; y < g.rows; ++y)
                    std::memcpy(g.bits.data() + y * g.pitch, s->bitmap.buffer + y * s->bitmap.pitch,
                                static_cast<std::size_t>(g.pitch));
            } else {
                g.width = g.rows = 0;
            }
        }
        return &glyphs.emplace(c, std::move(g)).first->second;
    }
};

namespace {

struct Library {
    std::mutex lock;
    FT_Library ft = nullptr;
    std::map<std::pair<std::string, int>, std::shared_ptr<FontFace>> faces;
};

Library& library() {
    static Library* l = [] {
        auto* l = new Library;  // never destroyed: fonts may be drawn during exit
        if (FT_Init_FreeType(&l->ft) != 0) l->ft = nullptr;
        return l;
    }();
    return *l;
}

std::string lower(const LOGFONTW& f) {
    std::string s;
    for (int i = 0; i < LF_FACESIZE && f.lfFaceName[i]; ++i)
        s += f.lfFaceName[i] < 0x80 ? static_cast<char>(std::tolower(f.lfFaceName[i])) : '?';
    return s;
}

}  // namespace

std::string fontFileOf(const LOGFONTW& f) {
    const std::string name = lower(f);
    const bool bold = f.lfWeight >= FW_SEMIBOLD, italic = f.lfItalic != 0;
    std::string family = "DejaVuSans";
    bool serif = false;
    if (name.find("mono") != std::string::npos) {
        family = "DejaVuSansMono";
    } else if (name.find("serif") != std::string::npos && name.find("sans") == std::string::npos) {
        family = "DejaVuSerif";
        serif = true;
    }
    std::string style;
    if (bold && italic)
        style = serif ? "-BoldItalic" : "-BoldOblique";
    else if (bold)
        style = "-Bold";
    else if (italic)
        style = serif ? "-Italic" : "-Oblique";
    const char* dir = std::getenv("ZT_FONT_DIR");
    return std::string(dir && *dir ? dir : "/usr/share/fonts/truetype/dejavu") + "/" + family + style + ".ttf";
}

namespace {

// The face of a font, made on first use; null (ERROR_FILE_NOT_FOUND) when
// its file cannot be read. Under gdiLock (for the font's own cache).
std::shared_ptr<FontFace> faceOf(Font& font) {
    if (font.face) return font.face;
    Library& lib = library();
    std::lock_guard lock(lib.lock);
    if (!lib.ft) {
        setError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    const std::string file = fontFileOf(font.logFont);
    FT_Face probe = nullptr;
    if (FT_New_Face(lib.ft, file.c_str(), 0, &probe) != 0) {
        setError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    // Pixels per em: a negative height is the character height (the em), a
    // positive one the cell height (Windows' ascent plus descent, from the
    // OS/2 table); 0 takes 12 points.
    const int upem = probe->units_per_EM;
    int ppem = 16;
    const LONG h = font.logFont.lfHeight;
    if (h < 0) {
        ppem = -h;
    } else if (h > 0) {
        int cell = probe->ascender - probe->descender;
        if (auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(probe, FT_SFNT_OS2)))
            cell = os2->usWinAscent + os2->usWinDescent;
        ppem = std::max(1, static_cast<int>((static_cast<long long>(h) * upem + cell / 2) / cell));
    }
    ppem = std::min(ppem, 2048);
    const auto key = std::make_pair(file, ppem);
    auto it = lib.faces.find(key);
    if (it != lib.faces.end()) {
        FT_Done_Face(probe);
        font.face = it->second;
        return font.face;
    }
    auto face = std::make_shared<FontFace>();
    face->face = probe;
    FT_Set_Pixel_Sizes(probe, 0, static_cast<FT_UInt>(ppem));
    const FT_Size_Metrics& m = probe->size->metrics;
    face->ascent = static_cast<int>((m.ascender + 63) >> 6);
    face->descent = static_cast<int>((-m.descender + 63) >> 6);
    face->internalLeading = std::max(0, face->ascent + face->descent - ppem);
    face->maxWidth = static_cast<int>((m.max_advance + 63) >> 6);
    const FT_Fixed scale = m.y_scale;
    face->underlinePosition = std::max(1, static_cast<int>(-FT_MulFix(probe->underline_position, scale) >> 6));
    face->underlineThickness = std::max(1, static_cast<int>((FT_MulFix(probe->underline_thickness, scale) + 32) >> 6));
    face->strikePosition = face->ascent / 3;
    face->strikeThickness = face->underlineThickness;
    if (auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(probe, FT_SFNT_OS2))) {
        face->strikePosition = static_cast<int>((FT_MulFix(os2->yStrikeoutPosition, scale) + 32) >> 6);
        face->strikeThickness = std::max(1, static_cast<int>((FT_MulFix(os2->yStrikeoutSize, scale) + 32) >> 6));
    }
    face->averageWidth = face->glyph(U'x')->advance;
    lib.faces.emplace(key, face);
    font.face = face;
    return face;
}

// The text's code points, UTF-16 pairs joined (a lone half stands as is).
std::vector<char32_t> codePoints(const WCHAR* text, int count) {
    std::vector<char32_t> out;
    for (int i = 0; i < count; ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < count && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        out.push_back(c);
    }
    return out;
}

// A DC's font face and the glyphs of a text, the face's lock taken just to
// render them.
bool layout(const std::shared_ptr<Font>& font, const WCHAR* text, int count, std::shared_ptr<FontFace>* face,
            std::vector<const Glyph*>* glyphs) {
    {
        std::lock_guard lock(gdiLock());
        *face = faceOf(*font);
    }
    if (!*face) return false;
    std::lock_guard lock((*face)->lock);
    for (char32_t c : codePoints(text, count)) glyphs->push_back((*face)->glyph(c));
    return true;
}

int widthOf(const std::vector<const Glyph*>& glyphs) {
    int w = 0;
    for (const Glyph* g : glyphs) w += g->advance;
    return w;
}

}  // namespace

}  // namespace ztproc::gdi

namespace ztproc {

using namespace gdi;

HFONT createFontIndirectW(const LOGFONTW* font) {
    if (!font) {
        setError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (failingNow("CreateFontIndirect")) return nullptr;
    auto f = std::make_shared<Font>();
    f->logFont = *font;
    f->logFont.lfFaceName[LF_FACESIZE - 1] = 0;  // at most 31 characters
    std::lock_guard lock(gdiLock());
    return static_cast<HFONT>(enter(f));
}

BOOL getTextExtentPoint32W(HDC dc, const WCHAR* text, int count, SIZE* size) {
    if (!size || count < 0 || (!text && count > 0)) {
        setError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::shared_ptr<Font> font;
    {
        std::lock_guard lock(gdiLock());
        auto d = findDc(dc);
        if (!d) return FALSE;
        font = d->font;
    }
    std::shared_ptr<FontFace> face;
    std::vector<const Glyph*> glyphs;
    if (!layout(font, text, count, &face, &glyphs)) return FALSE;
    size->cx = widthOf(glyphs);
    size->cy = face->ascent + face->descent;
    return TRUE;
}

BOOL getTextMetricsW(HDC dc, TEXTMETRICW* tm) {
    if (!tm) {
        setError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::shared_ptr<Font> font;
    std::shared_ptr<FontFace> face;
    {
        std::lock_guard lock(gdiLock());
        auto d = findDc(dc);
        if (!d) return FALSE;
        font = d->font;
        face = faceOf(*font);
    }
    if (!face) return FALSE;
    *tm = TEXTMETRICW{};
    tm->tmAscent = face->ascent;
    tm->tmDescent = face->descent;
    tm->tmHeight = face->ascent + face->descent;
    tm->tmInternalLeading = face->internalLeading;
    tm->tmAveCharWidth = face->averageWidth;
    tm->tmMaxCharWidth = face->maxWidth;
    tm->tmWeight = font->logFont.lfWeight ? font->logFont.lfWeight : FW_NORMAL;
    tm->tmDigitizedAspectX = tm->tmDigitizedAspectY = 96;
    tm->tmFirstChar = 0x20;
    tm->tmLastChar = 0xFFFC;
    tm->tmDefaultChar = 0x1F;
    tm->tmBreakChar = 0x20;
    tm->tmItalic = font->logFont.lfItalic;
    tm->tmUnderlined = font->logFont.lfUnderline;
    tm->tmStruckOut = font->logFont.lfStrikeOut;
    tm->tmCharSet = font->logFont.lfCharSet;
    return TRUE;
}

BOOL textOutW(HDC dc, int x, int y, const WCHAR* text, int count) {
    if (count < 0 || (!text && count > 0)) {
        setError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Canvas c;
    if (!openCanvas(dc, &c)) return FALSE;
    const UINT align = c.attributes.textAlign;
    if (align & TA_UPDATECP) {
        std::lock_guard lock(gdiLock());
        if (auto d = findDc(dc)) x = d->position.x, y = d->position.y;
    }
    std::shared_ptr<FontFace> face;
    std::vector<const Glyph*> glyphs;
    if (!layout(c.font, text, count, &face, &glyphs)) return FALSE;
    const int width = widthOf(glyphs), height = face->ascent + face->descent;
    int left = x;
    switch (align & TA_CENTER) {
        case TA_CENTER: left = x - width / 2; break;
        case TA_RIGHT: left = x - width; break;
        default: break;
    }
    int baseline = y + face->ascent;
    switch (align & TA_BASELINE) {
        case TA_BASELINE: baseline = y; break;
        case TA_BOTTOM: baseline = y - face->descent; break;
        default: break;
    }
    const int top = baseline - face->ascent;
    // Text ignores SetROP2: the box and the ink are painted as they are.
    if (c.attributes.bkMode == OPAQUE)
        fillDcRect(c, RECT{left, top, left + width, top + height}, deviceValue(c.attributes.bkColor, c.bpp),
                   R2_COPYPEN);
    const std::uint32_t ink = deviceValue(c.attributes.textColor, c.bpp);
    int pen = left;
    for (const Glyph* g : glyphs) {
        for (int r = 0; r < g->rows; ++r) {
            const int dy = baseline - g->top + r;
            const std::uint8_t* bits = g->bits.data() + r * g->pitch;
            // Runs of set bits become spans.
            for (int col = 0; col < g->width;) {
                if (!(bits[col >> 3] & (0x80 >> (col & 7)))) {
                    ++col;
                    continue;
                }
                int end = col + 1;
                while (end < g->width && (bits[end >> 3] & (0x80 >> (end & 7)))) ++end;
                fillDcRect(c, RECT{pen + g->left + col, dy, pen + g->left + end, dy + 1}, ink, R2_COPYPEN);
                col = end;
            }
        }
        pen += g->advance;
    }
    if (c.font->logFont.lfUnderline) {
        const int uy = baseline + face->underlinePosition - face->underlineThickness / 2;
        fillDcRect(c, RECT{left, uy, left + width, uy + face->underlineThickness}, ink, R2_COPYPEN);
    }
    if (c.font->logFont.lfStrikeOut) {
        const int sy = baseline - face->strikePosition;
        fillDcRect(c, RECT{left, sy, left + width, sy + face->strikeThickness}, ink, R2_COPYPEN);
    }
    if (align & TA_UPDATECP) {
        std::lock_guard lock(gdiLock());
        if (auto d = findDc(dc)) d->position.x = x + ((align & TA_CENTER) == TA_LEFT ? width : 0);
    }
    c.drawn();
    return TRUE;
}

}  // namespace ztproc
