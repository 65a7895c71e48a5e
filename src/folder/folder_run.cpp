// The run: every folder is held open and told apart before anything is
// touched, then the workers take tasks (a whole mbox, or one Maildir
// message) from one list until it is done or a signal stops the run.
#include "folder/folder_run.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <deque>
#include <memory>
#include <optional>
#include <thread>
#include <variant>

#include "folder/folder_files.h"
#include "folder/maildir.h"
#include "folder/mbox.h"
#include "folder/progress.h"
#include "folder/run_report.h"
#include "fs/held_folder.h"

namespace {

struct MboxTask {
    const HeldFile* mbox;
    Tally* tally;
};
using Task = std::variant<MboxTask, MaildirMessage>;

// A folder argument, held.
struct Folder {
    std::string path;  // as the user named it, without trailing slashes
    bool mbox = false;
    HeldFile held;  // an mbox's
    // the Maildir and its Maildir++ subfolders, held open
    std::vector<std::shared_ptr<MaildirFolder>> maildirs;
    Tally* tally = nullptr;  // an mbox's counts
};

// The folder held, or why it is none of the kinds this tool converts.
std::optional<Folder> classify(FolderHolder& holder, const std::string& path, std::string& why) {
    HeldFolder held;
    if (!holder.hold(path, held, why)) return std::nullopt;
    if (held.kind == HeldKind::directory) {
        Folder folder{path, false, {}, open_maildirs(std::move(held.directory), held.resolved, why)};
        if (!why.empty()) return std::nullopt;
        if (!folder.maildirs.empty()) return folder;
        why = "a directory that is no Maildir (no cur/ and new/) and holds no Maildir++ folders";
        return std::nullopt;
    }
    if (held.kind == HeldKind::file && is_mbox(held.file))
        return Folder{path, true, std::move(held.file), {}};
    why = held.kind == HeldKind::file ? "not an mbox (its first line does not begin with \"From \")"
                                      : "neither a Maildir nor an mbox";
    return std::nullopt;
}

// The highest descriptor a folder holds of its own.
int highest_descriptor(const Folder& folder) {
    int highest = -1;
    for (const std::shared_ptr<MaildirFolder>& maildir : folder.maildirs) {
        for (const UniqueFd* fd :
             {&maildir->directory, &maildir->messages[0], &maildir->messages[1], &maildir->tmp}) {
            highest = std::max(highest, fd->get());
        }
    }
    return std::max(highest, folder.held.directory);
}

// The path as given, without trailing slashes (so that names built from it
// read well).
std::string trimmed(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// "4 messages seen, 2 converted, 2 left alone, 0 failed; left alone: 2 not
// enriched": what the tally says.
// A run that takes conversions back counts restored messages, and says
// "holding no conversion" and "not as a conversion writes it" for the
// first two reasons.
std::string counts_text(const Tally& tally, bool dry_run, bool undo) {
    const std::uint64_t seen = tally.seen.load();
    const char* done =
        undo ? (dry_run ? " to restore, " : " restored, ") : (dry_run ? " to convert, " : " converted, ");
    std::string text = std::to_string(seen) + (seen == 1 ? " message seen, " : " messages seen, ") +
                       std::to_string(tally.converted.load()) + done +
                       std::to_string(tally.left_alone.load()) + " left alone, " +
                       std::to_string(tally.failed.load()) + " failed";
    const char* lead = "; left alone: ";
    for (std::size_t i = 0; i < LEFT_ALONE_REASONS; ++i) {
        const std::uint64_t n = tally.left_alone_by[i].load();
        if (n == 0) continue;
        const char* words = LEFT_ALONE_WORDS[i];
        if (undo && i == static_cast<std::size_t>(LeftAlone::not_enriched)) words = "holding no conversion";
        if (undo && i == static_cast<std::size_t>(LeftAlone::converted_before))
            words = "not as a conversion writes it";
        text += lead + std::to_string(n) + " " + words;
        lead = ", ";
    }
    return text;
}

// A line for each folder when there are more than one, then the run's.
void print_summary(const RunReport& report, bool dry_run, bool undo, std::FILE* errors) {
    const std::deque<FolderTally>& folders = report.folder_tallies();
    if (folders.size() > 1) {
        for (const FolderTally& folder : folders) {
            std::fprintf(errors, "%s: %s: %s\n", PROGRAM_NAME, folder.path.c_str(),
                         counts_text(folder.tally, dry_run, undo).c_str());
        }
    }
    const std::size_t count = folders.size();
    std::fprintf(errors, "%s: %zu folder%s, %s%s\n", PROGRAM_NAME, count, count == 1 ? "" : "s",
                 counts_text(report.total, dry_run, undo).c_str(),
                 stop_requested() ? "; stopped by a signal, the rest left as it was" : "");
    std::fflush(errors);
}

// Descriptors kept free for the work itself while folders are held: a few
// for the run, a few for each worker (the message, its temporary file, an
// mbox's journal and lock), never more than half the limit.
unsigned long descriptor_reserve(unsigned long limit, unsigned workers) {
    return std::min<unsigned long>(limit / 2, 16 + 4UL * workers);
}

}  // namespace

int run_folders(const FolderRunOptions& options, const RunOutput& output) {
    const unsigned workers = options.workers == 0 ? 1 : options.workers;
    // every folder is held open by descriptors (four for a Maildir folder)
    const unsigned long limit = raise_open_file_limit();
    const unsigned long reserve = descriptor_reserve(limit, workers);
    RunReport report(output.errors, output.listing, output.failures, output.summary);
    FolderHolder holder;
    std::vector<Folder> folders;
    for (const std::string& argument : options.folders) {
        std::string why;
        auto folder = classify(holder, trimmed(argument), why);
        if (folder && static_cast<unsigned long>(highest_descriptor(*folder)) + reserve >= limit) {
            why = "cannot be held open with the others: " + open_failure_text(EMFILE);
            folder.reset();
        }
        // one that cannot be taken is said; the others still run
        if (folder) {
            folders.push_back(std::move(*folder));
        } else {
            report.fail(argument, why);
        }
    }

    catch_stop_signals();
    std::unique_ptr<ProgressLine> progress;
    if (output.progress) progress = std::make_unique<ProgressLine>(report, output.errors);

    // each folder is counted on its own, in the order they were named
    for (Folder& folder : folders) {
        if (folder.mbox) folder.tally = &report.add_folder(folder.path);
        for (const std::shared_ptr<MaildirFolder>& maildir : folder.maildirs) {
            maildir->tally = &report.add_folder(maildir->path);
        }
    }
    // an mbox is one long task: they go first, so that they start early
    std::vector<Task> tasks;
    for (const Folder& folder : folders) {
        if (folder.mbox) tasks.emplace_back(MboxTask{&folder.held, folder.tally});
    }
    for (const Folder& folder : folders) {
        for (const std::shared_ptr<MaildirFolder>& maildir : folder.maildirs) {
            if (stop_requested()) break;
            for (MaildirMessage& message : list_maildir(maildir, FolderReport(report, maildir->tally))) {
                report.messages_total.fetch_add(1);
                report.bytes_total.fetch_add(message.size);
                tasks.emplace_back(std::move(message));
            }
        }
    }

    const MaildirJob maildir_job{options.convert, options.dry_run};
    const MboxJob mbox_job{options.convert, options.dry_run, options.convert_indexed};
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        for (;;) {
            const std::size_t i = next.fetch_add(1);
            if (i >= tasks.size() || stop_requested()) return;
            if (const auto* mbox = std::get_if<MboxTask>(&tasks[i])) {
                convert_mbox(*mbox->mbox, mbox_job, FolderReport(report, mbox->tally));
            } else {
                convert_maildir_message(std::get<MaildirMessage>(tasks[i]), maildir_job, report);
            }
        }
    };
    std::vector<std::thread> threads;
    for (unsigned i = 1; i < workers && i < tasks.size(); ++i) threads.emplace_back(work);
    work();
    for (std::thread& thread : threads) thread.join();

    progress.reset();
    if (output.summary) {
        print_summary(report, options.dry_run, options.convert.undo, output.errors);
    } else if (stop_requested() && output.failures) {
        // exit 2 is never without its reason
        std::fprintf(output.errors, "%s: stopped by a signal, the rest left as it was\n", PROGRAM_NAME);
        std::fflush(output.errors);
    }
    return report.total.failed.load() > 0 || stop_requested() ? 2 : 0;
}
