// The simulated camera's picture: a synthetic scene made by code, rendered from the settings the ISP holds.
// No codec here: frames are plain RGB; simsnapshot.h encodes them.
#ifndef SIM_PICTURE_H
#define SIM_PICTURE_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace simpicture {

// What the picture shows, one field per ISP command that changes it (the command in the comment). Values are
// the ISP's record words as the library sent them; nothing here is checked, the renderer clamps what it uses.
struct Settings {
    int brightness = 50;          // 34, 0..100
    int saturation = 50;          // 2337, 0..100
    int contrast = 50;            // 2353, 0..100
    int sharpness = 50;           // 2321, 0..100
    int gamma = 1;                // 2528: 0 linear, 1 standard, 2 bright, 3 strong contrast
    int exposeMode = 0;           // 16: 0 automatic, 1 manual, 2 shutter priority, 3 iris priority
    int meterArea = 0;            // 96: 0 centre weighted, 1 lower half, 2 whole picture
    int maxShutter = 8;           // 49: shutter index, 1 = 1/1 ... 23 = 1/100000
    int fixShutter = 8;           // 50
    int maxGain = 60;             // 65, 0..100 = 0..36 dB
    int fixGain = 30;             // 66
    int irisPosition = 2;         // 82: 0 = F1.2 ... 15 = F16
    int wbMode = 0;               // 768: 0 auto, 1 manual, 2 indoor, 3 outdoor, 4 fluorescent, 5 sodium
    int redGain = 128;            // 770, 0..255, 128 = 1x
    int blueGain = 128;           // 771
    int dnMode = 0;               // 144: 0 auto, 1 always colour, 2 always black and white, 3 by time of day
    int dnState = 0;              // 153: the ISP's light sensor, 0 day, 1 night
    int nightFrom = 18 * 60;      // 149..152 (one dn_time_st): night begins, minutes of the day
    int dayFrom = 6 * 60;         // and day begins
    int irSwitch = 1;             // 160
    int irMode = 0;               // 161: 0 smart, 1 follows zoom, 2 manual
    int irAuto[3] = {50, 50, 50};    // 162, 164, 166: near, middle, far (automatic limits)
    int irManual[3] = {50, 50, 50};  // 163, 165, 167
    int nr2d = 1, nr2dMode = 0, nr2dAuto = 50, nr2dManual = 50;  // 2304..2307
    int nr3d = 1, nr3dMode = 0, nr3dAuto = 50, nr3dManual = 50;  // 2308, 2309, 2312, 2313
    int wdrMode = 0;              // 2368: 0 off, 1 on, 2 automatic
    int wdrStrength = 50;         // 2369
    int hlc = 0, hlcStrength = 50;                 // 112, 113
    int blc = 0, blcArea = 0, blcStrength = 50;    // 128, 129 (0 centre, 1 top, 2 bottom, 3 left, 4 right), 130
    int stabiliser = 0, stabiliserStrength = 50;   // 2416, 2417
    int defog = 0, defogStrength = 50;             // 2400, 2401
    int mirror = 0;               // 2384: 0 off, 1 left to right, 2 top to bottom, 3 both
    int corridor = 0;             // 2385: the picture turned by a quarter (beaway)
    int focusMode = 0;            // 1536: 0 automatic, 1 manual, 2 once after zoom
    int nearLimit = 2;            // 1537: 0 = 10 cm ... 7 = 10 m
    int focusPosition = 0;        // 1552, 0 (infinity) .. 65535 (10 cm)
    int zoomPosition = 16384;     // 1568, the motor position: 16384 = 1x ... 31424 = 16x
    int digitalZoom = 0;          // 1584
    int shiftH = 32, shiftHMin = 0, shiftHMax = 64;  // 2436, 2434, 2435
    int shiftV = 32, shiftVMin = 0, shiftVMax = 64;  // 2439, 2437, 2438
    int freeze = 0;               // 2512
    // Not ISP settings: the device clock (minutes of the day, for day/night by time) and the frame number
    // the sensor noise follows.
    int clockMinutes = 12 * 60;
    uint32_t frame = 0;
};

// The ISP's records by command (each the words last set), and for each the order of its last set (0: never
// set, only configured): what the simulated ISP hands out for a picture. Commands the map lacks keep the
// defaults above. Of the day/night time records 149..152 (each carries the whole group) the last set wins.
Settings settingsFromRecords(const std::map<uint32_t, std::vector<int32_t> >& records,
                             const std::map<uint32_t, unsigned long>& setOrder);

// A frame: width x height pixels, 3 bytes each (R, G, B), rows top to bottom without padding.
struct Frame {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;
};

// The sizes a frame may have; render refuses others.
const int kMinSide = 16;
const int kMaxWidth = 3840;
const int kMaxHeight = 2160;

// Renders the scene as the settings show it into `frame` (resized to width x height). False, with the frame
// untouched, for a size out of range. Thread-safe: the scene is made once, on the first call, and then only
// read; every call keeps its own tables.
bool render(const Settings& settings, int width, int height, Frame& frame);

// What the camera works out from the settings and the scene for one frame: for tests and the panel.
struct Exposure {
    double shutterSeconds;
    double gainDb;
    double fNumber;
    double focusMetres;    // where the lens is focused (a large number: infinity)
    double magnification;  // optical times digital
    bool night;            // black and white, infrared light on when switched on
    bool wdr;              // wide dynamic range at work (on, or automatic and needed)
};
Exposure exposureFor(const Settings& settings);

// The objects of the scene, where they stand in the scene (fractions of its width and height, x0 < x1,
// y0 < y1) and how far from the camera, so that tests and documentation can find them.
struct Region {
    std::string name;
    double x0, y0, x1, y1;
    double metres;
};
const std::vector<Region>& sceneRegions();
// The part of the scene the whole frame shows without zoom, shift or stabiliser (fractions).
Region fullView();

}  // namespace simpicture

#endif
