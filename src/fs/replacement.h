// The one way a stored file is replaced by its converted copy, for a lone
// message (`tavelmor FILE`) and for a Maildir's: the copy is a new file in a
// directory held open, given the original's owner first (when that cannot be
// kept, nothing is replaced), then its bytes, its mode and, where asked, its
// times, and is flushed to disk. Only then does it take the original's
// place: over the same name in one rename, or under a new name linked in
// before the old one goes.
#pragma once

#include <sys/stat.h>

#include <span>
#include <string>

#include "fs/load_message.h"
#include "fs/message_file.h"
#include "fs/replace_file.h"
#include "fs/temp_file.h"

// The file being replaced, as it was read.
struct ReadFile {
    struct stat status {};
    int fd = -1;  // open on it
};

// Writes the copy into `temp` (made in the directory named `where`, for
// words to a person): the owner, then the bytes that `write_bytes(fd)`
// writes (true when all were), then the mode, the access and modification
// times when `keep_times`, and a flush to disk. False with `reason`.
template <typename WriteBytes>
bool write_replacement(TempFile& temp, const ReadFile& original, bool keep_times, const std::string& where,
                       std::string& reason, WriteBytes&& write_bytes);

// For write_replacement: what follows the owner and the bytes.
bool finish_replacement(TempFile& temp, const ReadFile& original, bool group_kept, bool keep_times,
                        const std::string& where, std::string& reason);
// The reason a write of the copy failed, with errno's words.
std::string write_failure(const std::string& where);

template <typename WriteBytes>
bool write_replacement(TempFile& temp, const ReadFile& original, bool keep_times, const std::string& where,
                       std::string& reason, WriteBytes&& write_bytes) {
    if (!temp.valid()) return false;
    bool group_kept = true;
    if (!give_owner(temp.fd(), original.status, group_kept, reason)) return false;
    if (!write_bytes(temp.fd())) {
        reason = write_failure(where);
        return false;
    }
    return finish_replacement(temp, original, group_kept, keep_times, where, reason);
}

// True when `name` in `directory` still holds the file `read` saw, with the
// content it saw (size and times).
bool still_as_read(int directory, const std::string& name, const struct stat& read);

// Takes back the new file open as `fd` that was linked into one of
// `directories`: the name that holds it now, which a reader may have renamed
// it to meanwhile (within or between those directories), is found by the
// file's identity, never taken for it by the name it was given; that name
// is removed and the file checked again after. True when the file has no
// name left; false when a reader kept renaming it as it went (it then
// stays, a duplicate of the original, never the original's loss).
bool withdraw_linked(std::span<const int> directories, int fd);

// A lone file converted in place: opened relative to its directory and
// locked for reading (see open_message_file, lock_for_reading), read whole
// as it is, and replaced in one rename by its copy if the name still holds
// the file as it was read. False with `reason` when it cannot be opened and
// locked.
bool open_for_rewrite(const char* path, MessageFile& message, std::string& reason);

enum class ReadOutcome : unsigned char { read, changed, failed };

// Reads the file held as `message` whole, from its start, with `read` the
// look it had, under the read rule or (`rule` keep) as stored: `changed`
// when it was written while it was read (read it again), `failed` with
// `reason`.
ReadOutcome read_whole(const MessageFile& message, struct stat& read, LoadedMessage& loaded,
                       std::string& reason, ReadRule rule = ReadRule::apply);

// Writes the copy as write_replacement writes it (the times those of the
// moment) and replaces the file held as `message` by it if its name still
// holds the file `read` saw, as it saw it (replace_if_unchanged).
template <typename WriteBytes>
ReplaceOutcome replace_in_place(const MessageFile& message, const struct stat& read, std::string& reason,
                                WriteBytes&& write_bytes) {
    TempFile temp(message.directory.get(), message.directory_name, TempCleanup::signal_handler, reason);
    if (!write_replacement(temp, ReadFile{read, message.file.get()}, false, message.directory_name, reason,
                           write_bytes)) {
        return ReplaceOutcome::refused;
    }
    const ReplaceOutcome outcome = replace_if_unchanged(message, read, temp, reason);
    if (outcome == ReplaceOutcome::replaced) sync_directory(message);
    return outcome;
}
