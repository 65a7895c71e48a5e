// Helpers for the tavelmor-folder tests: the filter's output for a message
// (what a converted message must be), Maildir and mbox fixtures in a scratch
// directory, and a snapshot of a folder to tell whether a run changed it.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"

namespace folder_test {

namespace fs = std::filesystem;

inline const std::string ENRICHED =
    "Subject: enriched\nMessage-ID: <e@example.org>\nContent-Type: text/enriched\n\n"
    "<bold>Hello</bold> <<world>>\nFrom the start of a line\n>From quoted\n";
inline const std::string ENRICHED_CRLF =
    "Subject: crlf\r\nContent-Type: text/enriched; charset=us-ascii\r\n\r\n<italic>x</italic>\r\n";
inline const std::string PLAIN = "Subject: plain\nContent-Type: text/plain\n\n<bold>not enriched</bold>\n";
// a multipart with nothing in it to convert
inline const std::string MULTIPART =
    "Subject: mixed\nContent-Type: multipart/mixed; boundary=XX\n\n--XX\nContent-Type: text/plain\n\n"
    "<bold>hi</bold>\n--XX--\n";
inline const std::string NO_TYPE = "Subject: none\n\n<bold>no Content-Type</bold>\n";

// What tavelmor-filter writes for the message (LF line ends).
inline std::string filter_output(const std::string& message, const std::vector<std::string>& args = {}) {
    const e2e::RunResult run = e2e::run_program(TAVELMOR_FILTER_BIN, args, e2e::RunOptions{message, {}, false, "."});
    if (run.exit_code != 0) throw std::runtime_error("tavelmor-filter failed");
    return run.out;
}

// Every LF as CR LF.
inline std::string widened(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

inline e2e::RunResult run_folder(const std::vector<std::string>& args) {
    return e2e::run_program(TAVELMOR_FOLDER_BIN, args, e2e::RunOptions{});
}

// A user whom file permissions bind: root reads and creates any file.
constexpr uid_t UNPRIVILEGED = 65534;

// Runs tavelmor-folder as an ordinary user: as it is when the test runs as
// one, else as UNPRIVILEGED, who is given `root`, a scratch directory.
inline e2e::RunResult run_folder_unprivileged(const std::vector<std::string>& args, const fs::path& root) {
    if (::geteuid() != 0) return run_folder(args);
    ::chmod(root.c_str(), 0755);  // a scratch directory is made for its owner alone
    for (const auto& entry : fs::recursive_directory_iterator(root)) ::lchown(entry.path().c_str(), UNPRIVILEGED, UNPRIVILEGED);
    ::lchown(root.c_str(), UNPRIVILEGED, UNPRIVILEGED);
    return e2e::run_program(TAVELMOR_FOLDER_BIN, args, e2e::RunOptions{"", [] {
                                                                           if (::setgid(UNPRIVILEGED) != 0 ||
                                                                               ::setuid(UNPRIVILEGED) != 0)
                                                                               ::_exit(126);
                                                                       }, false, "/"});
}

// In a child process: becomes tavelmor-folder with these arguments.
[[noreturn]] inline void exec_folder(const std::vector<std::string>& args) {
    std::vector<char*> argv{const_cast<char*>(TAVELMOR_FOLDER_BIN)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(TAVELMOR_FOLDER_BIN, argv.data());
    ::_exit(127);
}

// In a child process, before exec: the test library preloaded, to hold the
// first fsync of `kind` ("file" or "directory") back for `ms` milliseconds
// (and say so on descriptor 9, where it is open).
inline void hold_first_fsync(const char* kind, const char* ms) {
    ::setenv("SLOW_FSYNC_NOTE_FD", "9", 1);
    ::setenv("LD_PRELOAD", SLOW_FSYNC_SHIM, 1);
    ::setenv("SLOW_FSYNC", kind, 1);
    ::setenv("SLOW_FSYNC_MS", ms, 1);
    // a sanitized build lets the helper library come first
    const char* asan = std::getenv("ASAN_OPTIONS");
    ::setenv("ASAN_OPTIONS", (std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0").c_str(), 1);
}

// Starts tavelmor-folder without waiting; its output goes to `log`.
inline pid_t spawn_folder(const std::vector<std::string>& args, const fs::path& log) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        exec_folder(args);
    }
    return pid;
}

// True once the process catches the signal (it has set up its handler),
// within a few seconds.
inline bool catches_signal(pid_t pid, int signal) {
    for (int tries = 0; tries < 1000; ++tries) {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("SigCgt:", 0) == 0 && ((std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1)) {
                return true;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

inline int wait_exit(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline void make_maildir(const fs::path& folder) {
    for (const char* sub : {"cur", "new", "tmp"}) fs::create_directories(folder / sub);
}

// A file with the given bytes, permission bits and modification time.
inline void put_message(const fs::path& path, const std::string& bytes, mode_t mode = 0640,
                        time_t mtime = 1600000000) {
    e2e::write_file(path, bytes);
    ::chmod(path.c_str(), mode);
    const struct timespec times[2] = {{mtime - 100, 0}, {mtime, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// One file as a run may leave it: bytes, inode, times, mode.
struct FileState {
    std::string bytes;
    ino_t inode = 0;
    time_t mtime = 0;
    long mtime_ns = 0;
    mode_t mode = 0;
    bool operator==(const FileState&) const = default;
};

inline FileState file_state(const fs::path& path) {
    struct stat status {};
    ::lstat(path.c_str(), &status);
    return FileState{e2e::read_file(path), status.st_ino, status.st_mtim.tv_sec, status.st_mtim.tv_nsec,
                     status.st_mode};
}

// Every file under `root` by its path relative to it.
inline std::map<std::string, FileState> snapshot(const fs::path& root) {
    std::map<std::string, FileState> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file()) files[fs::relative(entry.path(), root).string()] = file_state(entry.path());
    }
    return files;
}

}  // namespace folder_test
