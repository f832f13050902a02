// The synthetic scene, drawn by code: a room with a bright window, test charts, a far and a near object and
// a car front with a licence-plate-like panel; then blurred into the levels that focus and sharpness use.
#include "Scene.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "simpicture.h"

namespace simpicture {

// Room light: a warm lamp. Daylight: bluish and much brighter, the window's backlight.
const double kRoom[3] = {1.0, 0.78, 0.52};
const double kDay[3] = {0.92, 1.0, 1.10};
const double kLamp[3] = {1.0, 0.96, 0.88};

const ClassInfo kClasses[CLASS_COUNT] = {
    {40.0, 0.45, 2.4, {kDay[0], kDay[1], kDay[2]}, false},      // outside
    {10.0, 0.93, 0.16, {kRoom[0], kRoom[1], kRoom[2]}, false},  // wall
    {4.0, 0.97, 0.16, {kRoom[0], kRoom[1], kRoom[2]}, false},   // chart
    {3.0, 0.97, 0.16, {kRoom[0], kRoom[1], kRoom[2]}, false},   // floor
    {9.0, 0.80, 0.16, {kRoom[0], kRoom[1], kRoom[2]}, false},   // far object
    {0.8, 1.00, 0.16, {kRoom[0], kRoom[1], kRoom[2]}, false},   // near object
    {2.5, 0.97, 0.16, {kRoom[0], kRoom[1], kRoom[2]}, false},   // car and plate
    {2.5, 0.97, 1.0, {kLamp[0], kLamp[1], kLamp[2]}, true},     // headlights
};

namespace {

const int kWidth = 1440;
const int kHeight = 810;
const int kTile = 45;

struct Box {
    double x0, y0, x1, y1;
};
const Box kWindow = {0.07, 0.08, 0.28, 0.46};
const Box kBoard = {0.32, 0.07, 0.71, 0.60};
const Box kBars = {0.34, 0.09, 0.69, 0.25};
const Box kRamp = {0.34, 0.27, 0.69, 0.33};
const Box kWedge = {0.38, 0.37, 0.65, 0.57};
const Box kFar = {0.77, 0.12, 0.91, 0.50};
const Box kFloor = {0.0, 0.74, 1.0, 1.0};
const Box kNear = {0.07, 0.55, 0.29, 0.92};
const Box kCar = {0.50, 0.66, 0.92, 0.90};
const Box kPlate = {0.61, 0.71, 0.81, 0.83};
const double kLightY = 0.78, kLightX[2] = {0.545, 0.875}, kLightR = 0.028;

struct Canvas {
    std::vector<float> rgb;  // radiance, 1.0 = a white surface in a light of 1.0
    std::vector<uint8_t> cls;
    // The room lamp's light falls off away from above the room's middle: 1.15 - 0.35 y - 1.2 (x - 0.5)^2 of
    // the class's light (fractions of the scene), kept as a term per row and one per column.
    std::vector<double> rowLight, columnLight;

    Canvas()
        : rgb(static_cast<size_t>(kWidth) * kHeight * 3, 0.0f), cls(static_cast<size_t>(kWidth) * kHeight, 0),
          rowLight(kHeight), columnLight(kWidth) {
        for (int y = 0; y < kHeight; ++y) rowLight[static_cast<size_t>(y)] = 1.15 - 0.35 * (y + 0.5) / kHeight;
        for (int x = 0; x < kWidth; ++x) {
            const double fx = (x + 0.5) / kWidth - 0.5;
            columnLight[static_cast<size_t>(x)] = -1.2 * fx * fx;
        }
    }

    // Paints a surface of the class with reflectance refl, lit by its class's light (the room lamp's, for the
    // room's classes).
    void surface(int x, int y, SceneClass c, const double refl[3]) {
        const ClassInfo& info = kClasses[c];
        double light = info.light;
        if (c != CLASS_OUTSIDE && !info.emissive)
            light *= rowLight[static_cast<size_t>(y)] + columnLight[static_cast<size_t>(x)];
        const size_t i = static_cast<size_t>(y) * kWidth + x;
        for (int ch = 0; ch < 3; ++ch) rgb[i * 3 + ch] = static_cast<float>(refl[ch] * light * info.tint[ch]);
        cls[i] = c;
    }
    void grey(int x, int y, SceneClass c, double refl) {
        const double r[3] = {refl, refl, refl};
        surface(x, y, c, r);
    }
};

int px(double fx) { return static_cast<int>(std::lround(fx * kWidth)); }
int py(double fy) { return static_cast<int>(std::lround(fy * kHeight)); }

// Calls paint(x, y, u, v) for every pixel of the box, u and v its position inside it (0..1).
template <class F>
void each(const Box& box, F paint) {
    const int x0 = px(box.x0), x1 = px(box.x1), y0 = py(box.y0), y1 = py(box.y1);
    const double du = 1.0 / (x1 - x0), dv = 1.0 / (y1 - y0);
    for (int y = y0; y < y1; ++y) {
        const double v = (y - y0 + 0.5) * dv;
        for (int x = x0; x < x1; ++x) paint(x, y, (x - x0 + 0.5) * du, v);
    }
}

// A small repeatable texture value in 0..1 for a pixel.
double grain(int x, int y) {
    uint32_t h = static_cast<uint32_t>(x) * 73856093u ^ static_cast<uint32_t>(y) * 19349663u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    return (h & 0xffff) / 65535.0;
}

void drawRoom(Canvas& c) {
    const double wall[3] = {0.50, 0.47, 0.42};
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) c.surface(x, y, CLASS_WALL, wall);
    // Floor boards, darker, with a grain.
    each(kFloor, [&](int x, int y, double, double v) {
        const int board = static_cast<int>(v * 9.0);
        const double k = (board % 2 ? 0.88 : 1.0) * (0.94 + 0.12 * grain(x / 6, y));
        const double wood[3] = {0.32 * k, 0.24 * k, 0.17 * k};
        c.surface(x, y, CLASS_FLOOR, wood);
    });
}

// Sky, a skyline and trees in daylight, behind a window frame with a cross.
void drawWindow(Canvas& c) {
    struct Block {
        double x0, x1, top, refl;
    };
    const Block blocks[] = {{0.00, 0.16, 0.55, 0.38}, {0.14, 0.30, 0.42, 0.30}, {0.30, 0.52, 0.62, 0.45},
                            {0.50, 0.66, 0.36, 0.26}, {0.66, 0.86, 0.58, 0.40}, {0.84, 1.00, 0.48, 0.33}};
    each(kWindow, [&](int x, int y, double u, double v) {
        double refl[3] = {0.58 - 0.2 * v, 0.70 - 0.12 * v, 0.95 - 0.05 * v};  // sky, lighter near the horizon
        for (const Block& b : blocks) {
            if (u < b.x0 || u >= b.x1 || v < b.top) continue;
            // Rows of windows on the facades.
            const bool pane = std::fmod((u - b.x0) * 40.0, 1.0) < 0.5 && std::fmod((v - b.top) * 30.0, 1.0) < 0.45;
            const double r = pane ? b.refl * 0.45 : b.refl;
            refl[0] = r;
            refl[1] = r * 1.02;
            refl[2] = r * 1.05;
        }
        // Trees in front of the houses.
        for (int t = 0; t < 5; ++t) {
            const double cx = 0.1 + 0.2 * t, cy = 0.86, dx = (u - cx) * 2.4, dy = v - cy;
            if (dx * dx + dy * dy < 0.012 + 0.004 * (t % 2)) {
                const double k = 0.8 + 0.4 * grain(x / 3, y / 3);
                refl[0] = 0.10 * k;
                refl[1] = 0.26 * k;
                refl[2] = 0.07 * k;
            }
        }
        if (v > 0.93) refl[0] = refl[1] = refl[2] = 0.22;  // the street
        c.surface(x, y, CLASS_OUTSIDE, refl);
    });
    const double frame[3] = {0.16, 0.10, 0.06};
    const int x0 = px(kWindow.x0), x1 = px(kWindow.x1), y0 = py(kWindow.y0), y1 = py(kWindow.y1);
    const int xm = (x0 + x1) / 2, ym = py(kWindow.y0 + (kWindow.y1 - kWindow.y0) * 0.45), t = 9;
    for (int y = y0 - t; y < y1 + t; ++y)
        for (int x = x0 - t; x < x1 + t; ++x)
            if (x < x0 + t / 2 || x >= x1 - t / 2 || y < y0 + t / 2 || y >= y1 - t / 2 || std::abs(x - xm) < t / 2 + 1 ||
                std::abs(y - ym) < t / 2 + 1)
                c.surface(x, y, CLASS_WALL, frame);
}

// The charts on their board: colour bars, a grey ramp below them, and a wedge of converging lines.
void drawCharts(Canvas& c) {
    each(kBoard, [&](int x, int y, double, double) { c.grey(x, y, CLASS_CHART, 0.72); });
    const double bars[8][3] = {{0.90, 0.90, 0.90}, {0.88, 0.86, 0.05}, {0.05, 0.82, 0.86}, {0.05, 0.80, 0.06},
                               {0.82, 0.06, 0.80}, {0.86, 0.06, 0.05}, {0.06, 0.06, 0.86}, {0.03, 0.03, 0.03}};
    each(kBars, [&](int x, int y, double u, double) {
        c.surface(x, y, CLASS_CHART, bars[std::min(7, static_cast<int>(u * 8.0))]);
    });
    each(kRamp, [&](int x, int y, double u, double) { c.grey(x, y, CLASS_CHART, 0.02 + 0.93 * u); });
    each(kWedge, [&](int x, int y, double u, double v) {
        const double spread = 1.0 - 0.88 * u;  // the lines converge to the right
        const double k = (v * 2.0 - 1.0) / spread;
        const bool line = std::fabs(k) <= 1.0 && static_cast<int>(std::floor((k + 1.0) * 12.0)) % 2 == 0;
        c.grey(x, y, CLASS_CHART, line ? 0.04 : 0.88);
    });
}

void drawFar(Canvas& c) {
    each(kFar, [&](int x, int y, double u, double v) {
        const double body[3] = {0.15, 0.28, 0.50};
        if (u > 0.12 && u < 0.88 && v > 0.08 && v < 0.48) {
            const bool dark = ((x / 8) + (y / 8)) % 2 == 0;  // a fine checkerboard
            c.grey(x, y, CLASS_FAR, dark ? 0.05 : 0.85);
        } else if (u > 0.12 && u < 0.88 && v > 0.56 && v < 0.92 && std::fmod(v * 14.0, 1.0) < 0.45) {
            c.grey(x, y, CLASS_FAR, u < 0.3 + 0.5 * grain(0, static_cast<int>(v * 14.0)) ? 0.8 : 0.2);
        } else {
            c.surface(x, y, CLASS_FAR, body);
        }
    });
}

void drawNear(Canvas& c) {
    each(kNear, [&](int x, int y, double u, double v) {
        const double box[3] = {0.75, 0.32, 0.08};
        if (u > 0.15 && u < 0.85 && v > 0.10 && v < 0.60) {
            const bool dark = ((x / 24) + (y / 24)) % 2 == 0;  // a coarse checkerboard
            c.grey(x, y, CLASS_NEAR, dark ? 0.04 : 0.85);
        } else if (u > 0.15 && u < 0.85 && v > 0.68 && v < 0.90) {
            const bool bar = std::fmod(u * 22.0, 1.0) < 0.35 + 0.4 * grain(static_cast<int>(u * 22.0), 1);
            c.grey(x, y, CLASS_NEAR, bar ? 0.05 : 0.88);  // a label with a bar code
        } else {
            c.surface(x, y, CLASS_NEAR, box);
        }
    });
}

// A blocky 5x7 font for the plate: one row per byte, the lowest 5 bits, leftmost pixel highest.
struct Glyph {
    char c;
    uint8_t rows[7];
};
const Glyph kFont[] = {
    {'P', {0x1e, 0x11, 0x11, 0x1e, 0x10, 0x10, 0x10}}, {'X', {0x11, 0x11, 0x0a, 0x04, 0x0a, 0x11, 0x11}},
    {'-', {0x00, 0x00, 0x00, 0x1f, 0x00, 0x00, 0x00}}, {'2', {0x0e, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1f}},
    {'1', {0x04, 0x0c, 0x04, 0x04, 0x04, 0x04, 0x0e}}, {'0', {0x0e, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0e}},
};
const char kPlateText[] = "PX-2100";

bool glyphPixel(char ch, int col, int row) {
    for (const Glyph& g : kFont)
        if (g.c == ch) return (g.rows[row] >> (4 - col)) & 1;
    return false;
}

void drawCar(Canvas& c) {
    each(kCar, [&](int x, int y, double, double v) {
        const double paint[3] = {0.10, 0.10, 0.11};
        const double chrome[3] = {0.45, 0.45, 0.47};
        c.surface(x, y, CLASS_PLATE, v > 0.06 && v < 0.1 ? chrome : paint);
    });
    const int n = static_cast<int>(sizeof kPlateText) - 1;
    each(kPlate, [&](int x, int y, double u, double v) {
        double refl = 0.85;
        if (u < 0.02 || u > 0.98 || v < 0.05 || v > 0.95) refl = 0.03;  // the border
        // The text: n glyphs of 5 columns and a gap of 1, on 7 rows, with a margin.
        const double tu = (u - 0.06) / 0.88, tv = (v - 0.18) / 0.64;
        if (tu >= 0 && tu < 1 && tv >= 0 && tv < 1) {
            const int col = static_cast<int>(tu * n * 6), row = static_cast<int>(tv * 7);
            if (col % 6 < 5 && glyphPixel(kPlateText[col / 6], col % 6, row)) refl = 0.03;
        }
        c.grey(x, y, CLASS_PLATE, refl);
    });
    // Headlights: bright discs with a glow around them.
    const double radius = kLightR * kWidth, glow = 0.09 * kWidth;
    for (double lx : kLightX) {
        const double cx = lx * kWidth, cy = kLightY * kHeight;
        for (int y = static_cast<int>(cy - glow); y <= static_cast<int>(cy + glow); ++y)
            for (int x = static_cast<int>(cx - glow); x <= static_cast<int>(cx + glow); ++x) {
                if (x < 0 || y < 0 || x >= kWidth || y >= kHeight) continue;
                const double r = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
                const size_t i = static_cast<size_t>(y) * kWidth + x;
                if (r < radius) {
                    const double lamp[3] = {22.0, 22.0, 22.0};
                    c.surface(x, y, CLASS_LIGHT, lamp);
                } else if (r < glow) {
                    const double q = (r - radius) / (0.25 * radius);
                    const double fade = 1.0 - r / glow;
                    const double spread = 1.0 + q * q;
                    const double add = 1.6 / (spread * std::sqrt(spread)) * fade * fade;
                    for (int ch = 0; ch < 3; ++ch) c.rgb[i * 3 + ch] += static_cast<float>(add * kLamp[ch]);
                }
            }
    }
}

// A box filter of radius r along the rows of a plane, then along its columns (the columns all at once, row
// by row, which keeps to the memory's order); edges repeated.
void boxBlur(std::vector<uint16_t>& plane, int w, int h, int r) {
    const uint32_t scale = (1u << 16) / static_cast<uint32_t>(2 * r + 1);
    std::vector<uint16_t> rows(plane.size());
    std::vector<uint32_t> line(static_cast<size_t>(w + 2 * r + 1));
    for (int y = 0; y < h; ++y) {
        const uint16_t* s = &plane[static_cast<size_t>(y) * w];
        uint16_t* d = &rows[static_cast<size_t>(y) * w];
        uint32_t* const l = line.data();
        for (int i = 0; i < r; ++i) {
            l[i] = s[0];
            l[w + r + i] = s[w - 1];
        }
        for (int x = 0; x < w; ++x) l[x + r] = s[x];
        uint32_t sum = 0;
        for (int i = 0; i < 2 * r + 1; ++i) sum += l[i];
        for (int x = 0; x < w; ++x) {
            d[x] = static_cast<uint16_t>((static_cast<uint64_t>(sum) * scale) >> 16);
            sum += l[x + 2 * r + 1] - l[x];
        }
    }
    std::vector<uint32_t> sums(static_cast<size_t>(w), 0);
    auto row = [&](int y) { return &rows[static_cast<size_t>(std::min(std::max(y, 0), h - 1)) * w]; };
    for (int i = -r; i <= r; ++i) {
        const uint16_t* s = row(i);
        for (int x = 0; x < w; ++x) sums[static_cast<size_t>(x)] += s[x];
    }
    for (int y = 0; y < h; ++y) {
        uint16_t* d = &plane[static_cast<size_t>(y) * w];
        const uint16_t* in = row(y + r + 1);
        const uint16_t* out = row(y - r);
        for (int x = 0; x < w; ++x) {
            uint32_t& sum = sums[static_cast<size_t>(x)];
            d[x] = static_cast<uint16_t>((static_cast<uint64_t>(sum) * scale) >> 16);
            sum += static_cast<uint32_t>(in[x]) - out[x];
        }
    }
}

// Each level is the one before it blurred again: about sigma 1.15, 2.3 and 4.3 pixels from the sharp scene.
void blurLevels(Scene& s) {
    const int radii[kLevels] = {0, 1, 2, 4};
    for (int l = 1; l < kLevels; ++l) {
        for (int ch = 0; ch < 3; ++ch) {
            s.level[l][ch] = s.level[l - 1][ch];
            for (int pass = 0; pass < 2; ++pass) boxBlur(s.level[l][ch], s.width, s.height, radii[l]);
        }
        s.albedo[l] = s.albedo[l - 1];
        for (int pass = 0; pass < 2; ++pass) boxBlur(s.albedo[l], s.width, s.height, radii[l]);
    }
}

void classRuns(Scene& s) {
    s.rowRuns.assign(static_cast<size_t>(s.height) + 1, 0);
    for (int y = 0; y < s.height; ++y) {
        const uint8_t* row = &s.cls[static_cast<size_t>(y) * s.width];
        for (int x = 0; x < s.width;) {
            int end = x + 1;
            while (end < s.width && row[end] == row[x]) ++end;
            s.runs.push_back(Run{x, end, row[x]});
            x = end;
        }
        s.rowRuns[static_cast<size_t>(y) + 1] = static_cast<uint32_t>(s.runs.size());
    }
}

void tileStatistics(Scene& s) {
    s.tile = kTile;
    s.tilesX = (s.width + kTile - 1) / kTile;
    s.tilesY = (s.height + kTile - 1) / kTile;
    s.tiles.assign(static_cast<size_t>(s.tilesX) * s.tilesY, std::vector<TileClass>());
    for (int ty = 0; ty < s.tilesY; ++ty)
        for (int tx = 0; tx < s.tilesX; ++tx) {
            uint32_t count[CLASS_COUNT] = {};
            uint64_t sum[CLASS_COUNT][3] = {};
            for (int y = ty * kTile; y < std::min(s.height, (ty + 1) * kTile); ++y)
                for (int x = tx * kTile; x < std::min(s.width, (tx + 1) * kTile); ++x) {
                    const size_t i = static_cast<size_t>(y) * s.width + x;
                    const uint8_t c = s.cls[i];
                    ++count[c];
                    for (int ch = 0; ch < 3; ++ch) sum[c][ch] += s.level[0][ch][i];
                }
            std::vector<TileClass>& out = s.tiles[static_cast<size_t>(ty) * s.tilesX + tx];
            for (int c = 0; c < CLASS_COUNT; ++c)
                if (count[c]) {
                    TileClass t;
                    t.cls = static_cast<uint8_t>(c);
                    t.count = count[c];
                    for (int ch = 0; ch < 3; ++ch) t.sum[ch] = static_cast<double>(sum[c][ch]) / kRadianceOne;
                    out.push_back(t);
                }
        }
}

Scene* makeScene() {
    Canvas canvas;
    drawRoom(canvas);
    drawWindow(canvas);
    drawCharts(canvas);
    drawFar(canvas);
    drawNear(canvas);
    drawCar(canvas);
    Scene* s = new Scene;
    s->width = kWidth;
    s->height = kHeight;
    s->cls = canvas.cls;
    const size_t pixels = canvas.cls.size();
    for (int ch = 0; ch < 3; ++ch) {
        s->level[0][ch].resize(pixels);
        for (size_t i = 0; i < pixels; ++i)
            s->level[0][ch][i] = static_cast<uint16_t>(std::min(65535.0f, canvas.rgb[i * 3 + ch] * kRadianceOne + 0.5f));
    }
    float perLight[CLASS_COUNT];  // radiance to albedo
    for (int c = 0; c < CLASS_COUNT; ++c) perLight[c] = static_cast<float>(kRadianceOne / kClasses[c].light);
    s->albedo[0].resize(pixels);
    for (size_t i = 0; i < pixels; ++i) {
        const float* rgb = &canvas.rgb[i * 3];
        const float y = (0.299f * rgb[0] + 0.587f * rgb[1] + 0.114f * rgb[2]) * perLight[s->cls[i]];
        s->albedo[0][i] = static_cast<uint16_t>(std::min(65535.0f, y + 0.5f));
    }
    blurLevels(*s);
    classRuns(*s);
    tileStatistics(*s);
    return s;
}

}  // namespace

const Scene& scene() {
    static const Scene* const made = makeScene();  // never freed: renders may run until the process ends
    return *made;
}

const std::vector<Region>& sceneRegions() {
    static const std::vector<Region> regions = [] {
        auto region = [](const char* name, const Box& b, SceneClass c) {
            return Region{name, b.x0, b.y0, b.x1, b.y1, kClasses[c].metres};
        };
        const double r = kLightR, ry = kLightR * kWidth / kHeight;
        return std::vector<Region>{
            region("window", kWindow, CLASS_OUTSIDE),
            region("chart board", kBoard, CLASS_CHART),
            region("colour bars", kBars, CLASS_CHART),
            region("grey ramp", kRamp, CLASS_CHART),
            region("wedge", kWedge, CLASS_CHART),
            region("far object", kFar, CLASS_FAR),
            region("near object", kNear, CLASS_NEAR),
            region("floor", kFloor, CLASS_FLOOR),
            region("car", kCar, CLASS_PLATE),
            region("plate", kPlate, CLASS_PLATE),
            region("left headlight", Box{kLightX[0] - r, kLightY - ry, kLightX[0] + r, kLightY + ry}, CLASS_LIGHT),
            region("right headlight", Box{kLightX[1] - r, kLightY - ry, kLightX[1] + r, kLightY + ry}, CLASS_LIGHT),
        };
    }();
    return regions;
}

}  // namespace simpicture
