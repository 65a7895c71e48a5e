// The in-place rewrite. The converted message goes to a fresh file in the
// original's directory, is flushed to disk and only then renamed over it, so
// a full disk, a crash or a kill never leaves a half-written message under
// the name; a file written meanwhile is converted again from what it holds.
#include "driver/rewrite_file.h"

#include <sys/stat.h>

#include <optional>
#include <vector>

#include "assembly/undo.h"
#include "core/out_stream.h"
#include "driver/exit_code.h"
#include "driver/report_line.h"
#include "folder/maildir.h"
#include "folder/stored_message.h"
#include "fs/replacement.h"

namespace {

// How often a message that is written meanwhile is read and converted again
// before the run gives up and leaves it as it now is.
constexpr int CONVERT_TRIES = 4;

RewriteOutcome trouble(std::string reason) { return {EXIT_FILE_TROUBLE, std::move(reason)}; }

// A message of a Maildir, as read (its bytes as stored), judged once and
// converted as a folder run converts it, from what was read: under a new
// name, in its own line ends.
RewriteOutcome convert_in_maildir(const MaildirMessage& maildir, const MessageFile& file,
                                  const struct stat& read, LoadedMessage& loaded,
                                  const ConvertOptions& options, RewriteWork work) {
    MaildirJob job{options, false};
    job.options.undo = work == RewriteWork::undo;
    job.guard_replace = true;
    unsigned char* bytes = loaded.block.get() + loaded.text.first;
    const auto size = static_cast<std::size_t>(loaded.text.last + 1 - loaded.text.first);
    std::vector<unsigned char> header;
    StoredMessage stored = judge_stored_header(bytes, size, header, job.options.undo);
    // the bytes read are this run's own: the read rule goes over them in place
    if (needs_whole(stored)) read_stored_whole_in_place(stored, bytes, size);
    if (!stored_changes(stored))
        return {EXIT_CONVERTED, std::string(LEFT_UNCHANGED) + ": " + stored_detail(stored)};
    const MessageOutcome outcome = convert_judged_maildir_file(maildir, job, stored, file.file.get(), read);
    switch (outcome.result) {
        case MessageResult::converted:
            return {EXIT_CONVERTED, {}};
        case MessageResult::left_alone:
            return {EXIT_CONVERTED, std::string(LEFT_UNCHANGED)};
        default:
            return trouble(outcome.reason.empty() ? "interrupted" : outcome.reason);
    }
}

// What is done to one reading of the message: the plan of a conversion or
// of an undo, and the words for it.
struct RewritePlan {
    RewriteWork work = RewriteWork::convert;
    MailPlan convert;
    UndoPlan undo;

    bool changes() const {
        return work == RewriteWork::undo ? undo.verdict == UndoVerdict::restore
                                         : convert.verdict == MailVerdict::convert;
    }
    std::size_t entities() const {
        return work == RewriteWork::undo ? undo.entities.size() : convert.entities.size();
    }
    std::string done() const {
        return work == RewriteWork::undo ? restored_entities(undo)
                                         : converted_entities(convert.entities.size());
    }
    std::string left(const MessageText& m) const {
        return std::string(LEFT_UNCHANGED) + ": " +
               (work == RewriteWork::undo ? undo_detail(undo) : verdict_detail(m, convert));
    }
    void write(OutStream& out, const MessageText& m, const ConvertOptions& options) const {
        if (work == RewriteWork::undo) {
            undo_mail(out, m, undo);
        } else {
            convert_mail(out, m, convert, options);
        }
    }
};

RewritePlan plan_rewrite(const MessageText& m, RewriteWork work) {
    RewritePlan plan;
    plan.work = work;
    if (work == RewriteWork::undo) {
        plan.undo = plan_undo(m);
    } else {
        plan.convert = plan_mail(m);
    }
    return plan;
}

}  // namespace

RewriteOutcome rewrite_file(const char* path, const ConvertOptions& options, RewriteWork work) {
    MessageFile message;
    std::string reason;
    if (!open_for_rewrite(path, message, reason)) return trouble(reason);
    // a message of a Maildir gets a new name, as a folder run gives it: a
    // server that has it indexed would find its size changed under the old
    // name
    const std::optional<MaildirMessage> maildir =
        maildir_message_at(message.directory.get(), message.directory_name, message.name);

    for (int attempt = 0; attempt < CONVERT_TRIES; ++attempt) {
        struct stat read {};
        LoadedMessage loaded;
        // a Maildir's message is read as stored: it keeps its line ends
        const ReadOutcome got =
            read_whole(message, read, loaded, reason, maildir ? ReadRule::keep : ReadRule::apply);
        if (got == ReadOutcome::failed) return trouble(reason);
        // written while read: read it again
        if (got == ReadOutcome::changed) continue;
        if (maildir) return convert_in_maildir(*maildir, message, read, loaded, options, work);

        const RewritePlan plan = plan_rewrite(loaded.text, work);
        if (!plan.changes()) return {EXIT_CONVERTED, plan.left(loaded.text)};

        const ReplaceOutcome replaced = replace_in_place(message, read, reason, [&](int fd) {
            OutStream out = file_stream(fd, LineEnds::crlf, Behind::write_and_sync,
                                        static_cast<std::size_t>(read.st_size));
            plan.write(out, loaded.text, options);
            return finish_stream(out);
        });
        switch (replaced) {
            case ReplaceOutcome::replaced:
                return {EXIT_CONVERTED, plan.done(), plan.entities()};
            case ReplaceOutcome::changed:
                continue;
            case ReplaceOutcome::refused:
                return trouble(reason);
        }
    }
    return trouble("written by another program again and again while converted; left as it now is");
}
