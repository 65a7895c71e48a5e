// The folder copy floor: the durable I/O of tavelmor-folder and nothing
// else. `plan` (untimed) notes which messages a run converts and to what
// size; `run` then reads every message the tool reads and, for each planned
// one, writes that many bytes the way the tool writes a converted message
// (a Maildir's tmp/, fsync, link, directory fsync, old name removed,
// directory fsync; an mbox: its new text to a journal beside it, fsync,
// written over the mbox, which is cut to its new size, fsync, the journal
// removed, directory fsync: the run whose first message is converted), with
// the same number of threads. An mbox that grows has its new size reserved
// (fallocate) before it is written, as the tool reserves it. `copy` writes
// the same new bytes the plain way instead, to a new file that is synced
// and renamed over the mbox: what the journal and the reserve cost is the
// difference.
//   folder_copy_floor plan FOLDER > PLAN
//   folder_copy_floor run WORKERS FOLDER PLAN
//   folder_copy_floor run WORKERS MBOX NEW_SIZE
//   folder_copy_floor copy MBOX NEW_SIZE
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/file_io.h"
#include "folder/folder_files.h"
#include "folder/maildir.h"
#include "folder/run_report.h"
#include "folder/stored_message.h"
#include "fs/load_message.h"
#include "fs/unique_fd.h"

namespace {

constexpr std::size_t BLOCK = std::size_t{1} << 20;

struct Planned {
    std::string new_name;
    std::size_t size = 0;
};

std::vector<MaildirMessage> all_messages(const std::string& folder, RunReport& report) {
    std::vector<MaildirMessage> messages;
    std::string refused;
    UniqueFd root(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (const auto& maildir : open_maildirs(std::move(root), folder, refused)) {
        for (MaildirMessage& m : list_maildir(maildir, FolderReport(report, nullptr))) messages.push_back(std::move(m));
    }
    return messages;
}

// True when the path names a regular file whose first line begins with
// "From ": the floor takes it as an mbox.
bool is_mbox_file(const std::string& path) {
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat status {};
    char start[5] = {};
    return fd.valid() && ::fstat(fd.get(), &status) == 0 && S_ISREG(status.st_mode) &&
           ::read(fd.get(), start, sizeof start) == static_cast<ssize_t>(sizeof start) &&
           std::memcmp(start, "From ", sizeof start) == 0;
}

std::string path_of(const MaildirMessage& m) { return message_path(*m.folder, m.directory, m.name); }

bool read_file(const std::string& path, std::vector<unsigned char>& bytes) {
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat status {};
    LoadedMessage loaded;
    if (!fd.valid() || ::fstat(fd.get(), &status) != 0 ||
        !load_message(fd.get(), static_cast<std::size_t>(status.st_size), loaded, ReadRule::keep)) {
        return false;
    }
    bytes.assign(loaded.text.bytes + loaded.text.first, loaded.text.bytes + loaded.text.last + 1);
    return true;
}

int plan(const std::string& folder) {
    RunReport report(stderr, stdout);
    std::vector<unsigned char> bytes;
    std::vector<unsigned char> scratch;
    if (is_mbox_file(folder)) {
        // the converted size of the whole mbox, from a real run on a copy
        std::cerr << "plan an mbox with: stat -c %s of a converted copy\n";
        return 1;
    }
    for (const MaildirMessage& m : all_messages(folder, report)) {
        if (!read_file(path_of(m), bytes)) return 2;
        const StoredConversion c =
            convert_stored(judge_stored_message(bytes.data(), bytes.size(), scratch), ConvertOptions{});
        if (c.verdict != MailVerdict::convert) continue;
        const auto* out = reinterpret_cast<const unsigned char*>(c.bytes.data());
        std::cout << path_of(m) << '\t' << converted_name(m.name, c.bytes.size(), crlf_size(out, c.bytes.size()))
                  << '\t' << c.bytes.size() << '\n';
    }
    return 0;
}

void write_size(int fd, std::size_t size, const std::vector<unsigned char>& filler) {
    while (size > 0) {
        const std::size_t n = size < filler.size() ? size : filler.size();
        if (!write_all(fd, filler.data(), n)) return;
        size -= n;
    }
}

int run_maildir(unsigned workers, const std::string& folder, std::istream& plan_in) {
    std::unordered_map<std::string, Planned> planned;
    std::string line;
    while (std::getline(plan_in, line)) {
        std::istringstream fields(line);
        std::string path;
        Planned p;
        std::getline(fields, path, '\t');
        std::getline(fields, p.new_name, '\t');
        fields >> p.size;
        planned.emplace(path, p);
    }
    RunReport report(stderr, stdout);
    const std::vector<MaildirMessage> messages = all_messages(folder, report);
    std::atomic<std::size_t> next{0};
    std::atomic<unsigned long> count{0};
    const auto work = [&] {
        std::vector<unsigned char> bytes;
        const std::vector<unsigned char> filler(BLOCK, 'x');
        for (std::size_t i; (i = next.fetch_add(1)) < messages.size();) {
            const MaildirMessage& m = messages[i];
            const std::string path = path_of(m);
            if (!read_file(path, bytes)) continue;
            const auto found = planned.find(path);
            if (found == planned.end()) continue;
            const std::string temp = m.folder->path + "/tmp/floor-" + std::to_string(count.fetch_add(1));
            const std::string directory = m.folder->path + "/" + MESSAGE_DIRECTORY_NAMES[m.directory];
            UniqueFd out(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
            write_size(out.get(), found->second.size, filler);
            ::fsync(out.get());
            out.close();
            ::link(temp.c_str(), (directory + "/" + found->second.new_name).c_str());
            sync_directory(directory);
            ::unlink(path.c_str());
            sync_directory(directory);
            ::unlink(temp.c_str());
            sync_directory(m.folder->path + "/tmp");
        }
    };
    std::vector<std::thread> threads;
    for (unsigned i = 1; i < workers; ++i) threads.emplace_back(work);
    work();
    for (std::thread& t : threads) t.join();
    return 0;
}

// The mbox read as the tool reads it, a block at a time, and `new_size`
// bytes of it written to `out` and synced.
void write_new_text(const std::string& path, int out, std::size_t new_size) {
    UniqueFd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    std::vector<unsigned char> block(BLOCK);
    std::size_t written = 0;
    for (ssize_t got; (got = ::read(in.get(), block.data(), block.size())) > 0;) {
        const std::size_t share = written + static_cast<std::size_t>(got) <= new_size
                                      ? static_cast<std::size_t>(got)
                                      : new_size - written;
        write_all(out, block.data(), share);
        written += share;
    }
    write_size(out, new_size - written, block);
    ::fsync(out);
}

int run_mbox(const std::string& path, std::size_t new_size) {
    const std::string temp = path + ".floor";
    UniqueFd out(::open(temp.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    write_new_text(path, out.get(), new_size);
    // the journal over the mbox, in place, its new size reserved first
    UniqueFd mbox(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
    struct stat status {};
    if (::fstat(mbox.get(), &status) != 0) return 2;
    if (static_cast<std::size_t>(status.st_size) < new_size &&
        (::fallocate(mbox.get(), 0, 0, static_cast<off_t>(new_size)) != 0 || ::fsync(mbox.get()) != 0)) {
        return 2;
    }
    off_t from = 0;
    off_t to = 0;
    for (std::size_t left = new_size; left > 0;) {
        const ssize_t done = ::copy_file_range(out.get(), &from, mbox.get(), &to, left, 0);
        if (done <= 0) return 2;
        left -= static_cast<std::size_t>(done);
    }
    if (::ftruncate(mbox.get(), static_cast<off_t>(new_size)) != 0) return 2;
    ::fsync(mbox.get());
    out.close();
    ::unlink(temp.c_str());
    sync_directory(directory_of(path));
    return 0;
}

// The same new bytes as a plain copy: a new file beside the mbox, synced,
// renamed over it, the directory synced.
int copy_mbox(const std::string& path, std::size_t new_size) {
    const std::string temp = path + ".floor";
    UniqueFd out(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!out.valid()) return 2;
    write_new_text(path, out.get(), new_size);
    out.close();
    if (::rename(temp.c_str(), path.c_str()) != 0) return 2;
    sync_directory(directory_of(path));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "plan" && argc == 3) return plan(argv[2]);
    if (mode == "copy" && argc == 4) return copy_mbox(argv[2], std::stoull(argv[3]));
    if (mode == "run" && argc == 5) {
        const unsigned workers = static_cast<unsigned>(std::stoul(argv[2]));
        if (is_mbox_file(argv[3])) return run_mbox(argv[3], std::stoull(argv[4]));
        std::ifstream plan_in(argv[4]);
        return run_maildir(workers, argv[3], plan_in);
    }
    std::fprintf(stderr,
                 "usage: folder_copy_floor plan MAILDIR > PLAN\n"
                 "       folder_copy_floor run WORKERS MAILDIR PLAN\n"
                 "       folder_copy_floor run WORKERS MBOX NEW_SIZE\n"
                 "       folder_copy_floor copy MBOX NEW_SIZE\n");
    return 1;
}
