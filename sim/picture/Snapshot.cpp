// JPEG and PNG encoding of frames, by the distribution's codecs; nothing of the formats is written here.
#include "simsnapshot.h"

#include <png.h>
#include <turbojpeg.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>

namespace simpicture {

// Chooses an image format from a file name's ending, encodes an RGB frame into JPEG or PNG bytes
// in memory, and puts such bytes on disk under their final name in one step. Encoding goes through
// encode, which checks the frame before either codec gets its bare pixel pointer. Encoding and
// writing report failure by returning false with a text in error. The only state shared between
// calls is the counter that numbers temporary files.
bool formatFromName(const std::string& name, ImageFormat& format) {
    std::string end;
    const size_t dot = name.rfind('.');
    // A dot before the last slash belongs to a folder: "shots.d/frame" has no ending and is
    // refused.
    if (dot == std::string::npos || name.find('/', dot) != std::string::npos) return false;
    // tolower is undefined for negative values, which a plain char may hold, hence the cast to
    // unsigned char.
    for (size_t i = dot + 1; i < name.size(); ++i) end += static_cast<char>(std::tolower(static_cast<unsigned char>(name[i])));
    if (end == "jpg" || end == "jpeg") format = ImageFormat::Jpeg;
    else if (end == "png") format = ImageFormat::Png;
    else return false;
    return true;
}

const char* mediaType(ImageFormat format) { return format == ImageFormat::Jpeg ? "image/jpeg" : "image/png"; }

namespace {

bool encodeJpeg(const Frame& frame, int quality, std::vector<uint8_t>& bytes, std::string& error) {
    tjhandle handle = tjInitCompress();
    if (!handle) {
        error = std::string("libjpeg-turbo: ") + tjGetErrorStr2(nullptr);
        return false;
    }
    // Starting from null makes the library allocate the output itself, so it is copied out and
    // given back with tjFree on success and failure alike.
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // The 0 after the width is the row pitch: rows lie packed, width * 3 bytes each. Quality is
    // held to 1..100, so 0 becomes 1 and 150 becomes 100.
    const int status = tjCompress2(handle, frame.rgb.data(), frame.width, 0, frame.height, TJPF_RGB, &out, &size,
                                   TJSAMP_420, quality < 1 ? 1 : quality > 100 ? 100 : quality, 0);
    if (status == 0) bytes.assign(out, out + size);
    else error = std::string("libjpeg-turbo: ") + tjGetErrorStr2(handle);
    tjFree(out);
    tjDestroy(handle);
    return status == 0;
}

bool encodePng(const Frame& frame, std::vector<uint8_t>& bytes, std::string& error) {
    png_image image = {};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(frame.width);
    image.height = static_cast<png_uint_32>(frame.height);
    image.format = PNG_FORMAT_RGB;
    png_alloc_size_t size = 0;
    // The first call only measures; the second writes into a buffer of that size.
    if (png_image_write_to_memory(&image, nullptr, &size, 0, frame.rgb.data(), 0, nullptr)) {
        bytes.resize(size);
        if (png_image_write_to_memory(&image, bytes.data(), &size, 0, frame.rgb.data(), 0, nullptr)) {
            // The second call sets size to the bytes it wrote, and the buffer is cut to that.
            bytes.resize(size);
            return true;
        }
    }
    error = std::string("libpng: ") + image.message;
    png_image_free(&image);
    bytes.clear();
    return false;
}

}  // namespace

bool encode(const Frame& frame, ImageFormat format, std::vector<uint8_t>& bytes, std::string& error, int jpegQuality) {
    // The codecs get no buffer length, so a wrong size would make them read past the end. A 4 x 2
    // frame must hold 24 bytes; widening before multiplying keeps the product out of int overflow.
    if (frame.width <= 0 || frame.height <= 0 ||
        frame.rgb.size() != static_cast<size_t>(frame.width) * static_cast<size_t>(frame.height) * 3) {
        error = "no frame to encode";
        return false;
    }
    return format == ImageFormat::Jpeg ? encodeJpeg(frame, jpegQuality, bytes, error) : encodePng(frame, bytes, error);
}

// The bytes go to a temporary file beside the target, since rename cannot cross file systems, and
// a reader of path finds the former file or the complete new one.
bool writeWhole(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error) {
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::string stem = path.substr(0, slash == std::string::npos ? 0 : slash + 1) + ".snapshot-" +
                             std::to_string(getpid()) + "-";
    // A name of its own, made exclusively (nothing that stands there is followed or reused), with the mode
    // the user's mask gives a new file.
    static std::atomic<unsigned> serial(0);
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = stem + std::to_string(serial++);
        fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        // Only a name already taken is worth another number; any other error ends the attempts at
        // once.
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        error = "cannot write into " + folder + ": " + std::strerror(errno);
        return false;
    }
    // The cause comes in as a value because the calls made while cleaning up may change errno.
    auto fail = [&](const char* step, int cause) {
        error = "cannot write " + path + " (" + step + "): " + std::strerror(cause);
        unlink(temp.c_str());
        return false;
    };
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write of 0 bytes sets no errno, so EIO stands in for it.
            const int cause = n == 0 ? EIO : errno;
            close(fd);
            return fail("write", cause);
        }
        // A write may take only part of the bytes; the next one goes on from there.
        done += static_cast<size_t>(n);
    }
    // close can still report a write error, so it is checked before the file takes its final name.
    if (close(fd) != 0) return fail("close", errno);
    if (rename(temp.c_str(), path.c_str()) != 0) return fail("rename", errno);
    return true;
}

}  // namespace simpicture
