// Which messages are converted. For now every message is: the rules that
// leave a message alone come with the header's media type and transfer
// encoding.
#include "assembly/convert_mail.h"

#include "assembly/convert_message.h"

MailVerdict judge_message(const MessageText&) { return MailVerdict::convert; }

const char* verdict_reason(MailVerdict verdict) {
    switch (verdict) {
        case MailVerdict::convert:
            return "";
        case MailVerdict::not_enriched:
            return "not text/enriched";
        case MailVerdict::unknown_encoding:
            return "a transfer encoding that cannot be read";
    }
    return "";
}

MailVerdict convert_mail(OutStream& out, const MessageText& m, const ConvertOptions& options) {
    const MailVerdict verdict = judge_message(m);
    if (verdict == MailVerdict::convert) convert_message(out, m, options.no_html);
    return verdict;
}
