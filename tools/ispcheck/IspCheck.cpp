// The contract checks of ispcheck, written against nothing but ia_ioctrl and the key-command table.
#include "IspCheck.h"
#include "Checker.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <tinyxml.h>

#include "SensorDecimal.h"
#include "SensorTypes.h"

namespace ispcheck {
namespace {

// Words an ISP may not touch, and two fillings to tell a written word from one left alone.
const size_t kGuardWords = 4;
const s32 kFill = 0x5A5A5A5A;
// Differs from kFill, so no single answer can equal both fillings; a word that matches its filling
// twice was left alone.
const s32 kOtherFill = -0x2C2C2C2D;
const unsigned char kGuardByte = 0xA5;

const size_t kCheckWidth = 34;
const u32 kLensCommand = KEY_AUTO_FOCUS_ONCE;  // a lens command every motorised camera answers
// Records as the ISP's record table gives them.
constexpr size_t recordWords(u32 cmd, ia_cmd_opt_e dir) { return ia_cmd_record_size(cmd, dir) / sizeof(s32); }
// Sizes are turned into s32 words because Guarded counts in words, not bytes.
const size_t kListWords = recordWords(IA_CMD_DYNAMIC_PARAMS_CMDS_GET, IA_CMD_OPT_GET);
const size_t kAttrWords = ia_record_size(IA_RECORD_ATTR) / sizeof(s32);
const size_t kVersionBytes = ia_cmd_record_size(IA_CMD_CAMERA_VERSION, IA_CMD_OPT_GET);



std::string num(long long v) {
    std::ostringstream s;
    s << v;
    return s.str();
}

// A single word is printed bare, as 7, and a longer record in brackets, as (7,0,3).
std::string words(const std::vector<s32>& w) {
    if (w.size() == 1) return num(w[0]);
    std::string text = "(";
    for (size_t i = 0; i < w.size(); ++i) text += (i ? "," : "") + num(w[i]);
    return text + ")";
}

std::string wordCount(size_t n) { return n == 1 ? "one word" : num(static_cast<long long>(n)) + " words"; }

// A record with guard words on both sides, so that an ISP writing past it is caught rather than believed.
class Guarded {
public:
    // For n = 1 the buffer has 4 + 1 + 4 = 9 words: the record is word 4, with guards at 0 to 3
    // and 5 to 8. The guards hold kFill whatever filling the record gets, since guardsIntact
    // compares with that value.
    Guarded(size_t n, s32 fill) : m_n(n), m_buf(n + 2 * kGuardWords, kFill) {
        std::fill(m_buf.begin() + kGuardWords, m_buf.begin() + kGuardWords + n, fill);
    }
    // The pointer is valid only while this object lives, as it leads into its own buffer.
    s32* data() { return &m_buf[kGuardWords]; }
    s32& operator[](size_t i) { return m_buf[kGuardWords + i]; }
    std::vector<s32> record() const {
        return std::vector<s32>(m_buf.begin() + kGuardWords, m_buf.begin() + kGuardWords + m_n);
    }
    // Copies without comparing lengths. The values must not outnumber the record's words, or they
    // overwrite the rear guard.
    void set(const std::vector<s32>& w) { std::copy(w.begin(), w.end(), m_buf.begin() + kGuardWords); }
    // Notices changes up to kGuardWords words before or after the record. A stray write that
    // stores kFill itself looks like no write.
    bool guardsIntact() const {
        for (size_t i = 0; i < kGuardWords; ++i) {
            if (m_buf[i] != kFill || m_buf[kGuardWords + m_n + i] != kFill) return false;
        }
        return true;
    }

private:
    size_t m_n;
    std::vector<s32> m_buf;
};

bool contains(const std::vector<s32>& values, s32 v) {
    return std::find(values.begin(), values.end(), v) != values.end();
}

// The first value from start upwards (step 1) or downwards (step -1) that the ISP does not offer.
s32 notOfferedFrom(const std::vector<s32>& offers, s32 start, int step) {
    s32 v = start;
    while (contains(offers, v)) {
        if (step > 0) {
            // The wrap is spelled out because signed overflow is undefined: after INT32_MAX the
            // search goes on at INT32_MIN. It ends because the offers are a finite list that
            // cannot hold every s32.
            v = v == INT32_MAX ? INT32_MIN : v + 1;
        } else {
            v = v == INT32_MIN ? INT32_MAX : v - 1;
        }
    }
    return v;
}


// The row of a key that is sent; NULL for a schedule key (scheme data, never a command) and an unknown one.
const KeyRow* sentKeyRow(u32 key) {
    const KeyRow* row = findSensorKeyRow(key);
    return row != NULL && row->kind != SENSOR_KIND_SCHEDULE ? row : NULL;
}

// A key's command carries the record the ISP's table gives it (the day/night groups travel as whole
// dn_thr_st and dn_time_st records); a group's members are listed in the order of the record's fields,
// so a member's place in its group is its field.
void recordShape(const KeyRow& row, size_t& n, size_t& field) {
    n = recordWords(row.command, IA_CMD_OPT_GET);
    field = 0;
    // Every other kind keeps field 0, the first word of its record.
    if (row.kind != SENSOR_KIND_DN_THR && row.kind != SENSOR_KIND_DN_TIME) return;
    // Counts the rows of the same kind that stand before this one, so the third member gets field
    // 2. The loop ends by address, so row must be a reference into the table itself; a copy would
    // never be met.
    for (const KeyRow* other = getSensorKeyRows(NULL); other != &row; ++other)
        if (other->kind == row.kind) ++field;
}



// The style's parameters, by the "id" of their element.
bool loadStyle(const std::string& path, Style& style, std::string& error) {
    TiXmlDocument doc;
    if (!doc.LoadFile(path.c_str(), TIXML_ENCODING_UTF8)) {
        error = std::string("cannot read ") + path + ": " + doc.ErrorDesc();
        return false;
    }
    // A stack of elements still to visit replaces recursion, so deep nesting costs no call depth.
    // A document without a root element leaves it empty and counts as loaded with no parameters.
    std::vector<const TiXmlElement*> pending;
    if (doc.RootElement() != NULL) pending.push_back(doc.RootElement());
    while (!pending.empty()) {
        const TiXmlElement* e = pending.back();
        pending.pop_back();
        const char* id = e->Attribute("id");
        const char* low = e->Attribute("min");
        const char* high = e->Attribute("max");
        // A range needs id, min and max on the same element. If an id occurs again with a range,
        // the element visited later overwrites the limits.
        if (id != NULL && low != NULL && high != NULL) {
            StyleParam& p = style[static_cast<u32>(decimalToInt(id))];
            p.ranged = true;
            p.low = decimalToInt(low);
            p.high = decimalToInt(high);
        }
        // A child with an index is an option of the element it stands in, so its value goes to the
        // parent's id. Each child is also pushed, whether or not it is an option, so that
        // parameters at any depth are found.
        for (const TiXmlElement* c = e->FirstChildElement(); c != NULL; c = c->NextSiblingElement()) {
            const char* index = c->Attribute("index");
            if (id != NULL && index != NULL) {
                std::vector<s32>& items = style[static_cast<u32>(decimalToInt(id))].items;
                const s32 v = decimalToInt(index);
                // Repeated values are dropped and the first-seen order is kept; key tries the
                // items in that order.
                if (!contains(items, v)) items.push_back(v);
            }
            pending.push_back(c);
        }
    }
    return true;
}

}  // namespace

Report::Report(std::ostream& out, bool quiet) : m_out(out), m_quiet(quiet) {}

void Report::line(Status status, const std::string& check, const std::string& reason) {
    const char* word = status == PASS ? "pass" : status == FAIL ? "fail" : "warn";
    if (status == PASS) ++m_passed;
    if (status == FAIL) ++m_failed;
    if (status == WARN) ++m_warned;
    // The counters are raised before this return, so the totals of a quiet run still include the
    // passes it does not print.
    if (m_quiet && status == PASS) return;
    m_out << word << "  " << std::left << std::setw(static_cast<int>(kCheckWidth)) << check << "  " << reason
          << "\n";
    m_out.flush();  // a hanging ISP should leave the lines before it on the screen
}

int Report::close() {
    m_out << m_warned << (m_warned == 1 ? " warning" : " warnings") << "\n";
    m_out << m_passed << " passed, " << m_failed << " failed\n";
    m_out.flush();
    // Warnings are printed but left out of the result, so a run with warnings alone returns 0.
    return m_failed;
}

// askWord hands the ISP a buffer of a single word. If the record table ever gave these two answers
// more, the build stops here instead of the check reporting a correct ISP as writing too far.
static_assert(recordWords(kLensCommand, IA_CMD_OPT_GET_EXEC_STATUS) == 1 &&
                  recordWords(IA_CMD_DN_STATE, IA_CMD_OPT_GET) == 1,
              "the status and the day/night state are one word each");

Checker::Checker(Report& report, IspControlFn control) : m_report(report), m_control(control) {}

int Checker::call(u32 cmd, ia_cmd_opt_e dir, void* data) { return m_control(cmd, dir, data); }

Checker::WordAnswer Checker::askWord(u32 cmd, ia_cmd_opt_e dir) {
    // The word counts as written until a second question shows otherwise. After a failed call that
    // flag therefore says nothing, and callers must look at result first.
    WordAnswer a = {0, true, true, 0};
    Guarded first(1, kFill);
    a.result = call(cmd, dir, first.data());
    a.inside = first.guardsIntact();
    a.value = first[0];
    // An answer equal to kFill is ambiguous, so the question is repeated over kOtherFill. If the
    // word still holds kOtherFill afterwards it was never written; if it holds kFill again, that
    // is the real answer. The result of the second call replaces the first.
    if (a.result == 0 && a.value == kFill) {
        Guarded second(1, kOtherFill);  // the answer may really be the filling; a second filling tells
        a.result = call(cmd, dir, second.data());
        a.inside = a.inside && second.guardsIntact();
        a.value = second[0];
        a.written = a.value != kOtherFill;
    }
    return a;
}

// Fills m_commands, which the next three checks walk through. It has to run before them, and once
// per Checker, because the list is added to and not cleared.
void Checker::dynamicList() {
    Verdict v;
    Guarded list(kListWords, 0);  // the library clears the list before it asks
    const int result = call(IA_CMD_DYNAMIC_PARAMS_CMDS_GET, IA_CMD_OPT_GET, list.data());
    if (result != 0) {
        v.fail("request (" + num(IA_CMD_DYNAMIC_PARAMS_CMDS_GET) + ", get) returns " + num(result));
        v.report(m_report, "dna-list", "");
        // m_commands stays empty here, so the checks based on the list have nothing to visit.
        return;
    }
    if (!list.guardsIntact()) v.fail("writes beyond the " + num(kListWords * sizeof(s32)) + "-byte list");
    const s32 count = list[0];
    // The count comes from the ISP and is used as an index below, so it is bounded before any
    // entry is read.
    if (count < 0 || count > IA_DNA_CMD_MAX) {
        v.fail("cmd_cnt " + num(count) + " outside 0.." + num(IA_DNA_CMD_MAX) +
               "; the attribute and correction checks are skipped");
    } else {
        // Remembers which repeats were reported: 49 listed three times gives one failure, and
        // m_commands holds 49 once.
        std::vector<u32> twice;
        for (s32 i = 0; i < count; ++i) {
            const u32 c = static_cast<u32>(list[1 + i]);
            if (std::find(m_commands.begin(), m_commands.end(), c) != m_commands.end()) {
                if (std::find(twice.begin(), twice.end(), c) == twice.end()) {
                    v.fail("command " + num(c) + " listed twice");
                    twice.push_back(c);
                }
                continue;
            }
            m_commands.push_back(c);
        }
    }
    std::string listed = m_commands.empty() ? "no commands" : num(m_commands.size()) + " commands:";
    for (size_t i = 0; i < m_commands.size(); ++i) listed += " " + num(m_commands[i]);
    v.report(m_report, "dna-list", listed);
}

// Value correction and the style adaptation find a listed command as a key of the same number.
void Checker::listedAreKeys() {
    // An empty list prints no line at all, since a pass would claim something about commands that
    // do not exist.
    if (m_commands.empty()) return;
    Verdict v;
    for (size_t i = 0; i < m_commands.size(); ++i) {
        const u32 c = m_commands[i];
        const KeyRow* row = sentKeyRow(c);
        if (row == NULL) {
            v.warn("command " + num(c) + " is no key of the key-command table");
        } else if (row->command != c) {
            // Key numbers and command numbers are separate columns of the table, so c can be found
            // as a key and yet belong to another command. Both findings here are warnings and do
            // not raise the failure count.
            v.warn("command " + num(c) + " is the key " + row->name + " of command " + num(row->command));
        }
    }
    v.report(m_report, "dna-keys", "every listed command is the key of its own command");
}

void Checker::attributes() {
    for (size_t i = 0; i < m_commands.size(); ++i) attribute(m_commands[i]);
}

// Stores the offers of c in m_offers only if the answer gets through the result, type and count
// tests. After an early return, corrections warns that it has nothing to compare with, and keys
// looks to the style for a trial value.
void Checker::attribute(u32 c) {
    const std::string check = "attr " + num(c);
    Verdict v;
    ia_dynamic_params_attr_st attr;
    int result = 0;
    bool inside = true;
    bool typeWritten = true;
    // The second pass runs only if attr_type still equals the first filling. A type unchanged over
    // both fillings was not written, while one that really equals kFill shows up in the second
    // pass.
    for (int pass = 0; pass < 2; ++pass) {
        Guarded rec(kAttrWords, pass == 0 ? kFill : kOtherFill);
        result = call(c, IA_CMD_OPT_GET_PARAM_RNAGE, rec.data());
        // An overrun in either pass stays recorded, because the flag is combined and not replaced.
        inside = inside && rec.guardsIntact();
        // The record is copied into the struct instead of being read through a cast pointer, which
        // keeps clear of the aliasing rules.
        std::memcpy(&attr, rec.data(), sizeof attr);
        typeWritten = attr.attr_type != (pass == 0 ? kFill : kOtherFill);
        if (result != 0 || typeWritten) break;
    }
    if (result != 0) {
        v.fail("attribute query (direction 2) returns " + num(result));
        v.report(m_report, check, "");
        return;
    }
    // Recorded without returning, so that the remaining findings join the same verdict.
    if (!inside) v.fail("writes beyond the 276-byte record");
    if (!typeWritten) {
        v.fail("attr_type not written");
        v.report(m_report, check, "");
        return;
    }
    if (attr.attr_type != 0) {
        v.warn("attr_type " + num(attr.attr_type) +
               ": the range query hands out nothing, yet the style takes its default and values");
        v.report(m_report, check, "");
        return;
    }
    const s32 n = attr.items_cnt;
    // The count limits the loop over attr.item, so it must be in range before the first item is
    // read.
    if (n < 0 || n > IA_DNA_ITEM_MAX) {
        v.fail("items_cnt " + num(n) + " outside 0.." + num(IA_DNA_ITEM_MAX));
        v.report(m_report, check, "");
        return;
    }
    std::vector<s32> offered;
    for (s32 k = 0; k < n; ++k) {
        if (contains(offered, attr.item[k])) {
            v.fail("value " + num(attr.item[k]) + " offered twice");
            continue;
        }
        offered.push_back(attr.item[k]);
    }
    // With no values the default cannot be among them, so that test is skipped and only the
    // warning remains.
    if (n == 0) {
        v.warn("offers no values (default " + num(attr.default_value) + "): the style keeps no option");
    } else if (!contains(offered, attr.default_value)) {
        v.fail("default " + num(attr.default_value) + " is not offered");
    }
    // Stored even when a duplicate or a default outside the list was reported, because the
    // distinct values can still serve the later checks. An empty list is stored too, so users of
    // m_offers must test for it.
    m_offers[c] = offered;
    // On an empty list both iterators are the end and must not be dereferenced; the text below
    // tests for that first. Offers 1, 2, 4 with default 2 give "type 0, default 2, 3 values 1..4".
    const std::pair<std::vector<s32>::const_iterator, std::vector<s32>::const_iterator> range =
        std::minmax_element(offered.begin(), offered.end());
    std::string pass = "type 0, default " + num(attr.default_value) + ", " + num(n) + " values";
    if (!offered.empty()) pass += " " + num(*range.first) + ".." + num(*range.second);
    v.report(m_report, check, pass);
}

void Checker::corrections() {
    for (size_t i = 0; i < m_commands.size(); ++i) {
        const u32 c = m_commands[i];
        Offers::const_iterator it = m_offers.find(c);
        // One warning under the name "correct N" takes the place of the two correction lines. The
        // test also ensures that correctOther gets a non-empty list, which it needs for its
        // minimum and maximum.
        if (it == m_offers.end() || it->second.empty()) {
            m_report.line(WARN, "correct " + num(c), "not checked: no offered values to compare with");
            continue;
        }
        correctOffered(c, it->second);
        correctOther(c, it->second);
    }
}

// Corrects v in place; false with the reason when the call itself misbehaves.
bool Checker::correct(u32 c, s32& v, Verdict& verdict) {
    // The ISP works on a guarded copy. v changes only after the result and the guards have been
    // found in order, so after false it still holds the value that was sent.
    Guarded word(1, v);
    const int result = call(c, IA_CMD_OPT_CORRECT_PARAM, word.data());
    if (result != 0) {
        verdict.fail("correction of " + num(v) + " returns " + num(result));
        return false;
    }
    if (!word.guardsIntact()) {
        verdict.fail("correction of " + num(v) + " writes beyond one word");
        return false;
    }
    v = word[0];
    return true;
}

void Checker::correctOffered(u32 c, const std::vector<s32>& offers) {
    Verdict v;
    for (size_t i = 0; i < offers.size(); ++i) {
        s32 value = offers[i];
        // A failed call has already put its reason into the verdict, so the loop just stops; the
        // check names the first offending value only.
        if (!correct(c, value, v)) break;
        if (value != offers[i]) {
            v.fail("offered " + num(offers[i]) + " comes back as " + num(value));
            break;
        }
    }
    v.report(m_report, "correct-offered " + num(c), "all " + num(offers.size()) + " offered values stay");
}

void Checker::correctOther(u32 c, const std::vector<s32>& offers) {
    Verdict v;
    const s32 high = *std::max_element(offers.begin(), offers.end());
    const s32 low = *std::min_element(offers.begin(), offers.end());
    std::vector<s32> tries;
    // Tries one value on each side of the offers: for 1, 2, 4 these are 5 and 0. Gaps inside the
    // list, such as 3, are not tried.
    tries.push_back(notOfferedFrom(offers, high, 1));
    const s32 below = notOfferedFrom(offers, low, -1);
    if (below != tries[0]) tries.push_back(below);
    std::string pass;
    for (size_t i = 0; i < tries.size(); ++i) {
        s32 value = tries[i];
        if (!correct(c, value, v)) break;
        // Any offered value is accepted as the correction; which one the ISP chooses is not
        // judged, but the pass text shows it.
        if (!contains(offers, value)) {
            v.fail(num(tries[i]) + " (not offered) comes back as " + num(value) + ", which is not offered");
            break;
        }
        pass += (pass.empty() ? "" : ", ") + num(tries[i]) + " becomes " + num(value);
    }
    v.report(m_report, "correct-other " + num(c), pass);
}

// Set, read back, restore, read back: the library caches what it set and trusts the ISP to hold it.
void Checker::keys(const Style& style) {
    std::vector<std::string> silent;
    size_t tried = 0;
    u32 rows = 0;
    const KeyRow* table = getSensorKeyRows(&rows);
    for (u32 r = 0; r < rows; ++r) {
        const KeyRow& row = table[r];
        if (row.kind == SENSOR_KIND_ACTION || row.kind == SENSOR_KIND_SCHEDULE) continue;  // one-shot actions, scheme data
        ++tried;
        // Only a refused first get makes a key silent. A key that fails later in its check still
        // counts as answering, and its failure has a line of its own.
        if (!key(row, style)) silent.push_back(std::string(row.name) + " (" + num(row.command) + ")");
    }
    if (silent.empty()) {
        m_report.line(PASS, "keys-answered", "all " + num(tried) + " keys answer a get");
        return;
    }
    // If no key answers, one short line replaces a list of the whole table.
    if (silent.size() == tried) {
        m_report.line(WARN, "keys-answered", "none of the " + num(tried) + " keys answers a get");
        return;
    }
    std::string names;
    for (size_t i = 0; i < silent.size(); ++i) names += (i ? ", " : "") + silent[i];
    m_report.line(WARN, "keys-answered",
                  num(tried - silent.size()) + " of " + num(tried) + " keys answer a get; not: " + names);
}

// False when the ISP does not answer a get of the key's command.
bool Checker::key(const KeyRow& row, const Style& style) {
    size_t n = 0;
    size_t field = 0;
    recordShape(row, n, field);
    const std::string setget = std::string("setget ") + row.name;
    const std::string restore = std::string("restore ") + row.name;
    const std::string prefix = "command " + num(row.command) + ": ";

    Guarded probe(n, kFill);
    // Without a value to restore later, nothing may be set. The key gets no setget or restore line
    // and is gathered into keys-answered by the caller.
    if (call(row.command, IA_CMD_OPT_GET, probe.data()) != 0) return false;
    if (!probe.guardsIntact()) {
        m_report.line(FAIL, setget, prefix + "get writes beyond " + wordCount(n));
        // Stops before the set but returns true, because the ISP did answer the get.
        return true;
    }
    // The whole record is kept, not just the key's field, so the other members of a day/night
    // group go back unchanged with every set.
    const std::vector<s32> original = probe.record();

    // A value that differs from the one read shows that the set arrived; the ISP's offers first.
    std::vector<s32> candidates;
    std::string source = "value read";
    Offers::const_iterator offered = m_offers.find(row.command);
    Style::const_iterator param = style.find(row.key);
    // The sources are tried in order: the ISP's offers, the style's items, the style's range. If
    // there is none, the value read is set again, which tests the calls but cannot show that a
    // change arrived.
    if (offered != m_offers.end() && !offered->second.empty()) {
        candidates = offered->second;
        source = "offered";
    } else if (param != style.end() && !param->second.items.empty()) {
        candidates = param->second.items;
        source = "style item";
    } else if (param != style.end() && param->second.ranged && param->second.low < param->second.high) {
        const s32 v = original[field];
        // For a range of 0 to 100, a reading of 50 gives 51, while 100 or anything outside gives
        // 0. Since v is below high when 1 is added, the result stays in the range and cannot
        // overflow.
        candidates.push_back(v >= param->second.low && v < param->second.high ? v + 1 : param->second.low);
        source = "style range";
    }
    std::vector<s32> trial = original;
    if (!candidates.empty()) {
        // Holds if no candidate differs from the reading, as with a single offered value that is
        // already set. Otherwise the first differing one is taken: reading 1 with offers 1, 2, 4
        // tries 2.
        trial[field] = candidates[0];
        for (size_t i = 0; i < candidates.size(); ++i) {
            if (candidates[i] != original[field]) {
                trial[field] = candidates[i];
                break;
            }
        }
    }

    const std::string setText = "set " + words(trial) + " (" + source + ")";
    Verdict v;
    std::vector<s32> read;
    // On false the reason is already in the verdict and read was not filled, so the records are
    // compared only after both calls succeeded.
    if (setAndRead(row.command, trial, read, v, setText)) {
        if (read != trial) v.fail(prefix + setText + ", get reads " + words(read));
    }
    v.report(m_report, setget, prefix + setText + ", get reads it back");

    Verdict back;
    const std::string restoreText = "restoring " + words(original);
    // Runs whatever became of the trial, because a set that reported an error may still have
    // changed the ISP.
    if (setAndRead(row.command, original, read, back, restoreText)) {
        if (read != original) back.fail(prefix + restoreText + ", get reads " + words(read));
    }
    back.report(m_report, restore, prefix + "restored " + words(original));
    return true;
}

bool Checker::setAndRead(u32 cmd, const std::vector<s32>& value, std::vector<s32>& read, Verdict& v,
                         const std::string& what) {
    const std::string prefix = "command " + num(cmd) + ": ";
    Guarded out(value.size(), 0);
    out.set(value);
    const int setResult = call(cmd, IA_CMD_OPT_SET, out.data());
    if (setResult != 0) {
        v.fail(prefix + what + " returns " + num(setResult));
        return false;
    }
    // The filling makes a get that reports success without writing stand out: the record then
    // reads as kFill and differs from the value set.
    Guarded in(value.size(), kFill);
    const int getResult = call(cmd, IA_CMD_OPT_GET, in.data());
    if (getResult != 0) {
        v.fail(prefix + "get after " + what + " returns " + num(getResult));
        return false;
    }
    if (!in.guardsIntact()) {
        v.fail(prefix + "get after " + what + " writes beyond " + wordCount(value.size()));
        return false;
    }
    // Assigned only on success; after false the caller's vector is as it was.
    read = in.record();
    return true;
}

void Checker::version() {
    Verdict v;
    // This buffer is made of bytes, so kGuardWords here means four guard bytes on each side, not
    // four words.
    unsigned char buf[kGuardWords + kVersionBytes + kGuardWords];
    std::memset(buf, kGuardByte, sizeof buf);
    unsigned char* text = buf + kGuardWords;
    // Clearing the text first means that a call which writes nothing yields an empty version and
    // thus the warning below.
    std::memset(text, 0, kVersionBytes);
    const int result = call(IA_CMD_CAMERA_VERSION, IA_CMD_OPT_GET, text);
    if (result != 0) {
        v.fail("request (" + num(IA_CMD_CAMERA_VERSION) + ", get) returns " + num(result));
        v.report(m_report, "version", "");
        return;
    }
    for (size_t i = 0; i < kGuardWords; ++i) {
        if (buf[i] != kGuardByte || text[kVersionBytes + i] != kGuardByte) {
            v.fail("writes beyond the " + num(kVersionBytes) + "-byte buffer");
            break;
        }
    }
    // The search is limited to the record. Only if it finds a zero is the text turned into a
    // string, since that conversion reads on until it meets one.
    const void* zero = std::memchr(text, 0, kVersionBytes);
    if (zero == NULL) {
        v.fail("no terminating zero in the " + num(kVersionBytes) + " bytes");
    } else if (text[kVersionBytes - 1] != 0) {
        // The last byte must be zero even if the text ends earlier, so a shorter text followed by
        // leftovers up to the end of the record fails.
        v.fail("byte " + num(kVersionBytes - 1) + " is not zero");
    }
    std::string shown;
    if (zero != NULL) {
        shown = std::string(reinterpret_cast<const char*>(text));
        if (shown.empty()) v.warn("empty version text");
    }
    v.report(m_report, "version",
             "\"" + shown + "\" (" + num(shown.size()) + " of at most " + num(kVersionBytes - 1) + " characters)");
}

void Checker::execStatus() {
    Verdict v;
    const WordAnswer a = askWord(kLensCommand, IA_CMD_OPT_GET_EXEC_STATUS);
    // The result decides first, as the other fields of the answer mean something only after a
    // successful call.
    if (a.result != 0) {
        v.fail("query (direction " + num(IA_CMD_OPT_GET_EXEC_STATUS) + ") returns " + num(a.result));
    } else {
        if (!a.inside) v.fail("writes beyond one word");
        if (!a.written) v.fail("the status is not written");
    }
    v.report(m_report, "exec-status " + num(kLensCommand), "status " + num(a.value));
}

void Checker::dayNight() {
    Verdict v;
    const WordAnswer a = askWord(IA_CMD_DN_STATE, IA_CMD_OPT_GET);
    if (a.result != 0) {
        v.fail("request (" + num(IA_CMD_DN_STATE) + ", get) returns " + num(a.result));
    } else {
        if (!a.inside) v.fail("writes beyond one word");
        if (!a.written) {
            v.fail("the state is not written");
        } else if (a.value != 0 && a.value != 1) {
            // An unexpected state is a warning, not a failure, since the ISP did answer with one
            // word.
            v.warn("state " + num(a.value) + ": 0 (day) or 1 (night) expected");
        }
    }
    // This text is printed only when nothing was reported, which leaves the values 0 and 1;
    // "night" is therefore never shown for another state.
    v.report(m_report, "daynight", "state " + num(a.value) + (a.value == 0 ? " (day)" : " (night)"));
}

}  // namespace ispcheck

int runIspChecks(std::ostream& out, const IspCheckOptions& options) {
    using namespace ispcheck;
    Report report(out, options.quiet);
    Style style;
    if (!options.stylePath.empty()) {
        std::string error;
        // An unreadable style costs one failure, but the run goes on: style is still empty then,
        // and keys takes its trial values from the offers or the value read.
        if (!loadStyle(options.stylePath, style, error)) report.line(FAIL, "style", error);
    }
    // Without a control function in the options the library's own ia_ioctrl is checked.
    Checker checker(report, options.control != NULL ? options.control : &ia_ioctrl);
    // The order matters: this call fills m_commands for the three after it, and attributes fills
    // m_offers for corrections and keys. The last three checks depend on neither.
    checker.dynamicList();
    checker.listedAreKeys();
    checker.attributes();
    checker.corrections();
    checker.keys(style);
    checker.version();
    checker.execStatus();
    checker.dayNight();
    return report.close();
}
