// Benchmarks of applying settings, the text operations, the style queries, init and the heap, each against its floor.
#include <alloca.h>
#include <limits.h>
#include <stdint.h>
#include <malloc.h>
#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <ext/stdio_filebuf.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <tinyxml.h>

#include "BenchCount.h"
#include "BenchRig.h"

using namespace bench;

namespace {

DeviceRoot* g_root = nullptr;
Rig* g_rig = nullptr;

// --- The targets, filled in while the benchmarks run and judged at the end.

struct Target {
    Target(const char* n, const char* g) : name(n), goal(g) {}
    const char* name;
    std::string goal;
    bool measured = false;
    bool ok = true;
    std::string detail;
};
Target g_perPair{"perpair", "applying a whole scheme at level 1 costs at most 1.3 x its mandated re-reads "
                           "(counted)"};
Target g_commands{"commands", "a diff switch sends exactly the commands the differing pairs need"};
Target g_heap{"heap", "the heap after init is at most 1.5 x the required buffers"};
Target g_syscalls{"syscalls", "applying a pair or a diff switch makes the mandated system calls only, all calls "
                              "counted: 4 per re-read with the control file, 1 without, and no stdio"};
Target g_peakHeap{"peakheap", "the peak heap of init and of getUIStyleFile is at most 1.10 x the floor of "
                              "TinyXML's own documents and texts for the same work"};
const double kPeakHeapLimit = 1.10;
Target g_allocs{"allocs", "applying a pair, a diff switch or a text of a scheme's pairs allocates nothing from "
                          "the heap once warm"};
Target g_ownTime{"owntime", "the library's own work over the raw floor, counted: at most 1.05 for a whole scheme, "
                            "every kind of pair and a diff switch, without the control file and at levels 0, 1 "
                            "and 4"};
Target g_codec{"codec", "keyval_str2st and keyval_st2str take at most 1.5 x the instructions per byte at 1 MB "
                        "that they take at 1 KB, for every shape of text (counted; timed when nothing counts)"};

// The own-work limit over the raw floor, by counted cost (instructions and the kernel's part of the system
// calls, below), with and without the control file. Without it the floor is a single stat per re-read, and
// the closest case is the skipped pair (the comparison with what the ISP holds, the claim of its position,
// the record and the report's call): 1.045, which 0.1 us of pointless work per pair crosses (bench/README.md).
const double kOwnWorkLimit = 1.05;

// The kernel's part of a system call, which no user-mode counter sees, in instructions of the library's own
// code: the time of the raw call on the reference machine over the time the library's own code takes per
// instruction there (0.25 ns: its time beyond the floor's over its instructions beyond the floor's, applying
// a whole scheme), rounded down; bench/README.md gives the measurements. Both sides of a ratio make the same
// calls (the syscalls target), so the weights only say how much own work 5 % of the floor is. A call the
// floor does not make weighs as the cheapest call, so it never makes a ratio look better.
const double kWeightStat = 3800;   // 950 ns, of a path that is not there (one that is takes longer)
const double kWeightOpen = 11000;  // 2.8 us
const double kWeightRead = 2600;   // 0.65 us, the first 64 or 128 bytes
const double kWeightClose = 1500;  // 0.4 us
const double kWeightOther = 700;   // 0.19 us, getppid: entering the kernel and leaving it

double kernelWeight(long number)
{
    switch (callKind(number)) {
    case kStatCall: return kWeightStat;
    case kOpenCall: return kWeightOpen;
    case kReadCall: return kWeightRead;
    case kCloseCall: return kWeightClose;
    case kOtherCall: break;
    }
    return kWeightOther;
}

// Instructions plus the kernel's part of the system calls.
double countedCost(const Counts& counts)
{
    double cost = counts.instructions;
    for (const auto& kind : counts.byNumber) cost += kernelWeight(kind.first) * kind.second;
    return cost;
}

// Adds one measurement to a target; the detail keeps every miss and the worst figure seen.
void judge(Target& target, bool ok, const std::string& what)
{
    target.measured = true;
    if (!ok) {
        target.ok = false;
        target.detail += (target.detail.empty() ? "" : "; ") + what;
    }
}

// Own-work figures by benchmark name: the counted cost ratio (judged) and the own instructions beyond the
// floor's, and the least-time ratio of each repetition (reported).
struct OwnWork {
    bool counted = false;
    double ratio = 0;
    double excess = 0;  // own instructions beyond the floor's
    std::vector<double> timedRatios;
};
std::map<std::string, OwnWork> g_ownWork;

double nsSince(std::chrono::steady_clock::time_point begin)
{
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - begin).count();
}

struct Snapshot {
    unsigned long tests = counters().controlTests.load();
    unsigned long opens = counters().controlOpens.load();
    unsigned long sets = ispSets();
};

// Controller states shared by the benchmarks; a benchmark that edits the current scheme marks it dirty.
enum { kVariantFactory = 0, kVariantDirty = -1, kVariantDiffBase = 1000 };

Rig& startedRig()
{
    if (!g_rig->started()) {
        g_rig->start();
        g_rig->variant = kVariantFactory;
    }
    return *g_rig;
}

// One benchmark run. With counting (under qemu with the counting plugin), a few calls of the operation and of
// its floor each in a window of their own: instructions and every system call, deterministic. Then the
// timing: the operation timed on its own (the benchmark's time is this, by manual timing), and beside each
// call the floor's work for one call, timed the same way. Alternating the two keeps a change of machine load
// from falling on one side of the ratio only, and the least time of each side is what the machine gives
// when nothing else interferes: noise only ever adds. The floor's own re-reads are kept out of the
// operation's counts; the tally (wrapped system calls, stdio, allocations) is taken on the operation alone.
struct Run {
    double iterations = 0;
    double opNs = 0;        // per call, mean
    double floorNs = 0;     // per call, mean
    double opMinNs = 0;     // per call, least
    double floorMinNs = 0;  // per call, least
    double rereads = 0;     // existence tests of the control file, per call
    double opens = 0;       // opens of the control file, per call
    double sets = 0;        // ISP sets, per call
    double syscalls = 0;    // wrapped system-call functions, per call
    double stdio = 0;       // per call
    double allocations = 0; // per call
    bool counted = false;
    Counts opCounts;        // per call
    Counts floorCounts;     // per call
};

// Calls counted per side: even, so that operations that alternate (two values, two switch directions) count
// both halves alike.
const int kCountedCalls = 4;

template <typename Op, typename Floor, typename Teardown>
Run runAgainstFloor(benchmark::State& state, Op&& op, Floor&& floor, Teardown&& teardown)
{
    // Warm: the first calls may fill caches and lazy state that the others find ready.
    floor();
    op();
    teardown();
    Run run;
    if (countingAvailable()) {
        for (int i = 0; i < kCountedCalls; ++i) {
            countBegin();
            op();
            run.opCounts += countEnd();
            teardown();
            countBegin();
            floor();
            run.floorCounts += countEnd();
        }
        run.opCounts = run.opCounts.scaled(1.0 / kCountedCalls);
        run.floorCounts = run.floorCounts.scaled(1.0 / kCountedCalls);
        run.counted = true;
    }
    double opNs = 0, floorNs = 0;
    double opMin = 1e300, floorMin = 1e300;
    unsigned long floorTests = 0, floorOpens = 0;
    unsigned long syscalls = 0, stdio = 0, allocations = 0;
    const Snapshot before;
    bool floorFirst = false;
    auto timeFloor = [&] {
        const Snapshot floorBefore;
        const auto floorBegin = std::chrono::steady_clock::now();
        floor();
        const double floorTime = nsSince(floorBegin);
        floorNs += floorTime;
        floorMin = std::min(floorMin, floorTime);
        const Snapshot floorAfter;
        floorTests += floorAfter.tests - floorBefore.tests;
        floorOpens += floorAfter.opens - floorBefore.opens;
    };
    for (auto _ : state) {
        // The two sides take turns at coming first, so that neither always finds the caches as the other
        // left them.
        if (floorFirst) timeFloor();
        armTally();
        const auto begin = std::chrono::steady_clock::now();
        op();
        const double opTime = nsSince(begin);
        const Tally tally = takeTally();
        state.SetIterationTime(opTime * 1e-9);
        opNs += opTime;
        opMin = std::min(opMin, opTime);
        syscalls += tally.syscalls;
        stdio += tally.stdio;
        allocations += tally.allocations;
        teardown();
        trimStdoutFile();
        if (!floorFirst) timeFloor();
        floorFirst = !floorFirst;
    }
    const Snapshot after;
    run.iterations = (double)state.iterations();
    run.opNs = opNs / run.iterations;
    run.floorNs = floorNs / run.iterations;
    run.opMinNs = opMin;
    run.floorMinNs = floorMin;
    run.rereads = (after.tests - before.tests - floorTests) / run.iterations;
    run.opens = (after.opens - before.opens - floorOpens) / run.iterations;
    run.sets = (after.sets - before.sets) / run.iterations;
    run.syscalls = syscalls / run.iterations;
    run.stdio = stdio / run.iterations;
    run.allocations = allocations / run.iterations;
    return run;
}

template <typename Op, typename Floor>
Run runAgainstFloor(benchmark::State& state, Op&& op, Floor&& floor)
{
    return runAgainstFloor(state, op, floor, [] {});
}

// Counters shared by every benchmark, per unit: perCall units (pairs, or 1) make one call.
void setCommon(benchmark::State& state, const Run& run, double perCall, double mandatedPerCall)
{
    state.counters["ns"] = run.opNs / perCall;
    state.counters["floor_ns"] = run.floorNs / perCall;
    state.counters["ratio"] = run.floorNs > 0 ? run.opNs / run.floorNs : 0;
    state.counters["ratio_min"] = run.floorMinNs > 0 ? run.opMinNs / run.floorMinNs : 0;
    state.counters["rereads"] = run.rereads / perCall;
    state.counters["mandated"] = mandatedPerCall / perCall;
    state.counters["wrapped_syscalls"] = run.syscalls / perCall;
    state.counters["stdio"] = run.stdio / perCall;
    state.counters["allocs"] = run.allocations / perCall;
    if (run.counted) {
        state.counters["instr"] = run.opCounts.instructions / perCall;
        state.counters["floor_instr"] = run.floorCounts.instructions / perCall;
        state.counters["syscalls"] = run.opCounts.syscalls / perCall;
        state.counters["floor_syscalls"] = run.floorCounts.syscalls / perCall;
        const double floorCost = countedCost(run.floorCounts);
        state.counters["cost_ratio"] = floorCost > 0 ? countedCost(run.opCounts) / floorCost : 0;
    }
}

// The raw re-reads that count re-reads must cost.
void rawRereads(int count)
{
    for (int i = 0; i < count; ++i) rawReread();
}

// The floor of applying pairs: their mandated re-reads as raw system calls and one do-nothing ISP call per
// command sent.
void applyFloor(int rereads, int commands)
{
    rawRereads(rereads);
    for (int i = 0; i < commands; ++i) nullIspCall(34, i);
}

// System calls that re-reads must make: the existence test, and with the file there open, read and close.
double mandatedSyscalls(double rereads, ControlState control) { return rereads * (control == kControlAbsent ? 1 : 4); }

// The figures every way of applying pairs must meet, at the control states where nothing prints: the
// mandated system calls and no stdio, no allocation, and (when ownWork) the own-work ratio.
// Counted, every system call of the operation is seen, by number: it must make exactly the calls of its
// floor, which are the mandated ones. Natively only the wrapped system-call functions are seen.
void judgeApplying(benchmark::State& state, const std::string& name, const Run& run, double mandatedRereads,
                   double pairs, ControlState control, bool ownWork)
{
    if (control == kControlLevel7) return;
    const double wantSyscalls = mandatedSyscalls(mandatedRereads, control);
    state.counters["mandated_syscalls"] = wantSyscalls;
    std::ostringstream what;
    if (run.counted) {
        what << name << ": " << syscallList(run.opCounts.byNumber) << " per call, the floor "
             << syscallList(run.floorCounts.byNumber) << ", " << wantSyscalls << " mandated, " << run.stdio
             << " stdio calls";
        const bool exact = run.opCounts.byNumber == run.floorCounts.byNumber && run.opCounts.syscalls == wantSyscalls &&
                           run.floorCounts.syscalls == wantSyscalls && run.stdio == 0;
        judge(g_syscalls, exact, what.str());
        // A met target shows what a whole scheme makes, without and with the control file.
        if (exact && g_syscalls.ok && name.compare(0, 12, "ApplyScheme/") == 0 &&
            (control == kControlAbsent || control == kControlLevel1))
            g_syscalls.detail += (g_syscalls.detail.empty() ? "" : "; ") + name + ": " +
                                 syscallList(run.opCounts.byNumber) + " per call";
    } else {
        what << name << ": " << run.syscalls << " wrapped system calls and " << run.stdio << " stdio calls per call, "
             << wantSyscalls << " mandated";
        judge(g_syscalls, run.syscalls == wantSyscalls && run.stdio == 0, what.str());
    }
    judge(g_allocs, run.allocations == 0, name + ": " + std::to_string(run.allocations) + " allocations per call");
    if (!ownWork) return;
    OwnWork& own = g_ownWork[name];
    if (run.floorMinNs > 0) own.timedRatios.push_back(run.opMinNs / run.floorMinNs);
    if (run.counted) {
        own.counted = true;
        own.ratio = countedCost(run.opCounts) / countedCost(run.floorCounts);
        own.excess = run.opCounts.instructions - run.floorCounts.instructions;
        state.counters["own_instr"] = own.excess;
        state.counters["own_instr_per_pair"] = own.excess / pairs;
    }
}

// Re-reads one call of op makes, counted on a call made outside the measurement.
template <typename Op>
int countRereads(Op&& op)
{
    const Snapshot before;
    op();
    const Snapshot after;
    return (int)(after.tests - before.tests);
}

// ---------------------------------------------------------------------------------------------
// 1. Applying settings: a whole scheme with the cache off, and the diff switch.

void BM_ApplyScheme(benchmark::State& state, ControlState control)
{
    Rig& rig = startedRig();
    g_root->setControl(control);
    std::vector<KeyVal> pairs = rig.currentScheme();
    const u32 n = (u32)pairs.size();
    int mandated = 0;
    for (const KeyVal& pair : pairs) mandated += mandatedRereads(pair.key, false, false);

    int sent = 0;
    for (const KeyVal& pair : pairs) sent += isScheduleKey(pair.key) ? 0 : 1;

    const Run run = runAgainstFloor(
        state, [&] { rig.controller().setParameters(pairs.data(), n, false); }, [&] { applyFloor(mandated, sent); });
    setCommon(state, run, n, mandated);
    judgeApplying(state, std::string("ApplyScheme/") + controlName(control), run, mandated, n, control, true);
    state.counters["opens"] = run.opens / n;
    state.counters["isp_sets"] = run.sets;
    state.counters["pairs"] = n;
    if (control == kControlLevel1 && run.counted) {
        // What the mandated re-reads alone cost, without the ISP calls of the floor.
        Counts rereads;
        for (int i = 0; i < kCountedCalls; ++i) {
            countBegin();
            rawRereads(mandated);
            rereads += countEnd();
        }
        const double ratio = countedCost(run.opCounts) / countedCost(rereads.scaled(1.0 / kCountedCalls));
        state.counters["per_pair_ratio"] = ratio;
        std::ostringstream detail;
        detail << "cost of a whole scheme / its mandated re-reads = " << ratio;
        g_perPair.measured = true;
        g_perPair.ok = ratio <= 1.3;
        g_perPair.detail = detail.str();
    }
}

// The keys a diff switch changes first: the day/night groups, so that from k = 2 on one group differs in two keys,
// then every other key that a switch sends, in scheme order. Schedule keys and one-shot actions are left alone.
std::vector<u32> diffCandidates(const std::vector<KeyVal>& scheme)
{
    std::vector<u32> keys;
    for (const KeyVal& pair : scheme)
        if (isGroupKey(pair.key)) keys.push_back(pair.key);
    for (const KeyVal& pair : scheme)
        if (!isGroupKey(pair.key) && !isScheduleKey(pair.key) && !isOneShotKey(pair.key)) keys.push_back(pair.key);
    return keys;
}

s32 valueIn(const std::vector<KeyVal>& pairs, u32 key)
{
    for (const KeyVal& pair : pairs)
        if (pair.key == key) return pair.value;
    return 0;
}

std::string callText(const IspCall& call)
{
    std::string text = "cmd " + std::to_string(call.command) + " dir " + std::to_string(call.direction) + " (";
    for (size_t i = 0; i < call.words.size(); ++i) text += (i ? "," : "") + std::to_string(call.words[i]);
    return text + ")";
}

// What switching from one scheme to the other must send: one command per differing pair, in scheme order, a
// day/night key carrying its whole group as the new scheme holds it.
std::string checkSwitch(ISensorController& controller, int to, const std::vector<KeyVal>& from,
                        const std::vector<KeyVal>& target)
{
    takeRecordedCalls();
    counters().recording = true;
    controller.switch_to(to, false);
    counters().recording = false;
    const std::vector<IspCall> calls = takeRecordedCalls();

    std::vector<IspCall> expected;
    for (size_t i = 0; i < target.size(); ++i) {
        if (target[i].value == from[i].value || isScheduleKey(target[i].key) || isOneShotKey(target[i].key)) continue;
        IspCall call;
        call.command = commandOfKey(target[i].key);
        call.direction = IA_CMD_OPT_SET;
        const u32 key = target[i].key;
        if (key == KEY_DTN_THR || key == KEY_NTD_THR || key == KEY_DN_SENSITIVITY) {
            call.words = {valueIn(target, KEY_DTN_THR), valueIn(target, KEY_NTD_THR), valueIn(target, KEY_DN_SENSITIVITY)};
        } else if (isGroupKey(key)) {
            call.words = {valueIn(target, KEY_DTN_H), valueIn(target, KEY_DTN_M), valueIn(target, KEY_NTD_H),
                          valueIn(target, KEY_NTD_M)};
        } else {
            call.words = {target[i].value};
        }
        expected.push_back(call);
    }
    std::ostringstream problems;
    if (calls.size() != expected.size())
        problems << "sent " << calls.size() << " commands, the differing pairs need " << expected.size() << "; ";
    for (size_t i = 0; i < std::min(calls.size(), expected.size()); ++i) {
        const IspCall& got = calls[i];
        const IspCall& want = expected[i];
        // The mirror goes out adjusted by the beaway value, so only its command is compared.
        const bool wordsMatter = want.command != KEY_MIRROR;
        if (got.command != want.command || got.direction != want.direction || (wordsMatter && got.words != want.words)) {
            problems << "call " << i << " is " << callText(got) << ", expected " << callText(want) << "; ";
            break;
        }
    }
    return problems.str();
}

// Schemes 0 and 1 differing in the first k candidate keys; checks once that both switch directions send
// exactly what they must.
Rig& diffRig(int k, u32& sendable)
{
    Rig& rig = startedRig();
    const std::vector<KeyVal> base = rig.readSchemeFile(0);
    const std::vector<u32> candidates = diffCandidates(base);
    sendable = (u32)candidates.size();
    if (rig.variant == kVariantDiffBase + k) return rig;

    std::vector<KeyVal> other = base;
    for (int i = 0; i < k && i < (int)candidates.size(); ++i)
        for (KeyVal& pair : other)
            if (pair.key == candidates[i]) {
                pair.value += 1;
                break;
            }
    rig.restartWithSchemeFile(1, other);
    rig.variant = kVariantDiffBase + k;

    // init left scheme 0 current; switch there and back, checking both ways.
    std::string problems = checkSwitch(rig.controller(), 1, base, other);
    problems += checkSwitch(rig.controller(), 0, other, base);
    g_commands.measured = true;
    if (!problems.empty()) {
        g_commands.ok = false;
        g_commands.detail += "k=" + std::to_string(k) + ": " + problems;
    }
    return rig;
}

void BM_DiffSwitch(benchmark::State& state, int k, ControlState control)
{
    u32 sendable = 0;
    Rig& rig = diffRig(k, sendable);
    g_root->setControl(control);
    const std::vector<KeyVal> base = rig.readSchemeFile(0);
    const std::vector<KeyVal> other = rig.readSchemeFile(1);
    const u32 n = (u32)base.size();
    int mandated = 1;  // the "switch_to()" trace
    int differing = 0;
    for (size_t i = 0; i < base.size(); ++i) {
        const bool same = base[i].value == other[i].value;
        mandated += mandatedRereads(base[i].key, true, same);
        if (!same) ++differing;
    }

    int current = 0;
    rig.controller().getParamScheme(current);
    int next = current == 0 ? 1 : 0;
    const Run run = runAgainstFloor(
        state,
        [&] {
            rig.controller().switch_to(next, false);
            next ^= 1;
        },
        [&] { applyFloor(mandated, differing); });
    setCommon(state, run, n, mandated);
    // A switch's own time is reported, not judged: the per-pair figure belongs to applying pairs.
    judgeApplying(state, "DiffSwitch/k:" + std::to_string(k) + "/" + controlName(control), run, mandated, n,
                  control, true);
    state.counters["isp_sets"] = run.sets;
    state.counters["least_sets"] = differing;
    state.counters["sendable"] = sendable;
}

// One pair of each kind on its own, without and with the control file: its system calls, allocations and
// time beside its floor. Applied pairs alternate between two values with the cache off, so each goes to the
// ISP; the skipped pair carries the cached value with the cache on.
struct PairKind {
    const char* name;
    u32 key;
    bool skipped;
};
const PairKind kPairKinds[] = {{"plain", KEY_BRIGHTNESS, false},
                               {"mirror", KEY_MIRROR, false},
                               {"daynight", KEY_DTN_THR, false},
                               {"schedule", KEY_SCHEME_ENABLE, false},
                               {"skipped", KEY_BRIGHTNESS, true}};

void BM_PairKind(benchmark::State& state, const PairKind& kind, ControlState control)
{
    Rig& rig = startedRig();
    g_root->setControl(control);
    const s32 cached = valueIn(rig.currentScheme(), kind.key);
    const int mandated = mandatedRereads(kind.key, false, kind.skipped);
    const int sent = kind.skipped || isScheduleKey(kind.key) ? 0 : 1;
    KeyVal pair = {kind.key, cached};
    s32 flip = 0;
    const Run run = runAgainstFloor(
        state,
        [&] {
            if (kind.skipped) {
                pair.value = cached;
                rig.controller().setParameters(&pair, 1, true);
            } else {
                pair.value = cached + flip;
                flip ^= 1;
                rig.controller().setParameters(&pair, 1, false);
            }
        },
        [&] { applyFloor(mandated, sent); });
    setCommon(state, run, 1, mandated);
    state.counters["isp_sets"] = run.sets;
    judgeApplying(state, std::string("Pair/") + kind.name + "/" + controlName(control), run, mandated, 1, control,
                  mandated > 0);
}

// ---------------------------------------------------------------------------------------------
// 2. The text operations, at level 1.

// The current scheme with every sent value moved by delta, each number written with zeros in front, so that
// every pair text runs to 25 characters (a reader that copied a pair would need the heap for each).
std::string schemeText(const std::vector<KeyVal>& scheme, s32 delta)
{
    std::string text;
    for (const KeyVal& pair : scheme) {
        const s32 value = isScheduleKey(pair.key) ? pair.value : pair.value + delta;
        char one[64];
        snprintf(one, sizeof one, "(%011d,%011d)", (int)pair.key, value);
        text += one;
    }
    return text;
}

void BM_SetParametersText(benchmark::State& state)
{
    Rig& rig = startedRig();
    g_root->setControl(kControlLevel1);
    const std::vector<KeyVal> scheme = rig.currentScheme();
    const std::string texts[2] = {schemeText(scheme, 1), schemeText(scheme, 3)};
    rig.variant = kVariantDirty;

    // One scheme's pairs, as many as the work array holds.
    const u32 pairs = (u32)scheme.size();
    int mandated = 1;  // the text trace
    for (u32 i = 0; i < pairs; ++i) mandated += mandatedRereads(scheme[i].key, false, isScheduleKey(scheme[i].key));

    std::vector<KeyVal> scratch(pairs);
    int which = 0;
    const Run run = runAgainstFloor(
        state,
        [&] {
            rig.controller().setParameters(texts[which], true);
            which ^= 1;
        },
        [&] {
            rawRereads(mandated);
            u32 count = 0;
            keyval_str2st(texts[which], scratch.data(), &count, pairs);
            benchmark::DoNotOptimize(count);
        });
    setCommon(state, run, 1, mandated);
    state.counters["isp_sets"] = run.sets;
    state.counters["text_pairs"] = pairs;
    // Reading the text and applying its pairs needs no heap.
    judge(g_allocs, run.allocations == 0,
          "SetParametersText: " + std::to_string(run.allocations) + " allocations per call");
}

void BM_GetAllParameters(benchmark::State& state)
{
    Rig& rig = startedRig();
    g_root->setControl(kControlLevel1);
    const std::vector<KeyVal> scheme = rig.currentScheme();
    // The correction traces each dynamic command that the scheme holds twice; then one trace of the text.
    int mandated = 1;
    for (u32 cmd : {49u, 50u, 82u, 1537u, 2528u})
        for (const KeyVal& pair : scheme)
            if (pair.key == cmd) {
                mandated += 2;
                break;
            }
    std::string out;
    const Run run = runAgainstFloor(
        state,
        [&] {
            out.clear();
            rig.controller().getAllParameters(out);
        },
        [&] {
            rawRereads(mandated);
            std::string text;
            keyval_st2str(text, scheme.data(), (u32)scheme.size());
            benchmark::DoNotOptimize(text);
        });
    setCommon(state, run, 1, mandated);
}

void BM_GetParameters50(benchmark::State& state)
{
    Rig& rig = startedRig();
    g_root->setControl(kControlLevel1);
    const std::vector<KeyVal> scheme = rig.currentScheme();
    std::string ids = "(";
    for (size_t i = 0; i < 50 && i < scheme.size(); ++i) ids += (i ? "," : "") + std::to_string(scheme[i].key);
    ids += ")";
    const int mandated = 50;  // one trace per key read; every key is in the scheme, so none goes to the ISP
    std::string out;
    const Run run = runAgainstFloor(
        state, [&] { rig.controller().getParameters(ids, out); }, [&] { rawRereads(mandated); });
    setCommon(state, run, 1, mandated);
    state.counters["isp_calls"] = run.sets;
}

// ---------------------------------------------------------------------------------------------
// 3. The style queries and init, at level 1. Their floors: the re-reads they make (counted on a call outside
// the measurement) plus the XML and file work that the operation must do.

void BM_GetUIStyleFile(benchmark::State& state)
{
    Rig& rig = startedRig();
    g_root->setControl(kControlLevel1);
    const std::string style = g_stSysConf.szUIStyle;
    auto op = [&] { benchmark::DoNotOptimize(rig.controller().getUIStyleFile()); };
    const int rereads = countRereads(op);
    // One parse of the merged style and one print of the edited document.
    const Run run = runAgainstFloor(state, op, [&] {
        rawRereads(rereads);
        parseStyleOnce(style);
        printStyleOnce(style);
    });
    setCommon(state, run, 1, rereads);
    state.counters["style_bytes"] = (double)style.size();
}

void BM_GetFctData(benchmark::State& state)
{
    startedRig();
    g_root->setControl(kControlLevel1);
    const std::string style = g_stSysConf.szUIStyle;
    std::vector<KeyVal> factory(100);
    u32 count = 0;
    auto op = [&] { getFctData(g_stSysConf.szUIStyle, factory.data(), &count); };
    const int rereads = countRereads(op);
    // The dynamic-parameter step parses and prints; the collection parses the printed text again.
    const Run run = runAgainstFloor(state, op, [&] {
        rawRereads(rereads);
        parseStyleOnce(style);
        printStyleOnce(style);
        parseStyleOnce(style);
    });
    setCommon(state, run, 1, rereads);
    state.counters["keys"] = count;
}

void BM_Init(benchmark::State& state)
{
    Rig& rig = startedRig();
    g_root->setControl(kControlLevel1);
    const std::string merged = g_stSysConf.szUIStyle;
    const u32 nSchemeSum = g_stSysConf.nSchemeSum;
    rig.stop();
    rig.variant = kVariantDirty;
    const std::string stylePath = findDeviceKind(DEVICE_TYPE_CAMERA)->szStyleFile;
    const std::string diversityPath = findDeviceKind(DEVICE_TYPE_CAMERA)->szDiversityFile;
    const std::string styleText = g_root->readFile(stylePath);
    const std::string diversityText = g_root->readFile(diversityPath);

    auto op = [&] { rig.initOnly(); };
    const int rereads = countRereads(op);
    rig.stop();
    // The merge parses style and diversity, saves and prints the result; the factory set parses the merged
    // style twice and prints it once. Files read: machine information twice, style, diversity, version and
    // every scheme file; written: the merged style and the version.
    auto floor = [&] {
        rawRereads(rereads);
        parseStyleOnce(styleText);
        parseStyleOnce(diversityText);
        parseStyleOnce(merged);
        parseStyleOnce(merged);
        printStyleOnce(merged);
        printStyleOnce(merged);
        readFileOnce(SNS_MACHINE_INFO_FILE);
        readFileOnce(SNS_MACHINE_INFO_FILE);
        readFileOnce(stylePath);
        readFileOnce(diversityPath);
        readFileOnce(SNS_VERSION_FILE);
        for (u32 s = 0; s < nSchemeSum; ++s) {
            char path[64];
            schemeFilePath((int)s, path, sizeof path);
            readFileOnce(path);
        }
        writeFileOnce(merged.size());
        writeFileOnce(sizeof(u32));
    };
    // uinit belongs to the set-up of the next call, not to init.
    const Run run = runAgainstFloor(state, op, floor, [&] { rig.stop(); });
    setCommon(state, run, 1, rereads);
}

// ---------------------------------------------------------------------------------------------
// 4. The heap after init against the buffers the library must hold.

struct HeapFigures {
    double firstInit = 0;      // the first init of the process: what a camera holds after starting
    double steadyInit = 0;     // an init once the cycles no longer leave anything behind
    double warmupRetained = 0; // what the first cycles left behind in all (the host's lazy state)
    double leftAfterUinit = 0; // what a steady cycle leaves behind
    double required = 0;
};

size_t heapInUse() { return mallinfo2().uordblks; }

// init and uinit again and again, until two cycles in a row leave the heap as they found it: the glibc
// arenas and tcaches of each new sensor thread settle after a few cycles and are not the library's.
HeapFigures measureHeap()
{
    HeapFigures figures;
    Rig& rig = *g_rig;
    rig.stop();
    g_root->setControl(kControlAbsent);
    const size_t start = heapInUse();
    int clean = 0;
    for (int cycle = 0; cycle < 40 && clean < 2; ++cycle) {
        const size_t before = heapInUse();
        rig.start();
        const size_t after = heapInUse();
        const size_t n = rig.currentScheme().size();
        figures.required = (double)((g_stSysConf.nSchemeSum + 1) * n * sizeof(KeyVal) + SNS_FCT_KEYVAL_MAX * sizeof(KeyVal) +
                                    n * sizeof(KeyVal) + SENSOR_KEY_ROW_COUNT * sizeof(keycmd) +
                                    strlen(g_stSysConf.szUIStyle) + 1);
        rig.stop();
        const size_t afterStop = heapInUse();
        if (cycle == 0) figures.firstInit = (double)after - (double)before;
        figures.steadyInit = (double)after - (double)before;
        figures.leftAfterUinit = (double)afterStop - (double)before;
        clean = afterStop == before ? clean + 1 : 0;
    }
    figures.warmupRetained = (double)heapInUse() - (double)start;
    rig.variant = kVariantDirty;
    return figures;
}

void BM_HeapAfterInit(benchmark::State& state)
{
    static const HeapFigures figures = measureHeap();  // once, while the process is still fresh
    for (auto _ : state) benchmark::DoNotOptimize(figures.firstInit);
    state.counters["heap_first_init"] = figures.firstInit;
    state.counters["heap_steady_init"] = figures.steadyInit;
    state.counters["heap_warmup_retained"] = figures.warmupRetained;
    state.counters["heap_left_after_uinit"] = figures.leftAfterUinit;
    state.counters["required"] = figures.required;
    state.counters["ratio"] = figures.firstInit / figures.required;
    state.counters["ratio_steady"] = figures.steadyInit / figures.required;
    g_heap.measured = true;
    const double worst = std::max(figures.firstInit, figures.steadyInit) / figures.required;
    g_heap.ok = worst <= 1.5;
    std::ostringstream detail;
    detail << "heap after the first init " << (long)figures.firstInit << " B, after a steady one "
           << (long)figures.steadyInit << " B, required " << (long)figures.required << " B, ratio " << worst;
    g_heap.detail = detail.str();
}

// ---------------------------------------------------------------------------------------------
// 5. The peak heap of init, getUIStyleFile and a reset, beside the style documents and the required buffers.

double requiredBuffers(size_t keys)
{
    return (double)((g_stSysConf.nSchemeSum + 1) * keys * sizeof(KeyVal) + SNS_FCT_KEYVAL_MAX * sizeof(KeyVal) +
                    keys * sizeof(KeyVal) + SENSOR_KEY_ROW_COUNT * sizeof(keycmd) + strlen(g_stSysConf.szUIStyle) + 1);
}

struct HeapPeak {
    long long peak = 0;  // the most in use during the call, over what was in use before it
    long long left = 0;  // in use after the call, over what was in use before it
};

template <typename Op>
HeapPeak heapPeakOf(Op&& op)
{
    resetHeapPeak();
    const long long start = heapLive();
    op();
    HeapPeak figures;
    figures.peak = heapPeak() - start;
    figures.left = heapLive() - start;
    return figures;
}

// A text in a heap block of its exact size, as the library holds the documents it reads.
struct HeapText {
    explicit HeapText(const std::string& text) : data(static_cast<char*>(malloc(text.size() + 1)))
    {
        memcpy(data, text.c_str(), text.size() + 1);
    }
    ~HeapText() { free(data); }
    HeapText(const HeapText&) = delete;
    HeapText& operator=(const HeapText&) = delete;
    char* data;
};

// The heap that TinyXML's own work for init needs at its most, over what was in use before: each step holds
// the texts it is given and the documents and printed text it cannot do without. The merge: both texts as
// read (the system configuration holds them) and both documents, since operations copy from one into the
// other; then the print of the merged document, the diversity document gone. The dynamic-parameter step:
// the merged text, its document and the printed result. The factory set: the printed result and its
// document. Printing is TinyXML's printer, whose buffer grows as it does.
long long initHeapFloor(const std::string& style, const std::string& diversity, const std::string& merged)
{
    return heapPeakOf([&] {
               {
                   HeapText styleText(style);
                   TiXmlDocument styleDoc;
                   {
                       HeapText diversityText(diversity);
                       styleDoc.Parse(styleText.data, nullptr, TIXML_ENCODING_UTF8);
                       TiXmlDocument diversityDoc;
                       diversityDoc.Parse(diversityText.data, nullptr, TIXML_ENCODING_UTF8);
                       benchmark::DoNotOptimize(diversityDoc.RootElement());
                   }
                   TiXmlPrinter printer;
                   styleDoc.Accept(&printer);
                   benchmark::DoNotOptimize(printer.Str().size());
               }
               HeapText mergedText(merged);
               std::string printed;
               {
                   TiXmlDocument doc;
                   doc.Parse(mergedText.data, nullptr, TIXML_ENCODING_UTF8);
                   TiXmlPrinter printer;
                   doc.Accept(&printer);
                   printed.swap(const_cast<std::string&>(printer.Str()));
               }
               TiXmlDocument factory;
               factory.Parse(printed.c_str(), nullptr, TIXML_ENCODING_UTF8);
               benchmark::DoNotOptimize(factory.RootElement());
           })
        .peak;
}

// getUIStyleFile's floor: the merged text is held already; the document parsed from it, and beside it a
// text of the result's length.
long long styleQueryHeapFloor(const std::string& merged, size_t resultLength)
{
    return heapPeakOf([&] {
               TiXmlDocument doc;
               doc.Parse(merged.c_str(), nullptr, TIXML_ENCODING_UTF8);
               std::string result(resultLength, ' ');
               benchmark::DoNotOptimize(result.data());
           })
        .peak;
}

// The process's resident set from /proc/self/status: VmRSS, or VmHWM (its peak since the last reset).
long long residentKiB(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line))
        if (line.compare(0, prefix.size(), prefix) == 0) return std::atoll(line.c_str() + prefix.size());
    return -1;
}

// Resets VmHWM to the resident set of now; false where the kernel does not allow it.
bool resetResidentPeak()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return clear.good();
}

void BM_HeapPeaks(benchmark::State& state)
{
    Rig& rig = *g_rig;
    g_root->setControl(kControlAbsent);
    rig.stop();
    rig.variant = kVariantDirty;
    const long long rssBefore = residentKiB("VmRSS");
    const bool rssPeakKnown = resetResidentPeak();
    const HeapPeak init = heapPeakOf([&] { rig.start(); });
    const long long rssPeak = residentKiB("VmHWM");
    const size_t keys = rig.currentScheme().size();
    size_t styleLength = 0;
    const HeapPeak style = heapPeakOf([&] { styleLength = rig.controller().getUIStyleFile().size(); });
    const std::string merged = g_stSysConf.szUIStyle;
    const HeapPeak reset = heapPeakOf([&] { rig.controller().resetParameters(); });
    const std::string styleText = g_root->readFile(findDeviceKind(DEVICE_TYPE_CAMERA)->szStyleFile);
    const std::string diversityText = g_root->readFile(findDeviceKind(DEVICE_TYPE_CAMERA)->szDiversityFile);
    const long long initFloor = initHeapFloor(styleText, diversityText, merged);
    const long long styleFloor = styleQueryHeapFloor(merged, styleLength);
    for (auto _ : state) benchmark::DoNotOptimize(init.peak);
    state.counters["peak_init"] = (double)init.peak;
    state.counters["floor_init"] = (double)initFloor;
    state.counters["ratio_init"] = (double)init.peak / (double)initFloor;
    state.counters["left_init"] = (double)init.left;
    state.counters["peak_getUIStyleFile"] = (double)style.peak;
    state.counters["floor_getUIStyleFile"] = (double)styleFloor;
    state.counters["ratio_getUIStyleFile"] = (double)style.peak / (double)styleFloor;
    state.counters["left_getUIStyleFile"] = (double)style.left;
    state.counters["peak_reset"] = (double)reset.peak;
    state.counters["left_reset"] = (double)reset.left;
    if (rssPeakKnown && rssBefore >= 0 && rssPeak >= 0) state.counters["rss_peak_init_kib"] = (double)(rssPeak - rssBefore);
    state.counters["style_bytes"] = (double)styleText.size();
    state.counters["diversity_bytes"] = (double)diversityText.size();
    state.counters["merged_bytes"] = (double)merged.size();
    state.counters["required"] = requiredBuffers(keys);
    std::ostringstream detail;
    detail << "init " << init.peak << " B over a floor of " << initFloor << " B (" << (double)init.peak / initFloor
           << "), getUIStyleFile " << style.peak << " B over " << styleFloor << " B ("
           << (double)style.peak / styleFloor << ")";
    if (rssPeakKnown && rssBefore >= 0 && rssPeak >= 0)
        detail << ", resident set of init at its peak " << rssPeak - rssBefore << " KiB more than before";
    g_peakHeap.measured = true;
    g_peakHeap.ok = (double)init.peak <= kPeakHeapLimit * initFloor && (double)style.peak <= kPeakHeapLimit * styleFloor;
    g_peakHeap.detail = detail.str();
}

// ---------------------------------------------------------------------------------------------
// 6. The text codec: its time per byte at 1 MB over that at 1 KB, for well-formed text and the worst shapes.

const size_t kSmallText = 1 << 10;
const size_t kLargeText = 1 << 20;

std::string repeatToSize(const std::string& unit, size_t size)
{
    std::string text;
    text.reserve(size);
    while (text.size() + unit.size() <= size) text += unit;
    return text;
}

// Text shapes for keyval_str2st.
std::string readerText(const std::string& shape, size_t size)
{
    if (shape == "wellformed") return repeatToSize("(2384,1)", size);
    if (shape == "closers") return std::string(size - 8, ')') + "(2384,1)";  // many ")" then one pair
    if (shape == "openers") return std::string(size, '(');                 // many "(" and no pair
    // Long numbers: pairs whose numbers run to 60 digits (zeros in front), then one number of all the rest.
    const std::string zeros(58, '0');
    if (shape == "longnumbers") return repeatToSize("(" + zeros + "34," + zeros + "50)", size / 2) + "(" +
                                           std::string(size / 2, '7') + ",1)";
    return "";
}

// Arrays for keyval_st2str whose text is about size bytes.
std::vector<KeyVal> writerPairs(const std::string& shape, size_t size)
{
    const KeyVal unit = shape == "longnumbers" ? KeyVal{0x80000000u, INT_MIN} : KeyVal{2384, 1};
    std::string one;
    keyval_st2str(one, &unit, 1);
    return std::vector<KeyVal>(size / one.size(), unit);
}

// Per-byte cost of op on the large input over that on a small one. Counted: the instructions of one large
// input over those of batch small ones. Timed (nothing counts): each sample takes about as long on both sides
// and touches as much memory: the small side converts largeBytes / smallBytes small inputs, copies of one
// another lying apart, the large side one large input, so that the caches favour neither. The sides take
// turns, rounds times, and each keeps its least sample: noise, which only ever adds, falls alike on both.
template <typename Op>
double perByteRatio(Op&& op, int batch, double smallBytes, double largeBytes, int rounds)
{
    if (countingAvailable()) {
        op(false, 0);
        op(true, 0);
        countBegin();
        for (int i = 0; i < batch; ++i) op(false, i);
        const Counts small = countEnd();
        countBegin();
        op(true, 0);
        const Counts large = countEnd();
        return (large.instructions / largeBytes) / (small.instructions / batch / smallBytes);
    }
    double smallMin = 1e300, largeMin = 1e300;
    for (int round = 0; round < rounds; ++round) {
        auto begin = std::chrono::steady_clock::now();
        for (int i = 0; i < batch; ++i) op(false, i);
        smallMin = std::min(smallMin, nsSince(begin) / batch);
        begin = std::chrono::steady_clock::now();
        op(true, 0);
        largeMin = std::min(largeMin, nsSince(begin));
    }
    return (largeMin / largeBytes) / (smallMin / smallBytes);
}

const int kSmallCopies = (int)(kLargeText / kSmallText);

void BM_CodecReader(benchmark::State& state, const std::string& shape)
{
    const std::vector<std::string> small(kSmallCopies, readerText(shape, kSmallText));
    const std::string large = readerText(shape, kLargeText);
    std::vector<KeyVal> pairs(kLargeText / 4);
    double ratio = 0;
    for (auto _ : state) {
        ratio = perByteRatio(
            [&](bool isLarge, int i) {
                u32 count = 0;
                keyval_str2st(isLarge ? large : small[i], pairs.data(), &count, (u32)pairs.size());
                benchmark::DoNotOptimize(count);
            },
            kSmallCopies, (double)small[0].size(), (double)large.size(), 5);
    }
    state.counters["per_byte_ratio"] = ratio;
    std::ostringstream what;
    what << "keyval_str2st " << shape << ": " << ratio;
    judge(g_codec, ratio <= 1.5, what.str());
}

void BM_CodecWriter(benchmark::State& state, const std::string& shape)
{
    const std::vector<std::vector<KeyVal>> small(kSmallCopies, writerPairs(shape, kSmallText));
    const std::vector<KeyVal> large = writerPairs(shape, kLargeText);
    std::string smallText, largeText;
    keyval_st2str(smallText, small[0].data(), (u32)small[0].size());
    keyval_st2str(largeText, large.data(), (u32)large.size());
    double ratio = 0;
    for (auto _ : state) {
        ratio = perByteRatio(
            [&](bool isLarge, int i) {
                const std::vector<KeyVal>& pairs = isLarge ? large : small[i];
                std::string text;
                keyval_st2str(text, pairs.data(), (u32)pairs.size());
                benchmark::DoNotOptimize(text.data());
            },
            kSmallCopies, (double)smallText.size(), (double)largeText.size(), 5);
    }
    state.counters["per_byte_ratio"] = ratio;
    std::ostringstream what;
    what << "keyval_st2str " << shape << ": " << ratio;
    judge(g_codec, ratio <= 1.5, what.str());
}

// ---------------------------------------------------------------------------------------------

void registerAll()
{
    const ControlState states[] = {kControlAbsent, kControlLevel1, kControlLevel7};
    // Applying pairs prints nothing at levels 0, 1 and 4: the own work is judged at each, and without the file.
    const ControlState quiet[] = {kControlAbsent, kControlLevel0, kControlLevel1, kControlLevel4};
    benchmark::RegisterBenchmark("HeapAfterInit", BM_HeapAfterInit)->Iterations(1);
    for (ControlState s : {kControlAbsent, kControlLevel0, kControlLevel1, kControlLevel4, kControlLevel7})
        benchmark::RegisterBenchmark((std::string("ApplyScheme/control:") + controlName(s)).c_str(),
                                     [s](benchmark::State& st) { BM_ApplyScheme(st, s); })
            ->UseManualTime();
    for (int k : {0, 1, 8, 32, 74})
        for (ControlState s : states)
            benchmark::RegisterBenchmark(
                ("DiffSwitch/k:" + std::to_string(k) + "/control:" + controlName(s)).c_str(),
                [k, s](benchmark::State& st) { BM_DiffSwitch(st, k, s); })
                ->UseManualTime();
    for (const PairKind& kind : kPairKinds)
        for (ControlState s : quiet)
            benchmark::RegisterBenchmark((std::string("Pair/kind:") + kind.name + "/control:" + controlName(s)).c_str(),
                                         [&kind, s](benchmark::State& st) { BM_PairKind(st, kind, s); })
                ->UseManualTime();
    benchmark::RegisterBenchmark("SetParametersText/control:level1", BM_SetParametersText)->UseManualTime();
    benchmark::RegisterBenchmark("GetAllParameters/control:level1", BM_GetAllParameters)->UseManualTime();
    benchmark::RegisterBenchmark("GetParameters50/control:level1", BM_GetParameters50)->UseManualTime();
    benchmark::RegisterBenchmark("GetUIStyleFile/control:level1", BM_GetUIStyleFile)->UseManualTime();
    benchmark::RegisterBenchmark("GetFctData/control:level1", BM_GetFctData)->UseManualTime();
    benchmark::RegisterBenchmark("Init/control:level1", BM_Init)->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("HeapPeaks", BM_HeapPeaks)->Iterations(1);
    for (const char* shape : {"wellformed", "closers", "openers", "longnumbers"})
        benchmark::RegisterBenchmark((std::string("Codec/keyval_str2st/shape:") + shape).c_str(),
                                     [shape](benchmark::State& st) { BM_CodecReader(st, shape); })
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    for (const char* shape : {"wellformed", "longnumbers"})
        benchmark::RegisterBenchmark((std::string("Codec/keyval_st2str/shape:") + shape).c_str(),
                                     [shape](benchmark::State& st) { BM_CodecWriter(st, shape); })
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
}

// --praxel_enforce=perpair,commands,heap: exit 1 when a listed target is missed or was not measured.
std::vector<std::string> takeEnforceFlag(int& argc, char** argv)
{
    std::vector<std::string> names;
    const std::string prefix = "--praxel_enforce=";
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.compare(0, prefix.size(), prefix) == 0) {
            std::stringstream list(arg.substr(prefix.size()));
            std::string name;
            while (std::getline(list, name, ','))
                if (!name.empty()) names.push_back(name);
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    return names;
}

double median(std::vector<double> values)
{
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Own work: judged on the counts where they were taken; the timed ratios (least time over least floor, the
// median of the repetitions) are reported beside them.
void judgeOwnWork()
{
    double worstRatio = 0;
    std::string closestRatio;
    for (const auto& entry : g_ownWork) {
        const OwnWork& own = entry.second;
        if (!own.counted) continue;
        std::ostringstream ratio;
        ratio << entry.first << " " << own.ratio;
        std::ostringstream over;
        over << " over " << kOwnWorkLimit;
        judge(g_ownTime, own.ratio <= kOwnWorkLimit, ratio.str() + over.str());
        if (own.ratio > worstRatio) {
            worstRatio = own.ratio;
            closestRatio = ratio.str();
        }
    }
    if (g_ownTime.ok && !closestRatio.empty()) g_ownTime.detail = "highest: " + closestRatio;
}

void reportOwnWork()
{
    if (g_ownWork.empty()) return;
    std::cout << "\nOwn work over the raw floor (counted: cost ratio and own instructions beyond the floor's; timed: "
                 "median ratio_min):\n";
    for (const auto& entry : g_ownWork) {
        const OwnWork& own = entry.second;
        std::cout << "  " << std::left << std::setw(28) << entry.first << std::right;
        if (own.counted)
            std::cout << " counted " << std::fixed << std::setprecision(3) << own.ratio << "  own " << std::setw(7)
                      << (long)own.excess;
        else
            std::cout << " counted -";
        if (!own.timedRatios.empty())
            std::cout << "  timed " << std::fixed << std::setprecision(3) << median(own.timedRatios);
        std::cout << "\n";
    }
    std::cout.unsetf(std::ios::floatfield);
}

int reportTargets(const std::vector<std::string>& enforced)
{
    judgeOwnWork();
    reportOwnWork();
    int status = 0;
    std::cout << "\nTargets (" << (countingAvailable() ? "counted under the counting plugin" : "nothing counts: timed")
              << "):\n";
    for (Target* t : {&g_perPair, &g_commands, &g_heap, &g_peakHeap, &g_syscalls, &g_allocs, &g_ownTime, &g_codec}) {
        const bool isEnforced = std::find(enforced.begin(), enforced.end(), t->name) != enforced.end();
        const char* verdict = !t->measured ? "not measured" : t->ok ? "met" : "MISSED";
        std::cout << "  " << t->name << ": " << verdict << (isEnforced ? " (enforced)" : " (reported)") << " - "
                  << t->goal << (t->detail.empty() ? "" : "; ") << t->detail << "\n";
        if (isEnforced && (!t->measured || !t->ok)) status = 1;
    }
    std::cout.flush();
    return status;
}

}  // namespace

namespace {

__attribute__((noinline)) int benchMain(int argc, char** argv)
{
    const std::vector<std::string> enforced = takeEnforceFlag(argc, argv);
    benchmark::Initialize(&argc, argv);  // before the scratch root exists: --help ends the process here
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;

    DeviceRoot root;
    g_root = &root;
    // The reports keep the console; the library's own output goes to a file, as on the camera's serial log.
    __gnu_cxx::stdio_filebuf<char> console(dup(STDOUT_FILENO), std::ios::out);
    std::streambuf* original = std::cout.rdbuf(&console);
    sendStdoutToFile(root.hostPath("/tmp/bench-stdout.txt"));

    int status = 0;
    {
        Rig rig(root);
        g_rig = &rig;
        registerAll();
        benchmark::RunSpecifiedBenchmarks();
        status = reportTargets(enforced);
        benchmark::Shutdown();
        g_rig = nullptr;
    }
    std::cout.flush();
    std::cout.rdbuf(original);
    return status;
}

}  // namespace

// The counted figures must not depend on where the stack begins: the string functions' instruction counts
// follow the alignment of the buffers they work on, and the stack's start moves with the length of the
// arguments and the environment and with the kernel's randomisation. Every benchmark therefore runs in
// frames that begin at the same offset within a page.
int main(int argc, char** argv)
{
    const uintptr_t top = (uintptr_t)__builtin_frame_address(0);
    volatile char* pad = static_cast<volatile char*>(alloca(top % 4096 + 256));
    pad[0] = 0;
    return benchMain(argc, argv);
}
