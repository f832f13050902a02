// The running camera's picture: the ISP's records as the renderer's settings, frames encoded and written.
#include "Picture.h"

#include "Parse.h"
#include "QVDeviceTime.h"
#include "simisp.h"

namespace sensorsim {

// The change count, the records and the frame number all come from the one copy taken first, so
// they describe the same moment even if the ISP changes meanwhile.
simpicture::Settings currentPicture(unsigned long* version) {
    const simisp::Picture picture = simisp::takePicture();
    if (version) *version = picture.changes;
    simpicture::Settings settings = simpicture::settingsFromRecords(picture.records, picture.setOrder);
    settings.frame = static_cast<uint32_t>(picture.frame);
    const QVDateTime now = QVDeviceTime::getCurrentTime();
    // Minutes since midnight: 18:30 becomes 1110.
    settings.clockMinutes = now.hour * 60 + now.minute;
    return settings;
}

// Splits at the first "x", so "640x360x2" fails because "360x2" is no number. Width and height are
// written only when both sides are within the limits.
bool parseSize(const std::string& text, int& width, int& height, std::string& error) {
    const size_t x = text.find('x');
    long w = 0, h = 0;
    if (x == std::string::npos || !parseNumber(text.substr(0, x), simpicture::kMinSide, simpicture::kMaxWidth, w) ||
        !parseNumber(text.substr(x + 1), simpicture::kMinSide, simpicture::kMaxHeight, h)) {
        error = "the size is WIDTHxHEIGHT, " + std::to_string(simpicture::kMinSide) + "x" +
                std::to_string(simpicture::kMinSide) + " to " + std::to_string(simpicture::kMaxWidth) + "x" +
                std::to_string(simpicture::kMaxHeight) + ", not " + quoted(text);
        return false;
    }
    width = static_cast<int>(w);
    height = static_cast<int>(h);
    return true;
}

bool snapshot(int width, int height, simpicture::ImageFormat format, std::vector<uint8_t>& bytes, std::string& error,
              unsigned long* version) {
    simpicture::Frame frame;
    // The version is filled in before the rendering, so the caller has it even when this frame
    // fails.
    if (!simpicture::render(currentPicture(version), width, height, frame)) {
        error = "cannot render a frame of " + std::to_string(width) + "x" + std::to_string(height);
        return false;
    }
    return simpicture::encode(frame, format, bytes, error);
}

}  // namespace sensorsim
