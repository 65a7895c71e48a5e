// Maildir conversion. The order of the steps is what keeps every message
// present: the converted file is complete on disk in tmp/ before it gets a
// name in cur/ or new/, and the old name goes only after the new one is on
// disk. A reader that renames the old name meanwhile (a flag change) wins:
// the new name is withdrawn and the message waits for the next run. Every
// name is taken relative to a directory held open since the folder was
// opened; one that is renamed away or swapped for a link meanwhile makes
// the run leave the folder.
#include "folder/maildir.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <unordered_map>

#include "core/file_io.h"
#include "folder/folder_files.h"
#include "folder/stored_message.h"
#include "fs/directory.h"
#include "fs/held_folder.h"
#include "fs/load_message.h"
#include "fs/message_file.h"
#include "fs/replace_file.h"
#include "fs/replacement.h"
#include "fs/temp_file.h"
#include "fs/termination_guard.h"

namespace {

constexpr std::string_view INFO_SEPARATORS = ":!;";
constexpr char LINK_REFUSED[] = "is a symbolic link or no directory; the folder is left as it is";

// The one field after the comma, with its value renewed when it is a size.
// A UID that a synchroniser (mbsync) keeps in the name is left out: it names
// the old message, and the converted one is a new message that gets its own,
// so that it goes to the server and the old one is expunged there.
void append_field(std::string& out, std::string_view field, std::size_t size, std::size_t crlf_size) {
    if (field.starts_with("U=")) return;
    out.push_back(',');
    if (field.starts_with("S=")) {
        out.append("S=").append(std::to_string(size));
    } else if (field.starts_with("W=")) {
        out.append("W=").append(std::to_string(crlf_size));
    } else {
        out.append(field);
    }
}

void remove_stale_temp_files(const MaildirFolder& folder, const FolderReport& report) {
    if (folder.tmp.valid() && remove_left_temp_files(folder.tmp.get()) > 0) {
        report.notice(folder.path + "/tmp", "cannot remove a stale temporary file: " + errno_text());
    }
}

// One message file opened and read whole, as stored.
struct ReadMessage {
    struct stat status {};
    UniqueFd file;
    LoadedMessage loaded;
    const unsigned char* bytes() const { return loaded.text.bytes + loaded.text.first; }
    std::size_t size() const { return static_cast<std::size_t>(loaded.text.last - loaded.text.first + 1); }
};

// Opens and reads the message `name` in `directory`; false with `reason`.
bool read_message(int directory, const std::string& name, ReadMessage& message, std::string& reason) {
    message.file = UniqueFd(open_to_read(directory, name));
    if (!message.file.valid()) {
        reason = errno == ENOENT  ? "vanished before it was read"
                 : errno == ELOOP ? "a symbolic link"
                                  : errno_text();
        return false;
    }
    if (!look_at(message.file.get(), message.status)) {
        reason = errno_text();
        return false;
    }
    if (!S_ISREG(message.status.st_mode)) {
        reason = "not a regular file";
        return false;
    }
    if (!load_message(message.file.get(), static_cast<std::size_t>(message.status.st_size), message.loaded,
                      ReadRule::keep)) {
        reason = "cannot be read: " + errno_text();
        return false;
    }
    return true;
}

// True while the folder's message directory and tmp/ are still the ones the
// run opened, under their names.
bool folder_intact(const MaildirFolder& folder, MessageDirectory directory) {
    return subdirectory_still_there(folder.directory.get(), MESSAGE_DIRECTORY_NAMES[directory],
                                    folder.messages[directory].get()) &&
           (!folder.tmp.valid() || subdirectory_still_there(folder.directory.get(), "tmp", folder.tmp.get()));
}

MessageOutcome stopped() {
    MessageOutcome outcome;
    outcome.result = MessageResult::stopped;
    return outcome;
}

MessageOutcome failed(std::string reason) {
    MessageOutcome outcome;
    outcome.reason = std::move(reason);
    return outcome;
}

MessageOutcome refused(MaildirFolder& folder) {
    folder.refused.store(true);
    MessageOutcome outcome;
    outcome.result = MessageResult::refused;
    outcome.reason =
        "the folder's new/, cur/ or tmp/ was renamed or replaced while it was converted; "
        "the folder is left as it now is";
    return outcome;
}

// The converted bytes in a new file in tmp/ with the original's owner,
// access and times (Maildir servers take the modification time as the
// arrival date), flushed to disk; false with `reason` (nothing is then left
// behind).
bool write_converted(MaildirFolder& folder, const ReadFile& original, const std::string& bytes,
                     TempFile& temp, std::string& reason) {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    return write_replacement(temp, original, true, folder.path + "/tmp", reason,
                             [&](int fd) { return write_all(fd, data, bytes.size()); });
}

// A pair when conversions are taken back: the old name holds what taking
// the converted copy back gives (a conversion or a restore that a crash cut
// short), so the converted copy goes.
MessageOutcome finish_pair_undone(const MaildirMessage& message, const ReadMessage& original,
                                  const ReadMessage& copy, std::vector<unsigned char>& scratch) {
    MaildirFolder& folder = *message.folder;
    const StoredConversion restored =
        convert_stored(judge_stored_message(copy.bytes(), copy.size(), scratch, true), ConvertOptions{});
    if (restored.verdict != MailVerdict::convert || restored.bytes.size() != original.size() ||
        std::memcmp(restored.bytes.data(), original.bytes(), original.size()) != 0) {
        return failed("a file named as its conversion (" +
                      message_path(folder, message.converted_directory, message.converted) +
                      ") is not its conversion; both kept");
    }
    if (!folder_intact(folder, message.converted_directory)) return refused(folder);
    const int directory = folder.messages[message.converted_directory].get();
    if (::unlinkat(directory, message.converted.c_str(), 0) != 0) {
        return failed("cannot remove the converted copy: " + errno_text());
    }
    ::fsync(directory);
    MessageOutcome outcome;
    outcome.result = MessageResult::converted;
    outcome.new_name = message.name;
    outcome.bytes_read = original.size();
    return outcome;
}

// The second half of a conversion that a crash cut short: the converted copy
// is checked against a fresh conversion (with or without the HTML part, as
// the first run may have been asked), then the old name goes.
MessageOutcome finish_pair(const MaildirMessage& message, const MaildirJob& job) {
    MaildirFolder& folder = *message.folder;
    const int directory = folder.messages[message.directory].get();
    MessageOutcome outcome;
    if (job.dry_run) {
        outcome.result = MessageResult::listed;
        return outcome;
    }
    ReadMessage original;
    ReadMessage copy;
    std::string reason;
    if (!read_message(directory, message.name, original, reason) ||
        !read_message(folder.messages[message.converted_directory].get(), message.converted, copy, reason)) {
        return failed(reason);
    }
    outcome.bytes_read = original.size();
    std::vector<unsigned char> scratch;
    if (job.options.undo) return finish_pair_undone(message, original, copy, scratch);
    bool matches = false;
    const StoredMessage stored = judge_stored_message(original.bytes(), original.size(), scratch);
    for (const bool no_html : {job.options.no_html, !job.options.no_html}) {
        ConvertOptions options = job.options;
        options.no_html = no_html;
        const StoredConversion conversion = convert_stored(stored, options);
        matches = matches ||
                  (conversion.verdict == MailVerdict::convert && conversion.bytes.size() == copy.size() &&
                   std::memcmp(conversion.bytes.data(), copy.bytes(), copy.size()) == 0);
    }
    if (!matches) {
        return failed("a file named as its conversion (" +
                      message_path(folder, message.converted_directory, message.converted) +
                      ") holds something else; both kept");
    }
    if (!folder_intact(folder, message.directory)) return refused(folder);
    if (!remove_name(directory, message.name)) {
        return failed("cannot remove the converted message's old name: " + errno_text());
    }
    flush_directory(directory);
    outcome.result = MessageResult::converted;
    outcome.new_name = message.converted;
    return outcome;
}

// The new name linked in, on disk, before the old one goes.
MessageOutcome link_in(MaildirFolder& folder, const MaildirMessage& message, const ReadFile& original,
                       TempFile& temp, const std::string& new_name) {
    const int directory = folder.messages[message.directory].get();
    std::string reason;
    MessageOutcome outcome;
    if (!temp.link_as(directory, new_name, reason)) return failed(reason);
    // the new name is on disk before the old one may go
    flush_directory(directory);
    const bool unchanged = still_as_read(directory, message.name, original.status);
    if (!unchanged || !folder_intact(folder, message.directory) || !remove_name(directory, message.name)) {
        const std::string why = unchanged ? errno_text() : "renamed, removed or changed by another program";
        // a reader may have renamed the new file too, even into the other
        // directory: it is found by what it is, not by the name it was given
        const int both[] = {folder.messages[NEW_DIRECTORY].get(), folder.messages[CUR_DIRECTORY].get()};
        const bool withdrawn = withdraw_linked(both, temp.fd());
        for (const int each : both) flush_directory(each);
        if (!withdrawn) {
            return failed(why +
                          " while it was converted, and its converted copy was renamed as it was taken back: "
                          "both are kept");
        }
        if (unchanged && !folder_intact(folder, message.directory)) return refused(folder);
        return failed(why + " while it was converted; left for the next run");
    }
    flush_directory(directory);
    outcome.result = MessageResult::converted;
    outcome.new_name = new_name;
    return outcome;
}

// Opens `name` below `directory` as a directory: -1 when it is not there
// (ENOENT), -2 when it is a link or no directory, which refuses the folder,
// -3 when it cannot be opened (errno says why), which refuses it too.
int open_part(int directory, const char* name) {
    const int fd = open_subdirectory(directory, name);
    if (fd >= 0) return fd;
    if (errno == ENOENT) return -1;
    return errno == ELOOP || errno == ENOTDIR ? -2 : -3;
}

// Why the part `name` of the folder `path` refuses it, for open_part's `fd`.
std::string part_refused(const std::string& path, const char* name, int fd) {
    const int error = errno;
    const std::string part = path + "/" + name;
    return fd == -2 ? part + " " + LINK_REFUSED : part + " cannot be opened: " + open_failure_text(error);
}

// The Maildir held as `directory`, or nothing when it has no cur/ and new/;
// `refused` says why a folder that is one cannot be taken.
std::shared_ptr<MaildirFolder> open_maildir(UniqueFd directory, const std::string& path,
                                            std::string& refused) {
    auto folder = std::make_shared<MaildirFolder>();
    folder->path = path;
    folder->directory = std::move(directory);
    for (const MessageDirectory which : {NEW_DIRECTORY, CUR_DIRECTORY}) {
        const int fd = open_part(folder->directory.get(), MESSAGE_DIRECTORY_NAMES[which]);
        if (fd < -1) refused = part_refused(path, MESSAGE_DIRECTORY_NAMES[which], fd);
        if (fd < 0) return nullptr;
        folder->messages[which] = UniqueFd(fd);
    }
    const int tmp = open_part(folder->directory.get(), "tmp");
    if (tmp < -1) {
        refused = part_refused(path, "tmp", tmp);
        return nullptr;
    }
    folder->tmp = UniqueFd(tmp);
    return folder;
}

}  // namespace

MaildirName split_maildir_name(std::string_view name) {
    MaildirName parts;
    const std::size_t separator = name.find_first_of(INFO_SEPARATORS);
    const std::string_view base = name.substr(0, separator);
    if (separator != std::string_view::npos) parts.info = name.substr(separator);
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

std::string restored_name(std::string_view name, std::size_t size, std::size_t crlf_size) {
    static constexpr std::string_view RESTORED_SUFFIX = ".restored";
    const std::string_view unique = split_maildir_name(name).unique;
    std::string out = converted_name(name, size, crlf_size);
    if (unique.ends_with(CONVERTED_SUFFIX)) {
        out.erase(unique.size() - CONVERTED_SUFFIX.size(), 2 * CONVERTED_SUFFIX.size());
    } else {
        out.replace(unique.size(), CONVERTED_SUFFIX.size(), RESTORED_SUFFIX);
    }
    return out;
}

std::string message_path(const MaildirFolder& folder, MessageDirectory directory, const std::string& name) {
    return folder.path + "/" + MESSAGE_DIRECTORY_NAMES[directory] + "/" + name;
}

std::vector<std::shared_ptr<MaildirFolder>> open_maildirs(UniqueFd root, const std::string& resolved,
                                                          std::string& refused) {
    std::vector<std::shared_ptr<MaildirFolder>> folders;
    std::vector<std::string> subfolders;
    const bool listed = list_directory(root.get(), [&](const DirectoryEntry& item) {
        const std::string_view entry = item.name;
        if (entry.size() >= 2 && entry[0] == '.' && entry != "..") subfolders.emplace_back(entry);
    });
    if (!listed) {
        refused = resolved + " cannot be listed: " + open_failure_text(errno);
        return {};
    }
    for (const std::string& name : subfolders) {
        const int fd = open_part(root.get(), name.c_str());
        if (fd == -3) {
            refused = part_refused(resolved, name.c_str(), fd);
            return {};
        }
        if (fd == -2) {
            struct stat status {};
            // a link named as a subfolder is one; a plain file is not
            if (look_at(root.get(), name, status) && S_ISLNK(status.st_mode)) {
                refused = resolved + "/" + name + " " + LINK_REFUSED;
                return {};
            }
            continue;
        }
        if (fd < 0) continue;
        auto folder = open_maildir(UniqueFd(fd), resolved + "/" + name, refused);
        if (!refused.empty()) return {};
        if (folder) folders.push_back(std::move(folder));
    }
    auto top = open_maildir(std::move(root), resolved, refused);
    if (!refused.empty()) return {};
    if (top) folders.insert(folders.begin(), std::move(top));
    return folders;
}

std::vector<MaildirMessage> list_maildir(const std::shared_ptr<MaildirFolder>& folder,
                                         const FolderReport& report) {
    remove_stale_temp_files(*folder, report);
    std::vector<MaildirMessage> found;
    for (const MessageDirectory directory : {NEW_DIRECTORY, CUR_DIRECTORY}) {
        const int fd = folder->messages[directory].get();
        const bool listed = list_directory(fd, [&](const DirectoryEntry& entry) {
            const char* name = entry.name;
            // names beginning with a dot are not messages
            if (name[0] == '.') return;
            if (entry.type == EntryType::other) return;
            MaildirMessage message{folder, directory, name, {}, NEW_DIRECTORY, 0};
            struct stat status {};
            if (look_at(fd, name, status)) {
                if (!S_ISREG(status.st_mode)) return;
                message.size = static_cast<std::size_t>(status.st_size);
            }
            found.push_back(std::move(message));
        });
        if (!listed)
            report.fail(folder->path + "/" + MESSAGE_DIRECTORY_NAMES[directory],
                        "cannot list: " + errno_text());
    }

    // a converted name whose old name is still there is a pair left by a crash
    std::unordered_map<std::string_view, std::size_t> by_unique;
    for (std::size_t i = 0; i < found.size(); ++i) {
        if (!is_converted_name(found[i].name)) by_unique.emplace(split_maildir_name(found[i].name).unique, i);
    }
    std::vector<MaildirMessage> messages;
    std::vector<const MaildirMessage*> pair_halves(found.size(), nullptr);
    for (const MaildirMessage& message : found) {
        if (!is_converted_name(message.name)) continue;
        std::string_view unique = split_maildir_name(message.name).unique;
        unique.remove_suffix(CONVERTED_SUFFIX.size());
        const auto old = by_unique.find(unique);
        if (old != by_unique.end()) pair_halves[old->second] = &message;
    }
    std::vector<bool> paired(found.size(), false);
    for (std::size_t i = 0; i < found.size(); ++i) {
        if (pair_halves[i] != nullptr) paired[static_cast<std::size_t>(pair_halves[i] - found.data())] = true;
    }
    for (std::size_t i = 0; i < found.size(); ++i) {
        if (is_converted_name(found[i].name)) {
            // a pair's half is finished with its old name; the rest were
            // converted by an earlier run
            if (paired[i]) continue;
            found[i].converted_before = true;
        }
        if (pair_halves[i] != nullptr) {
            found[i].converted = pair_halves[i]->name;
            found[i].converted_directory = pair_halves[i]->directory;
        }
        messages.push_back(std::move(found[i]));
    }
    return messages;
}

MessageOutcome convert_maildir_file(const MaildirMessage& message, const MaildirJob& job) {
    MaildirFolder& folder = *message.folder;
    if (folder.refused.load()) return refused(folder);
    if (!message.converted.empty()) return finish_pair(message, job);
    const int directory = folder.messages[message.directory].get();

    ReadMessage original;
    std::string reason;
    if (!read_message(directory, message.name, original, reason)) return failed(reason);
    thread_local std::vector<unsigned char> scratch;
    StoredMessage stored;
    try {
        stored = judge_stored_message(original.bytes(), original.size(), scratch, job.options.undo);
    } catch (const std::bad_alloc&) {
        MessageOutcome outcome = failed("too big to convert in memory");
        outcome.bytes_read = original.size();
        return outcome;
    }
    return convert_judged_maildir_file(message, job, stored, original.file.get(), original.status);
}

MessageOutcome convert_judged_maildir_file(const MaildirMessage& message, const MaildirJob& job,
                                           const StoredMessage& stored, int file, const struct stat& status) {
    MaildirFolder& folder = *message.folder;
    MessageOutcome outcome;
    outcome.bytes_read = stored.size;
    outcome.verdict = stored_verdict(stored);
    if (!stored_changes(stored)) {
        outcome.result = MessageResult::left_alone;
        return outcome;
    }
    if (job.dry_run) {
        outcome.result = MessageResult::listed;
        return outcome;
    }
    const StoredConversion conversion = convert_stored(stored, job.options);
    if (conversion.failed) {
        outcome.result = MessageResult::failed;
        outcome.reason = "too big to convert in memory";
        return outcome;
    }
    // the one in flight stays the original when the run is stopped
    if (stop_requested()) return stopped();
    if (!folder.tmp.valid()) return failed("the folder has no tmp/ to write the converted message in");

    // a single-message run removes a named temporary file on a signal too
    std::string reason;
    const ReadFile original{status, file};
    TempFile temp(folder.tmp.get(), folder.path + "/tmp",
                  job.guard_replace ? TempCleanup::signal_handler : TempCleanup::later_run, reason);
    if (!write_converted(folder, original, conversion.bytes, temp, reason)) {
        outcome.result = MessageResult::failed;
        outcome.reason = std::move(reason);
        return outcome;
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(conversion.bytes.data());
    const std::size_t size = conversion.bytes.size();
    const std::string new_name = job.options.undo
                                     ? restored_name(message.name, size, crlf_size(bytes, size))
                                     : converted_name(message.name, size, crlf_size(bytes, size));
    if (stop_requested()) return stopped();
    if (!folder_intact(folder, message.directory)) return refused(folder);
    if (job.guard_replace && !begin_replace()) return stopped();
    MessageOutcome linked = link_in(folder, message, original, temp, new_name);
    if (job.guard_replace) {
        if (linked.result == MessageResult::converted) {
            replace_done();
        } else if (replace_given_up()) {
            return stopped();
        }
    }
    linked.bytes_read = outcome.bytes_read;
    linked.verdict = outcome.verdict;
    return linked;
}

void convert_maildir_message(const MaildirMessage& message, const MaildirJob& job, RunReport& run) {
    const FolderReport report(run, message.folder->tally);
    report.seen();
    // a name of a conversion is read only to take it back
    if (message.converted_before && !job.options.undo) {
        run.bytes_seen.fetch_add(message.size, std::memory_order_relaxed);
        report.leave_alone(LeftAlone::converted_before);
        return;
    }
    const MaildirFolder& folder = *message.folder;
    const std::string path = message_path(folder, message.directory, message.name);
    const MessageOutcome outcome = convert_maildir_file(message, job);
    run.bytes_seen.fetch_add(message.converted.empty() ? outcome.bytes_read : message.size,
                             std::memory_order_relaxed);
    switch (outcome.result) {
        case MessageResult::converted:
            report.converted();
            break;
        case MessageResult::left_alone:
            report.leave_alone(left_alone_for(outcome.verdict));
            break;
        case MessageResult::listed:
            if (message.converted.empty()) {
                report.list(path);
                report.converted();
            } else {
                report.list(path + " (converted copy " +
                            message_path(folder, message.converted_directory, message.converted) +
                            (job.options.undo ? " is there and goes)" : " is there; the old name goes)"));
            }
            break;
        case MessageResult::refused:
            // said once for the folder
            if (!message.folder->refusal_said.exchange(true)) {
                report.fail(folder.path, outcome.reason);
            } else {
                report.count_failure();
            }
            break;
        case MessageResult::failed:
            report.fail(path, outcome.reason);
            break;
        case MessageResult::stopped:
            break;
    }
}

std::optional<MaildirMessage> maildir_message_at(int directory, const std::string& directory_path,
                                                 const std::string& name) {
    const std::size_t slash = directory_path.rfind('/');
    if (slash == std::string::npos) return std::nullopt;
    const std::string own = directory_path.substr(slash + 1);
    MessageDirectory which = NEW_DIRECTORY;
    if (own == "cur") {
        which = CUR_DIRECTORY;
    } else if (own != "new") {
        return std::nullopt;
    }
    UniqueFd parent(open_parent(directory));
    if (!parent.valid()) return std::nullopt;
    // the parent holds this very directory under its name, a sibling of the
    // other message directory and of tmp/
    if (!subdirectory_still_there(parent.get(), own.c_str(), directory)) return std::nullopt;
    auto folder = std::make_shared<MaildirFolder>();
    folder->path = slash == 0 ? "/" : directory_path.substr(0, slash);
    const MessageDirectory other = which == NEW_DIRECTORY ? CUR_DIRECTORY : NEW_DIRECTORY;
    folder->messages[other] = UniqueFd(open_subdirectory(parent.get(), MESSAGE_DIRECTORY_NAMES[other]));
    folder->tmp = UniqueFd(open_subdirectory(parent.get(), "tmp"));
    if (!folder->messages[other].valid() || !folder->tmp.valid()) return std::nullopt;
    folder->messages[which] = UniqueFd(duplicate(directory));
    folder->directory = std::move(parent);
    if (!folder->messages[which].valid()) return std::nullopt;
    MaildirMessage message;
    message.folder = std::move(folder);
    message.directory = which;
    message.name = name;
    return message;
}
