// Pens and brushes at work: single pixels, lines and polylines (the last
// point not drawn), rectangles, and paths filled by the pixel-centre rule
// (a pixel is inside when its centre is, under ALTERNATE or WINDING) and
// stroked with the pen, all under the DC's binary raster operation.
#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/process_wide/gdi_state.h"

namespace ztproc::gdi {

namespace {

// Fills [x0, x1) of DC row y through every clip rectangle.
void dcSpan(Canvas& c, int y, int x0, int x1, std::uint32_t value, int rop2) {
    const int sy = y + c.origin.y;
    if (sy < 0 || sy >= c.height) return;
    for (const RECT& k : c.clip) {
        if (sy < k.top || sy >= k.bottom) continue;
        const int a = std::max({x0 + c.origin.x, static_cast<int>(k.left), 0});
        const int b = std::min({x1 + c.origin.x, static_cast<int>(k.right), c.width});
        if (a < b) {
            fillSpan(c, sy, a, b, value, rop2);
            c.drawn();
        }
    }
}

// The pixels a one-pixel line from a to b covers, b itself excluded
// (Bresenham, stepping along the major axis).
template <class Plot>
void linePixels(POINT a, POINT b, Plot plot) {
    int x = a.x, y = a.y;
    const int dx = std::abs(b.x - a.x), dy = -std::abs(b.y - a.y);
    const int sx = a.x < b.x ? 1 : -1, sy = a.y < b.y ? 1 : -1;
    int err = dx + dy;
    while (x != b.x || y != b.y) {
        plot(x, y);
        const int e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y += sy;
        }
    }
}

// A set of DC pixels gathered before drawing, so that a wide pen's
// overlapping squares and a polyline's joints are drawn once each.
class Coverage {
public:
    void add(int x, int y) { m_points.push_back(POINT{x, y}); }
    void addSquare(int x, int y, int width) {
        const int lo = -(width / 2), hi = lo + width;
        for (int j = lo; j < hi; ++j)
            for (int i = lo; i < hi; ++i) add(x + i, y + j);
    }
    void draw(Canvas& c, std::uint32_t value, int rop2) {
        std::sort(m_points.begin(), m_points.end(),
                  [](const POINT& p, const POINT& q) { return p.y != q.y ? p.y < q.y : p.x < q.x; });
        m_points.erase(std::unique(m_points.begin(), m_points.end(),
                                   [](const POINT& p, const POINT& q) { return p.x == q.x && p.y == q.y; }),
                       m_points.end());
        for (std::size_t i = 0; i < m_points.size();) {
            std::size_t j = i + 1;
            while (j < m_points.size() && m_points[j].y == m_points[i].y && m_points[j].x == m_points[j - 1].x + 1) ++j;
            dcSpan(c, m_points[i].y, m_points[i].x, m_points[j - 1].x + 1, value, rop2);
            i = j;
        }
    }

private:
    std::vector<POINT> m_points;
};

// Strokes the segments of a figure with the canvas's pen: each segment
// without its last point; a closed figure also from its last point back.
void stroke(Canvas& c, const std::vector<Figure>& figures) {
    if (!c.pen || c.pen->style == PS_NULL) return;
    const std::uint32_t value = deviceValue(c.pen->color, c.bpp);
    const int width = c.pen->width;
    Coverage cover;
    for (const Figure& f : figures) {
        const auto& p = f.points;
        const std::size_t n = p.size();
        for (std::size_t i = 0; i + 1 < n + (f.closed && n > 2 ? 1 : 0); ++i) {
            linePixels(p[i], p[(i + 1) % n], [&](int x, int y) {
                if (width <= 1)
                    cover.add(x, y);
                else
                    cover.addSquare(x, y, width);
            });
        }
        // A wide pen also covers the last point, as its round end would.
        if (width > 1 && n > 0 && !f.closed) cover.addSquare(p[n - 1].x, p[n - 1].y, width);
    }
    cover.draw(c, value, c.attributes.rop2);
}

// Fills the figures (each closed implicitly) with the canvas's brush: the
// pixels whose centres lie inside under the DC's fill mode.
void fill(Canvas& c, const std::vector<Figure>& figures) {
    if (!c.brush || c.brush->null) return;
    const std::uint32_t value = deviceValue(c.brush->color, c.bpp);
    struct Edge {
        double x0, y0, x1, y1;
        int dir;
    };
    std::vector<Edge> edges;
    double top = 1e300, bottom = -1e300;
    for (const Figure& f : figures) {
        const std::size_t n = f.points.size();
        if (n < 2) continue;
        for (std::size_t i = 0; i < n; ++i) {
            const POINT a = f.points[i], b = f.points[(i + 1) % n];
            if (a.y == b.y) continue;
            edges.push_back(Edge{double(a.x), double(a.y), double(b.x), double(b.y), a.y < b.y ? 1 : -1});
            top = std::min({top, double(a.y), double(b.y)});
            bottom = std::max({bottom, double(a.y), double(b.y)});
        }
    }
    if (edges.empty()) return;
    const bool winding = c.attributes.polyFillMode == WINDING;
    std::vector<std::pair<double, int>> crossings;
    const int yFirst = static_cast<int>(std::floor(top)), yLast = static_cast<int>(std::ceil(bottom));
    for (int y = yFirst; y < yLast; ++y) {
        const double yc = y + 0.5;
        crossings.clear();
        for (const Edge& e : edges) {
            const double lo = std::min(e.y0, e.y1), hi = std::max(e.y0, e.y1);
            if (yc < lo || yc >= hi) continue;
            crossings.emplace_back(e.x0 + (yc - e.y0) * (e.x1 - e.x0) / (e.y1 - e.y0), e.dir);
        }
        std::sort(crossings.begin(), crossings.end());
        int count = 0;
        for (std::size_t i = 0; i + 1 < crossings.size(); ++i) {
            count += winding ? crossings[i].second : 1;
            const bool inside = winding ? count != 0 : (count & 1) != 0;
            if (!inside) continue;
            // Pixels x whose centre x + 0.5 lies in [a, b).
            const int x0 = static_cast<int>(std::ceil(crossings[i].first - 0.5));
            const int x1 = static_cast<int>(std::ceil(crossings[i + 1].first - 0.5));
            if (x0 < x1) dcSpan(c, y, x0, x1, value, c.attributes.rop2);
        }
    }
}

// Runs f on the DC's state under gdiLock; false when the DC is unknown.
template <class F>
bool withDc(HDC dc, F f) {
    std::lock_guard lock(gdiLock());
    auto d = findDc(dc);
    if (!d) return false;
    f(*d);
    return true;
}

bool inClip(const Canvas& c, int sx, int sy) {
    if (sx < 0 || sy < 0 || sx >= c.width || sy >= c.height) return false;
    for (const RECT& k : c.clip)
        if (sx >= k.left && sx < k.right && sy >= k.top && sy < k.bottom) return true;
    return false;
}

}  // namespace

}  // namespace ztproc::gdi

namespace ztproc {

using namespace gdi;

COLORREF setPixel(HDC dc, int x, int y, COLORREF color) {
    Canvas c;
    if (!openCanvas(dc, &c)) return CLR_INVALID;
    const int sx = x + c.origin.x, sy = y + c.origin.y;
    if (!inClip(c, sx, sy)) return CLR_INVALID;
    const std::uint32_t v = deviceValue(color, c.bpp);
    writeRun(c, sy, sx, 1, &v);
    c.drawn();
    // The colour the pixel now has.
    return c.bpp == 1 ? (v ? 0xFFFFFFu : 0u) : color & 0xFFFFFFu;
}

COLORREF getPixel(HDC dc, int x, int y) {
    Canvas c;
    if (!openCanvas(dc, &c)) return CLR_INVALID;
    const int sx = x + c.origin.x, sy = y + c.origin.y;
    if (!inClip(c, sx, sy)) return CLR_INVALID;
    std::uint32_t v;
    readRun(c, sy, sx, 1, &v);
    return colorOf(v) & 0xFFFFFFu;
}

BOOL moveToEx(HDC dc, int x, int y, POINT* previous) {
    return withDc(dc, [&](Dc& d) {
        if (previous) *previous = d.position;
        d.position = POINT{x, y};
        if (d.recording) d.path.push_back(Figure{{POINT{x, y}}, false});
    });
}

BOOL lineTo(HDC dc, int x, int y) {
    POINT from{};
    bool recording = false;
    if (!withDc(dc, [&](Dc& d) {
            from = d.position;
            d.position = POINT{x, y};
            recording = d.recording;
            if (recording) {
                if (d.path.empty()) d.path.push_back(Figure{{from}, false});
                d.path.back().points.push_back(POINT{x, y});
            }
        }))
        return FALSE;
    if (recording) return TRUE;
    Canvas c;
    if (!openCanvas(dc, &c)) return FALSE;
    stroke(c, {Figure{{from, POINT{x, y}}, false}});
    return TRUE;
}

BOOL polyline(HDC dc, const POINT* points, int count) {
    if (!points || count < 2) {
        setError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Figure f{std::vector<POINT>(points, points + count), false};
    bool recording = false;
    if (!withDc(dc, [&](Dc& d) {
            recording = d.recording;
            if (recording) d.path.push_back(f);
        }))
        return FALSE;
    if (recording) return TRUE;
    Canvas c;
    if (!openCanvas(dc, &c)) return FALSE;
    stroke(c, {f});
    return TRUE;
}

BOOL rectangle(HDC dc, int left, int top, int right, int bottom) {
    if (left > right) std::swap(left, right);
    if (top > bottom) std::swap(top, bottom);
    bool recording = false;
    Figure outline{{POINT{left, top}, POINT{right - 1, top}, POINT{right - 1, bottom - 1}, POINT{left, bottom - 1}},
                   true};
    if (!withDc(dc, [&](Dc& d) {
            recording = d.recording;
            if (recording)
                d.path.push_back(
                    Figure{{POINT{left, top}, POINT{right, top}, POINT{right, bottom}, POINT{left, bottom}}, true});
        }))
        return FALSE;
    if (recording) return TRUE;
    Canvas c;
    if (!openCanvas(dc, &c)) return FALSE;
    const bool pen = c.pen && c.pen->style != PS_NULL;
    // The interior, right and bottom edges excluded; a null pen leaves the
    // rectangle one pixel smaller each way, as on Windows.
    if (c.brush && !c.brush->null) {
        const int inset = pen ? 1 : 0;
        const std::uint32_t v = deviceValue(c.brush->color, c.bpp);
        for (int y = top + inset; y < bottom - 1; ++y) dcSpan(c, y, left + inset, right - 1, v, c.attributes.rop2);
    }
    if (pen && right - left >= 1 && bottom - top >= 1) {
        if (right - left == 1 || bottom - top == 1) {
            Coverage cover;
            for (int y = top; y < bottom; ++y)
                for (int x = left; x < right; ++x) cover.add(x, y);
            cover.draw(c, deviceValue(c.pen->color, c.bpp), c.attributes.rop2);
        } else {
            stroke(c, {outline});
        }
    }
    return TRUE;
}

BOOL beginPath(HDC dc) {
    return withDc(dc, [](Dc& d) {
        d.recording = true;
        d.pathReady = false;
        d.path.clear();
    });
}

BOOL endPath(HDC dc) {
    bool ok = false;
    if (!withDc(dc, [&](Dc& d) {
            ok = d.recording;
            d.recording = false;
            d.pathReady = ok;
        }))
        return FALSE;
    if (!ok) setError(ERROR_INVALID_PARAMETER);
    return ok ? TRUE : FALSE;
}

BOOL abortPath(HDC dc) {
    return withDc(dc, [](Dc& d) {
        d.recording = d.pathReady = false;
        d.path.clear();
    });
}

namespace {

// Takes the DC's finished path for one of the path-drawing calls.
bool takePath(HDC dc, std::vector<Figure>* out) {
    bool ready = false;
    if (!withDc(dc, [&](Dc& d) {
            ready = d.pathReady;
            if (ready) out->swap(d.path);
            d.pathReady = false;
            d.path.clear();
        }))
        return false;
    if (!ready) setError(ERROR_INVALID_PARAMETER);
    return ready;
}

BOOL drawPath(HDC dc, bool filled, bool stroked) {
    std::vector<Figure> figures;
    if (!takePath(dc, &figures)) return FALSE;
    Canvas c;
    if (!openCanvas(dc, &c)) return FALSE;
    if (filled) fill(c, figures);
    if (stroked) {
        // A figure is stroked as it was drawn; a filled one closes.
        if (filled)
            for (Figure& f : figures) f.closed = true;
        stroke(c, figures);
    }
    return TRUE;
}

}  // namespace

BOOL fillPath(HDC dc) { return drawPath(dc, true, false); }
BOOL strokePath(HDC dc) { return drawPath(dc, false, true); }
BOOL strokeAndFillPath(HDC dc) { return drawPath(dc, true, true); }

}  // namespace ztproc
