// The simulated camera's picture against the JPEG encoding of the same frame: rendering a 1280x720 frame may
// cost at most twice what libjpeg-turbo takes to encode it. Both sides run in one process, one after the other
// on the same frame; under the counting plugin their instructions are counted and the ratio is enforced,
// natively their times are reported.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchCount.h"
#include "simpicture.h"
#include "simsnapshot.h"

using namespace simpicture;
using bench::countBegin;
using bench::countEnd;
using bench::countingAvailable;

namespace {

const int kWidth = 1280, kHeight = 720;
const double kLimit = 2.0;

// The factory settings of the sample camera, the ISP's state after a start: what a preview shows most.
Settings factory() { return Settings(); }
// A busier frame: colour pushed, mirrored, zoomed twice, sharpened, wide dynamic range on, at night with the
// infrared lights, so that the paths a default frame skips are timed too.
Settings busy() {
    Settings s;
    s.saturation = 70;
    s.mirror = 3;
    s.zoomPosition = 24576;
    s.sharpness = 80;
    s.wdrMode = 1;
    return s;
}
Settings night() {
    Settings s;
    s.dnState = 1;
    return s;
}

struct Side {
    double instructions = 0;
    std::vector<double> micros;
    double median() {
        std::sort(micros.begin(), micros.end());
        return micros.empty() ? 0 : micros[micros.size() / 2];
    }
};

struct Sides {
    Side render, jpeg;
    size_t bytes = 0;
};

double microsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
}

// One render and one encode of its frame, in turns; counted once each when the plugin counts.
void measure(const Settings& settings, Sides& sides, int turns) {
    Frame frame;
    std::vector<uint8_t> bytes;
    std::string error;
    render(settings, kWidth, kHeight, frame);  // the scene is made, the frame's room taken
    encode(frame, ImageFormat::Jpeg, bytes, error);
    Settings s = settings;
    for (int turn = 0; turn < turns; ++turn) {
        s.frame = static_cast<uint32_t>(turn + 1);
        const bool counted = turn == 0 && countingAvailable();
        if (counted) countBegin();
        auto start = std::chrono::steady_clock::now();
        render(s, kWidth, kHeight, frame);
        sides.render.micros.push_back(microsSince(start));
        if (counted) sides.render.instructions = countEnd().instructions;
        if (counted) countBegin();
        start = std::chrono::steady_clock::now();
        encode(frame, ImageFormat::Jpeg, bytes, error);
        sides.jpeg.micros.push_back(microsSince(start));
        if (counted) sides.jpeg.instructions = countEnd().instructions;
    }
    sides.bytes = bytes.size();
}

struct Result {
    const char* name;
    Sides sides;
};
std::vector<Result> g_results;

void PictureAgainstJpeg(benchmark::State& state, Settings (*settings)(), const char* name) {
    Sides sides;
    for (auto _ : state) measure(settings(), sides, countingAvailable() ? 1 : 9);
    const double render = sides.render.median(), jpeg = sides.jpeg.median();
    state.counters["render_ms"] = render / 1000;
    state.counters["jpeg_ms"] = jpeg / 1000;
    state.counters["time_ratio"] = jpeg > 0 ? render / jpeg : 0;
    if (countingAvailable()) {
        state.counters["render_instr"] = sides.render.instructions;
        state.counters["jpeg_instr"] = sides.jpeg.instructions;
        state.counters["instr_ratio"] = sides.jpeg.instructions > 0 ? sides.render.instructions / sides.jpeg.instructions : 0;
    }
    state.counters["jpeg_kb"] = sides.bytes / 1024.0;
    g_results.push_back(Result{name, sides});
}

BENCHMARK_CAPTURE(PictureAgainstJpeg, factory, factory, "factory")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PictureAgainstJpeg, busy, busy, "busy")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PictureAgainstJpeg, night, night, "night")->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

// --praxel_enforce=picture: exit 1 when a frame's counted render takes more than twice the instructions of its
// JPEG encoding, or when nothing counted it.
int main(int argc, char** argv) {
    bool enforce = false;
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--praxel_enforce=picture") == 0) enforce = true;
        else args.push_back(argv[i]);
    }
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    bool ok = !g_results.empty();
    std::cout << "\nTarget picture: rendering a " << kWidth << "x" << kHeight << " frame takes at most " << kLimit
              << " x the instructions of JPEG-encoding it (" << (countingAvailable() ? "counted" : "not counted here: "
              "times only, run under the counting plugin") << ")\n";
    for (Result& r : g_results) {
        const double timed = r.sides.jpeg.median() > 0 ? r.sides.render.median() / r.sides.jpeg.median() : 0;
        std::printf("  %-8s render %.2f ms, JPEG %.2f ms: %.2f x in time", r.name, r.sides.render.median() / 1000,
                    r.sides.jpeg.median() / 1000, timed);
        if (countingAvailable()) {
            const double ratio = r.sides.render.instructions / r.sides.jpeg.instructions;
            std::printf("; %.1f M and %.1f M instructions: %.2f x%s", r.sides.render.instructions / 1e6,
                        r.sides.jpeg.instructions / 1e6, ratio, ratio <= kLimit ? "" : "  MISSED");
            ok = ok && ratio <= kLimit;
        }
        std::printf("\n");
    }
    if (!enforce) return 0;
    if (!countingAvailable()) {
        std::cout << "picture: enforced, but nothing counts instructions here\n";
        return 1;
    }
    std::cout << "picture: " << (ok ? "met" : "missed") << " (enforced)\n";
    return ok ? 0 : 1;
}
