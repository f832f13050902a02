// Frames of the simulated camera as image files: JPEG through libjpeg-turbo, PNG through libpng.
#ifndef SIM_SNAPSHOT_H
#define SIM_SNAPSHOT_H

#include <cstdint>
#include <string>
#include <vector>

#include "simpicture.h"

namespace simpicture {

enum class ImageFormat { Jpeg, Png };

// The format a file name asks for by its ending: .jpg, .jpeg or .png, in any case. False for another name.
bool formatFromName(const std::string& name, ImageFormat& format);
const char* mediaType(ImageFormat format);

// Encodes the frame; false with the codec's reason. JPEG quality 1..100 (4:2:0 chroma).
bool encode(const Frame& frame, ImageFormat format, std::vector<uint8_t>& bytes, std::string& error,
            int jpegQuality = 85);

// Writes the bytes to path through a new file beside it (made exclusively, with the mode the user's mask
// gives), renamed over path once written whole: a failure leaves whatever stood at path as it was, and the
// new file is removed. False with the step and the system's reason.
bool writeWhole(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error);

}  // namespace simpicture

#endif
