// The front door for every program: decides whether a message is converted
// at all (only text/enriched and text/richtext, in a transfer encoding that
// can be read) and, if so, writes the converted message. A message that is
// left alone gets nothing written, so the caller keeps it byte for byte.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/message_text.h"
#include "core/out_stream.h"
#include "core/source_format.h"

// What is done with a message.
enum class MailVerdict : std::uint8_t {
    convert,           // text/enriched or text/richtext in an encoding that can be read
    not_enriched,      // no Content-Type field, or a media type other than those two
    unknown_encoding,  // a Content-Transfer-Encoding that cannot be read
};

struct ConvertOptions {
    bool no_html = false;  // leave out the text/html part
};

// The format of a message by the media type of its first Content-Type line
// (text/enriched or text/richtext); nothing for any other. Reads only its
// header.
std::optional<SourceFormat> source_format(const MessageText& m);

// The verdict for a message (after the read rule: lines end in LF). Reads
// only its header.
MailVerdict judge_message(const MessageText& m);

// The same with what was found in the message, for one line at a terminal
// ("media type text/plain, not text/enriched or text/richtext"); bytes that are not printable
// ASCII are shown as '?'. Empty for `convert`.
std::string verdict_detail(const MessageText& m, MailVerdict verdict);

// Writes the converted message when the verdict is `convert` (with the body
// decoded where its transfer encoding asks for it) and returns the verdict;
// otherwise writes nothing and returns why.
MailVerdict convert_mail(OutStream& out, const MessageText& m, const ConvertOptions& options);
