// The run: every folder is told apart before anything is touched, then the
// workers take tasks (a whole mbox, or one Maildir message) from one list
// until it is done or a signal stops the run.
#include "folder/folder_run.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <cinttypes>
#include <memory>
#include <optional>
#include <thread>
#include <variant>

#include "folder/folder_files.h"
#include "folder/maildir.h"
#include "folder/mbox.h"
#include "folder/progress.h"
#include "folder/run_report.h"

namespace {

struct MboxTask {
    std::string path;
};
using Task = std::variant<MboxTask, MaildirMessage>;

// What a folder argument is.
struct Folder {
    std::string path;
    bool mbox = false;
    std::vector<std::shared_ptr<MaildirFolder>> maildirs;  // the Maildir and its Maildir++ subfolders, held open
};

// What the argument is, or why it is none of the kinds this tool converts.
std::optional<Folder> classify(const std::string& path, std::string& why) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        why = errno_text();
        return std::nullopt;
    }
    if (S_ISDIR(status.st_mode)) {
        Folder folder{path, false, open_maildirs(path, why)};
        if (!why.empty()) return std::nullopt;
        if (!folder.maildirs.empty()) return folder;
        why = "a directory that is no Maildir (no cur/ and new/) and holds no Maildir++ folders";
        return std::nullopt;
    }
    if (is_mbox(path)) return Folder{path, true, {}};
    why = S_ISREG(status.st_mode) ? "not an mbox (its first line does not begin with \"From \")"
                                  : "neither a Maildir nor an mbox";
    return std::nullopt;
}

// The path as given, without trailing slashes (so that names built from it
// read well).
std::string trimmed(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

void print_summary(const RunReport& report, bool dry_run, std::FILE* errors) {
    const std::uint64_t seen = report.messages_seen.load();
    std::string reasons;
    for (std::size_t i = 0; i < LEFT_ALONE_REASONS; ++i) {
        const std::uint64_t n = report.left_alone_by[i].load();
        if (n == 0) continue;
        reasons += (reasons.empty() ? "; left alone: " : ", ") + std::to_string(n) + " " + LEFT_ALONE_WORDS[i];
    }
    std::fprintf(errors,
                 "%s: %" PRIu64 " folder%s, %" PRIu64 " message%s seen, %" PRIu64 " %s, %" PRIu64
                 " left alone, %" PRIu64 " failed%s%s\n",
                 PROGRAM_NAME, report.folders.load(), report.folders.load() == 1 ? "" : "s", seen,
                 seen == 1 ? "" : "s", report.converted.load(), dry_run ? "to convert" : "converted",
                 report.left_alone.load(), report.failed.load(), reasons.c_str(),
                 stop_requested() ? "; stopped by a signal, the rest left as it was" : "");
    std::fflush(errors);
}

// Every folder is held open by descriptors (four for a Maildir folder):
// the soft limit on them is raised as far as the hard one allows.
void allow_many_descriptors() {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace

int run_folders(const FolderRunOptions& options, const RunOutput& output) {
    allow_many_descriptors();
    RunReport report(output.errors, output.listing, output.failures, output.summary);
    std::vector<Folder> folders;
    bool all_known = true;
    for (const std::string& argument : options.folders) {
        std::string why;
        auto folder = classify(trimmed(argument), why);
        if (folder) {
            folders.push_back(std::move(*folder));
        } else {
            report.fail(argument, why);
            all_known = false;
        }
    }
    // a wrong folder name touches nothing, not even the right ones
    if (!all_known) return 2;

    catch_stop_signals();
    std::unique_ptr<ProgressLine> progress;
    if (output.progress) progress = std::make_unique<ProgressLine>(report, output.errors);

    // an mbox is one long task: they go first, so that they start early
    std::vector<Task> tasks;
    for (const Folder& folder : folders) {
        if (!folder.mbox) continue;
        tasks.emplace_back(MboxTask{folder.path});
        report.folders.fetch_add(1);
    }
    for (const Folder& folder : folders) {
        for (const std::shared_ptr<MaildirFolder>& maildir : folder.maildirs) {
            if (stop_requested()) break;
            report.folders.fetch_add(1);
            for (MaildirMessage& message : list_maildir(maildir, report)) {
                report.messages_total.fetch_add(1);
                report.bytes_total.fetch_add(message.size);
                tasks.emplace_back(std::move(message));
            }
        }
    }

    const MaildirJob maildir_job{options.convert, options.dry_run};
    const MboxJob mbox_job{options.convert, options.dry_run};
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        for (;;) {
            const std::size_t i = next.fetch_add(1);
            if (i >= tasks.size() || stop_requested()) return;
            if (const auto* mbox = std::get_if<MboxTask>(&tasks[i])) {
                convert_mbox(mbox->path, mbox_job, report);
            } else {
                convert_maildir_message(std::get<MaildirMessage>(tasks[i]), maildir_job, report);
            }
        }
    };
    const unsigned workers = options.workers == 0 ? 1 : options.workers;
    std::vector<std::thread> threads;
    for (unsigned i = 1; i < workers && i < tasks.size(); ++i) threads.emplace_back(work);
    work();
    for (std::thread& thread : threads) thread.join();

    progress.reset();
    if (output.summary) {
        print_summary(report, options.dry_run, output.errors);
    } else if (stop_requested() && output.failures) {
        // exit 2 is never without its reason
        std::fprintf(output.errors, "%s: stopped by a signal, the rest left as it was\n", PROGRAM_NAME);
        std::fflush(output.errors);
    }
    return report.failed.load() > 0 || stop_requested() ? 2 : 0;
}
