// ispcheck's checks as members of Checker, one per check, and the records they share.
#ifndef ISPCHECK_CHECKER_H
#define ISPCHECK_CHECKER_H

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "IspCheck.h"
#include "SensorTypes.h"

namespace ispcheck {

enum Status { PASS, FAIL, WARN };

// The lines of a run, "pass|fail|warn  <check>  <reason>", and their counts.
class Report {
public:
    Report(std::ostream& out, bool quiet);
    void line(Status status, const std::string& check, const std::string& reason);
    // The closing lines; the number of failed checks.
    int close();

private:
    std::ostream& m_out;
    bool m_quiet;
    int m_passed = 0;
    int m_failed = 0;
    int m_warned = 0;
};

// Collects the reasons of one check; the worst of them decides its status.
class Verdict {
public:
    void fail(const std::string& reason) { add(FAIL, reason); }
    void warn(const std::string& reason) { add(WARN, reason); }
    void report(Report& report, const std::string& check, const std::string& passReason) const {
        report.line(m_status, check, m_reasons.empty() ? passReason : m_reasons);
    }

private:
    void add(Status status, const std::string& reason) {
        if (status == FAIL || m_status == PASS) m_status = status;
        m_reasons += (m_reasons.empty() ? "" : "; ") + reason;
    }
    Status m_status = PASS;
    std::string m_reasons;
};

// One row of the key-command table, as the library gives it.
typedef SensorKeyRow KeyRow;

typedef std::map<u32, std::vector<s32> > Offers;

// What the style gives a parameter: its option items, or the range of a slider or number.
struct StyleParam {
    std::vector<s32> items;
    bool ranged = false;
    s32 low = 0;
    s32 high = 0;
};
typedef std::map<u32, StyleParam> Style;

class Checker {
public:
    Checker(Report& report, IspControlFn control);

    // The checks, in the order runIspChecks makes them; each reports its own lines.
    void dynamicList();             // dna-list: the list of dynamic commands comes whole, in range, without repeats
    void listedAreKeys();           // dna-keys: a listed command is the key of its own command
    void attributes();              // attr N: the range answer of each listed command
    void corrections();             // correct-offered N, correct-other N: corrections keep and give offered values
    void keys(const Style& style);  // setget KEY, restore KEY, keys-answered: set, get back, restore
    void version();                 // version: the version text, terminated within its record
    void execStatus();              // exec-status N: a lens command's execution status, one word
    void dayNight();                // daynight: the day/night state, one word

private:
    // The control function under test.
    int call(u32 cmd, ia_cmd_opt_e dir, void* data);
    // Reads one word with direction dir into a guarded word; tells whether it was written and stayed inside.
    struct WordAnswer {
        int result;
        bool inside;
        bool written;
        s32 value;
    };
    WordAnswer askWord(u32 cmd, ia_cmd_opt_e dir);
    void attribute(u32 c);
    // Corrects v in place; false with the reason when the call itself misbehaves.
    bool correct(u32 c, s32& v, Verdict& verdict);
    void correctOffered(u32 c, const std::vector<s32>& offers);
    void correctOther(u32 c, const std::vector<s32>& offers);
    // False when the ISP does not answer a get of the key's command.
    bool key(const KeyRow& row, const Style& style);
    // Sets value and reads it back into read; false with the reason in v when either call misbehaves.
    bool setAndRead(u32 cmd, const std::vector<s32>& value, std::vector<s32>& read, Verdict& v,
                    const std::string& what);

    Report& m_report;
    IspControlFn m_control;
    std::vector<u32> m_commands;  // listed dynamic commands, each once
    Offers m_offers;              // offered values of the commands whose attributes are sound
};

}  // namespace ispcheck

#endif
