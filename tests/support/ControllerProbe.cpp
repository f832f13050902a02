// Test seam: reaches into a controller to give it a scheme store without init, or to read and steer its state.
#include "ControllerProbe.h"

#include <stdlib.h>
#include <string.h>

#include "SensorKeyTable.h"
#include "SensorRuntime.h"

// The private members, from here alone. An explicit instantiation may name private members (the usual
// access checks do not apply to the names in it), and a friend function defined in the instantiated class
// template hands the member it was given to whoever finds that function by its tag. The instantiations stand
// in this one file, as the language asks of them. The types are those of the members in
// ISensorController.h, which keeps the layout of its first release; a changed type fails to compile here.
namespace {

template <typename Tag, typename Tag::type Value>
struct Grant {
    friend constexpr typename Tag::type granted(Tag) { return Value; }
};

#define PROBE_TAG(tag, valueType)              \
    struct tag {                               \
        typedef valueType type;                \
        friend constexpr type granted(tag);    \
    };
#define PROBE_MEMBER(tag, memberType, member)         \
    PROBE_TAG(tag, memberType ISensorController::*)   \
    template struct Grant<tag, &ISensorController::member>;
#define PROBE_VALUE(tag, name) \
    PROBE_TAG(tag, u32)        \
    template struct Grant<tag, ISensorController::name>;

PROBE_MEMBER(LastScheme, std::atomic<int>, m_nLastScheme)
PROBE_MEMBER(CurScheme, std::atomic<int>, m_nCurScheme)
PROBE_MEMBER(ParamMode, std::atomic<int>, m_nParamMode)
PROBE_MEMBER(UserKeyVal, KeyVal**, m_ppUserKeyVal)
PROBE_MEMBER(KeyValTmp, KeyVal*, m_pstKeyValTmp)
PROBE_MEMBER(FctKeyVal, KeyVal*, m_pFctKeyVal)
PROBE_MEMBER(KeyValSum, u32, m_nKeyValSum)
PROBE_MEMBER(KeyValWork, KeyVal*, m_pstKeyValWork)
PROBE_MEMBER(KeyCmdMap, keycmd*, m_pKeyCmdMap)
PROBE_MEMBER(Flags, std::atomic<u32>, m_nFlags)
PROBE_MEMBER(LastSchedule, int, m_nLastSchedule)
PROBE_MEMBER(LprMode, bool, m_bLprMode)
PROBE_VALUE(SwitchingFlag, switching_flag)
PROBE_VALUE(RestoringFlag, restoring_flag)
PROBE_VALUE(ResettingFlag, resetting_flag)
PROBE_VALUE(InitializingFlag, initializing_flag)
PROBE_VALUE(InitializedFlag, initialized_flag)
PROBE_VALUE(BusyFlags, busy_flags)

#undef PROBE_VALUE
#undef PROBE_MEMBER
#undef PROBE_TAG

// The private member a tag stands for, of this controller.
template <typename Tag>
auto& member(ISensorController& c, Tag tag) { return c.*granted(tag); }

}  // namespace

const u32 SensorControllerProbe::kSwitching = granted(SwitchingFlag());
const u32 SensorControllerProbe::kRestoring = granted(RestoringFlag());
const u32 SensorControllerProbe::kResetting = granted(ResettingFlag());
const u32 SensorControllerProbe::kInitializing = granted(InitializingFlag());
const u32 SensorControllerProbe::kInitialized = granted(InitializedFlag());
const u32 SensorControllerProbe::kBusy = granted(BusyFlags());

void SensorControllerProbe::setCurrent(int scheme) { member(m_c, CurScheme()) = scheme; }
void SensorControllerProbe::setLast(int scheme) { member(m_c, LastScheme()) = scheme; }
void SensorControllerProbe::setFlags(u32 flags) { member(m_c, Flags()) = flags; }
void SensorControllerProbe::raiseFlags(u32 bits) { member(m_c, Flags()).fetch_or(bits); }
void SensorControllerProbe::dropFlags(u32 bits) { member(m_c, Flags()).fetch_and(~bits); }
u32 SensorControllerProbe::flags() const { return member(m_c, Flags()).load(); }
KeyVal* SensorControllerProbe::scheme(int s) { return member(m_c, UserKeyVal())[s]; }
keycmd* SensorControllerProbe::table() { return member(m_c, KeyCmdMap()); }
void SensorControllerProbe::setLprMode(bool on) { member(m_c, LprMode()) = on; }
bool SensorControllerProbe::lprMode() const { return member(m_c, LprMode()); }
int SensorControllerProbe::lastSchedule() const { return member(m_c, LastSchedule()); }
void SensorControllerProbe::setLastSchedule(int value) { member(m_c, LastSchedule()) = value; }
int SensorControllerProbe::current() const { return member(m_c, CurScheme()).load(); }
int SensorControllerProbe::last() const { return member(m_c, LastScheme()).load(); }
int SensorControllerProbe::paramMode() const { return member(m_c, ParamMode()).load(); }
u32 SensorControllerProbe::keyValSum() const { return member(m_c, KeyValSum()); }
bool SensorControllerProbe::hasSchemeStore() const { return member(m_c, UserKeyVal()) != nullptr; }
const KeyVal* SensorControllerProbe::factory() const { return member(m_c, FctKeyVal()); }

void SensorControllerProbe::install(const std::vector<std::vector<KeyVal>>& schemes, int current)
{
    const u32 nSchemes = (u32)schemes.size();
    const u32 nPairs = nSchemes > 0 ? (u32)schemes[0].size() : 0;
    g_stSysConf.nSchemeSum = nSchemes > 0 ? nSchemes - 1 : 0;
    KeyVal* block = static_cast<KeyVal*>(calloc(nSchemes * nPairs + 1, sizeof(KeyVal)));
    member(m_c, UserKeyVal()) = sensorRuntimeAlloc(nSchemes + 1);
    for (u32 s = 0; s < nSchemes; ++s) {
        member(m_c, UserKeyVal())[s] = block + s * nPairs;
        if (nPairs > 0) memcpy(member(m_c, UserKeyVal())[s], schemes[s].data(), nPairs * sizeof(KeyVal));
    }
    member(m_c, KeyValSum()) = nPairs;
    member(m_c, FctKeyVal()) = nSchemes > 0 ? member(m_c, UserKeyVal())[nSchemes - 1] : nullptr;
    member(m_c, KeyValTmp()) = static_cast<KeyVal*>(calloc(nPairs + 1, sizeof(KeyVal)));
    member(m_c, KeyValWork()) = static_cast<KeyVal*>(calloc(100, sizeof(KeyVal)));
    // As init builds it: g_nKeyCmdNum rows (100 before a first build), the key rows at their start.
    const u32 nRows = g_nKeyCmdNum > kSensorKeyCmdRows ? g_nKeyCmdNum : kSensorKeyCmdRows;
    member(m_c, KeyCmdMap()) = static_cast<keycmd*>(calloc(nRows, sizeof(keycmd)));
    fillKeyCmdRows(member(m_c, KeyCmdMap()));
    g_pKeyCmdMap = member(m_c, KeyCmdMap());
    g_nKeyCmdNum = kSensorKeyCmdRows;
    member(m_c, CurScheme()) = current;
    // Without a first switch the ISP's state is that of the records alone, compared as they say.
    SensorRuntime* runtime = sensorRuntimeOf(member(m_c, UserKeyVal()));
    for (u32 pos = 0; pos < SNS_FCT_KEYVAL_MAX; ++pos) runtime->ispState[pos].store(SNS_ISP_AS_CACHED);
}

void SensorControllerProbe::release()
{
    if (member(m_c, UserKeyVal()) != nullptr) {
        free(member(m_c, UserKeyVal())[0]);
        sensorRuntimeFree(member(m_c, UserKeyVal()));
    }
    free(member(m_c, KeyValTmp()));
    free(member(m_c, KeyValWork()));
    free(member(m_c, KeyCmdMap()));
    g_pKeyCmdMap = nullptr;
    member(m_c, UserKeyVal()) = nullptr;
    member(m_c, KeyValTmp()) = nullptr;
    member(m_c, KeyValWork()) = nullptr;
    member(m_c, KeyCmdMap()) = nullptr;
    member(m_c, FctKeyVal()) = nullptr;
    member(m_c, KeyValSum()) = 0;
    member(m_c, CurScheme()) = -1;
    member(m_c, LastScheme()) = -1;
}

void SensorControllerProbe::claimFlag(u32 bit)
{
    // The controller's own claim: set the bit in the step that finds no busy bit.
    u32 flags = member(m_c, Flags()).load();
    for (;;) {
        if ((flags & kBusy) != 0) {
            std::this_thread::yield();
            flags = member(m_c, Flags()).load();
        } else if (member(m_c, Flags()).compare_exchange_weak(flags, flags | bit)) {
            return;
        }
    }
}

std::vector<KeyVal> SensorControllerProbe::schemeCopy(int s) const
{
    std::vector<KeyVal> pairs;
    if (member(m_c, UserKeyVal()) == nullptr || s < 0 || (u32)s > g_stSysConf.nSchemeSum) return pairs;
    const KeyVal* scheme = member(m_c, UserKeyVal())[s];
    for (u32 i = 0; i < member(m_c, KeyValSum()); ++i)
        pairs.push_back(KeyVal{scheme[i].key, __atomic_load_n(&scheme[i].value, __ATOMIC_RELAXED)});
    return pairs;
}
