// The running camera's picture: what the simulated ISP shows, rendered and encoded, for snapshots and the panel.
#ifndef SENSORSIM_PICTURE_H
#define SENSORSIM_PICTURE_H

#include <cstdint>
#include <string>
#include <vector>

#include "simsnapshot.h"

namespace sensorsim {

const int kSnapshotWidth = 1280;
const int kSnapshotHeight = 720;

// The settings of the picture the ISP shows now, as one frame (a frozen picture keeps its frame), with the
// device clock: the only lock taken is the ISP's own, for the copy of its records. `version`, when given,
// receives the ISP's count of changes those records belong to.
simpicture::Settings currentPicture(unsigned long* version = nullptr);

// WIDTHxHEIGHT within the renderer's limits, e.g. 640x360.
bool parseSize(const std::string& text, int& width, int& height, std::string& error);

// One frame of the current picture, encoded, rendered and encoded outside every lock.
bool snapshot(int width, int height, simpicture::ImageFormat format, std::vector<uint8_t>& bytes, std::string& error,
              unsigned long* version = nullptr);

}  // namespace sensorsim

#endif
