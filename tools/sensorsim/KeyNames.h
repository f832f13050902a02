// Key names beside key numbers: lookups in both directions and the names of ISP commands.
#ifndef SENSORSIM_KEY_NAMES_H
#define SENSORSIM_KEY_NAMES_H

#include <string>
#include <vector>

#include "qvtypes.h"

namespace sensorsim {

// "KEY_BRIGHTNESS" for 34; "" for a number that is no key.
std::string keyName(u32 key);

// Reads a key as people write it: a number, or a key name with or without "KEY_", in any case
// ("KEY_BRIGHTNESS", "brightness"). Names must be known keys; a number may be any key.
bool parseKey(const std::string& text, u32& key, std::string& error);

// The key whose ISP command this is; false for a command no key sends.
bool keyOfCommand(u32 command, u32& key);

// The ISP command that carries a key's value; false for a key that is sent with none (the schedule's).
bool commandOfKey(u32 key, u32& command);

// A schedule key (a scheme's window), as the library's row list says: scheme data, never sent.
bool isScheduleKey(u32 key);

// Every key of the library's row list.
std::vector<u32> knownKeys();

// A name for an ISP command number: the key whose command it is, or what the host asks with it.
std::string commandName(u32 command);

// The name of an ia_ioctrl direction as the ISP log shows it ("set", "get", "range", "correct", "status"),
// "dir N" for another number.
std::string directionName(int direction);

}  // namespace sensorsim

#endif
