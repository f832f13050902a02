// Reading what people type, and quoting it back: one place, so every command reads a key or a list alike.
#include "Parse.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "KeyNames.h"

namespace sensorsim {

std::string quoted(const std::string& word) {
    const size_t kShown = 60;
    if (word.size() <= kShown) return "\"" + word + "\"";
    return "\"" + word.substr(0, kShown) + "...\" (" + std::to_string(word.size()) + " characters)";
}

std::string trim(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return "";
    const size_t last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

std::string join(const std::vector<std::string>& args) {
    std::string text;
    for (const std::string& arg : args) text += (text.empty() ? "" : " ") + arg;
    return trim(text);
}

bool parseNumber(const std::string& text, long min, long max, long& value) {
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    const long long number = std::strtoll(text.c_str(), &end, 10);
    if (*end != '\0' || errno != 0 || text[0] == ' ' || text[0] == '+') return false;
    if (number < min || number > max) return false;
    value = static_cast<long>(number);
    return true;
}

bool parseValue(const std::string& text, s32& value, std::string& error) {
    long number = 0;
    if (!parseNumber(text, INT32_MIN, INT32_MAX, number)) {
        error = quoted(text) + " is not a 32-bit whole number";
        return false;
    }
    value = static_cast<s32>(number);
    return true;
}

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// A scanner over one argument text, for the list forms.
struct Scanner {
    const std::string& text;
    size_t pos = 0;

    explicit Scanner(const std::string& t) : text(t) {}
    bool done() const { return pos >= text.size(); }
    void skipBlanks() {
        while (!done() && isBlank(text[pos])) ++pos;
    }
    void skipSeparators() {
        while (!done() && (isBlank(text[pos]) || text[pos] == ',')) ++pos;
    }
    bool take(char c) {
        skipBlanks();
        if (done() || text[pos] != c) return false;
        ++pos;
        return true;
    }
    // Characters up to a blank or any of the stops.
    std::string word(const char* stops) {
        skipBlanks();
        const size_t start = pos;
        while (!done() && !isBlank(text[pos]) && !std::strchr(stops, text[pos])) ++pos;
        return text.substr(start, pos - start);
    }
    std::string rest() const { return text.substr(std::min(pos, text.size())); }
};

std::string malformed(const std::string& what, const std::string& text, const std::string& why) {
    return "malformed " + what + " " + quoted(text) + ": " + why;
}

}  // namespace

// (KEY,VALUE) groups and KEY=VALUE items, in any mix, or the two words KEY VALUE. Keys may be names.
bool parsePairs(const std::vector<std::string>& args, std::vector<KeyVal>& pairs, std::string& error) {
    const std::string text = join(args);
    pairs.clear();
    if (text.empty()) {
        error = "no settings given: write KEY=VALUE ... or (KEY,VALUE)...";
        return false;
    }
    if (args.size() == 2 && text.find_first_of("=(") == std::string::npos) {
        KeyVal pair;
        if (!parseKey(args[0], pair.key, error) || !parseValue(args[1], pair.value, error)) return false;
        pairs.push_back(pair);
        return true;
    }
    const std::string what = text[0] == '(' ? "key/value list" : "setting";
    Scanner in(text);
    for (in.skipSeparators(); !in.done(); in.skipSeparators()) {
        std::string keyText, valueText;
        if (in.take('(')) {
            keyText = in.word(",)(");
            if (!in.take(','))
                return error = malformed(what, text, "expected \",\" after the key " + quoted(keyText)), false;
            valueText = in.word(",)(");
            if (!in.take(')'))
                return error = malformed(what, text, "a \")\" is missing after " + quoted(valueText)), false;
        } else {
            keyText = in.word("=,()");
            if (keyText.empty())
                return error = malformed(what, text, "expected KEY=VALUE at " + quoted(in.rest())), false;
            if (!in.take('='))
                return error = malformed(what, text, "expected \"=VALUE\" after " + quoted(keyText)), false;
            valueText = in.word(",=()");
        }
        KeyVal pair;
        std::string why;
        if (!parseKey(keyText, pair.key, why) || !parseValue(valueText, pair.value, why))
            return error = malformed(what, text, why), false;
        pairs.push_back(pair);
    }
    if (pairs.empty()) return error = "no settings given", false;
    // No scheme holds more keys; a longer list is refused before it is parsed into pairs.
    if (pairs.size() > SNS_FCT_KEYVAL_MAX)
        return error = "more than " + std::to_string(SNS_FCT_KEYVAL_MAX) + " settings at once", false;
    return true;
}

// (KEY,KEY,...) or KEY KEY ... (blanks or commas between).
bool parseKeys(const std::vector<std::string>& args, std::vector<u32>& keys, std::string& error) {
    const std::string text = join(args);
    keys.clear();
    std::vector<std::string> items;
    if (!text.empty() && text[0] == '(') {
        if (text.back() != ')' || text.find(')') != text.size() - 1)
            return error = malformed("id list", text, "it must be one group (KEY,KEY,...)"), false;
        std::stringstream inside(text.substr(1, text.size() - 2));
        std::string item;
        while (std::getline(inside, item, ',')) {
            item = trim(item);
            if (item.empty()) return error = malformed("id list", text, "an item is empty"), false;
            items.push_back(item);
        }
        if (items.empty() || text[text.size() - 2] == ',')
            return error = malformed("id list", text, "an item is empty"), false;
    } else {
        Scanner in(text);
        for (in.skipSeparators(); !in.done(); in.skipSeparators()) items.push_back(in.word(","));
    }
    if (items.empty()) return error = "no keys given: write KEY ... or (KEY,KEY,...)", false;
    for (const std::string& item : items) {
        u32 key = 0;
        if (!parseKey(item, key, error)) return false;
        keys.push_back(key);
    }
    if (keys.size() > SNS_FCT_KEYVAL_MAX)
        return error = "more than " + std::to_string(SNS_FCT_KEYVAL_MAX) + " keys at once", false;
    return true;
}

bool parseClock(const std::string& text, int& hour, int& minute) {
    const size_t colon = text.find(':');
    if (colon == std::string::npos) return false;
    long h = 0, m = 0;
    if (!parseNumber(text.substr(0, colon), 0, 23, h) || !parseNumber(text.substr(colon + 1), 0, 59, m)) return false;
    if (text.size() - colon - 1 != 2) return false;
    hour = static_cast<int>(h);
    minute = static_cast<int>(m);
    return true;
}

bool parseSeconds(const std::string& text, double& seconds) {
    if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ') return false;
    char* end = nullptr;
    seconds = std::strtod(text.c_str(), &end);
    return *end == '\0' && std::isfinite(seconds) && seconds <= 86400.0;
}

std::string clockText(int hour, int minute) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d", hour, minute);
    return text;
}

}  // namespace sensorsim
