// A qemu user-mode plugin that counts, per guest thread, the instructions executed and the system calls made
// between two marker calls of the program, and writes the counts into a file the program names.
//
// Under qemu-x86_64 and qemu-arm the figures are the guest's own: the same build gives the same counts on any
// machine and under any load, which a clock cannot. The program marks a window with the marker system call
// (bench/BenchCount.cpp): number kMarkerCall, first argument kBegin or kEnd, second the descriptor that
// receives the record at kEnd, third kCookie. Natively the kernel answers the marker with ENOSYS, the
// descriptor stays empty, and the program knows that nothing counts.
//
// Debian's qemu has plugin support but ships no plugin header: the few entry points used here are declared
// below, with the layout of the plugin interface of version 1 (qemu 4.2 to 8.x).
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "CountRecord.h"

extern "C" {

typedef uint64_t qemu_plugin_id_t;
struct qemu_plugin_tb;

struct qemu_info_t {
    const char* target_name;
    struct {
        int min;
        int cur;
    } version;
    bool system_emulation;
    union {
        struct {
            int smp_vcpus;
            int max_vcpus;
        } system;
    };
};

enum qemu_plugin_cb_flags { QEMU_PLUGIN_CB_NO_REGS, QEMU_PLUGIN_CB_R_REGS, QEMU_PLUGIN_CB_RW_REGS };

typedef void (*qemu_plugin_vcpu_tb_trans_cb_t)(qemu_plugin_id_t id, struct qemu_plugin_tb* tb);
typedef void (*qemu_plugin_vcpu_udata_cb_t)(unsigned int vcpu_index, void* userdata);
typedef void (*qemu_plugin_vcpu_syscall_cb_t)(qemu_plugin_id_t id, unsigned int vcpu_index, int64_t num,
                                              uint64_t a1, uint64_t a2, uint64_t a3, uint64_t a4, uint64_t a5,
                                              uint64_t a6, uint64_t a7, uint64_t a8);

void qemu_plugin_register_vcpu_tb_trans_cb(qemu_plugin_id_t id, qemu_plugin_vcpu_tb_trans_cb_t cb);
void qemu_plugin_register_vcpu_tb_exec_cb(struct qemu_plugin_tb* tb, qemu_plugin_vcpu_udata_cb_t cb,
                                          enum qemu_plugin_cb_flags flags, void* userdata);
size_t qemu_plugin_tb_n_insns(const struct qemu_plugin_tb* tb);
void qemu_plugin_register_vcpu_syscall_cb(qemu_plugin_id_t id, qemu_plugin_vcpu_syscall_cb_t cb);

extern __attribute__((visibility("default"))) const int qemu_plugin_version;
__attribute__((visibility("default"))) int qemu_plugin_install(qemu_plugin_id_t id, const qemu_info_t* info,
                                                               int argc, char** argv);
}

const int qemu_plugin_version = 1;

namespace {

// Each guest thread is a virtual CPU of its own; indexes are reused as threads end, and stay small.
const unsigned kMaxThreads = 512;
const unsigned kCallNumbers = 1024;  // system call numbers below this are counted one by one

struct Thread {
    uint64_t instructions;  // since the thread started
    uint64_t windowStart;   // instructions at the window's begin marker
    uint64_t syscalls;      // in the window
    uint32_t byNumber[kCallNumbers + 1];  // the last one counts the numbers beyond
    bool open;
};
Thread g_threads[kMaxThreads];

// Runs at the start of every translated block: the block's instructions, added before they execute. A
// block ends at every system call, so the marker's own block is counted before the window opens and
// after it closes; the program subtracts what an empty window costs.
void blockRuns(unsigned int vcpu, void* instructions)
{
    if (vcpu < kMaxThreads) g_threads[vcpu].instructions += (uint64_t)(uintptr_t)instructions;
}

void blockTranslated(qemu_plugin_id_t, struct qemu_plugin_tb* tb)
{
    qemu_plugin_register_vcpu_tb_exec_cb(tb, blockRuns, QEMU_PLUGIN_CB_NO_REGS,
                                         (void*)(uintptr_t)qemu_plugin_tb_n_insns(tb));
}

void writeRecord(const Thread& t, int fd)
{
    praxel_count::Record record;
    memset(&record, 0, sizeof record);
    record.magic = praxel_count::kRecordMagic;
    record.instructions = t.instructions - t.windowStart;
    record.syscalls = t.syscalls;
    for (uint32_t nr = 0; nr <= kCallNumbers && record.kinds < praxel_count::kMaxKinds; ++nr) {
        if (t.byNumber[nr] == 0) continue;
        record.kind[record.kinds].number = nr == kCallNumbers ? praxel_count::kOtherNumbers : nr;
        record.kind[record.kinds].count = t.byNumber[nr];
        ++record.kinds;
    }
    // The descriptor is the guest's: qemu's user mode hands the program the host's own descriptors.
    if (pwrite(fd, &record, sizeof record, 0) != (ssize_t)sizeof record) perror("praxel_count: pwrite");
}

void systemCall(qemu_plugin_id_t, unsigned int vcpu, int64_t number, uint64_t a1, uint64_t a2, uint64_t a3,
                uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    if (vcpu >= kMaxThreads) return;
    Thread& t = g_threads[vcpu];
    if (number == praxel_count::kMarkerCall && a3 == praxel_count::kCookie) {
        if (a1 == praxel_count::kBegin) {
            t.open = true;
            t.windowStart = t.instructions;
            t.syscalls = 0;
            memset(t.byNumber, 0, sizeof t.byNumber);
        } else if (a1 == praxel_count::kEnd && t.open) {
            t.open = false;
            writeRecord(t, (int)a2);
        }
        return;
    }
    if (!t.open) return;
    ++t.syscalls;
    ++t.byNumber[number >= 0 && number < (int64_t)kCallNumbers ? number : kCallNumbers];
}

}  // namespace

int qemu_plugin_install(qemu_plugin_id_t id, const qemu_info_t* info, int, char**)
{
    if (info->system_emulation) {
        fprintf(stderr, "praxel_count: counts the threads of a user-mode program only\n");
        return -1;
    }
    qemu_plugin_register_vcpu_tb_trans_cb(id, blockTranslated);
    qemu_plugin_register_vcpu_syscall_cb(id, systemCall);
    return 0;
}
