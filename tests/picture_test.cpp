// The simulated camera's picture, judged by looking at the frames: luminance, colour, geometry, sharpness
// and noise measured where the scene's objects stand; and the files its frames are written to.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "faultshim.h"
#include "ImageRead.h"
#include "ia_ioctrl.h"
#include "simisp.h"
#include "simpicture.h"
#include "simsnapshot.h"

using namespace simpicture;

namespace {

// Renders the simulated scene under chosen settings and measures the pixels, so a test passes on
// what the frame shows and not on how it was made. A test fills a Settings, shot() renders it,
// regionRect() finds an object in the frame, and the statistics helpers reduce that rectangle to a
// number. That number is mostly compared with the same measure of a second frame, as a ratio or a
// difference. The freeze test instead goes through the simulated ISP's commands and shares its
// global state, which it resets at both ends. The snapshot tests encode frames, decode them again
// and make file writes fail on purpose.
const int kW = 320, kH = 180;

// A refused size is reported without stopping the test, so the caller still gets f, which is then
// empty.
Frame shot(const Settings& s, int w = kW, int h = kH) {
    Frame f;
    EXPECT_TRUE(render(s, w, h, f));
    return f;
}

// Half-open pixel bounds: x1 and y1 lie one past the last column and row, so x1 - x0 is the width.
struct Rect {
    int x0, y0, x1, y1;
};

// Where a scene object lies in a 16:9 frame without zoom or shift, its border left out.
Rect regionRect(const std::string& name, int w = kW, int h = kH) {
    const Region view = fullView();
    for (const Region& r : sceneRegions())
        if (r.name == name) {
            // Scene coordinates become pixels by their place in the view: view.x0 lands on 0 and
            // view.x1 on w.
            auto fx = [&](double v) { return (v - view.x0) / (view.x1 - view.x0) * w; };
            auto fy = [&](double v) { return (v - view.y0) / (view.y1 - view.y0) * h; };
            // A tenth of the object's own size goes from each side, so the middle 80% is measured
            // and rounding or blur at its border brings in little of the neighbours.
            const double ix = (r.x1 - r.x0) * 0.1, iy = (r.y1 - r.y0) * 0.1;
            // An object that reaches out of the view is cut at the frame's edge, since the
            // measuring loops index pixels without a bounds check.
            return Rect{std::max(0, static_cast<int>(fx(r.x0 + ix))), std::max(0, static_cast<int>(fy(r.y0 + iy))),
                        std::min(w, static_cast<int>(fx(r.x1 - ix))), std::min(h, static_cast<int>(fy(r.y1 - iy)))};
        }
    // A misspelt name fails the test but still yields a usable rectangle, so the caller's
    // divisions by its area stay defined.
    ADD_FAILURE() << "no scene region " << name;
    return Rect{0, 0, w, h};
}
Rect whole(const Frame& f) { return Rect{0, 0, f.width, f.height}; }

const uint8_t* px(const Frame& f, int x, int y) { return &f.rgb[(static_cast<size_t>(y) * f.width + x) * 3]; }
// The weights add up to 1, so the result keeps the 0 to 255 range of the channels: white gives
// 255.
double luma(const Frame& f, int x, int y) {
    const uint8_t* p = px(f, x, y);
    return 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
}

struct Stats {
    double mean, sd;
};
// Needs a rectangle that is not empty, as its area is the divisor.
Stats lumaStats(const Frame& f, const Rect& r) {
    double sum = 0, sq = 0;
    const double n = static_cast<double>(r.x1 - r.x0) * (r.y1 - r.y0);
    for (int y = r.y0; y < r.y1; ++y)
        for (int x = r.x0; x < r.x1; ++x) {
            const double v = luma(f, x, y);
            sum += v;
            sq += v * v;
        }
    const double mean = sum / n;
    // The variance is the mean of the squares less the square of the mean. On an even area
    // rounding can push that just below 0, and the square root would then give NaN.
    return Stats{mean, std::sqrt(std::max(0.0, sq / n - mean * mean))};
}
double channelMean(const Frame& f, const Rect& r, int ch) {
    double sum = 0;
    for (int y = r.y0; y < r.y1; ++y)
        for (int x = r.x0; x < r.x1; ++x) sum += px(f, x, y)[ch];
    return sum / (static_cast<double>(r.x1 - r.x0) * (r.y1 - r.y0));
}

// Mean squared luminance step to the right and downwards neighbour. Blur spreads an edge's step over more
// pixels: their sum stays, the sum of their squares shrinks.
double gradient(const Frame& f, const Rect& r) {
    // For example, an edge of 100 in one step adds 10000, while the same edge spread over four
    // steps of 25 adds only 4 * 625 = 2500.
    double sum = 0;
    // Both loops stop one short of the end, so that the right and lower neighbours are still
    // inside the rectangle; the divisor counts the same pixels.
    for (int y = r.y0; y + 1 < r.y1; ++y)
        for (int x = r.x0; x + 1 < r.x1; ++x) {
            const double dx = luma(f, x + 1, y) - luma(f, x, y), dy = luma(f, x, y + 1) - luma(f, x, y);
            sum += dx * dx + dy * dy;
        }
    return sum / (static_cast<double>(r.x1 - r.x0 - 1) * (r.y1 - r.y0 - 1));
}

// The share of a region's pixels at full white.
double clipped(const Frame& f, const Rect& r) {
    int n = 0;
    // White counts from 250 and not only at 255; each comparison adds 0 or 1.
    for (int y = r.y0; y < r.y1; ++y)
        for (int x = r.x0; x < r.x1; ++x) n += luma(f, x, y) >= 250;
    return static_cast<double>(n) / ((r.x1 - r.x0) * (r.y1 - r.y0));
}

// The noise of a setting: two frames of the same scene differ by their noise alone.
double noise(const Frame& a, const Frame& b, const Rect& r) {
    // This is the standard deviation of the difference. The scene cancels out whatever its
    // texture, and subtracting the mean difference also takes out an even change of brightness.
    // With independent noise the result is about 1.4 times that of one frame, which does not
    // matter where only ratios are compared.
    double sum = 0, sq = 0;
    const double n = static_cast<double>(r.x1 - r.x0) * (r.y1 - r.y0);
    for (int y = r.y0; y < r.y1; ++y)
        for (int x = r.x0; x < r.x1; ++x) {
            const double d = luma(a, x, y) - luma(b, x, y);
            sum += d;
            sq += d * d;
        }
    return std::sqrt(std::max(0.0, sq / n - (sum / n) * (sum / n)));
}

// Compares frame z with frame u seen through a view that is m times narrower and shifted by (dx, dy) pixels
// of a 1x frame of z's size (u may be larger): the mean absolute difference of the luminance of 8 x 8 blocks
// (robust to blur and noise).
double viewDifference(const Frame& z, const Frame& u, double m, double dx, double dy) {
    // Pixels of u for each pixel of z, so dx and dy keep their meaning when u is rendered larger.
    const double k = static_cast<double>(u.width) / z.width;
    const int blocks = 8;
    double diff = 0;
    for (int by = 0; by < blocks; ++by)
        for (int bx = 0; bx < blocks; ++bx) {
            double sz = 0, su = 0;
            int n = 0;
            // The bounds are multiplied before they are divided, so the blocks cover each row once
            // even when 8 does not divide the height: 180 rows give bounds 0, 22, 45 and so on up
            // to 180.
            for (int y = by * z.height / blocks; y < (by + 1) * z.height / blocks; ++y)
                for (int x = bx * z.width / blocks; x < (bx + 1) * z.width / blocks; ++x) {
                    // Works from pixel centres, outwards from the middle of the frame. With z 320
                    // wide, u 640 wide, m = 2 and no shift, x = 0 gives 320 - 159.5, so column
                    // 160, and x = 319 gives column 479: the middle half of u.
                    const int ux = static_cast<int>(u.width / 2.0 + ((x + 0.5 - z.width / 2.0) / m + dx) * k);
                    const int uy = static_cast<int>(u.height / 2.0 + ((y + 0.5 - z.height / 2.0) / m + dy) * k);
                    sz += luma(z, x, y);
                    // A shifted view shows scene beyond the edge of u. Those samples repeat u's
                    // border pixel instead of reading outside the buffer.
                    su += luma(u, std::min(std::max(ux, 0), u.width - 1), std::min(std::max(uy, 0), u.height - 1));
                    ++n;
                }
            // The absolute value is taken of the block's sum, not of each pixel, so noise of
            // either sign mostly cancels first.
            diff += std::fabs(sz - su) / n;
        }
    return diff / (blocks * blocks);
}

// Settings whose exposure and colour do not follow the scene, so that a crop compares with its original.
Settings steady() {
    Settings s;
    s.exposeMode = 1;
    s.wbMode = 3;
    return s;
}

}  // namespace

TEST(PictureTest, MeanLuminanceRisesWithBrightnessAndItsSpreadWithContrastAcrossTheirRanges) {
    // Pointers to members let one loop vary either setting and read either statistic.
    struct Case {
        int Settings::*setting;
        const char* name;
        int step;
        double Stats::*measure;
    };
    const Case cases[] = {{&Settings::brightness, "brightness", 10, &Stats::mean},
                          {&Settings::contrast, "contrast", 25, &Stats::sd}};
    for (const Case& c : cases) {
        Settings s;
        // Starting at -1 makes the first bound 0, so even the lowest setting has to give a value
        // above 0. After that each step must add more than 1.
        double previous = -1;
        for (int v = 0; v <= 100; v += c.step) {
            s.*c.setting = v;
            const double now = lumaStats(shot(s), Rect{0, 0, kW, kH}).*c.measure;
            EXPECT_GT(now, previous + 1.0) << c.name << " " << v;
            previous = now;
        }
    }
}

TEST(PictureTest, ColourLeavesThePictureWhereTheSettingsSaySo) {
    struct Case {
        const char* name;
        std::function<void(Settings&)> set;
        bool colour;
    };
    // clockMinutes counts from midnight, so 20:00 is 1200 and 12:00 is 720. The two cases by time
    // of day leave dnState at its default and differ in the clock alone.
    const Case cases[] = {
        {"factory settings", [](Settings&) {}, true},
        {"saturation 0", [](Settings& s) { s.saturation = 0; }, false},
        {"night, day/night automatic", [](Settings& s) { s.dnState = 1; }, false},
        {"night without infrared light", [](Settings& s) { s.dnState = 1, s.irSwitch = 0; }, false},
        {"always black and white, by day", [](Settings& s) { s.dnMode = 2; }, false},
        {"always colour, at night", [](Settings& s) { s.dnMode = 1, s.dnState = 1; }, true},
        {"by time of day, 20:00 in 18:00..06:00", [](Settings& s) { s.dnMode = 3, s.clockMinutes = 20 * 60; }, false},
        {"by time of day, 12:00", [](Settings& s) { s.dnMode = 3, s.clockMinutes = 12 * 60; }, true},
    };
    for (const Case& c : cases) {
        Settings s;
        c.set(s);
        // Black and white has to be exact: a single pixel with a trace of colour makes the maximum
        // differ from 0.
        const int chroma = images::maxChroma(shot(s).rgb);
        if (c.colour) EXPECT_GT(chroma, 20) << c.name;
        else EXPECT_EQ(0, chroma) << c.name;
    }
}

TEST(PictureTest, MirrorAndCorridorViewReverseAndTurnTheFrame) {
    // out(x, y) = base(map(x, y)) for a frame of n x m pixels.
    typedef std::function<void(int x, int y, int w, int h, int& bx, int& by)> Map;
    struct Case {
        int mirror, corridor;
        Map map;
    };
    // Each map goes backwards, from a pixel of the result to its source in the base frame. The
    // last case fixes the order of the two steps: the picture is mirrored first and then turned.
    // Turning first would give bx = y, by = x instead.
    const Case cases[] = {
        {1, 0, [](int x, int y, int w, int, int& bx, int& by) { bx = w - 1 - x, by = y; }},
        {2, 0, [](int x, int y, int, int h, int& bx, int& by) { bx = x, by = h - 1 - y; }},
        {3, 0, [](int x, int y, int w, int h, int& bx, int& by) { bx = w - 1 - x, by = h - 1 - y; }},
        // Turned a quarter clockwise: the picture's top row becomes the right column (square frames).
        {0, 1, [](int x, int y, int w, int, int& bx, int& by) { bx = y, by = w - 1 - x; }},
        {1, 1, [](int x, int y, int w, int, int& bx, int& by) { bx = w - 1 - y, by = w - 1 - x; }},
    };
    for (const Case& c : cases) {
        // The turned cases use square frames, which is why their maps may use w for the height as
        // well.
        const int w = c.corridor ? 180 : kW, h = c.corridor ? 180 : kH;
        Settings base;
        const Frame b = shot(base, w, h);
        Settings s;
        s.mirror = c.mirror;
        s.corridor = c.corridor;
        const Frame f = shot(s, w, h);
        int wrong = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                int bx = 0, by = 0;
                c.map(x, y, w, h, bx, by);
                // All three bytes must match with no tolerance, so noise in the picture has to be
                // mirrored and turned along with the scene.
                if (!std::equal(px(f, x, y), px(f, x, y) + 3, px(b, bx, by))) ++wrong;
            }
        EXPECT_EQ(0, wrong) << "mirror " << c.mirror << " corridor " << c.corridor;
        // Keeps the check above from passing on a picture that looks the same either way round.
        EXPECT_NE(b.rgb, f.rgb) << "mirror " << c.mirror << " corridor " << c.corridor;
    }
}

TEST(PictureTest, ZoomShiftAndStabiliserShowTheirPartOfTheView) {
    struct Case {
        const char* name;
        std::function<void(Settings&)> set;
        double m, dx, dy;  // the view: m times narrower, its middle moved by dx, dy pixels of the 1x frame
    };
    // 0.05 * 1440 / 1296 is 1/18 of the view, so 17.8 of the 320 columns; scaled by kH / kW it is
    // 10 of the 180 rows.
    const double shift = 0.05 * 1440 / 1296 * kW;  // the whole margin: 5% of the scene each side
    // The stabiliser's case expects a view cropped by 1.12. The last case expects half the full
    // shift because 48 lies halfway between 32, the middle of the 0 to 64 range, and 64.
    const Case cases[] = {
        {"zoom position 24576 (2x)", [](Settings& s) { s.zoomPosition = 24576; }, 2, 0, 0},
        {"zoom position 27264 (3x)", [](Settings& s) { s.zoomPosition = 27264; }, 3, 0, 0},
        {"digital zoom", [](Settings& s) { s.digitalZoom = 1; }, 2, 0, 0},
        {"stabiliser at full strength", [](Settings& s) { s.stabiliser = 1, s.stabiliserStrength = 100; }, 1.12, 0, 0},
        {"horizontal shift to its highest", [](Settings& s) { s.shiftH = 64; }, 1, shift, 0},
        {"vertical shift to its lowest", [](Settings& s) { s.shiftV = 0; }, 1, 0, -shift * kH / kW},
        {"shift beyond its own highest", [](Settings& s) { s.shiftH = 64, s.shiftHMax = 48; }, 1, shift / 2, 0},
    };
    for (const Case& c : cases) {
        // The 1x frame as large as the view makes it, so that both have the same detail.
        const int k = static_cast<int>(std::lround(c.m));
        const Frame u = shot(steady(), k * kW, k * kH);
        Settings s = steady();
        c.set(s);
        const Frame z = shot(s);
        EXPECT_LT(viewDifference(z, u, c.m, c.dx, c.dy), 4.0) << c.name;
        // The control: compared as if nothing had moved, the frames must differ clearly more. A
        // right view that differs by 3 needs more than 7 here. Without this a flat picture would
        // pass the check above.
        EXPECT_GT(viewDifference(z, u, 1, 0, 0), 2.0 * viewDifference(z, u, c.m, c.dx, c.dy) + 1.0) << c.name;
        // A pure shift must leave the magnification at 1.
        EXPECT_NEAR(c.m, exposureFor(s).magnification, 0.01) << c.name;
    }
}

TEST(PictureTest, TheFocusedObjectIsSharperThanTheOther) {
    // Diopters 1/0.8 m and 1/9 m of the 10 across the motor's range.
    const int nearFocus = static_cast<int>(65535 * 1.25 / 10), farFocus = static_cast<int>(65535 / 9.0 / 10);
    Settings s = steady();
    s.focusMode = 1;
    s.focusPosition = nearFocus;
    const Frame n = shot(s, 1280, 720);
    s.focusPosition = farFocus;
    const Frame f = shot(s, 1280, 720);
    const Rect nearObject = regionRect("near object", 1280, 720), farObject = regionRect("far object", 1280, 720);
    // Each object is compared with itself at the other focus, never with the other object, whose
    // own detail differs. Asking for both directions rules out one position being sharper
    // everywhere.
    EXPECT_GT(gradient(n, nearObject), 1.5 * gradient(f, nearObject));
    EXPECT_GT(gradient(f, farObject), 1.5 * gradient(n, farObject));

    // Automatic focus takes what stands in the middle: the charts, 4 m away.
    s.focusMode = 0;
    EXPECT_NEAR(4.0, exposureFor(s).focusMetres, 0.01);
    const Rect wedge = regionRect("wedge", 1280, 720);
    // n is still the frame focused at 0.8 m, in which the charts at 4 m are blurred.
    EXPECT_GT(gradient(shot(s, 1280, 720), wedge), 1.5 * gradient(n, wedge));
}

TEST(PictureTest, GainBringsNoiseThatNoiseReductionTakesAway) {
    // The same exposure twice: 1/50 s without gain, and 1/4000 s with 36 dB.
    Settings low = steady();
    // Both reductions are off in the common base, so the two copies below each switch on just one
    // and are measured apart.
    low.nr2d = low.nr3d = 0;
    low.fixShutter = 8;
    low.fixGain = 0;
    Settings high = low;
    high.fixShutter = 20;
    high.fixGain = 100;
    Settings nr3d = high;
    nr3d.nr3d = 1, nr3d.nr3dMode = 1, nr3d.nr3dManual = 100;
    Settings nr2d = high;
    nr2d.nr2d = 1, nr2d.nr2dMode = 1, nr2d.nr2dManual = 100;
    // Takes the settings by value, because it changes the frame number. That number is the only
    // difference between the two shots, so their difference is noise.
    auto measure = [](Settings s) {
        s.frame = 1;
        const Frame a = shot(s);
        s.frame = 2;
        return noise(a, shot(s), regionRect("chart board"));
    };
    const double quiet = measure(low), loud = measure(high);
    EXPECT_GT(loud, 3 * quiet);
    EXPECT_LT(measure(nr3d), 0.5 * loud);
    EXPECT_LT(measure(nr2d), 0.7 * loud);
}

TEST(PictureTest, ManualExposureFollowsShutterGainAndIrisAutomaticHoldsTheLevel) {
    struct Step {
        const char* name;
        std::function<void(Settings&, int)> set;
        // A higher shutter number is a shorter time, and a higher iris position is a smaller
        // opening, so these two lists run downwards while the gain's runs upwards.
        int values[3];  // from the least light to the most
    };
    const Step steps[] = {
        {"shutter", [](Settings& s, int v) { s.fixShutter = v; }, {12, 10, 8}},
        {"gain", [](Settings& s, int v) { s.fixGain = v; }, {0, 20, 40}},
        {"iris", [](Settings& s, int v) { s.irisPosition = v; }, {8, 5, 2}},
    };
    for (const Step& step : steps) {
        double previous = -1;
        for (int v : step.values) {
            Settings s = steady();
            // Has to come before step.set, which overwrites it in the gain cases.
            s.fixGain = 10;
            step.set(s, v);
            const double mean = lumaStats(shot(s), Rect{0, 0, kW, kH}).mean;
            EXPECT_GT(mean, previous + 3.0) << step.name << " " << v;
            previous = mean;
        }
    }
    // Default settings leave the exposure automatic. Closing the iris must keep the mean within 3
    // levels, and the gain check below shows that more gain made up for the lost light.
    Settings open, closed;
    open.irisPosition = 0;
    closed.irisPosition = 5;
    EXPECT_NEAR(lumaStats(shot(open), Rect{0, 0, kW, kH}).mean, lumaStats(shot(closed), Rect{0, 0, kW, kH}).mean, 3.0);
    EXPECT_GT(exposureFor(closed).gainDb, exposureFor(open).gainDb + 3.0);
}

TEST(PictureTest, WhiteBalanceTintsTheGreyBoard) {
    const Rect board = regionRect("grey ramp");
    // Dividing by green takes the overall brightness out, so frames exposed differently can still
    // be compared for tint.
    auto ratio = [&](const Settings& s, int ch) {
        const Frame f = shot(s);
        return channelMean(f, board, ch) / channelMean(f, board, 1);
    };
    Settings manual;
    manual.wbMode = 1;
    const double red = ratio(manual, 0), blue = ratio(manual, 2);
    EXPECT_GT(red, 1.1 * blue) << "the lamp's light is warm: unbalanced, the board is reddish";
    Settings s = manual;
    s.redGain = 200;
    EXPECT_GT(ratio(s, 0), 1.15 * red);
    // Starts again from the manual settings, so the raised red gain does not carry over into the
    // blue case.
    s = manual;
    s.blueGain = 200;
    EXPECT_GT(ratio(s, 2), 1.15 * blue);
    Settings automatic;
    // Green cancels in this quotient, which leaves red against blue: 1 means no warm or cold cast.
    EXPECT_NEAR(1.0, ratio(automatic, 0) / ratio(automatic, 2), 0.06) << "automatic balance greys the board";
    Settings sodium;
    sodium.wbMode = 5;
    // A correction for very warm light lowers red against blue, so under this scene's lamp the
    // board has to turn out bluish.
    EXPECT_GT(ratio(sodium, 2), 1.1 * ratio(sodium, 0)) << "the sodium preset is for a far warmer light";
}

TEST(PictureTest, EachSettingChangesItsPartOfThePicture) {
    enum Measure { MEAN, SPREAD, SHARPNESS, CLIPPED };
    struct Case {
        const char* name;
        // base prepares both frames and set is applied on top of it for the second one only.
        std::function<void(Settings&)> base, set;
        const char* region;
        Measure measure;
        double factor;  // set / base at least this (above 1) or at most this (below 1)
    };
    auto none = [](Settings&) {};
    // Fixes the exposure, so that automatic exposure cannot answer the defog and blur what it does
    // to the window.
    auto dimView = [](Settings& s) { s.exposeMode = 1, s.fixShutter = 16, s.fixGain = 0; };
    const Case cases[] = {
        {"wide dynamic range shows the window", none, [](Settings& s) { s.wdrMode = 1; }, "window", CLIPPED, 0.2},
        {"automatic wide dynamic range, window in view", none, [](Settings& s) { s.wdrMode = 2; }, "window", CLIPPED,
         0.2},
        {"backlight compensation on the left lifts the near object", none,
         [](Settings& s) { s.blc = 1, s.blcArea = 3; }, "near object", MEAN, 1.2},
        {"highlight compensation greys the headlights", none, [](Settings& s) { s.hlc = 1, s.hlcStrength = 100; },
         "left headlight", MEAN, 0.8},
        {"defog clears the view outside", dimView, [](Settings& s) { s.defog = 1, s.defogStrength = 100; }, "window",
         SPREAD, 1.2},
        {"sharpness 100 sharpens the wedge", none, [](Settings& s) { s.sharpness = 100; }, "wedge", SHARPNESS, 1.2},
        {"sharpness 0 softens the wedge", none, [](Settings& s) { s.sharpness = 0; }, "wedge", SHARPNESS, 0.85},
        {"2D noise reduction softens the wedge", [](Settings& s) { s.nr2d = 0; },
         [](Settings& s) { s.nr2d = 1, s.nr2dMode = 1, s.nr2dManual = 100; }, "wedge", SHARPNESS, 0.85},
        {"a closed iris deepens the focus", [](Settings& s) { s.irisPosition = 0; },
         [](Settings& s) { s.irisPosition = 15; }, "near object", SHARPNESS, 1.2},
        {"gamma 'bright' lifts the floor", none, [](Settings& s) { s.gamma = 2; }, "floor", MEAN, 1.1},
        {"gamma 'linear' darkens the floor", none, [](Settings& s) { s.gamma = 0; }, "floor", MEAN, 0.8},
        {"infrared near light at night lights the near object", [](Settings& s) { s.dnState = 1, s.irMode = 2; },
         [](Settings& s) { s.dnState = 1, s.irMode = 2, s.irManual[0] = 100, s.irManual[1] = 0, s.irManual[2] = 0; },
         "near object", MEAN, 1.2},
        {"infrared far light at night lights the far object", [](Settings& s) { s.dnState = 1, s.irMode = 2; },
         [](Settings& s) { s.dnState = 1, s.irMode = 2, s.irManual[0] = 0, s.irManual[1] = 0, s.irManual[2] = 100; },
         "far object", MEAN, 1.2},
    };
    // For a factor below 1 the measure must start above 0, as nothing it falls to could be less
    // than 0 * factor. The window cases therefore also need a window that clips without wide
    // dynamic range.
    for (const Case& c : cases) {
        Settings before;
        c.base(before);
        // Copied after base has run, so the pair differs only in what set changes.
        Settings after = before;
        c.set(after);
        // The size must match the one rendered in value(), or the rectangle would lie over another
        // part of the scene.
        const Rect r = regionRect(c.region, 640, 360);
        auto value = [&](const Settings& s) {
            const Frame f = shot(s, 640, 360);
            switch (c.measure) {
            case MEAN: return lumaStats(f, r).mean;
            case SPREAD: return lumaStats(f, r).sd;
            case SHARPNESS: return gradient(f, r);
            default: return clipped(f, r);
            }
        };
        const double a = value(before), b = value(after);
        if (c.factor > 1) EXPECT_GT(b, a * c.factor) << c.name << ": " << a << " -> " << b;
        else EXPECT_LT(b, a * c.factor) << c.name << ": " << a << " -> " << b;
    }
}

TEST(PictureTest, FreezeHoldsThePictureAsItWasWhenItCameOn) {
    setenv("SENSOR_ROOT", "/", 1);
    simisp::reset(false);
    // A failed ASSERT leaves only this lambda, not the test, and needs it to return void. The
    // command reads the value through a pointer, here to the lambda's own copy.
    auto set = [](u32 command, s32 value) { ASSERT_EQ(0, ia_ioctrl(command, IA_CMD_OPT_SET, &value)); };
    // Follows the path of a real picture: the ISP hands over its records and the order they were
    // set in, these become Settings, and the frame number gives the noise.
    auto take = [](bool& frozen) {
        const simisp::Picture p = simisp::takePicture();
        Settings s = settingsFromRecords(p.records, p.setOrder);
        s.frame = static_cast<uint32_t>(p.frame);
        frozen = p.frozen;
        return shot(s);
    };
    // Starts as true, so the first EXPECT_FALSE also proves that take() wrote to it.
    bool frozen = true;
    set(34, 50);
    const Frame before = take(frozen);
    EXPECT_FALSE(frozen);
    EXPECT_NE(before.rgb, take(frozen).rgb) << "each frame has noise of its own";

    set(2512, 1);
    set(34, 90);
    // Brightness went to 90 after the freeze came on. The means are compared, not the bytes,
    // because the frozen frame may have other noise than the first one.
    const Frame held = take(frozen);
    EXPECT_TRUE(frozen);
    EXPECT_EQ(held.rgb, take(frozen).rgb) << "a frozen picture does not change, noise and all";
    EXPECT_NEAR(lumaStats(before, whole(before)).mean, lumaStats(held, whole(held)).mean, 1.0)
        << "the brightness set during the freeze does not show";

    set(2512, 0);
    const Frame after = take(frozen);
    EXPECT_FALSE(frozen);
    // The value set during the freeze was kept and takes effect as soon as the freeze ends,
    // without being set again.
    EXPECT_GT(lumaStats(after, whole(after)).mean, lumaStats(held, whole(held)).mean + 20);
    // The simulator's state is global, so it is put back for whatever test runs next in the
    // process.
    simisp::reset();
}

TEST(PictureTest, TheDayNightTimesAreTheRecordSetLast) {
    // The library sends the whole group of times under the command of the key it applies.
    const std::map<uint32_t, std::vector<int32_t> > records = {{149, {18, 0, 6, 0}}, {151, {20, 30, 7, 15}}};
    // The second map gives each command its place in the order of setting, and the higher number
    // is the later one. Here 149 wins although 151 comes last among the records, so neither the
    // command number nor the map's order decides. Its values are hour and minute of the night's
    // start, then of the day's: 18, 0, 6, 0 gives 1080 and 360.
    Settings s = settingsFromRecords(records, {{149, 9}, {151, 4}});
    EXPECT_EQ(18 * 60, s.nightFrom);
    EXPECT_EQ(6 * 60, s.dayFrom);
    s = settingsFromRecords(records, {{149, 4}, {151, 9}});
    EXPECT_EQ(20 * 60 + 30, s.nightFrom);
    EXPECT_EQ(7 * 60 + 15, s.dayFrom);
}

TEST(PictureTest, SizesOutOfRangeAreRefusedAndLeaveTheFrameAlone) {
    Frame f = shot(Settings(), 32, 18);
    const std::vector<uint8_t> kept = f.rgb;
    // The first four sizes each break one limit by a single pixel while the other side stays
    // allowed, so no limit can hide behind another.
    const int sizes[][2] = {{kMinSide - 1, 100}, {100, kMinSide - 1}, {kMaxWidth + 1, 100}, {100, kMaxHeight + 1}, {0, 0}};
    for (const auto& size : sizes) {
        EXPECT_FALSE(render(Settings(), size[0], size[1], f)) << size[0] << "x" << size[1];
        EXPECT_EQ(32, f.width);
        EXPECT_EQ(kept, f.rgb);
    }
    // The limits themselves are allowed, and a frame that already holds a smaller picture is
    // resized to fit.
    EXPECT_TRUE(render(Settings(), kMaxWidth, kMaxHeight, f));
    EXPECT_EQ(static_cast<size_t>(kMaxWidth) * kMaxHeight * 3, f.rgb.size());
}

namespace {

// The frame is written only after decoding has succeeded, so a failure leaves it as it was.
bool decode(const std::vector<uint8_t>& bytes, Frame& frame) {
    images::Image image;
    if (!images::decode(bytes, image)) return false;
    frame.width = image.width;
    frame.height = image.height;
    frame.rgb = image.rgb;
    return true;
}

// Binary mode keeps the bytes as they are. A file that cannot be opened reads as an empty string,
// which then fails the comparison with the expected content.
std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(SnapshotTest, FramesComeBackFromTheirFilesPngExactlyJpegClosely) {
    Settings s;
    const Frame f = shot(s, 160, 90);
    std::vector<uint8_t> bytes;
    std::string error;
    Frame back;
    ASSERT_TRUE(encode(f, ImageFormat::Png, bytes, error)) << error;
    ASSERT_TRUE(decode(bytes, back));
    EXPECT_EQ(f.rgb, back.rgb);
    ASSERT_TRUE(encode(f, ImageFormat::Jpeg, bytes, error)) << error;
    ASSERT_TRUE(decode(bytes, back));
    // The size is asserted first because the loop below indexes the decoded pixels by the length
    // of the original.
    ASSERT_EQ(160, back.width);
    ASSERT_EQ(90, back.height);
    // Lossy, but the frame: far closer to it than to the same frame mirrored.
    s.mirror = 1;
    const Frame other = shot(s, 160, 90);
    double diff = 0, otherDiff = 0;
    for (size_t i = 0; i < f.rgb.size(); ++i) {
        // The bytes are promoted to int before the subtraction, so a negative difference does not
        // wrap round.
        diff += std::abs(f.rgb[i] - back.rgb[i]);
        otherDiff += std::abs(other.rgb[i] - back.rgb[i]);
    }
    EXPECT_LT(diff / f.rgb.size(), 8.0);
    // Shows that the limit of 8 levels means something: the mirrored frame must be more than three
    // times as far from the decoded one.
    EXPECT_LT(3 * diff, otherDiff);

    EXPECT_FALSE(encode(Frame(), ImageFormat::Png, bytes, error));
    EXPECT_EQ("no frame to encode", error);

    struct Name {
        const char* name;
        bool known;
        ImageFormat format;
    };
    // The ending counts in either case and only at the very end of the name, after a dot: a folder
    // called dir.png does not matter, and a.png/ and a.png.txt are unknown.
    const Name names[] = {{"a.jpg", true, ImageFormat::Jpeg}, {"A.JPEG", true, ImageFormat::Jpeg},
                          {"dir.png/a.Png", true, ImageFormat::Png}, {"a.gif", false, ImageFormat::Png},
                          {"png", false, ImageFormat::Png},         {"a.png/", false, ImageFormat::Png},
                          {"a.png.txt", false, ImageFormat::Png}};
    for (const Name& n : names) {
        // Begins with the other format, so a match below can only come from formatFromName having
        // written it.
        ImageFormat format = n.format == ImageFormat::Png ? ImageFormat::Jpeg : ImageFormat::Png;
        EXPECT_EQ(n.known, formatFromName(n.name, format)) << n.name;
        if (n.known) {
            EXPECT_EQ(n.format, format) << n.name;
        }
    }
}

TEST(SnapshotTest, AFileIsReplacedOnlyByOneWrittenWhole) {
    // mkdtemp replaces the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/picture-test-XXXXXX";
    const std::string folder = mkdtemp(pattern);
    const std::string path = folder + "/shot.png";
    // Different letters and lengths make an old, a new and a half-written file easy to tell apart.
    const std::vector<uint8_t> old(100, 'o'), fresh(300000, 'n');
    struct Case {
        const char* name;
        faultshim::Fault fault;
        const char* reason;
    };
    // The faults cover the steps of making, filling, closing and renaming the new file. The close
    // case depends on that file's name starting with .snapshot- in the target's folder, so a
    // change of the prefix has to be made here too.
    const Case cases[] = {
        {"the disk fills", {faultshim::Write, folder, ENOSPC}, "(write): No space left on device"},
        {"a short write, then a full disk", {faultshim::Write, folder, ENOSPC, 0, 1, 1000}, "No space left on device"},
        {"the close fails", {faultshim::Close, folder + "/.snapshot-", EIO}, "(close): Input/output error"},
        {"the rename fails", {faultshim::Rename, folder, EROFS}, "(rename): Read-only file system"},
        {"the new file cannot be made", {faultshim::Open, folder, EACCES}, "cannot write into"},
    };
    // Without the shim in place the faults would not reach the calls and the writes would simply
    // succeed.
    ASSERT_TRUE(faultshim::interposed());
    for (const Case& c : cases) {
        std::string error;
        // Puts the old file back before each fault is armed, so every case starts from the same
        // content.
        ASSERT_TRUE(writeWhole(path, old, error)) << error;
        faultshim::arm(c.fault);
        EXPECT_FALSE(writeWhole(path, fresh, error)) << c.name;
        EXPECT_GE(faultshim::delivered(), 1) << c.name;
        // Must come before the checks that follow, as readAll and the directory listing open paths
        // in the very folder the faults are aimed at.
        faultshim::clear();
        EXPECT_NE(std::string::npos, error.find(c.reason)) << c.name << ": " << error;
        EXPECT_EQ(std::string(old.begin(), old.end()), readAll(path)) << c.name;
        size_t files = 0;
        // Counts regular files; only shot.png may remain, so a leftover temporary file would make
        // it 2.
        for (const auto& entry : std::filesystem::directory_iterator(folder)) files += entry.is_regular_file();
        EXPECT_EQ(1u, files) << c.name << ": the new file is gone";
    }
    std::string error;
    // With no fault armed the same bytes go through, so the refusals above came from the faults
    // and not from the data or the folder.
    ASSERT_TRUE(writeWhole(path, fresh, error)) << error;
    EXPECT_EQ(std::string(fresh.begin(), fresh.end()), readAll(path));
    std::filesystem::remove_all(folder);
}
