// Runs the real programs in a child process and inspects the files they
// leave in a scratch directory.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace e2e {

struct RunResult {
    int exit_code = -1;  // -1 when the child did not exit normally
    int signal = 0;      // the signal that ended it, if one did
    std::string out;     // standard output
    std::string err;     // standard error
};

inline std::string drain(int fd) {
    std::string bytes;
    char chunk[65536];
    for (ssize_t got; (got = ::read(fd, chunk, sizeof chunk)) > 0;) bytes.append(chunk, static_cast<std::size_t>(got));
    return bytes;
}

struct RunOptions {
    std::string input;               // written to standard input through a pipe
    std::function<void()> in_child;  // runs in the child before exec; may replace fds 0 to 2
    bool reader_goes_away = false;   // standard output's reader closes before anything is written
    std::string cwd = ".";           // the child's working directory
};

// Runs `binary` with `args`. The child starts with SIGPIPE at its default,
// as a shell or delivery agent leaves it, whatever this process does with it.
inline RunResult run_program(const std::string& binary, const std::vector<std::string>& args,
                             const RunOptions& options) {
    ::signal(SIGPIPE, SIG_IGN);  // feeding a child that has exited must not kill the test
    int in_pipe[2];
    int out_pipe[2];
    int err_pipe[2];
    if (::pipe(in_pipe) != 0 || ::pipe(out_pipe) != 0 || ::pipe(err_pipe) != 0) throw std::runtime_error("pipe");
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
        ::signal(SIGPIPE, SIG_DFL);
        ::dup2(in_pipe[0], 0);
        ::dup2(out_pipe[1], 1);
        ::dup2(err_pipe[1], 2);
        for (const int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) ::close(fd);
        if (::chdir(options.cwd.c_str()) != 0) ::_exit(127);
        if (options.in_child) options.in_child();
        std::vector<char*> argv{const_cast<char*>(binary.c_str())};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(binary.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    if (options.reader_goes_away) ::close(out_pipe[0]);
    std::thread feeder([&] {
        const char* at = options.input.data();
        std::size_t left = options.input.size();
        while (left > 0) {
            const ssize_t done = ::write(in_pipe[1], at, left);
            if (done <= 0) break;
            at += done;
            left -= static_cast<std::size_t>(done);
        }
        ::close(in_pipe[1]);
    });
    RunResult result;
    if (!options.reader_goes_away) {
        result.out = drain(out_pipe[0]);
        ::close(out_pipe[0]);
    }
    result.err = drain(err_pipe[0]);
    ::close(err_pipe[0]);
    feeder.join();
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    return result;
}

// Runs tavelmor in directory `cwd`; `in_child` runs in the child just before
// exec (to set limits or signals).
inline RunResult run_tavelmor(const std::vector<std::string>& args, const std::string& cwd = ".",
                              const std::function<void()>& in_child = {}) {
    return run_program(TAVELMOR_BIN, args, RunOptions{"", in_child, false, cwd});
}

// What is wrong with a run's standard error, or empty when it is right: a
// run that gave 2 says why in one line that begins with `start` (such as
// "tavelmor: mail.eml: "); any other run of tavelmor says nothing.
inline std::string stderr_fault(const RunResult& result, const std::string& start) {
    if (result.exit_code != 2) return result.err.empty() ? "" : "said something: " + result.err;
    if (!result.err.starts_with(start)) return "does not begin with \"" + start + "\": " + result.err;
    if (result.err.size() == start.size() + 1 || result.err.find('\n') != result.err.size() - 1) {
        return "not one line with a reason: " + result.err;
    }
    return "";
}

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

// A fresh directory, removed with everything in it at the end of the test.
class ScratchDir {
public:
    ScratchDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tavelmor-e2e-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
        path_ = pattern;
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    ~ScratchDir() {
        std::error_code ignored;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
    // The names of the entries in the directory.
    std::set<std::string> entries() const { return entries_of(path_); }
    // The names of the entries in any directory.
    static std::set<std::string> entries_of(const std::filesystem::path& dir) {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir)) names.insert(entry.path().filename().string());
        return names;
    }

private:
    std::filesystem::path path_;
};

// The message as the converted file's last part holds it: every line feed
// with a CR before it (a CR LF of the file stays CR LF), final Ctrl-Z gone.
inline std::string as_written(const std::string& file) {
    std::string message = file;
    if (!message.empty() && message.back() == '\x1A') message.pop_back();
    std::string out;
    for (std::size_t i = 0; i < message.size(); ++i) {
        if (message[i] == '\r' && i + 1 < message.size() && message[i + 1] == '\n') continue;
        if (message[i] == '\n') out += '\r';
        out += message[i];
    }
    return out;
}

// A pseudo-terminal for a child's standard error: what a person at a
// terminal would see of a run.
class PseudoTerminal {
public:
    PseudoTerminal() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) throw std::runtime_error("openpt");
        slave_ = ::ptsname(master_);
    }
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;
    ~PseudoTerminal() { ::close(master_); }

    // For RunOptions::in_child: standard error becomes the terminal.
    std::function<void()> as_standard_error() const {
        return [slave = slave_] {
            const int fd = ::open(slave.c_str(), O_RDWR | O_NOCTTY);
            if (fd < 0) ::_exit(124);
            ::dup2(fd, 2);
            ::close(fd);
        };
    }

    // For RunOptions::in_child: standard output becomes the terminal, and it
    // passes bytes as they come (no CR added before a line feed).
    std::function<void()> as_standard_output() const {
        return [slave = slave_] {
            const int fd = ::open(slave.c_str(), O_RDWR | O_NOCTTY);
            if (fd < 0) ::_exit(124);
            termios mode {};
            ::tcgetattr(fd, &mode);
            ::cfmakeraw(&mode);
            ::tcsetattr(fd, TCSANOW, &mode);
            ::dup2(fd, 1);
            ::close(fd);
        };
    }

    // Everything written to it so far, the terminal's CR before each line
    // feed taken out.
    std::string said() {
        std::string bytes;
        ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
        char chunk[4096];
        for (ssize_t got; (got = ::read(master_, chunk, sizeof chunk)) > 0;) bytes.append(chunk, static_cast<std::size_t>(got));
        std::string text;
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
            text += bytes[i];
        }
        return text;
    }

private:
    int master_ = -1;
    std::string slave_;
};

}  // namespace e2e
