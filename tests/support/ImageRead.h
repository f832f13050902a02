// Image files read back by the distribution's codecs (libpng, libjpeg-turbo), for the suites that look at
// the simulated camera's snapshots. Header only: a suite that includes it links the two codecs.
#ifndef IMAGE_READ_H
#define IMAGE_READ_H

#include <png.h>
#include <turbojpeg.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace images {

struct Image {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;  // 3 bytes a pixel, rows top to bottom
};

// PNG or JPEG by the first bytes; false when neither reads.
inline bool decode(const std::vector<uint8_t>& bytes, Image& image) {
    if (bytes.size() > 8 && png_sig_cmp(bytes.data(), 0, 8) == 0) {
        png_image png = {};
        png.version = PNG_IMAGE_VERSION;
        if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size())) return false;
        png.format = PNG_FORMAT_RGB;
        image.width = static_cast<int>(png.width);
        image.height = static_cast<int>(png.height);
        image.rgb.resize(PNG_IMAGE_SIZE(png));
        return png_image_finish_read(&png, nullptr, image.rgb.data(), 0, nullptr) != 0;
    }
    tjhandle handle = tjInitDecompress();
    int w = 0, h = 0, sub = 0, space = 0;
    bool ok = tjDecompressHeader3(handle, bytes.data(), static_cast<unsigned long>(bytes.size()), &w, &h, &sub,
                                  &space) == 0;
    if (ok) {
        image.width = w;
        image.height = h;
        image.rgb.resize(static_cast<size_t>(w) * h * 3);
        ok = tjDecompress2(handle, bytes.data(), static_cast<unsigned long>(bytes.size()), image.rgb.data(), w, 0, h,
                           TJPF_RGB, 0) == 0;
    }
    tjDestroy(handle);
    return ok;
}

inline bool readImage(const std::string& path, Image& image) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return !bytes.empty() && decode(bytes, image);
}

// The largest difference between two channels of one pixel.
inline int maxChroma(const std::vector<uint8_t>& rgb) {
    int most = 0;
    for (size_t i = 0; i + 2 < rgb.size(); i += 3) {
        const int a = std::abs(rgb[i] - rgb[i + 1]), b = std::abs(rgb[i + 1] - rgb[i + 2]);
        most = a > most ? a : most;
        most = b > most ? b : most;
    }
    return most;
}

}  // namespace images

#endif
