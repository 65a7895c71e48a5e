// tavelmor_bench_time: times programs on one message, interleaved, so that
// all see the same disk and the same cache.
//
//   tavelmor_bench_time file MESSAGE WORK REPS WARMUP CONVERTER COPY_FLOOR
//   tavelmor_bench_time stdin MESSAGE REPS WARMUP PROGRAM...
//
// file: the converter and the copy floor rewrite WORK in place. Before every
// run WORK is restored from MESSAGE (copied in the kernel and fsynced,
// untimed). Prints one line: input bytes, output bytes, converter median
// seconds, copy-floor median seconds, converter and copy-floor peak RSS in
// KiB (the largest of all runs).
// stdin: each PROGRAM reads MESSAGE on standard input and writes to
// /dev/null. Prints one line: input bytes, then median seconds and peak RSS
// in KiB of each program in turn.
//
// Each run is a fork and exec timed from before the fork to after the wait;
// wait4 gives the child's peak resident memory. A program that fails stops
// the benchmark.
//
// The timer keeps its own memory small on purpose: a child's peak RSS
// includes what it shared with this process at the fork, so no message
// ever passes through this process's memory.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

[[noreturn]] void die(const char* what) {
    std::perror(what);
    std::exit(2);
}

off_t file_size(const char* path) {
    struct stat status {};
    if (::stat(path, &status) != 0) die(path);
    return status.st_size;
}

// WORK becomes a fresh, synced copy of MESSAGE.
void restore(const char* message, const char* work) {
    const int in = ::open(message, O_RDONLY | O_CLOEXEC);
    if (in < 0) die(message);
    const int out = ::open(work, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) die(work);
    off_t left = file_size(message);
    while (left > 0) {
        const ssize_t done = ::copy_file_range(in, nullptr, out, nullptr, static_cast<std::size_t>(left), 0);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) die("copy_file_range");
        left -= done;
    }
    if (::fsync(out) != 0) die("fsync");
    ::close(out);
    ::close(in);
}

struct Run {
    double seconds;
    long peak_rss_kib;
};

// Runs `command`; with `input`, standard input comes from that file and
// standard output goes to /dev/null.
Run run(const std::vector<std::string>& command, const char* input = nullptr) {
    std::vector<char*> argv;
    for (const auto& arg : command) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    if (child < 0) die("fork");
    if (child == 0) {
        if (input != nullptr) {
            const int in = ::open(input, O_RDONLY | O_CLOEXEC);
            const int out = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
            // dup2 clears close-on-exec on the copies only
            if (in < 0 || out < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0) ::_exit(126);
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    struct rusage usage {};
    while (::wait4(child, &status, 0, &usage) < 0) {
        if (errno != EINTR) die("wait4");
    }
    const auto stop = std::chrono::steady_clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed (status %d)\n", argv[0], status);
        std::exit(2);
    }
    return {std::chrono::duration<double>(stop - start).count(), usage.ru_maxrss};
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

int bad_counts() {
    std::fprintf(stderr, "REPS must be at least 1, WARMUP at least 0\n");
    return 1;
}

int time_in_place(char** argv) {
    const char* message = argv[0];
    const char* work = argv[1];
    const int reps = std::atoi(argv[2]);
    const int warmup = std::atoi(argv[3]);
    if (reps < 1 || warmup < 0) return bad_counts();
    const std::vector<std::string> converter = {argv[4], work};

    // the first conversion tells how many bytes the copy floor writes
    restore(message, work);
    run(converter);
    const off_t out_bytes = file_size(work);
    const std::vector<std::string> floor = {argv[5], work, std::to_string(out_bytes)};

    std::vector<double> converter_times;
    std::vector<double> floor_times;
    long converter_rss = 0;
    long floor_rss = 0;
    for (int i = 0; i < warmup + reps; ++i) {
        // alternate which goes first, so that neither always follows the other
        for (int k = 0; k < 2; ++k) {
            const bool is_converter = (i + k) % 2 == 0;
            restore(message, work);
            const Run r = run(is_converter ? converter : floor);
            if (is_converter && file_size(work) != out_bytes) {
                std::fprintf(stderr, "the converted size changed between runs\n");
                return 2;
            }
            if (i < warmup) continue;
            (is_converter ? converter_times : floor_times).push_back(r.seconds);
            long& peak = is_converter ? converter_rss : floor_rss;
            peak = std::max(peak, r.peak_rss_kib);
        }
    }
    std::printf("%lld %lld %.9f %.9f %ld %ld\n", static_cast<long long>(file_size(message)),
                static_cast<long long>(out_bytes), median(converter_times), median(floor_times), converter_rss,
                floor_rss);
    return 0;
}

int time_on_stdin(int count, char** argv) {
    const char* message = argv[0];
    const int reps = std::atoi(argv[1]);
    const int warmup = std::atoi(argv[2]);
    if (reps < 1 || warmup < 0) return bad_counts();
    const int programs = count - 3;
    std::vector<std::vector<double>> times(static_cast<std::size_t>(programs));
    std::vector<long> peaks(static_cast<std::size_t>(programs), 0);
    for (int i = 0; i < warmup + reps; ++i) {
        // each round starts with the next program, so that none always
        // follows the same one
        for (int k = 0; k < programs; ++k) {
            const auto p = static_cast<std::size_t>((i + k) % programs);
            const Run r = run({argv[3 + p]}, message);
            if (i < warmup) continue;
            times[p].push_back(r.seconds);
            peaks[p] = std::max(peaks[p], r.peak_rss_kib);
        }
    }
    std::printf("%lld", static_cast<long long>(file_size(message)));
    for (std::size_t p = 0; p < times.size(); ++p) std::printf(" %.9f %ld", median(times[p]), peaks[p]);
    std::printf("\n");
    return 0;
}

int usage(const char* program) {
    std::fprintf(stderr,
                 "usage: %s file MESSAGE WORK REPS WARMUP CONVERTER COPY_FLOOR\n"
                 "       %s stdin MESSAGE REPS WARMUP PROGRAM...\n",
                 program, program);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "file" && argc == 8) return time_in_place(argv + 2);
    if (mode == "stdin" && argc >= 6) return time_on_stdin(argc - 2, argv + 2);
    return usage(argv[0]);
}
