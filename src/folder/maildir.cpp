// Maildir conversion. The order of the steps is what keeps every message
// present: the converted file is complete on disk in tmp/ before it gets a
// name in cur/ or new/, and the old name goes only after the new one is on
// disk. A reader that renames the old name meanwhile (a flag change) wins:
// the new name is withdrawn and the message waits for the next run.
#include "folder/maildir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <unordered_map>

#include "core/file_io.h"
#include "folder/folder_files.h"
#include "folder/stored_message.h"

namespace {

constexpr std::string_view TEMP_PREFIX = "tavelmor-";
// the two directories that hold messages, new/ first as delivery does
constexpr const char* MESSAGE_DIRECTORIES[] = {"new", "cur"};

bool is_directory(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// The one field after the comma, with its value renewed when it is a size.
void append_field(std::string& out, std::string_view field, std::size_t size, std::size_t crlf_size) {
    out.push_back(',');
    if (field.starts_with("S=")) {
        out.append("S=").append(std::to_string(size));
    } else if (field.starts_with("W=")) {
        out.append("W=").append(std::to_string(crlf_size));
    } else {
        out.append(field);
    }
}

// A temporary file's name in tmp/: the program, the process and a count, so
// that a later run can tell the files of a run that is gone.
std::string temp_name() {
    static std::atomic<unsigned long> count{0};
    return std::string(TEMP_PREFIX) + std::to_string(::getpid()) + "-" +
           std::to_string(count.fetch_add(1, std::memory_order_relaxed));
}

// The process id in a temporary file's name; 0 when it is not one of ours.
long temp_owner(std::string_view name) {
    if (!name.starts_with(TEMP_PREFIX)) return 0;
    name.remove_prefix(TEMP_PREFIX.size());
    long pid = 0;
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (error != std::errc{} || end == name.data() + name.size() || *end != '-') return 0;
    return pid;
}

void remove_stale_temp_files(const std::string& folder, RunReport& report) {
    const std::string tmp = folder + "/tmp";
    DIR* dir = ::opendir(tmp.c_str());
    if (dir == nullptr) return;
    bool removed = false;
    while (const dirent* entry = ::readdir(dir)) {
        const long pid = temp_owner(entry->d_name);
        if (pid == 0 || process_alive(pid)) continue;
        if (::unlinkat(::dirfd(dir), entry->d_name, 0) == 0) {
            removed = true;
        } else {
            report.notice(tmp + "/" + entry->d_name, "cannot remove a stale temporary file: " + errno_text());
        }
    }
    ::closedir(dir);
    if (removed) sync_directory(tmp);
}

struct ReadMessage {
    struct stat status {};
    std::vector<unsigned char> bytes;
};

// Opens and reads one message file; false after a failure, which is
// reported.
bool read_message(const std::string& path, ReadMessage& message, RunReport& report) {
    Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    if (!file.valid()) {
        report.fail(path, errno == ENOENT ? "vanished before it was read" : errno_text());
        return false;
    }
    if (::fstat(file.get(), &message.status) != 0) {
        report.fail(path, errno_text());
        return false;
    }
    if (!S_ISREG(message.status.st_mode)) {
        report.fail(path, "not a regular file");
        return false;
    }
    if (!read_to_end(file.get(), static_cast<std::size_t>(message.status.st_size), message.bytes)) {
        report.fail(path, "cannot be read: " + errno_text());
        return false;
    }
    return true;
}

// Writes the converted bytes to a new file in tmp/ with the original's
// attributes, flushed to disk. Returns the file's path, or empty after a
// failure (reported; nothing is left behind).
std::string write_temp_file(const std::string& folder, const std::string& message_path, const std::string& bytes,
                            const struct stat& original, RunReport& report) {
    const std::string path = folder + "/tmp/" + temp_name();
    Descriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!file.valid()) {
        report.fail(message_path, "cannot create a temporary file in " + folder + "/tmp: " + errno_text());
        return {};
    }
    const bool written = write_all(file.get(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    const std::string failure = errno_text();
    if (written) copy_attributes(file.get(), original);
    if (!written || ::fsync(file.get()) != 0 || !file.close()) {
        report.fail(message_path, "cannot write the converted message: " + (written ? errno_text() : failure));
        ::unlink(path.c_str());
        return {};
    }
    return path;
}

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// Puts the converted file under its new name and takes the old name away.
// Returns true when the message is converted; otherwise it is as it was.
bool replace_message(const MaildirMessage& message, const ReadMessage& original, const std::string& temp,
                     const std::string& new_name, RunReport& report) {
    const std::string directory = message.folder + "/" + message.directory;
    const std::string old_path = directory + "/" + message.name;
    const std::string new_path = directory + "/" + new_name;
    if (::link(temp.c_str(), new_path.c_str()) != 0) {
        report.fail(old_path, "cannot link the converted message as " + new_name + ": " + errno_text());
        return false;
    }
    // the new name is on disk before the old one may go
    sync_directory(directory);
    struct stat now {};
    const bool unchanged = ::lstat(old_path.c_str(), &now) == 0 && same_file(now, original.status);
    if (!unchanged || ::unlink(old_path.c_str()) != 0) {
        const std::string reason = unchanged ? errno_text() : "renamed, removed or changed by another program";
        ::unlink(new_path.c_str());
        sync_directory(directory);
        report.fail(old_path, reason + " while it was converted; left for the next run");
        return false;
    }
    sync_directory(directory);
    return true;
}

// The second half of a conversion that a crash cut short: the converted copy
// is checked against a fresh conversion (with or without the HTML part, as
// the first run may have been asked), then the old name goes.
void finish_pair(const MaildirMessage& message, const MaildirJob& job, RunReport& report) {
    const std::string directory = message.folder + "/" + message.directory;
    const std::string old_path = directory + "/" + message.name;
    const std::string new_path = message.folder + "/" + message.converted;
    if (job.dry_run) {
        report.list(old_path + " (converted copy " + new_path + " is there; the old name goes)");
        return;
    }
    ReadMessage original;
    ReadMessage copy;
    if (!read_message(old_path, original, report) || !read_message(new_path, copy, report)) return;
    std::vector<unsigned char> scratch;
    bool matches = false;
    for (const bool no_html : {job.options.no_html, !job.options.no_html}) {
        const StoredConversion conversion =
            convert_stored(original.bytes.data(), original.bytes.size(), ConvertOptions{no_html}, scratch);
        matches = matches || (conversion.verdict == MailVerdict::convert &&
                              conversion.bytes.size() == copy.bytes.size() &&
                              std::memcmp(conversion.bytes.data(), copy.bytes.data(), copy.bytes.size()) == 0);
    }
    if (!matches) {
        report.fail(old_path, "a file named as its conversion (" + new_path + ") holds something else; both kept");
        return;
    }
    if (::unlink(old_path.c_str()) != 0) {
        report.fail(old_path, "cannot remove the converted message's old name: " + errno_text());
        return;
    }
    sync_directory(directory);
    report.converted.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

MaildirName split_maildir_name(std::string_view name) {
    MaildirName parts;
    const std::size_t colon = name.find(':');
    const std::string_view base = name.substr(0, colon);
    if (colon != std::string_view::npos) parts.info = name.substr(colon);
    const std::size_t comma = base.find(',');
    parts.unique = base.substr(0, comma);
    if (comma != std::string_view::npos) parts.fields = base.substr(comma);
    return parts;
}

bool is_converted_name(std::string_view name) {
    return split_maildir_name(name).unique.ends_with(CONVERTED_SUFFIX);
}

std::string converted_name(std::string_view name, std::size_t size, std::size_t crlf_size) {
    const MaildirName parts = split_maildir_name(name);
    std::string out(parts.unique);
    out.append(CONVERTED_SUFFIX);
    std::string_view fields = parts.fields;
    while (!fields.empty()) {
        fields.remove_prefix(1);  // the comma
        const std::size_t next = fields.find(',');
        append_field(out, fields.substr(0, next), size, crlf_size);
        fields = next == std::string_view::npos ? std::string_view{} : fields.substr(next);
    }
    out.append(parts.info);
    return out;
}

bool is_maildir(const std::string& path) { return is_directory(path + "/cur") && is_directory(path + "/new"); }

std::vector<std::string> maildir_folders(const std::string& path) {
    std::vector<std::string> folders;
    if (is_maildir(path)) folders.push_back(path);
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) return folders;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name.size() < 2 || name[0] != '.' || name == "..") continue;
        const std::string sub = path + "/" + entry->d_name;
        if (is_maildir(sub)) folders.push_back(sub);
    }
    ::closedir(dir);
    return folders;
}

std::vector<MaildirMessage> list_maildir(const std::string& folder, RunReport& report) {
    remove_stale_temp_files(folder, report);
    std::vector<MaildirMessage> found;
    for (const char* directory : MESSAGE_DIRECTORIES) {
        const std::string path = folder + "/" + directory;
        DIR* dir = ::opendir(path.c_str());
        if (dir == nullptr) {
            report.fail(path, "cannot list: " + errno_text());
            continue;
        }
        while (const dirent* entry = ::readdir(dir)) {
            // names beginning with a dot are not messages
            if (entry->d_name[0] == '.') continue;
            if (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN) continue;
            MaildirMessage message{folder, directory, entry->d_name, {}, 0};
            struct stat status {};
            if (::fstatat(::dirfd(dir), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0) {
                if (!S_ISREG(status.st_mode)) continue;
                message.size = static_cast<std::size_t>(status.st_size);
            }
            found.push_back(std::move(message));
        }
        ::closedir(dir);
    }

    // a converted name whose old name is still there is a pair left by a crash
    std::unordered_map<std::string_view, std::size_t> by_unique;
    for (std::size_t i = 0; i < found.size(); ++i) {
        if (!is_converted_name(found[i].name)) by_unique.emplace(split_maildir_name(found[i].name).unique, i);
    }
    std::vector<MaildirMessage> messages;
    std::vector<std::string> pair_halves(found.size());
    for (const MaildirMessage& message : found) {
        if (!is_converted_name(message.name)) continue;
        std::string_view unique = split_maildir_name(message.name).unique;
        unique.remove_suffix(CONVERTED_SUFFIX.size());
        const auto old = by_unique.find(unique);
        if (old != by_unique.end()) pair_halves[old->second] = message.directory + "/" + message.name;
    }
    for (std::size_t i = 0; i < found.size(); ++i) {
        if (is_converted_name(found[i].name)) continue;
        found[i].converted = std::move(pair_halves[i]);
        messages.push_back(std::move(found[i]));
    }
    return messages;
}

void convert_maildir_message(const MaildirMessage& message, const MaildirJob& job, RunReport& report) {
    report.messages_seen.fetch_add(1, std::memory_order_relaxed);
    if (!message.converted.empty()) {
        finish_pair(message, job, report);
        report.bytes_seen.fetch_add(message.size, std::memory_order_relaxed);
        return;
    }
    const std::string path = message.folder + "/" + message.directory + "/" + message.name;
    // one buffer per worker, grown to the largest message it has read
    thread_local ReadMessage original;
    if (!read_message(path, original, report)) return;
    report.bytes_seen.fetch_add(original.bytes.size(), std::memory_order_relaxed);

    thread_local std::vector<unsigned char> scratch;
    const StoredConversion conversion =
        convert_stored(original.bytes.data(), original.bytes.size(), job.options, scratch);
    if (conversion.failed) {
        report.fail(path, "too big to convert in memory");
        return;
    }
    if (conversion.verdict != MailVerdict::convert) {
        report.left_alone.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    if (job.dry_run) {
        report.list(path);
        report.converted.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    // the one in flight stays the original when the run is stopped
    if (stop_requested()) return;
    const std::string temp = write_temp_file(message.folder, path, conversion.bytes, original.status, report);
    if (temp.empty()) return;
    const auto* bytes = reinterpret_cast<const unsigned char*>(conversion.bytes.data());
    const std::string new_name =
        converted_name(message.name, conversion.bytes.size(), crlf_size(bytes, conversion.bytes.size()));
    const bool converted = !stop_requested() && replace_message(message, original, temp, new_name, report);
    ::unlink(temp.c_str());
    sync_directory(message.folder + "/tmp");
    if (converted) report.converted.fetch_add(1, std::memory_order_relaxed);
}
