// Text splitting for the id lists: "16,144" gives 16 and 144, "16," a trailing empty piece, "" nothing; and
// the decimal reader the other host services share.
#include "StringHandler.h"

#include <climits>
#include <cstdlib>

#include "HostInternal.h"

void StringHandler::split(const std::string& text, std::vector<std::string>& parts, const std::string& separator) {
    if (text.empty()) return;
    if (separator.empty()) {
        parts.push_back(text);
        return;
    }
    std::string::size_type from = 0;
    for (;;) {
        const std::string::size_type at = text.find(separator, from);
        if (at == std::string::npos) {
            parts.push_back(text.substr(from));
            return;
        }
        parts.push_back(text.substr(from, at - from));
        from = at + separator.size();
    }
}

namespace simhost {
namespace detail {

int clampedDecimal(const char* text, char** end) {
    const long value = std::strtol(text, end, 10);  // saturates at LONG_MIN or LONG_MAX itself
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

}  // namespace detail
}  // namespace simhost
