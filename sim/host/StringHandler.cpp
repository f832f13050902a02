// Text splitting for the id lists: "16,144" gives 16 and 144, "16," a trailing empty piece, "" nothing.
#include "StringHandler.h"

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
