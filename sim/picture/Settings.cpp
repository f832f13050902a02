// The picture's settings read out of the ISP's records, command by command.
#include <cstddef>

#include "simpicture.h"

namespace simpicture {

namespace {

// Turns the ISP's records, a map from command number to a list of words, into one Settings value.
// A table pairs each plain command with the int member it fills, and settingsFromRecords walks it
// over a default Settings before reading the array members and the day/night times by their own
// rules. What no record supplies keeps its default. Nothing is kept between calls: the result
// depends on the two maps alone.
struct Field {
    uint32_t command;
    int Settings::*member;
};

// Every single-word command that changes the picture. The infrared strengths are array members and the
// day/night times a group record: both are read apart below.
const Field kFields[] = {
    {34, &Settings::brightness},       {2337, &Settings::saturation},    {2353, &Settings::contrast},
    {2321, &Settings::sharpness},      {2528, &Settings::gamma},         {16, &Settings::exposeMode},
    {96, &Settings::meterArea},        {49, &Settings::maxShutter},      {50, &Settings::fixShutter},
    {65, &Settings::maxGain},          {66, &Settings::fixGain},         {82, &Settings::irisPosition},
    {768, &Settings::wbMode},          {770, &Settings::redGain},        {771, &Settings::blueGain},
    {144, &Settings::dnMode},          {153, &Settings::dnState},        {160, &Settings::irSwitch},
    {161, &Settings::irMode},          {2304, &Settings::nr2d},          {2305, &Settings::nr2dMode},
    {2306, &Settings::nr2dAuto},       {2307, &Settings::nr2dManual},    {2308, &Settings::nr3d},
    {2309, &Settings::nr3dMode},       {2312, &Settings::nr3dAuto},      {2313, &Settings::nr3dManual},
    {2368, &Settings::wdrMode},        {2369, &Settings::wdrStrength},   {112, &Settings::hlc},
    {113, &Settings::hlcStrength},     {128, &Settings::blc},            {129, &Settings::blcArea},
    {130, &Settings::blcStrength},     {2416, &Settings::stabiliser},    {2417, &Settings::stabiliserStrength},
    {2400, &Settings::defog},          {2401, &Settings::defogStrength}, {2384, &Settings::mirror},
    {2385, &Settings::corridor},       {1536, &Settings::focusMode},     {1537, &Settings::nearLimit},
    {1552, &Settings::focusPosition},  {1568, &Settings::zoomPosition},  {1584, &Settings::digitalZoom},
    {2434, &Settings::shiftHMin},      {2435, &Settings::shiftHMax},     {2436, &Settings::shiftH},
    {2437, &Settings::shiftVMin},      {2438, &Settings::shiftVMax},     {2439, &Settings::shiftV},
    {2512, &Settings::freeze},
};

}  // namespace

Settings settingsFromRecords(const std::map<uint32_t, std::vector<int32_t> >& records,
                             const std::map<uint32_t, unsigned long>& setOrder) {
    Settings s;
    // A missing command or a record too short for the index leaves the target untouched, so its
    // default stands.
    auto word = [&records](uint32_t command, size_t index, int& into) {
        const auto it = records.find(command);
        if (it != records.end() && index < it->second.size()) into = it->second[index];
    };
    for (const Field& f : kFields) word(f.command, 0, s.*f.member);
    // The two strengths alternate in the numbering: 162, 164 and 166 fill irAuto[0..2], while 163,
    // 165 and 167 fill irManual[0..2].
    for (int k = 0; k < 3; ++k) {
        word(162 + 2 * k, 0, s.irAuto[k]);
        word(163 + 2 * k, 0, s.irManual[k]);
    }
    // Each of 149..152 carries the whole dn_time_st: the one set last holds the group as it stands.
    uint32_t newest = 0;
    unsigned long newestOrder = 0;
    for (uint32_t command = 149; command <= 152; ++command) {
        const auto at = setOrder.find(command);
        // A record without a known order counts as 0, older than one with a positive order.
        const unsigned long order = at == setOrder.end() ? 0 : at->second;
        const auto it = records.find(command);
        // Four words are required because all four are read below. The test for newest == 0 lets
        // the first full record win even with order 0; after that only a strictly later one
        // replaces it, so a tie keeps the lower command. With orders 5 for 149 and 9 for 151, 151
        // wins.
        if (it != records.end() && it->second.size() >= 4 && (newest == 0 || order > newestOrder)) {
            newest = command;
            newestOrder = order;
        }
    }
    if (newest) {
        const std::vector<int32_t>& t = records.at(newest);
        // Hours and minutes become minutes of the day: {18, 30, 6, 0} gives nightFrom 1110 and
        // dayFrom 360.
        s.nightFrom = t[0] * 60 + t[1];
        s.dayFrom = t[2] * 60 + t[3];
    }
    return s;
}

}  // namespace simpicture
