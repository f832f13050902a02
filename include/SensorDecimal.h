// Decimal numbers in texts (style attributes, id lists) read alike on every target the library runs on.
//
// The tools, the panel and the simulated host read the same texts (a style's ids, values and ranges, a module
// id, the clock) with this one reader, so that they see the numbers the library sees.
#ifndef SENSOR_DECIMAL_H
#define SENSOR_DECIMAL_H

#include <errno.h>
#include <limits.h>
#include <stdlib.h>

// Reads as atoi does (leading blanks skipped, an optional sign, the digits up to the first other character,
// 0 without digits), but a number beyond the int range gives INT_MIN or INT_MAX: the result that strtol
// gives on the 32-bit board, where long is an int. atoi's overflow is undefined, and strtol's long is
// 64 bits on a development host, so "4294967297" would read as 1 there and as INT_MAX on the camera.
// *end is set just past the number read (to text itself when there is none).
inline int decimalToInt(const char* text, const char** end)
{
    if (end != NULL) *end = text;
    if (text == NULL) return 0;
    const int savedErrno = errno;  // an out-of-range number is an answer here, not an error to pass on
    char* stop = NULL;
    const long long value = strtoll(text, &stop, 10);  // saturates at the long long limits, beyond the int range
    errno = savedErrno;
    if (end != NULL) *end = stop;
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return (int)value;
}

inline int decimalToInt(const char* text) { return decimalToInt(text, NULL); }

#endif
