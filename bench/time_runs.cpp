// tavelmor_bench_time: times the converter and the copy floor on one
// message, interleaved, so that both see the same disk and the same cache.
//
//   tavelmor_bench_time MESSAGE WORK REPS WARMUP CONVERTER COPY_FLOOR
//
// Before every run WORK is restored from MESSAGE (copied in the kernel and
// fsynced, untimed). Each run is a fork and exec timed from before the fork
// to after the wait; wait4 gives the child's peak resident memory. Prints
// one line: input bytes, output bytes, converter median seconds, copy-floor
// median seconds, converter and copy-floor peak RSS in KiB (the largest of
// all runs).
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

Run run(const std::vector<std::string>& command) {
    std::vector<char*> argv;
    for (const auto& arg : command) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    if (child < 0) die("fork");
    if (child == 0) {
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

}  // namespace

int main(int argc, char** argv) {
    if (argc != 7) {
        std::fprintf(stderr, "usage: %s MESSAGE WORK REPS WARMUP CONVERTER COPY_FLOOR\n", argv[0]);
        return 1;
    }
    const char* message = argv[1];
    const char* work = argv[2];
    const int reps = std::atoi(argv[3]);
    const int warmup = std::atoi(argv[4]);
    if (reps < 1 || warmup < 0) {
        std::fprintf(stderr, "REPS must be at least 1, WARMUP at least 0\n");
        return 1;
    }
    const std::vector<std::string> converter = {argv[5], work};

    // the first conversion tells how many bytes the copy floor writes
    restore(message, work);
    run(converter);
    const off_t out_bytes = file_size(work);
    const std::vector<std::string> floor = {argv[6], work, std::to_string(out_bytes)};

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
