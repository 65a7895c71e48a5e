// The journal of an mbox rewritten in place, ".NAME.tavelmor-journal" in
// the mbox's directory. It holds everything the rewrite needs before the
// mbox's first byte changes: the new tail (from the first changed message
// on), the old bytes it replaces, and digests of the bytes before the
// rewrite point and of both tails, so that a later run can prove, byte for
// byte, what state the mbox is in before it touches it.
//
// The mbox goes from old to new by one path: its new length reserved, the
// new tail written over the old one front to back, then the mbox cut to its
// new length if that is shorter. Any state on that path is "the new bytes up
// to some point followed by the old ones", and a run put back on it (a
// failure, a stop) walks it backwards. A run that was killed leaves the mbox
// somewhere on that path, possibly with new mail appended after it; the
// next run proves where, and finishes the rewrite. In any other state (a
// reader rewrote the mbox meanwhile) the mbox is left exactly as it is and
// the journal's messages are added to "NAME.tavelmor-rescued" beside it.
// Every step reads and writes in blocks: memory stays the same whatever the
// sizes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fs/digest.h"
#include "fs/mbox_file.h"
#include "fs/unique_fd.h"

std::string journal_name(const std::string& mbox_name);
std::string rescued_name(const std::string& mbox_name);

// Removes the journal `name` beside the mbox, and flushes the directory.
void remove_journal(const HeldMbox& mbox, const std::string& name);

// What a journal says of its rewrite.
struct JournalHead {
    char stage = '0';            // '0' being written (the mbox untouched), '1' complete
    std::uint64_t first = 0;     // where the new tail goes
    std::uint64_t old_size = 0;  // the mbox's length before
    std::uint64_t new_size = 0;  // and after
    std::uint64_t device = 0;    // the mbox it belongs to
    std::uint64_t inode = 0;
    std::uint64_t prefix = 0;    // digest of the mbox's bytes before `first`
    std::uint64_t new_tail = 0;  // digest of the new tail
    std::uint64_t old_tail = 0;  // digest of the old bytes from `first` on
    std::uint64_t tail_size() const { return new_size - first; }
    std::uint64_t old_tail_size() const { return old_size - first; }
};

// A complete journal, open.
struct Journal {
    UniqueFd fd;
    std::string name;
    JournalHead head;
};

// Writes a journal: begin, the new tail in order (write, copy), complete.
class JournalWriter {
public:
    // Creates the journal `name` beside the mbox, for a rewrite from `first`
    // on; false with `why`.
    bool begin(const HeldMbox& mbox, const std::string& name, std::uint64_t first, std::string& why);
    // Bytes of the new tail.
    void write(const void* bytes, std::size_t n);
    // n bytes of the file `fd` from `from` on, as the next bytes of the
    // new tail.
    void copy(int fd, std::uint64_t from, std::uint64_t n);
    // The old tail, the digests and the head written, and all of it on disk
    // (the mbox as it is now is the old one). The journal then goes to
    // `journal`; false with `why` (and the journal removed).
    bool complete(Journal& journal, std::string& why);
    // Removes an unfinished journal.
    void discard();
    ~JournalWriter() { discard(); }

private:
    void flush();
    const HeldMbox* mbox_ = nullptr;
    UniqueFd fd_;
    std::string name_;
    JournalHead head_;
    Digest tail_digest_;
    std::uint64_t written_ = 0;  // bytes of the tail on disk
    std::vector<unsigned char> buffer_;
    int error_ = 0;
};

enum class Applied {
    finished,     // the mbox is the new one; the journal is gone
    rolled_back,  // a failure or a stop put the old bytes back; the journal is gone
    stuck,        // the mbox is not whole: its journal stays, and so must its dot lock
};

// Rewrites the mbox as the journal says: the new length reserved, the new
// tail written, the mbox cut. A failure puts the old bytes back; a stop
// (`stopped` true) finishes or puts back, whichever has less left to
// write. When the old mbox was not whole (`old_whole` false: a recovery
// from the middle of a rewrite), a stop never puts back and a put-back
// keeps the journal (stuck). `why` says why for anything but finished.
Applied apply_journal(const HeldMbox& mbox, Journal& journal, bool (*stopped)(), bool old_whole,
                      std::string& why);

enum class Recovery {
    none,      // no journal, or one cut short before the mbox was touched
    finished,  // a journal was proved and finished
    rescued,   // the mbox was in no state the journal describes: left as it is,
               // the journal's messages added to the rescued file
    failed,    // nothing done; `why` says why
    stuck,     // as failed, and the mbox is not whole: its dot lock must stay
};

// Whatever an earlier run left: a journal proved against the mbox and
// finished, or its messages rescued. The mbox is locked; `mbox.status` is
// its state now.
Recovery recover_journal(const HeldMbox& mbox, bool (*stopped)(), std::string& why);
