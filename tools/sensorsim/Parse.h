// Reading what people type: numbers, key/value and key lists, clock times; and quoting it back in messages.
#ifndef SENSORSIM_PARSE_H
#define SENSORSIM_PARSE_H

#include <string>
#include <vector>

#include "SensorTypes.h"

namespace sensorsim {

// A word of the user's in double quotes, cut to its first 60 characters: a message stays one readable line
// whatever was typed.
std::string quoted(const std::string& word);

// False when text holds a control byte (anything below a blank but a tab, or DEL), with why in error:
// "WHAT holds the control byte 0x00 at byte 11: commands are plain text".
bool plainText(const std::string& text, const std::string& what, std::string& error);

std::string trim(const std::string& text);
std::string join(const std::vector<std::string>& args);

// A decimal whole number from min to max, without blanks or a plus sign.
bool parseNumber(const std::string& text, long min, long max, long& value);
bool parseValue(const std::string& text, s32& value, std::string& error);

// (KEY,VALUE) groups and KEY=VALUE items, in any mix, or the two words KEY VALUE. Keys may be names.
bool parsePairs(const std::vector<std::string>& args, std::vector<KeyVal>& pairs, std::string& error);

// The pairs of a key/value text the library gives (getParameters, getAllParameters), read by the library's
// own reader; room for twice a scheme's pairs.
std::vector<KeyVal> pairsOf(const std::string& text);

// (KEY,KEY,...) or KEY KEY ... (blanks or commas between).
bool parseKeys(const std::vector<std::string>& args, std::vector<u32>& keys, std::string& error);

// HH:MM, 00:00 to 23:59.
bool parseClock(const std::string& text, int& hour, int& minute);

// 0 to 86400 device seconds.
bool parseSeconds(const std::string& text, double& seconds);

std::string clockText(int hour, int minute);

}  // namespace sensorsim

#endif
