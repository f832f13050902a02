// The synthetic scene the simulated camera looks at: made once by code, then only read by every render.
#ifndef SIM_PICTURE_SCENE_H
#define SIM_PICTURE_SCENE_H

#include <cstdint>
#include <vector>

namespace simpicture {

// What each scene pixel belongs to: its distance, haze and light come from its class.
enum SceneClass : uint8_t {
    CLASS_OUTSIDE,  // the view through the window: daylight, far, hazy
    CLASS_WALL,     // the room's back wall and the window frame
    CLASS_CHART,    // the test charts on their stand: grey ramp, colour bars, fine-detail wedge
    CLASS_FLOOR,
    CLASS_FAR,      // the cabinet at the back
    CLASS_NEAR,     // the box close to the camera
    CLASS_PLATE,    // the car front with its licence-plate-like panel
    CLASS_LIGHT,    // its headlights: light sources
    CLASS_COUNT
};

struct ClassInfo {
    double metres;        // distance from the camera
    double transmission;  // the share of its light that the haze lets through
    double light;         // the light falling on it by day (radiance of a white surface)
    double tint[3];       // the colour of that light
    bool emissive;        // a light source: unchanged by night, lit by no infrared
};
extern const ClassInfo kClasses[CLASS_COUNT];

// Radiance is kept as 16-bit linear values, kRadianceOne for a white surface in a light of 1.0.
const int kRadianceOne = 2048;
const int kLevels = 4;  // the scene as it is, then softer and softer: focus and sharpness blend between them

struct TileClass {
    uint8_t cls;
    uint32_t count;
    double sum[3];  // summed radiance (kRadianceOne = 1.0) of the tile's pixels of that class
};

// A stretch of one scene row whose pixels all belong to one class.
struct Run {
    int32_t x0, x1;  // x0 <= x < x1
    uint8_t cls;
};

struct Scene {
    int width = 0, height = 0;
    // level[l][ch]: one plane of width x height values per channel, row by row; level 0 sharp, each further
    // one blurred more.
    std::vector<uint16_t> level[kLevels][3];
    // albedo[l]: the luminance of level l over the light on each pixel's class; a dark night lights the
    // scene anew (ambient and infrared by distance), and its blur must mix surfaces, not daylight.
    std::vector<uint16_t> albedo[kLevels];
    std::vector<uint8_t> cls;  // SceneClass per pixel
    std::vector<Run> runs;     // the runs of every row, row by row
    std::vector<uint32_t> rowRuns;  // height + 1 offsets into runs
    // Statistics per tile for metering, white balance and the wide-dynamic-range decision.
    int tile = 0, tilesX = 0, tilesY = 0;
    std::vector<std::vector<TileClass> > tiles;  // tilesX * tilesY, row by row
};

// The scene, made on the first call (thread-safe), never freed.
const Scene& scene();

}  // namespace simpicture

#endif
