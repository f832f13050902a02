// The benchmark's own ISP, which counts and drops every command, and the C-library hooks that count re-reads.
// Only libc's access and open are wrapped: the library and QVFile reach them through the PLT, so every
// existence test and open of the control file passes through here, and so do the floors' own.
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <string.h>

#include <mutex>

#include "BenchRig.h"

namespace bench {
namespace {

const char kControlSuffix[] = "/mnt/mtd/sign/Debug.sign";
const size_t kControlSuffixLen = sizeof kControlSuffix - 1;

bool isControlFile(const char* path)
{
    if (path == nullptr) return false;
    const size_t n = strlen(path);
    return n >= kControlSuffixLen && memcmp(path + n - kControlSuffixLen, kControlSuffix, kControlSuffixLen) == 0;
}

std::mutex& recordLock()
{
    static std::mutex lock;
    return lock;
}

std::vector<IspCall>& recorded()
{
    static std::vector<IspCall> calls;
    return calls;
}

size_t wordsOf(u32 command, int direction)
{
    if (direction != IA_CMD_OPT_SET) return 1;
    if (command == 145 || command == 146 || command == 154) return 3;
    if (command >= 149 && command <= 152) return 4;
    return 1;
}

// The answers that make the style work real: the sample ISP's dynamic parameters (sim/device/etc/simisp.conf).
struct Dynamic {
    u32 command;
    s32 defaultValue;
    std::vector<s32> offers;
};
const std::vector<Dynamic>& dynamics()
{
    static const std::vector<Dynamic> table = {
        {49, 6, {6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}},
        {50, 8, {6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23}},
        {82, 2, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
        {1537, 3, {1, 2, 3, 4, 5, 6}},
        {2528, 1, {0, 1, 2}},
    };
    return table;
}

void answerQuery(u32 command, int direction, void* data)
{
    if (data == nullptr) return;
    if (command == IA_CMD_DYNAMIC_PARAMS_CMDS_GET && direction == IA_CMD_OPT_GET) {
        dnaCmdList* list = static_cast<dnaCmdList*>(data);
        list->cmd_cnt = (s32)dynamics().size();
        for (size_t i = 0; i < dynamics().size(); ++i) list->cmd_list[i] = dynamics()[i].command;
        return;
    }
    if (direction != IA_CMD_OPT_GET_PARAM_RNAGE) return;
    for (const Dynamic& d : dynamics()) {
        if (d.command != command) continue;
        ia_dynamic_params_attr_st* attr = static_cast<ia_dynamic_params_attr_st*>(data);
        attr->attr_type = 0;
        attr->default_value = d.defaultValue;
        attr->items_cnt = (s32)d.offers.size();
        for (size_t k = 0; k < d.offers.size(); ++k) attr->item[k] = d.offers[k];
    }
}

}  // namespace

Counters& counters()
{
    static Counters instance;
    return instance;
}

unsigned long ispSets() { return counters().ispCalls[IA_CMD_OPT_SET].load(std::memory_order_relaxed); }

std::vector<IspCall> takeRecordedCalls()
{
    std::lock_guard<std::mutex> guard(recordLock());
    std::vector<IspCall> calls;
    calls.swap(recorded());
    return calls;
}

}  // namespace bench

// Sets are counted and dropped; only the dynamic-parameter queries get an answer.
extern "C" int ia_ioctrl(ia_cmd_e command, ia_cmd_opt_e direction, void* data)
{
    bench::Counters& c = bench::counters();
    const int slot = (int)direction >= 0 && (int)direction < 5 ? (int)direction : 5;
    c.ispCalls[slot].fetch_add(1, std::memory_order_relaxed);
    if (c.recording.load(std::memory_order_relaxed)) {
        bench::IspCall call;
        call.command = command;
        call.direction = (int)direction;
        if (data != nullptr && command != IA_CMD_DYNAMIC_PARAMS_CMDS_GET && command != IA_CMD_CAMERA_VERSION) {
            const size_t n = bench::wordsOf(command, (int)direction);
            call.words.resize(n);
            memcpy(call.words.data(), data, n * sizeof(s32));
        }
        std::lock_guard<std::mutex> guard(bench::recordLock());
        bench::recorded().push_back(call);
    }
    bench::answerQuery(command, (int)direction, data);
    return 0;
}

extern "C" int access(const char* path, int mode) noexcept
{
    typedef int (*AccessFn)(const char*, int);
    static const AccessFn real = reinterpret_cast<AccessFn>(dlsym(RTLD_NEXT, "access"));
    if (bench::isControlFile(path)) bench::counters().controlTests.fetch_add(1, std::memory_order_relaxed);
    return real(path, mode);
}

namespace {
typedef int (*OpenFn)(const char*, int, ...);

int countedOpen(OpenFn real, const char* path, int flags, mode_t mode)
{
    if (bench::isControlFile(path)) bench::counters().controlOpens.fetch_add(1, std::memory_order_relaxed);
    return real(path, flags, mode);
}

mode_t modeArgument(int flags, va_list args)
{
    // The mode is passed only when the call may create a file.
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) return (mode_t)va_arg(args, int);
    return 0;
}
}  // namespace

extern "C" int open(const char* path, int flags, ...)
{
    static const OpenFn real = reinterpret_cast<OpenFn>(dlsym(RTLD_NEXT, "open"));
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeArgument(flags, args);
    va_end(args);
    return countedOpen(real, path, flags, mode);
}

extern "C" int open64(const char* path, int flags, ...)
{
    static const OpenFn real = reinterpret_cast<OpenFn>(dlsym(RTLD_NEXT, "open64"));
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeArgument(flags, args);
    va_end(args);
    return countedOpen(real, path, flags, mode);
}
