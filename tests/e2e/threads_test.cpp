// One message is converted on one thread: the real programs run under a
// system-call filter that kills the process at its first clone of a thread,
// on a message large enough for any reading or rendering side by side to
// pay. The in-place program writes a large file behind itself, so the same
// filter must kill it: that proves the filter sees the threads a program
// starts.
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <cerrno>
#include <cstddef>
#include <string>

#include "assembly/convert_mail.h"
#include "core/out_stream.h"
#include "e2e_support.h"

namespace {

#if defined(__x86_64__)
constexpr unsigned THIS_ARCH = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr unsigned THIS_ARCH = AUDIT_ARCH_AARCH64;
#else
constexpr unsigned THIS_ARCH = 0;
#endif

// In the child before exec: clone3 is refused as unknown (the C library then
// falls back to clone, whose flags a filter can read), and a clone that makes
// a thread kills the whole process with SIGSYS. A process or a thread of the
// sanitizers' own made without CLONE_THREAD passes.
void forbid_threads() {
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, THIS_ARCH, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone3, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        // the flags are clone's first argument; their low word holds CLONE_THREAD
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, CLONE_THREAD, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) != 0) {
        ::_exit(126);
    }
}

// A body of many megabytes with every kind of tag, line feeds in runs and
// colors.
std::string large_message() {
    std::string message = "Subject: large\nContent-Type: text/enriched\n\n";
    constexpr std::size_t SIZE = std::size_t{12} << 20;
    while (message.size() < SIZE) {
        message += "<bold>Lorem</bold> ipsum <italic>dolor</italic> sit <bigger>amet</bigger>,\n"
                   "<color><param>red</param>adipiscing</color> elit.\n\n<nofill>a\nb</nofill>\n\n\n"
                   "<excerpt><param>x</param>quoted <<text></excerpt> <unknown>\n";
    }
    return message;
}

std::string converted_here(const std::string& message) {
    std::string bytes;
    OutStream out = memory_stream(bytes);
    const MessageText m{reinterpret_cast<const unsigned char*>(message.data()), 0,
                        static_cast<Pos>(message.size()) - 1};
    EXPECT_EQ(convert_mail(out, m, plan_mail(m), ConvertOptions{}), MailVerdict::convert);
    EXPECT_TRUE(finish_stream(out));
    return bytes;
}

TEST(OneThread, theFilterConvertsALargeFileWithoutAThread) {
    if (THIS_ARCH == 0) GTEST_SKIP() << "no system-call filter for this processor here";
    e2e::ScratchDir dir;
    const std::string message = large_message();
    e2e::write_file(dir / "large.eml", message);
    const std::string input = (dir / "large.eml").string();
    // standard input is the file itself, so that its size is known
    const auto result = e2e::run_program(TAVELMOR_FILTER_BIN, {}, e2e::RunOptions{"", [input] {
                                                                     const int fd = ::open(input.c_str(), O_RDONLY);
                                                                     if (fd < 0 || ::dup2(fd, 0) != 0) ::_exit(125);
                                                                     forbid_threads();
                                                                 }});
    ASSERT_EQ(result.signal, 0) << "the filter was killed: it started a thread";
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_TRUE(result.out == converted_here(message)) << "the filter's output differs from the conversion";
}

TEST(OneThread, theInPlaceProgramStartsOnlyTheStreamsThreads) {
    if (THIS_ARCH == 0) GTEST_SKIP() << "no system-call filter for this processor here";
    e2e::ScratchDir dir;
    const std::string message = large_message();
    e2e::write_file(dir / "large.eml", message);
    // a small message is written at once, with no thread at all
    e2e::write_file(dir / "small.eml", "Subject: small\nContent-Type: text/enriched\n\n<bold>hi</bold>\n");
    const auto small = e2e::run_tavelmor({"small.eml"}, dir.path().string(), forbid_threads);
    EXPECT_EQ(small.signal, 0);
    EXPECT_EQ(small.exit_code, 0) << small.err;
    // a large one is written and synced behind the converter: the filter
    // sees that thread start and kills the program, leaving the file as it was
    const auto large = e2e::run_tavelmor({"large.eml"}, dir.path().string(), forbid_threads);
    EXPECT_EQ(large.signal, SIGSYS);
    EXPECT_TRUE(e2e::read_file(dir / "large.eml") == message);
}

}  // namespace
