// Fuzz target: the line protocol of sensorsim serve, as the socket server answers each line of a connection:
// the screening of its bytes, the "@" settings, the command table's checks and, but for the commands that
// write files or wait, the command on a running camera.
#include <stdint.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <string>

#include "Camera.h"
#include "Commands.h"
#include "DeviceSetup.h"
#include "FuzzSupport.h"
#include "KeyNames.h"
#include "Wire.h"
#include "simhost.h"

namespace {

sensorsim::Camera* camera = NULL;

bool hasControlByte(const std::string& text)
{
    for (const char c : text)
        if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f) return true;
    return false;
}

// The dictionary names every command and every key: words the fuzzer would otherwise have to find by chance.
void checkDictionary()
{
    std::ifstream file(PRAXEL_FUZZ_DIR "/protocol.dict");
    std::stringstream text;
    text << file.rdbuf();
    const std::string dictionary = text.str();
    auto listed = [&](const std::string& word) { return dictionary.find("\"" + word + "\"") != std::string::npos; };
    for (const sensorsim::CommandSpec& spec : sensorsim::commandTable()) {
        if (!listed(spec.name)) fprintf(stderr, "fuzz/protocol.dict lacks the command %s\n", spec.name);
        FUZZ_CHECK(listed(spec.name));
    }
    for (const u32 key : sensorsim::knownKeys()) {
        const std::string name = sensorsim::keyName(key);
        if (!listed(name)) fprintf(stderr, "fuzz/protocol.dict lacks the key %s\n", name.c_str());
        FUZZ_CHECK(listed(name));
    }
}

}  // namespace

// The sample camera in a private root, started once, in manual mode so that the sensor thread keeps to the
// scheme the inputs choose.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzsupport::setUp();
    checkDictionary();
    sensorsim::SetupRequest request;
    request.root = fuzzsupport::deviceRoot() + "/camera";
    request.tree = PRAXEL_SAMPLE_TREE;
    request.device = "camera";
    // The root is prepared from host paths, as sensorsim prepares it, then becomes the device root.
    setenv("SENSOR_ROOT", "/", 1);
    sensorsim::Device device;
    std::string error;
    if (!sensorsim::prepareDevice(request, device, error)) {
        fprintf(stderr, "fuzz_protocol: %s\n", error.c_str());
        abort();
    }
    setenv("SENSOR_ROOT", device.root.c_str(), 1);
    simhost::pinClock(12, 0);
    camera = new sensorsim::Camera(device, true, PRAXEL_SAMPLE_TREE);
    camera->start();
    FUZZ_CHECK(camera->run("mode manual").status == sensorsim::kOk);
    simhost::setWaitScale(1.0);  // the idle sensor thread wakes once a second instead of spinning
    return 0;
}

// The input is a connection's lines. Each gets one answer: answer lines as "| TEXT", then a status line
// that is one line of plain text; a line holding a control byte is refused as such.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    sensorsim::LineConnection connection;
    size_t start = 0;
    for (int lines = 0; start <= input.size() && lines < 32; ++lines) {
        size_t end = input.find('\n', start);
        if (end == std::string::npos) end = input.size();
        const std::string line = input.substr(start, end - start);
        start = end + 1;

        // Commands that write files (their state would carry from input to input, and flash writes are slow),
        // that wait, or that hand the schedule back to the sensor thread are checked, not run.
        const sensorsim::Command command = sensorsim::splitCommand(line);
        const sensorsim::CommandSpec* spec = sensorsim::findCommand(command.name);
        const bool onlyCheck =
            spec && (spec->writes(command) || spec->has(sensorsim::kUnlocked) || command.name == "mode");
        const std::string sent = onlyCheck ? "@check " + line : line;
        const std::string answer = sensorsim::answerLine(*camera, connection, sent);
        connection.quit = connection.stop = false;

        FUZZ_CHECK(!answer.empty() && answer[answer.size() - 1] == '\n');
        const size_t last = answer.rfind('\n', answer.size() - 2);
        const size_t statusAt = last == std::string::npos ? 0 : last + 1;
        const std::string status = answer.substr(statusAt, answer.size() - 1 - statusAt);
        for (size_t at = 0; at < statusAt; at = answer.find('\n', at) + 1) FUZZ_CHECK(answer.compare(at, 2, "| ") == 0);
        FUZZ_CHECK(status == "ok" || status.compare(0, 8, "error 1 ") == 0 || status.compare(0, 8, "error 2 ") == 0);
        FUZZ_CHECK(!hasControlByte(status));
        // A reason quotes at most 60 characters of a word: the status line stays short whatever came in.
        FUZZ_CHECK(status.size() < 1024);
        if (hasControlByte(line)) FUZZ_CHECK(status.compare(0, 40, "error 2 the line holds the control byte ") == 0);
    }
    return 0;
}
