// Reading what people type, and quoting it back: one place, so every command reads a key or a list alike.
#include "Parse.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <sstream>

#include "KeyNames.h"

namespace sensorsim {

namespace {

// A control byte (NUL, escape, line breaks...) has no place in a command: it is shown as \xNN.
bool isControl(unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7f; }

// Copies the text byte by byte and replaces each control byte with four visible characters, so an
// escape byte 0x1B comes out as \x1B. Tabs and bytes from 0x80 up pass unchanged.
std::string visible(const std::string& text) {
    std::string shown;
    for (const char c : text) {
        if (!isControl(static_cast<unsigned char>(c))) {
            shown += c;
            continue;
        }
        // The cast to unsigned keeps a byte from being sign-extended; the result is four
        // characters and a NUL, which fit in the eight bytes.
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned char>(c));
        shown += escaped;
    }
    return shown;
}

}  // namespace

// The cut is made before the control bytes are escaped, so a cut word can still print longer than
// 60 characters. The count at the end is the size of the whole word: 75 bytes show as the first
// 60, "..." and "(75 characters)", while a word of exactly 60 is shown whole.
std::string quoted(const std::string& word) {
    const size_t kShown = 60;
    if (word.size() <= kShown) return "\"" + visible(word) + "\"";
    return "\"" + visible(word.substr(0, kShown)) + "...\" (" + std::to_string(word.size()) + " characters)";
}

// Stops at the first control byte and counts its position from 1, so a NUL after ten good bytes is
// reported at byte 11. The error text is left alone when the answer is true.
bool plainText(const std::string& text, const std::string& what, std::string& error) {
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (!isControl(c)) continue;
        char byte[8];
        std::snprintf(byte, sizeof byte, "0x%02X", c);
        error = what + " holds the control byte " + byte + " at byte " + std::to_string(i + 1) +
                ": commands are plain text";
        return false;
    }
    return true;
}

std::string trim(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r\n");
    // Text of nothing but blanks ends here; past this test the search from the end must find a
    // character too.
    if (first == std::string::npos) return "";
    const size_t last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

std::string join(const std::vector<std::string>& args) {
    std::string text;
    // The blank goes in only once there is text before it, so empty leading arguments add nothing.
    // An empty argument in the middle leaves two blanks, which the scanner skips like one.
    for (const std::string& arg : args) text += (text.empty() ? "" : " ") + arg;
    return trim(text);
}

// Writes value only on success, so a caller's preset survives a refused text.
bool parseNumber(const std::string& text, long min, long max, long& value) {
    if (text.empty()) return false;
    // strtoll reports an overflow only through errno and never clears it, so a leftover from an
    // earlier call would look like a failure here.
    errno = 0;
    char* end = nullptr;
    const long long number = std::strtoll(text.c_str(), &end, 10);
    // The whole text, not up to a NUL in it: "0\0" is no number.
    const bool signOrDigit = std::isdigit(static_cast<unsigned char>(text[0])) || text[0] == '-';
    // strtoll skips leading blanks and takes a plus sign by itself; the test of the first
    // character refuses both. A lone "-" is refused because nothing is converted and end stays at
    // the start.
    if (end != text.c_str() + text.size() || errno != 0 || !signOrDigit) return false;
    // The limits are tested on the long long, before the cast, because long may be narrower on
    // some platforms.
    if (number < min || number > max) return false;
    value = static_cast<long>(number);
    return true;
}

// Narrows parseNumber to the range of s32, so the cast below cannot lose anything, and adds the
// message that the plain number reader does not give.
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
    // A reference, not a copy: the scanned text must outlive the scanner.
    const std::string& text;
    size_t pos = 0;

    explicit Scanner(const std::string& t) : text(t) {}
    bool done() const { return pos >= text.size(); }
    void skipBlanks() {
        while (!done() && isBlank(text[pos])) ++pos;
    }
    // A run of blanks and commas counts as one separator, so "65=1,,66=2" reads as two items.
    void skipSeparators() {
        while (!done() && (isBlank(text[pos]) || text[pos] == ',')) ++pos;
    }
    // Blanks before the wanted character are consumed even when it is not there, so pos may have
    // moved although the answer is false.
    bool take(char c) {
        skipBlanks();
        if (done() || text[pos] != c) return false;
        ++pos;
        return true;
    }
    // Characters up to a blank or any of the stops (a NUL is no stop: it is refused as a character).
    std::string word(const std::string& stops) {
        skipBlanks();
        const size_t start = pos;
        while (!done() && !isBlank(text[pos]) && stops.find(text[pos]) == std::string::npos) ++pos;
        // The word is empty when a stop or the end comes first, with pos left on it. Callers must
        // refuse that case or their loops would not advance.
        return text.substr(start, pos - start);
    }
    // substr throws for a start beyond the size, which the clamp rules out; at the end of the text
    // the result is empty.
    std::string rest() const { return text.substr(std::min(pos, text.size())); }
};

std::string malformed(const std::string& what, const std::string& text, const std::string& why) {
    return "malformed " + what + " " + quoted(text) + ": " + why;
}

}  // namespace

// (KEY,VALUE) groups and KEY=VALUE items, in any mix, or the two words KEY VALUE. Keys may be names.
bool parsePairs(const std::vector<std::string>& args, std::vector<KeyVal>& pairs, std::string& error) {
    // Joining first lets one group be spread over several arguments: "(65," and "20)" read like
    // "(65,20)".
    const std::string text = join(args);
    pairs.clear();
    if (text.empty()) {
        error = "no settings given: write KEY=VALUE ... or (KEY,VALUE)...";
        return false;
    }
    // The form of two bare words applies only to exactly two arguments without "=" or "(": 65 20
    // sets key 65 to 20. Three bare words go to the scanner below, which refuses them for the
    // missing "=VALUE".
    if (args.size() == 2 && text.find_first_of("=(") == std::string::npos) {
        KeyVal pair;
        if (!parseKey(args[0], pair.key, error) || !parseValue(args[1], pair.value, error)) return false;
        pairs.push_back(pair);
        return true;
    }
    // Only names the input in messages, by its first character; the loop still takes both forms in
    // any order.
    const std::string what = text[0] == '(' ? "key/value list" : "setting";
    Scanner in(text);
    for (in.skipSeparators(); !in.done(); in.skipSeparators()) {
        const size_t start = in.pos;
        std::string keyText, valueText;
        if (in.take('(')) {
            keyText = in.word(",)(");
            if (!in.take(','))
                return error = malformed(what, text, "expected \",\" after the key " + quoted(keyText)), false;
            valueText = in.word(",)(");
            if (!in.take(')'))
                return error = malformed(what, text, "a \")\" is missing after " + quoted(valueText)), false;
        } else {
            // take and word both skip blanks first, so "65 = 20" reads the same as "65=20".
            keyText = in.word("=,()");
            if (keyText.empty())
                return error = malformed(what, text, "expected KEY=VALUE at " + quoted(in.rest())), false;
            if (!in.take('='))
                return error = malformed(what, text, "expected \"=VALUE\" after " + quoted(keyText)), false;
            valueText = in.word(",=()");
        }
        KeyVal pair;
        // The reason is collected apart from error, so that it can be wrapped in a message that
        // also quotes the whole list.
        std::string why;
        if (!parseKey(keyText, pair.key, why) || !parseValue(valueText, pair.value, why))
            return error = malformed(what, text, why), false;
        // Pairs keep the order typed, and a key given twice stays twice. After a failure further
        // on, the list holds the items read so far, so callers must go by the result.
        pairs.push_back(pair);
        // Every turn takes at least one character, or the list is refused: the loop cannot stand still.
        if (in.pos == start) return error = malformed(what, text, "an item is empty"), false;
        // No scheme holds more keys; a longer list is refused as soon as it is longer.
        if (pairs.size() > SNS_FCT_KEYVAL_MAX)
            return error = "more than " + std::to_string(SNS_FCT_KEYVAL_MAX) + " settings at once", false;
    }
    // Reached with no pairs when the text held only separators, such as a single comma.
    if (pairs.empty()) return error = "no settings given", false;
    return true;
}

// (KEY,KEY,...) or KEY KEY ... (blanks or commas between).
std::vector<KeyVal> pairsOf(const std::string& text) {
    std::vector<KeyVal> pairs(SNS_FCT_KEYVAL_MAX * 2);
    // Starts at zero, so the resize below leaves an empty list if the reader stores nothing.
    u32 count = 0;
    keyval_str2st(text, pairs.data(), &count, static_cast<u32>(pairs.size()));
    pairs.resize(count);
    return pairs;
}

bool parseKeys(const std::vector<std::string>& args, std::vector<u32>& keys, std::string& error) {
    const std::string text = join(args);
    keys.clear();
    std::vector<std::string> items;
    if (!text.empty() && text[0] == '(') {
        // The first ")" must also be the last character, which refuses "(1,2" and "(1,2)(3)"
        // alike.
        if (text.back() != ')' || text.find(')') != text.size() - 1)
            return error = malformed("id list", text, "it must be one group (KEY,KEY,...)"), false;
        std::stringstream inside(text.substr(1, text.size() - 2));
        std::string item;
        while (std::getline(inside, item, ',')) {
            item = trim(item);
            if (item.empty()) return error = malformed("id list", text, "an item is empty"), false;
            items.push_back(item);
        }
        // getline yields no item for "()" and none after a trailing comma, so neither "()" nor
        // "(1,2,)" is caught in the loop; both are refused here.
        if (items.empty() || text[text.size() - 2] == ',')
            return error = malformed("id list", text, "an item is empty"), false;
    } else {
        Scanner in(text);
        for (in.skipSeparators(); !in.done(); in.skipSeparators()) {
            items.push_back(in.word(","));
            // Every turn takes at least one character, or the list is refused: the loop cannot stand still.
            if (items.back().empty()) return error = malformed("id list", text, "an item is empty"), false;
        }
    }
    if (items.empty()) return error = "no keys given: write KEY ... or (KEY,KEY,...)", false;
    // Keys are looked up only after the whole text has been split, so a fault in the form is
    // reported before an unknown key.
    for (const std::string& item : items) {
        u32 key = 0;
        if (!parseKey(item, key, error)) return false;
        keys.push_back(key);
    }
    // Repeated keys count each time; exactly the maximum is still accepted.
    if (keys.size() > SNS_FCT_KEYVAL_MAX)
        return error = "more than " + std::to_string(SNS_FCT_KEYVAL_MAX) + " keys at once", false;
    return true;
}

// Writes hour and minute only when the whole text is good. The hour may have one digit, so "7:30"
// is accepted.
bool parseClock(const std::string& text, int& hour, int& minute) {
    const size_t colon = text.find(':');
    if (colon == std::string::npos) return false;
    long h = 0, m = 0;
    if (!parseNumber(text.substr(0, colon), 0, 23, h) || !parseNumber(text.substr(colon + 1), 0, 59, m)) return false;
    // The minutes need two characters: "7:5" is refused although 5 lies within the range.
    if (text.size() - colon - 1 != 2) return false;
    hour = static_cast<int>(h);
    minute = static_cast<int>(m);
    return true;
}

bool parseSeconds(const std::string& text, double& seconds) {
    // A digit or a point must come first, which keeps out signs, leading blanks and the words
    // "inf" and "nan" that strtod would accept. No value below zero can get through.
    if (text.empty() || !(std::isdigit(static_cast<unsigned char>(text[0])) || text[0] == '.')) return false;
    char* end = nullptr;
    seconds = std::strtod(text.c_str(), &end);
    // A number too large for a double, such as 1e999, becomes infinite and is refused. By now
    // seconds has been overwritten, so it means something only when the answer is true.
    return end == text.c_str() + text.size() && std::isfinite(seconds) && seconds <= 86400.0;
}

std::string clockText(int hour, int minute) {
    char text[16];
    // Two digits are a minimum width: 7 and 5 give "07:05", and an out-of-range bound such as 25
    // is printed as it stands.
    std::snprintf(text, sizeof text, "%02d:%02d", hour, minute);
    return text;
}

}  // namespace sensorsim
