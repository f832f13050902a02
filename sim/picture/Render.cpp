// Renders the scene as the ISP's settings show it. Per frame: the camera's decisions (crop, exposure, white
// balance, focus, day or night) become small tables: an index per output row and column, a few numbers per
// scene class and one tone curve; the pixel loop then only looks up, multiplies and adds.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "Scene.h"
#include "simpicture.h"

namespace simpicture {
namespace {

// Shutter index of the style's scale (1 = 1/1 s ... 23 = 1/100000 s) to seconds.
const double kShutter[24] = {1.0,         1.0,        1.0 / 2,    1.0 / 3,    1.0 / 6,     1.0 / 12,
                             1.0 / 25,    1.0 / 30,   1.0 / 50,   1.0 / 60,   1.0 / 100,   1.0 / 120,
                             1.0 / 150,   1.0 / 180,  1.0 / 200,  1.0 / 240,  1.0 / 250,   1.0 / 500,
                             1.0 / 1000,  1.0 / 2000, 1.0 / 4000, 1.0 / 8000, 1.0 / 10000, 1.0 / 100000};
const double kFNumber[16] = {1.2, 1.4, 1.6, 2.0, 2.4, 2.8, 3.4, 4.0, 4.8, 5.6, 6.8, 8.0, 9.6, 11.0, 14.0, 16.0};
const double kNearLimit[8] = {0.1, 0.3, 0.5, 1.0, 1.5, 3.0, 6.0, 10.0};
// Zoom motor positions of 1x, 2x, ... 16x, as the library's magnification reads them.
const int kZoom[16] = {16384, 24576, 27264, 28672, 29056, 29440, 29728, 30016,
                       30208, 30400, 30560, 30720, 30912, 31104, 31232, 31424};
// Distances (metres) the near, middle and far infrared lights are made for.
const double kIrBand[3] = {1.0, 4.0, 12.0};

const double kTarget = 0.18;   // automatic exposure: the metered mean on the sensor (1.0 = full)
const double kMargin = 0.05;   // of the scene on each side, outside the unshifted, unzoomed view
const int kSensorOne = 4096;   // sensor values: 1.0 = full; kept up to 16.0 for wide dynamic range
const int kNoiseSize = 256;

int clampInt(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }
double clamp01(double v) { return v < 0 ? 0 : v > 1 ? 1 : v; }
double unit(int percent) { return clampInt(percent, 0, 100) / 100.0; }
double gainFactor(int percent) { return std::pow(10.0, 0.36 * clampInt(percent, 0, 100) / 20.0); }
double shutterSeconds(int index) { return kShutter[clampInt(index, 1, 23)]; }
double smoothstep(double a, double b, double x) {
    const double t = clamp01((x - a) / (b - a));
    return t * t * (3 - 2 * t);
}

double opticalMagnification(int position) {
    if (position <= kZoom[0]) return 1.0;
    for (int k = 1; k < 16; ++k)
        if (position <= kZoom[k]) return k + static_cast<double>(position - kZoom[k - 1]) / (kZoom[k] - kZoom[k - 1]);
    return 16.0;
}

bool nightByClock(const Settings& s) {
    const int now = s.clockMinutes, from = s.nightFrom, to = s.dayFrom;
    return from <= to ? now >= from && now < to : now >= from || now < to;
}

// Where the output's pixels come from: the crop of the scene and how the sensor's picture is turned.
struct Geometry {
    int sw = 0, sh = 0;          // the sensor's picture in output pixels (width and height swap when turned)
    double x0 = 0, y0 = 0;       // crop origin in scene pixels
    double cw = 0, ch = 0;       // crop size in scene pixels
    bool turned = false, mirrorH = false, mirrorV = false;
    double optical = 1, total = 1;
};

double shiftOf(int cur, int lo, int hi) {
    if (lo > hi) std::swap(lo, hi);
    return std::max(-1.0, std::min(1.0, (clampInt(cur, lo, hi) - 32) / 32.0));
}

Geometry geometryFor(const Settings& s, int width, int height) {
    const Scene& sc = scene();
    Geometry g;
    g.turned = s.corridor != 0;
    g.sw = g.turned ? height : width;
    g.sh = g.turned ? width : height;
    g.mirrorH = (s.mirror & 1) != 0;
    g.mirrorV = (s.mirror & 2) != 0;
    g.optical = opticalMagnification(s.zoomPosition);
    g.total = g.optical * (s.digitalZoom ? 2.0 : 1.0) * (s.stabiliser ? 1.0 + 0.12 * unit(s.stabiliserStrength) : 1.0);
    double cw = sc.width * (1 - 2 * kMargin) / g.total, ch = sc.height * (1 - 2 * kMargin) / g.total;
    if (cw / ch > static_cast<double>(g.sw) / g.sh) cw = ch * g.sw / g.sh;
    else ch = cw * g.sh / g.sw;
    double cx = sc.width * (0.5 + kMargin * shiftOf(s.shiftH, s.shiftHMin, s.shiftHMax));
    double cy = sc.height * (0.5 + kMargin * shiftOf(s.shiftV, s.shiftVMin, s.shiftVMax));
    cx = std::max(cw / 2, std::min(sc.width - cw / 2, cx));
    cy = std::max(ch / 2, std::min(sc.height - ch / 2, cy));
    g.x0 = cx - cw / 2;
    g.y0 = cy - ch / 2;
    g.cw = cw;
    g.ch = ch;
    return g;
}

// Everything decided once per frame.
struct Plan {
    Exposure exposure{};
    double e = 1;                       // sensor value per unit of radiance
    double wb[3] = {1, 1, 1};
    double factor[CLASS_COUNT] = {};    // light on each class relative to daylight: night and infrared
    double clear[CLASS_COUNT] = {};     // the haze's transmission after defog
    double blur[CLASS_COUNT] = {};      // levels of blur: focus, sharpness, noise reduction, scaling
    double saturation = 1;
    double noise = 0;                   // its standard deviation, 1.0 = full sensor value
};

// The haze's light: the light of the class, greyed.
double airlight(SceneClass c, int ch) {
    const ClassInfo& info = kClasses[c];
    return info.emissive ? 0.16 * 0.6 : info.light * 0.6 * info.tint[ch];
}

double luma(const double rgb[3]) { return 0.299 * rgb[0] + 0.587 * rgb[1] + 0.114 * rgb[2]; }

struct Metered {
    double weight;
    double y;       // luminance on the sensor per unit of exposure
    double raw[3];  // the same per channel
    bool emissive;
};

// Where a tile's centre lies on the sensor's picture (0..1), and how much of the tile the crop shows.
bool tileInView(const Scene& sc, const Geometry& g, int tx, int ty, double& fu, double& fv, double& share) {
    const double x0 = tx * sc.tile, y0 = ty * sc.tile;
    const double x1 = std::min<double>(sc.width, x0 + sc.tile), y1 = std::min<double>(sc.height, y0 + sc.tile);
    const double ox = std::min(x1, g.x0 + g.cw) - std::max(x0, g.x0);
    const double oy = std::min(y1, g.y0 + g.ch) - std::max(y0, g.y0);
    if (ox <= 0 || oy <= 0) return false;
    share = ox * oy / ((x1 - x0) * (y1 - y0));
    fu = ((x0 + x1) / 2 - g.x0) / g.cw;
    fv = ((y0 + y1) / 2 - g.y0) / g.ch;
    return true;
}

double meterWeight(const Settings& s, double fu, double fv) {
    if (s.blc) {
        bool inside = false;
        switch (clampInt(s.blcArea, 0, 4)) {
        case 0: inside = std::fabs(fu - 0.5) < 0.25 && std::fabs(fv - 0.5) < 0.25; break;
        case 1: inside = fv < 0.4; break;
        case 2: inside = fv > 0.6; break;
        case 3: inside = fu < 0.4; break;
        default: inside = fu > 0.6; break;
        }
        return inside ? 1.0 : 0.02;
    }
    switch (clampInt(s.meterArea, 0, 2)) {
    case 0: return 1.0 + 4.0 * std::exp(-((fu - 0.5) * (fu - 0.5) + (fv - 0.5) * (fv - 0.5)) / 0.05);
    case 1: return fv > 0.5 ? 1.0 : 0.05;
    default: return 1.0;
    }
}

// The metered mean at exposure e, each entry clipped at full scale as the sensor clips.
double meteredMean(const std::vector<Metered>& entries, double e) {
    double sum = 0, weight = 0;
    for (const Metered& m : entries) {
        sum += m.weight * std::min(1.0, e * m.y);
        weight += m.weight;
    }
    return weight > 0 ? sum / weight : 0;
}

Plan planFor(const Settings& s, const Geometry& g) {
    const Scene& sc = scene();
    Plan p;
    Exposure& x = p.exposure;

    // Day or night: black and white with the infrared cut filter out, and the infrared light when on.
    const bool dark = s.dnState != 0;
    x.night = s.dnMode == 2 || (s.dnMode == 0 && dark) || (s.dnMode == 3 && nightByClock(s));
    const bool ir = x.night && s.irSwitch != 0;
    double strength[3];
    const double z01 = (g.optical - 1.0) / 15.0;
    for (int k = 0; k < 3; ++k) {
        const int* source = clampInt(s.irMode, 0, 2) == 2 ? s.irManual : s.irAuto;
        strength[k] = unit(source[k]);
    }
    if (clampInt(s.irMode, 0, 2) == 1) {  // follows the zoom: from the near light to the far one
        strength[0] *= 1.0 - z01;
        strength[2] *= 0.25 + 0.75 * z01;
    }
    const double defog = s.defog ? unit(s.defogStrength) : 0.0;
    for (int c = 0; c < CLASS_COUNT; ++c) {
        const ClassInfo& info = kClasses[c];
        double f = 1.0;
        if (dark && !info.emissive) f = c == CLASS_OUTSIDE ? 0.004 : 0.02;
        if (ir && !info.emissive) {
            double light = 0;
            for (int k = 0; k < 3; ++k)
                light += strength[k] * std::max(0.0, 1.0 - std::fabs(std::log2(info.metres / kIrBand[k])) / 2.0);
            f += 0.24 * light / info.light;
        }
        p.factor[c] = f;
        p.clear[c] = info.transmission + (1.0 - info.transmission) * defog;
    }

    // What the visible part of the scene gives the sensor per unit of exposure, tile by tile.
    std::vector<Metered> entries;
    for (int ty = 0; ty < sc.tilesY; ++ty)
        for (int tx = 0; tx < sc.tilesX; ++tx) {
            double fu = 0, fv = 0, share = 0;
            if (!tileInView(sc, g, tx, ty, fu, fv, share)) continue;
            const double w = meterWeight(s, fu, fv) * share;
            for (const TileClass& t : sc.tiles[static_cast<size_t>(ty) * sc.tilesX + tx]) {
                const SceneClass c = static_cast<SceneClass>(t.cls);
                Metered m;
                m.weight = w * t.count;
                for (int ch = 0; ch < 3; ++ch)
                    m.raw[ch] = (t.sum[ch] / t.count * p.clear[c] + airlight(c, ch) * (1 - p.clear[c])) * p.factor[c];
                m.y = luma(m.raw);
                m.emissive = kClasses[c].emissive;
                entries.push_back(m);
            }
        }

    // Backlight compensation meters its area without what stands out of it: whatever is more than four
    // times as bright as the area's median (the window, lights) counts for nothing.
    if (s.blc) {
        std::vector<std::pair<double, double> > byLight;
        double total = 0;
        for (const Metered& m : entries)
            if (m.weight > 0) {
                byLight.emplace_back(m.y, m.weight);
                total += m.weight;
            }
        std::sort(byLight.begin(), byLight.end());
        double seen = 0, median = 0;
        for (const auto& e : byLight) {
            seen += e.second;
            median = e.first;
            if (seen >= total / 2) break;
        }
        for (Metered& m : entries)
            if (m.y > 4.0 * median) m.weight = 0;
    }

    // Automatic exposure: the exposure whose metered mean meets the target, then shutter and gain within
    // their limits (shutter first, as long as the slowest shutter allows, then gain).
    double target = kTarget;
    if (s.blc) target *= 1.0 + 1.2 * unit(s.blcStrength);
    if (s.hlc) target *= 1.0 - 0.35 * unit(s.hlcStrength);
    double lo = std::log(1e-4), hi = std::log(1e6);
    for (int i = 0; i < 48; ++i) {
        const double mid = (lo + hi) / 2;
        (meteredMean(entries, std::exp(mid)) < target ? lo : hi) = mid;
    }
    const double wanted = std::exp((lo + hi) / 2);
    x.fNumber = kFNumber[clampInt(s.irisPosition, 0, 15)];
    const double perSecond = 50.0 * (1.6 / x.fNumber) * (1.6 / x.fNumber);  // exposure of 1/50 s at F1.6: 1
    double t = 0, gain = 1;
    const double gainLimit = gainFactor(s.maxGain);
    switch (clampInt(s.exposeMode, 0, 3)) {
    case 1:
        t = shutterSeconds(s.fixShutter);
        gain = gainFactor(s.fixGain);
        break;
    case 2:
        t = shutterSeconds(s.fixShutter);
        gain = std::max(1.0, std::min(gainLimit, wanted / (t * perSecond)));
        break;
    default:
        t = std::max(1e-5, std::min(shutterSeconds(s.maxShutter), wanted / perSecond));
        gain = std::max(1.0, std::min(gainLimit, wanted / (t * perSecond)));
        break;
    }
    p.e = t * gain * perSecond;
    x.shutterSeconds = t;
    x.gainDb = 20.0 * std::log10(gain);

    // White balance: the grey world of what is not a light and not clipped, or a preset, or the user's gains.
    switch (clampInt(s.wbMode, 0, 5)) {
    case 0: {
        double sum[3] = {0, 0, 0};
        for (const Metered& m : entries)
            if (!m.emissive && p.e * m.y < 0.95)
                for (int ch = 0; ch < 3; ++ch) sum[ch] += m.weight * m.raw[ch];
        if (sum[0] > 0 && sum[1] > 0 && sum[2] > 0) {
            p.wb[0] = std::max(0.4, std::min(3.0, sum[1] / sum[0]));
            p.wb[2] = std::max(0.4, std::min(3.0, sum[1] / sum[2]));
        }
        break;
    }
    case 1:
        p.wb[0] = clampInt(s.redGain, 0, 255) / 128.0;
        p.wb[2] = clampInt(s.blueGain, 0, 255) / 128.0;
        break;
    case 2: p.wb[0] = 0.78, p.wb[2] = 1.5; break;    // lamp light
    case 3: p.wb[0] = 1.087, p.wb[2] = 0.909; break; // daylight
    case 4: p.wb[0] = 0.90, p.wb[2] = 1.20; break;   // fluorescent lamp
    default: p.wb[0] = 0.60, p.wb[2] = 3.00; break;  // sodium lamp
    }

    // Wide dynamic range: on, or automatic and something in view is beyond full scale.
    x.wdr = s.wdrMode == 1;
    if (s.wdrMode == 2)
        for (const Metered& m : entries)
            if (p.e * m.y > 1.0) x.wdr = true;

    // Focus: on the object in the middle of the picture (not nearer than the near limit), or where the
    // motor stands (diopters: 0 infinity, 10 at 10 cm). Blur grows with the distance from it, the zoom and
    // the aperture.
    double diopters = 0;
    if (clampInt(s.focusMode, 0, 2) == 1) {
        diopters = clampInt(s.focusPosition, 0, 65535) / 65535.0 * 10.0;
    } else {
        const int cx = clampInt(static_cast<int>(g.x0 + g.cw / 2), 0, sc.width - 1);
        const int cy = clampInt(static_cast<int>(g.y0 + g.ch / 2), 0, sc.height - 1);
        const double metres = kClasses[sc.cls[static_cast<size_t>(cy) * sc.width + cx]].metres;
        diopters = std::min(1.0 / metres, 1.0 / kNearLimit[clampInt(s.nearLimit, 0, 7)]);
    }
    x.focusMetres = diopters > 1e-6 ? 1.0 / diopters : 1e6;
    x.magnification = g.total;

    // Noise: grows with the gain; 2D noise reduction removes some and softens, 3D removes more of it.
    const double db = x.gainDb;
    auto nr = [db](int on, int mode, int automatic, int manual) {
        if (!on) return 0.0;
        return mode == 1 ? unit(manual) : unit(automatic) * std::max(0.3, std::min(1.0, db / 18.0));
    };
    const double nr2 = nr(s.nr2d, s.nr2dMode, s.nr2dAuto, s.nr2dManual);
    const double nr3 = nr(s.nr3d, s.nr3dMode, s.nr3dAuto, s.nr3dManual);
    p.noise = (0.0022 + 0.0032 * std::pow(gain, 0.85)) * (1 - 0.7 * nr2) * (1 - 0.85 * nr3);

    const int sharp = clampInt(s.sharpness, 0, 100);
    double soft = sharp > 50 ? -(sharp - 50) / 50.0 * 1.2 : (50 - sharp) / 50.0 * 0.7;
    soft += 0.7 * nr2 + (s.digitalZoom ? 0.4 : 0.0);
    const double scale = g.cw / g.sw;
    soft += std::min(2.0, std::max(0.0, scale - 1.0) * 0.9);  // a smaller frame is filtered before sampling
    for (int c = 0; c < CLASS_COUNT; ++c) {
        const double focus = 1.8 * std::fabs(1.0 / kClasses[c].metres - diopters) * g.optical * (1.6 / x.fNumber);
        p.blur[c] = std::max(-1.2, std::min(2.999, std::min(3.0, focus) + soft));
    }
    p.saturation = x.night ? 0.0 : clampInt(s.saturation, 0, 100) / 50.0;
    return p;
}

// The tone curve from sensor values (kSensorOne = full) to output levels: wide dynamic range or clipping,
// highlight compensation, gamma, defog's black stretch, contrast, brightness.
double tone(const Settings& s, bool wdr, double x) {
    double y;
    if (wdr) {
        const double a = 1.0 + 40.0 * unit(s.wdrStrength);
        y = std::log2(1.0 + a * std::min(x, 16.0)) / std::log2(1.0 + 16.0 * a);
    } else {
        y = std::min(x, 1.0);
    }
    if (s.hlc) y -= 0.55 * unit(s.hlcStrength) * smoothstep(0.85, 1.0, y);
    double z;
    switch (clampInt(s.gamma, 0, 3)) {
    case 0: z = y; break;
    case 2: z = std::pow(y, 1 / 2.8); break;
    case 3: {
        const double b = std::pow(y, 1 / 2.2);
        z = b + 0.8 * (smoothstep(0, 1, b) - b);
        break;
    }
    default: {  // the display's gamma with a mild S, as cameras make it
        const double b = std::pow(y, 1 / 2.2);
        z = b + 0.3 * (smoothstep(0, 1, b) - b);
        break;
    }
    }
    if (s.defog) {
        const double veil = 0.06 * unit(s.defogStrength);
        z = (z - veil) / (1 - veil);
    }
    const int c = clampInt(s.contrast, 0, 100);
    const double gain = c <= 50 ? 0.2 + 0.8 * c / 50.0 : 1.0 + 2.0 * (c - 50) / 50.0;
    z = 0.5 + (z - 0.5) * gain;
    z += (clampInt(s.brightness, 0, 100) - 50) / 50.0 * 0.4;
    return z;
}

// The curve at every sensor value, from knots every 8 values up to full scale and every 128 above
// (straight lines between them).
void toneTable(const Settings& s, bool wdr, std::vector<uint8_t>& lut) {
    lut.resize(65536);
    auto level = [](double z) { return static_cast<int>(std::lround(std::max(0.0, std::min(1.0, z)) * 255.0 * 16.0)); };
    int prev = level(tone(s, wdr, 0.0)), prevAt = 0;
    auto segment = [&](int at) {
        const int next = level(tone(s, wdr, static_cast<double>(at) / kSensorOne));
        for (int i = prevAt; i < at; ++i) {
            const int v = prev + (next - prev) * (i - prevAt) / (at - prevAt);
            lut[static_cast<size_t>(i)] = static_cast<uint8_t>((v + 8) >> 4);
        }
        prev = next;
        prevAt = at;
    };
    for (int at = 8; at <= kSensorOne; at += 8) segment(at);
    for (int at = kSensorOne + 128; at <= 65536; at += 128) segment(at);
    lut[65535] = static_cast<uint8_t>((prev + 8) >> 4);
}

// Per scene class: the two levels blended and the blend, and radiance to sensor value per channel.
struct ClassTable {
    const uint16_t* a[3];
    const uint16_t* b[3];
    float t;  // weight of b (negative: sharpening beyond a)
    float mul[3];
    float add[3];
    bool mono;  // one channel (a[0], b[0]: the albedo) for all three
};

// Sensor noise, close to a normal distribution of standard deviation 32 (the sum of four uniform bytes),
// drawn once: 256 rows, each twice the scene's width, so that a frame's offset into it leaves every scene
// row a contiguous stretch.
const std::vector<int8_t>& noiseTexture(int sceneWidth) {
    static const std::vector<int8_t> texture = [sceneWidth] {
        std::vector<int8_t> t(static_cast<size_t>(kNoiseSize) * 2 * sceneWidth);
        uint32_t state = 0x2545f491u;
        for (int8_t& v : t) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            const int sum = static_cast<int>((state & 255u) + ((state >> 8) & 255u) + ((state >> 16) & 255u) + (state >> 24));
            v = static_cast<int8_t>(clampInt(((sum - 510) * 7) >> 5, -127, 127));
        }
        return t;
    }();
    return texture;
}

const int kChunk = 256;

// The two loops that touch every pixel are built twice on x86-64, for AVX2 and for the base instruction
// set, the processor choosing at run time; elsewhere once. Not under a sanitizer: the loader runs the choice
// before the sanitizer's runtime is up, and ThreadSanitizer's instrumentation of it crashes the program.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__) && \
    !defined(__SANITIZE_ADDRESS__)
#define PICTURE_LOOP __attribute__((target_clones("avx2", "default")))
#else
#define PICTURE_LOOP
#endif

inline uint8_t clip8(int16_t v) { return static_cast<uint8_t>(std::min<int16_t>(255, std::max<int16_t>(0, v))); }

// Scene pixels of one row and one class, from radiance to output levels, into the three planes: the
// stretch x0 .. x0 + n - 1, or (sampled) the columns cols[0 .. n - 1] of a frame that takes fewer.
// Saturation is applied in 1/64 steps: out = luma + (level - luma) * sat / 64, at most twice the colour.
template <bool kSampled>
inline __attribute__((always_inline)) void shade(const ClassTable& k, size_t rowAt, const int8_t* noiseRow, int x0,
                                                 const int32_t* cols, float noiseAmp, const uint8_t* lut, int sat,
                                                 int n, uint8_t* outR, uint8_t* outG, uint8_t* outB) {
    auto column = [=](int q) -> size_t { return static_cast<size_t>(kSampled ? cols[q] : x0 + q); };
    float nz[kChunk];
    int32_t idx[3][kChunk];
    for (int q = 0; q < n; ++q) nz[q] = noiseRow[column(q)] * noiseAmp;
    const int channels = k.mono ? 1 : 3;
    for (int ch = 0; ch < channels; ++ch) {
        const uint16_t* const a = k.a[ch] + rowAt;
        const uint16_t* const b = k.b[ch] + rowAt;
        const float t = k.t, mul = k.mul[ch], add = k.add[ch];
        int32_t* const o = idx[ch];
        for (int q = 0; q < n; ++q) {
            const float va = a[column(q)];
            float v = (va + (b[column(q)] - va) * t) * mul + add + nz[q];
            v = v < 0.0f ? 0.0f : v;
            v = v > 65535.0f ? 65535.0f : v;
            o[q] = static_cast<int32_t>(v);
        }
    }
    const int32_t* const i0 = idx[0];
    const int32_t* const i1 = idx[1];
    const int32_t* const i2 = idx[2];
    if (k.mono) {
        for (int q = 0; q < n; ++q) outR[q] = outG[q] = outB[q] = lut[i0[q]];
        return;
    }
    if (sat == 64) {
        for (int q = 0; q < n; ++q) {
            outR[q] = lut[i0[q]];
            outG[q] = lut[i1[q]];
            outB[q] = lut[i2[q]];
        }
        return;
    }
    uint8_t d[3][kChunk];
    for (int q = 0; q < n; ++q) {
        d[0][q] = lut[i0[q]];
        d[1][q] = lut[i1[q]];
        d[2][q] = lut[i2[q]];
    }
    const int16_t s16 = static_cast<int16_t>(sat);
    for (int q = 0; q < n; ++q) {
        const uint16_t r = d[0][q], g = d[1][q], bl = d[2][q];
        const int16_t luma = static_cast<int16_t>(static_cast<uint16_t>(77 * r + 150 * g + 29 * bl + 128) >> 8);
        const int16_t o0 = static_cast<int16_t>(luma + static_cast<int16_t>(static_cast<int16_t>(r - luma) * s16 >> 6));
        const int16_t o1 = static_cast<int16_t>(luma + static_cast<int16_t>(static_cast<int16_t>(g - luma) * s16 >> 6));
        const int16_t o2 = static_cast<int16_t>(luma + static_cast<int16_t>(static_cast<int16_t>(bl - luma) * s16 >> 6));
        outR[q] = clip8(o0);
        outG[q] = clip8(o1);
        outB[q] = clip8(o2);
    }
}

PICTURE_LOOP
void shadeStretch(const ClassTable& k, size_t rowAt, const int8_t* noiseRow, int x0, float noiseAmp,
                  const uint8_t* lut, int sat, int n, uint8_t* outR, uint8_t* outG, uint8_t* outB) {
    shade<false>(k, rowAt, noiseRow, x0, nullptr, noiseAmp, lut, sat, n, outR, outG, outB);
}

PICTURE_LOOP
void shadeColumns(const ClassTable& k, size_t rowAt, const int8_t* noiseRow, const int32_t* cols, float noiseAmp,
                  const uint8_t* lut, int sat, int n, uint8_t* outR, uint8_t* outG, uint8_t* outB) {
    shade<true>(k, rowAt, noiseRow, 0, cols, noiseAmp, lut, sat, n, outR, outG, outB);
}

// Every output pixel from the shaded planes: row and column offsets add up to the pixel's place there.
PICTURE_LOOP
void resample(const uint8_t* pr, const uint8_t* pg, const uint8_t* pb, const int32_t* rowIndex,
              const int32_t* colIndex, int width, int height, uint8_t* out) {
    for (int y = 0; y < height; ++y) {
        const int32_t row = rowIndex[y];
        for (int x = 0; x < width; ++x) {
            const int32_t i = row + colIndex[x];
            out[0] = pr[i];
            out[1] = pg[i];
            out[2] = pb[i];
            out += 3;
        }
    }
}

}  // namespace

Exposure exposureFor(const Settings& settings) {
    const Geometry g = geometryFor(settings, 1280, 720);
    return planFor(settings, g).exposure;
}

Region fullView() {
    return Region{"view", kMargin, kMargin, 1 - kMargin, 1 - kMargin, 0};
}

bool render(const Settings& s, int width, int height, Frame& frame) {
    if (width < kMinSide || height < kMinSide || width > kMaxWidth || height > kMaxHeight) return false;
    const Scene& sc = scene();
    const Geometry g = geometryFor(s, width, height);
    const Plan p = planFor(s, g);

    std::vector<uint8_t> lut;
    toneTable(s, p.exposure.wdr, lut);

    ClassTable classes[CLASS_COUNT];
    for (int c = 0; c < CLASS_COUNT; ++c) {
        ClassTable& k = classes[c];
        const double b = p.blur[c];
        const int la = b < 0 ? 0 : static_cast<int>(b), lb = std::min(la + 1, kLevels - 1);
        k.t = static_cast<float>(b < 0 ? b : b - la);
        // A dark night in black and white: the albedo in the night's light, no haze.
        k.mono = p.exposure.night && s.dnState != 0;
        if (k.mono) {
            k.a[0] = sc.albedo[la].data();
            k.b[0] = sc.albedo[lb].data();
            k.mul[0] = static_cast<float>(p.e * p.factor[c] * kClasses[c].light * kSensorOne / kRadianceOne);
            k.add[0] = 0.0f;
            continue;
        }
        for (int ch = 0; ch < 3; ++ch) {
            k.a[ch] = sc.level[la][ch].data();
            k.b[ch] = sc.level[lb][ch].data();
            const double m = p.e * p.wb[ch] * p.factor[c];
            k.mul[ch] = static_cast<float>(m * p.clear[c] * kSensorOne / kRadianceOne);
            k.add[ch] = static_cast<float>(m * airlight(static_cast<SceneClass>(c), ch) * (1 - p.clear[c]) * kSensorOne);
        }
    }

    // The scene column of every sensor column and the scene row of every sensor row, mirrored on the sensor.
    std::vector<int32_t> sceneX(static_cast<size_t>(g.sw)), sceneY(static_cast<size_t>(g.sh));
    for (int u = 0; u < g.sw; ++u) {
        const int m = g.mirrorH ? g.sw - 1 - u : u;
        sceneX[static_cast<size_t>(u)] = clampInt(static_cast<int>(g.x0 + (m + 0.5) * g.cw / g.sw), 0, sc.width - 1);
    }
    for (int v = 0; v < g.sh; ++v) {
        const int m = g.mirrorV ? g.sh - 1 - v : v;
        sceneY[static_cast<size_t>(v)] = clampInt(static_cast<int>(g.y0 + (m + 0.5) * g.ch / g.sh), 0, sc.height - 1);
    }

    // The scene rows and columns the frame samples, each pixel of them shaded once into a plane per channel;
    // the output then takes its pixels from there. A frame about as large as its view shades whole
    // stretches of the rows (the loops' vector form); a smaller one only the columns it takes.
    std::vector<int32_t> slotOf(static_cast<size_t>(sc.height), -1);
    std::vector<int32_t> rows;
    for (int32_t sy : sceneY)
        if (slotOf[static_cast<size_t>(sy)] < 0) {
            slotOf[static_cast<size_t>(sy)] = static_cast<int32_t>(rows.size());
            rows.push_back(sy);
        }
    std::vector<int32_t> cols(sceneX);
    std::sort(cols.begin(), cols.end());
    cols.erase(std::unique(cols.begin(), cols.end()), cols.end());
    const int xa = cols.front(), xb = cols.back() + 1, span = xb - xa;
    const bool sampled = cols.size() * 4 < static_cast<size_t>(span) * 3;
    const int columns = sampled ? static_cast<int>(cols.size()) : span;
    std::vector<int32_t> colSlot(static_cast<size_t>(sc.width), -1);
    for (size_t c = 0; c < cols.size(); ++c)
        colSlot[static_cast<size_t>(cols[c])] = sampled ? static_cast<int32_t>(c) : cols[c] - xa;
    const size_t plane = rows.size() * static_cast<size_t>(columns);
    const std::unique_ptr<uint8_t[]> shaded(new uint8_t[plane * 3]);  // every byte is shaded below

    const std::vector<int8_t>& noise = noiseTexture(sc.width);
    const int ox = static_cast<int>((s.frame * 977u) % static_cast<uint32_t>(sc.width));
    const int oy = static_cast<int>((s.frame * 83u + (s.frame >> 8) * 17u) & 255u);
    const float noiseAmp = static_cast<float>(p.noise * kSensorOne / 32.0);
    const int sat = static_cast<int>(std::lround(p.saturation * 64.0));
    for (size_t slot = 0; slot < rows.size(); ++slot) {
        const int sy = rows[slot];
        const size_t rowAt = static_cast<size_t>(sy) * sc.width;
        const int8_t* const noiseRow = &noise[static_cast<size_t>((sy + oy) & 255) * 2 * sc.width + ox];
        uint8_t* const outR = shaded.get() + slot * columns;
        for (uint32_t r = sc.rowRuns[static_cast<size_t>(sy)]; r < sc.rowRuns[static_cast<size_t>(sy) + 1]; ++r) {
            const Run& run = sc.runs[r];
            const ClassTable& k = classes[run.cls];
            if (sampled) {
                // The sampled columns inside the run: a stretch of the sorted list.
                const int first = static_cast<int>(std::lower_bound(cols.begin(), cols.end(), run.x0) - cols.begin());
                const int end = static_cast<int>(std::lower_bound(cols.begin(), cols.end(), run.x1) - cols.begin());
                for (int c = first; c < end; c += kChunk) {
                    const int n = std::min(kChunk, end - c);
                    uint8_t* const o = outR + c;
                    shadeColumns(k, rowAt, noiseRow, cols.data() + c, noiseAmp, lut.data(), sat, n, o, o + plane,
                                 o + 2 * plane);
                }
                continue;
            }
            const int from = std::max(run.x0, xa), to = std::min(run.x1, xb);
            for (int x = from; x < to; x += kChunk) {
                const int n = std::min(kChunk, to - x);
                uint8_t* const o = outR + (x - xa);
                shadeStretch(k, rowAt, noiseRow, x, noiseAmp, lut.data(), sat, n, o, o + plane, o + 2 * plane);
            }
        }
    }

    // out (x, y) is sensor (u, v) = (x, y), or (y, sh - 1 - x) when the picture is turned by a quarter.
    std::vector<int32_t> rowIndex(static_cast<size_t>(height)), colIndex(static_cast<size_t>(width));
    for (int y = 0; y < height; ++y)
        rowIndex[static_cast<size_t>(y)] =
            g.turned ? colSlot[static_cast<size_t>(sceneX[static_cast<size_t>(y)])]
                     : slotOf[static_cast<size_t>(sceneY[static_cast<size_t>(y)])] * columns;
    for (int x = 0; x < width; ++x)
        colIndex[static_cast<size_t>(x)] =
            g.turned ? slotOf[static_cast<size_t>(sceneY[static_cast<size_t>(g.sh - 1 - x)])] * columns
                     : colSlot[static_cast<size_t>(sceneX[static_cast<size_t>(x)])];

    frame.width = width;
    frame.height = height;
    frame.rgb.resize(static_cast<size_t>(width) * height * 3);
    resample(shaded.get(), shaded.get() + plane, shaded.get() + 2 * plane, rowIndex.data(), colIndex.data(), width,
             height, frame.rgb.data());
    return true;
}

}  // namespace simpicture
