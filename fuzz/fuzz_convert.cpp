// Converts arbitrary bytes as a message, with and without the HTML part, into
// memory and checks what every converted message must satisfy: the layout of
// outer header, boundary lines and parts, the HTML frame around a body that
// carries no markup of its own, and the input byte for byte as the last part.
// The same bytes also go through the file sink's CR LF rule and the read rule,
// and the whole input is translated as a richtext body. A converted input
// taken back must be the input again. Where the bound on the renderings
// decides a part's encoding, measuring the rendering agrees.
//
// Built as a libFuzzer target (FUZZ=ON), or with TAVELMOR_FUZZ_REPLAY as a
// program that runs the same checks over the files and directories it is
// given, each message placed flush against an unreadable page.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "assembly/convert_mail.h"
#include "assembly/convert_message.h"
#include "assembly/part_encoding.h"
#include "assembly/rendered_bound.h"
#include "assembly/undo.h"
#include "core/message_text.h"
#include "core/out_stream.h"
#include "core/text_read.h"
#include "html/html_part.h"
#include "assembly/transfer_decoding.h"
#include "mime/charset.h"
#include "mime/content_fields.h"
#include "mime/header_pass.h"
#include "plain/plain_part.h"
#include "richtext/richtext_translation.h"
#include "models.h"
#include "part_writers.h"

namespace {

using namespace std::string_view_literals;

const std::string BOUNDARY_LINE = std::string("\n--") + PART_BOUNDARY + "\n";
const std::string CLOSING_LINE = std::string("\n--") + PART_BOUNDARY + "--\n";

constexpr std::string_view X_FILTERED_START =
    "\nX-Filtered: Converted from text/enriched to multipart/alternative by Tavelmor ("sv;
constexpr std::string_view HTML_BODY_OPEN =
    "</TITLE>\n</HEAD>\n<BODY>\n<FONT SIZE=\"3\" COLOR=\"#000000\">\n<P>"sv;
constexpr std::string_view HTML_CLOSE = "\n</FONT>\n</BODY>\n</HTML>\n"sv;

// The elements that the HTML body may hold; every other "<" or ">" there
// would be markup taken from the message.
constexpr std::string_view BODY_ELEMENTS[] = {
    "<P>", "</P>", "<BR>", "<CENTER>", "</CENTER>", "<BLOCKQUOTE>", "</BLOCKQUOTE>",
    "<PRE>", "</PRE>", "<B>", "</B>", "<I>", "</I>", "<U>", "</U>", "<TT>", "</TT>", "</FONT>",
};

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "fuzz_convert: %s\n", what);
    std::abort();
}

void require(bool holds, const char* what) {
    if (!holds) fail(what);
}

// Appends a stream's bytes to the text that `context` points at.
bool append_to(const unsigned char* bytes, std::size_t size, void* context) {
    (*static_cast<std::string**>(context))->append(reinterpret_cast<const char*>(bytes), size);
    return true;
}

// Runs `write` and returns what it emitted. One stream is kept for all runs,
// its function sink pointed at a fresh text each time: a stream's buffer is
// large, and taking it anew for every writer would slow the fuzzer tenfold.
template <class Write>
std::string capture(Write write) {
    static std::string* target = nullptr;
    static OutStream out = function_stream(append_to, &target);
    std::string sink;
    target = &sink;
    write(out);
    finish_stream(out);
    return sink;
}

bool is_upper_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

// `<FONT SIZE="n" COLOR="#XXXXXX">` at `at`: its length, or 0.
std::size_t font_element_at(std::string_view text, std::size_t at) {
    constexpr std::string_view open = "<FONT SIZE=\""sv;
    constexpr std::string_view color = "\" COLOR=\"#"sv;
    if (text.substr(at, open.size()) != open) return 0;
    std::size_t p = at + open.size();
    if (p < text.size() && text[p] == '-') ++p;
    const std::size_t digits = p;
    while (p < text.size() && text[p] >= '0' && text[p] <= '9') ++p;
    if (p == digits || text.substr(p, color.size()) != color) return 0;
    p += color.size();
    for (int i = 0; i < 6; ++i, ++p) {
        if (p >= text.size() || !is_upper_hex(text[p])) return 0;
    }
    if (text.substr(p, 2) != "\">"sv) return 0;
    return p + 2 - at;
}

// Every "<" of the HTML body opens one of the renderer's own elements and
// every ">" closes one: the message's "<" and ">" go out as entities.
bool body_markup_is_own(std::string_view body) {
    std::size_t p = 0;
    while (p < body.size()) {
        const char c = body[p];
        if (c == '>') return false;
        if (c != '<') {
            ++p;
            continue;
        }
        std::size_t length = font_element_at(body, p);
        for (const std::string_view element : BODY_ELEMENTS) {
            if (length == 0 && body.substr(p, element.size()) == element) length = element.size();
        }
        if (length == 0) return false;
        p += length;
    }
    return true;
}

// The outer header: the copied header, then the X-Filtered field as its last
// line and the empty line; its end is the first empty line of the output.
void check_outer_header(const std::string& outer) {
    require(outer.size() >= X_FILTERED_START.size() + 3 && outer.ends_with(")\n\n"),
            "outer header does not end with the X-Filtered field and an empty line");
    const std::size_t field = outer.rfind(X_FILTERED_START);
    require(field != std::string::npos, "outer header lacks the X-Filtered field");
    require(outer.find('\n', field + 1) == outer.size() - 2, "X-Filtered is not the last header line");
    require(outer.find("\n\n") == outer.size() - 2, "outer header holds an empty line");
}

// A part made by a renderer: its own header (its media type, a charset that
// is rendered as it stands, its transfer encoding) and the empty line, then
// the body, decoded here when it is quoted-printable. Returns the body.
std::string part_body(const std::string& part, std::string_view media_type) {
    const std::size_t end = part.find("\n\n");
    require(end != std::string::npos, "part header does not end with an empty line");
    const std::string_view header = std::string_view(part).substr(0, end + 1);
    const std::string type_line = "Content-Type: " + std::string(media_type) + "; charset=";
    require(header.starts_with(type_line), "part header does not begin with its Content-Type");
    const std::size_t type_end = header.find('\n');
    const std::string_view charset = header.substr(type_line.size(), type_end - type_line.size());
    const std::optional<KnownCharset> known = charset_by_label(charset);
    require(known && known->kind == CharsetKind::as_it_stands && known->name == charset,
            "part header names a charset that is not rendered as it stands");
    const std::string_view encoding = header.substr(type_end + 1);
    const std::string body = part.substr(end + 2);
    if (encoding == "Content-Transfer-Encoding: quoted-printable\n") {
        std::string decoded(body.size(), '\0');
        decoded.resize(decode_quoted_printable(reinterpret_cast<const unsigned char*>(body.data()), body.size(),
                                               reinterpret_cast<unsigned char*>(decoded.data())));
        return decoded;
    }
    const bool eight_bit = std::any_of(body.begin(), body.end(), [](char c) { return static_cast<unsigned char>(c) > 127; });
    require(encoding == (eight_bit ? "Content-Transfer-Encoding: 8bit\n" : "Content-Transfer-Encoding: 7bit\n"),
            "part header's transfer encoding does not say what its body holds");
    std::size_t line = 0;
    for (const char c : body) {
        line = c == '\n' ? 0 : line + 1;
        require(line <= 998, "a part not quoted-printable holds a line longer than 998 bytes");
    }
    return body;
}

// A rendered HTML document whose title is `subject` as the converter
// writes it, or any title without markup when `subject` is null.
void check_html_document(const std::string& html, const std::string* subject) {
    require(html.compare(0, 15, "<!DOCTYPE HTML ") == 0, "HTML document lacks its type line");
    const std::size_t title = html.find("<TITLE>");
    require(title != std::string::npos, "HTML document lacks its title");
    const std::size_t title_first = title + 7;
    const std::size_t title_end = subject != nullptr ? title_first + subject->size() : html.find("</TITLE>", title_first);
    require(title_end != std::string::npos, "HTML document does not close its title");
    if (subject != nullptr) {
        require(html.compare(title_first, subject->size(), *subject) == 0, "title is not the subject");
    } else {
        require(html.find_first_of("<>", title_first) == title_end, "title holds markup");
    }
    require(html.compare(title_end, HTML_BODY_OPEN.size(), HTML_BODY_OPEN) == 0,
            "HTML frame does not open the body right after the title");
    const std::size_t body = title_end + HTML_BODY_OPEN.size();
    require(html.size() >= body + HTML_CLOSE.size() && html.ends_with(HTML_CLOSE), "HTML document is not closed");
    require(body_markup_is_own(std::string_view(html).substr(body, html.size() - HTML_CLOSE.size() - body)),
            "HTML body holds markup that is not the renderer's");
}

void check_html_part(const std::string& part, const MessageText& m) {
    const HeaderPassResult result = layout_of(m).header;
    const std::string_view raw_subject =
        result.title_last >= result.title_first
            ? std::string_view(reinterpret_cast<const char*>(m.bytes + result.title_first),
                               static_cast<std::size_t>(result.title_last - result.title_first + 1))
            : std::string_view();
    // the title is the subject with '&', '<' and '>' as entities, so it
    // cannot close its element
    std::string subject;
    for (const char c : raw_subject) {
        subject += c == '&' ? "&amp;" : c == '<' ? "&lt;" : c == '>' ? "&gt;" : std::string(1, c);
    }
    check_html_document(part_body(part, "text/html"), &subject);
}

std::string with_crlf(std::string_view text) {
    std::string crlf;
    crlf.reserve(text.size() + text.size() / 8);
    for (const char c : text) {
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    return crlf;
}

// The file sink, writing into a file in memory: what the memory sink got,
// with each line feed as CR LF and every other byte unchanged. One file and
// one stream serve all runs, emptied each time.
void check_file_sink(const MessageText& m, const std::string& emitted) {
    static const int fd = ::memfd_create("fuzz_convert", MFD_CLOEXEC);
    static OutStream out = file_stream(fd, LineEnds::crlf);
    // written over from the start; only what this run wrote is read back
    require(fd >= 0 && ::lseek(fd, 0, SEEK_SET) == 0, "no file in memory");
    convert_whole(out, m, false);
    require(finish_stream(out), "the file sink reports a failed write");
    std::string written(static_cast<std::size_t>(::lseek(fd, 0, SEEK_CUR)), '\0');
    std::size_t got = 0;
    while (got < written.size()) {
        const ssize_t n = ::pread(fd, written.data() + got, written.size() - got, static_cast<off_t>(got));
        require(n > 0, "the file in memory cannot be read back");
        got += static_cast<std::size_t>(n);
    }
    require(written == with_crlf(emitted), "the file sink does not write each line feed as CR LF");
}

// Both conversions of one message, checked against the writers run on their
// own: each writer starts from the message's first byte and keeps nothing
// between calls, so the pieces must agree exactly.
void check_message(const MessageText& m) {
    const std::string outer = capture([&](OutStream& out) { write_outer_header(out, m, PART_BOUNDARY); });
    const std::string plain = capture([&](OutStream& out) { write_plain_part(out, m); });
    const std::string html = capture([&](OutStream& out) { write_html_part(out, m); });
    const std::string original(reinterpret_cast<const char*>(m.bytes + m.first),
                               m.last < m.first ? 0 : static_cast<std::size_t>(m.last - m.first + 1));
    check_outer_header(outer);
    part_body(plain, "text/plain");
    check_html_part(html, m);

    const std::string tail = BOUNDARY_LINE + original + CLOSING_LINE;
    const std::string with_html = capture([&](OutStream& out) { convert_whole(out, m, false); });
    require(with_html.find("\n\n") == outer.size() - 2, "output does not begin with the outer header");
    require(with_html.ends_with(tail), "the last part is not the input byte for byte");
    require(with_html == outer + BOUNDARY_LINE + plain + BOUNDARY_LINE + html + tail,
            "parts and boundary lines do not stand where the layout puts them");

    const std::string no_html = capture([&](OutStream& out) { convert_whole(out, m, true); });
    require(no_html.ends_with(tail), "-nohtml: the last part is not the input byte for byte");
    require(no_html == outer + BOUNDARY_LINE + plain + tail,
            "-nohtml: parts and boundary lines do not stand where the layout puts them");
    check_file_sink(m, with_html);
}

// The read rule on a copy of the bytes, against its model, the rule one
// byte at a time: a final Ctrl-Z goes, a CR directly followed by LF goes,
// every other byte stays.
void check_read_rule(const std::uint8_t* data, std::size_t size) {
    std::vector<unsigned char> want(data, data + size);
    want.resize(apply_read_rule_model(want.data(), want.size()));
    std::vector<unsigned char> copy(data, data + size);
    copy.resize(apply_read_rule(copy.data(), copy.size()));
    require(copy == want, "the read rule does not give the message");
}

// The front door: a message left alone gets not one byte; in a converted
// one every byte outside the converted entities stands as it was, and each
// entity is laid out as a whole message is, with the boundary its plan
// chose, from the header pass told whether its body was decoded, ending
// with the entity byte for byte.
void check_front_door(const MessageText& m) {
    const MailPlan plan = plan_mail(m);
    // what the header alone leaves, the whole message leaves for the same reason
    const MailVerdict by_header = judge_header(m);
    require(by_header == MailVerdict::convert || by_header == plan.verdict, "judge_header and plan_mail disagree");
    const std::string written = capture([&](OutStream& out) {
        require(convert_mail(out, m, plan, ConvertOptions{}) == plan.verdict, "convert_mail and its plan disagree");
    });
    if (plan.verdict != MailVerdict::convert) {
        require(written.empty(), "a message left alone got bytes written");
        return;
    }
    const auto bytes_of = [&m](Pos first, Pos end) {
        return std::string(reinterpret_cast<const char*>(m.bytes + first), end > first ? static_cast<std::size_t>(end - first) : 0);
    };
    std::size_t at = 0;
    Pos copied = m.first;
    for (const PlannedEntity& planned : plan.entities) {
        const FoundEntity& found = planned.entity;
        const std::string before = bytes_of(copied, found.first);
        require(written.compare(at, before.size(), before) == 0, "a byte outside the converted entities changed");
        at += before.size();
        const MessageText entity{m.bytes, found.first, found.last};
        const bool decoded = found.encoding != BodyEncoding::identity;
        const std::string boundary = planned.boundary.text;
        const std::string line = "\n--" + boundary + "\n";
        const std::string outer = capture(
            [&](OutStream& out) { write_outer_header(out, entity, boundary.c_str(), decoded, found.format); });
        require(written.compare(at, outer.size() + line.size(), outer + line) == 0,
                "a converted entity does not begin with its outer header");
        const std::string tail = line + bytes_of(found.first, found.last + 1) + "\n--" + boundary + "--\n";
        const std::size_t end = written.find(tail, at);
        require(end != std::string::npos, "a converted entity does not end with itself byte for byte");
        // the renderings, in charsets that are ASCII where a byte is below
        // 128 and never markup above it: as a reader decodes them by their
        // declared charset, the HTML document holds no markup of the message
        const std::size_t parts_first = at + outer.size() + line.size();
        const std::string parts = written.substr(parts_first, end - parts_first);
        const std::size_t html_at = parts.find(line);
        require(html_at != std::string::npos, "a converted entity lacks its HTML part");
        part_body(parts.substr(0, html_at), "text/plain");
        check_html_document(part_body(parts.substr(html_at + line.size()), "text/html"), nullptr);
        at = end + tail.size();
        copied = found.last + 1;
    }
    require(written.compare(at, std::string::npos, bytes_of(copied, m.last + 1)) == 0,
            "a byte after the converted entities changed");
    const FoundEntity& first = plan.entities.front().entity;
    // a body in a charset rendered as it stands is the message's own
    if (first.first == m.first && first.last == m.last && first.encoding == BodyEncoding::identity &&
        first.format == SourceFormat::enriched && plan.entities.front().charset.kind == CharsetKind::as_it_stands) {
        EntityLayout layout = layout_of(m);
        layout.boundary = plan.entities.front().boundary.text;
        require(written == capture([&](OutStream& out) { convert_message(out, m, false, nullptr, layout); }),
                "a message not encoded is not converted as convert_message converts it");
    }
}

// The way back: a message that holds no conversion, converted with and
// without the HTML part and then taken back, is the message byte for byte,
// with as many entities restored as were converted.
void check_round_trip(const MessageText& m) {
    const MailPlan plan = plan_mail(m);
    if (plan.verdict != MailVerdict::convert || plan_undo(m).verdict == UndoVerdict::restore) return;
    const std::string original(reinterpret_cast<const char*>(m.bytes + m.first), static_cast<std::size_t>(m.last + 1));
    for (const bool no_html : {false, true}) {
        const std::string converted =
            capture([&](OutStream& out) { convert_mail(out, m, plan, ConvertOptions{no_html}); });
        const MessageText c{reinterpret_cast<const unsigned char*>(converted.data()), 0,
                            static_cast<Pos>(converted.size()) - 1};
        const UndoPlan undo = plan_undo(c);
        require(undo.verdict == UndoVerdict::restore && undo.entities.size() == plan.entities.size(),
                "undo does not take back every entity converted");
        require(capture([&](OutStream& out) { undo_mail(out, c, undo); }) == original,
                "undo does not give the message back byte for byte");
    }
}

// The bytes as a richtext body: the translation stays within its bound, and
// every "<" in it is a literal one ("<<") or begins a command written as it
// stood, which always ends in ">".
void check_richtext_translation(const std::uint8_t* data, std::size_t size) {
    std::vector<unsigned char> out(richtext_translation_max(size));
    const std::size_t written = translate_richtext(data, size, out.data());
    require(written <= out.size(), "the translation outgrows twice the body");
    for (std::size_t p = 0; p < written; ++p) {
        if (out[p] != '<') continue;
        if (p + 1 < written && out[p + 1] == '<') {
            ++p;
            continue;
        }
        const auto close = std::find(out.begin() + static_cast<std::ptrdiff_t>(p),
                                     out.begin() + static_cast<std::ptrdiff_t>(written), '>');
        require(close != out.begin() + static_cast<std::ptrdiff_t>(written),
                "the translation holds a lone \"<\"");
        p = static_cast<std::size_t>(close - out.begin());
    }
}

// Where `bound` decides a part's encoding, measuring the rendering agrees.
void check_bound_decisions(const MessageText& m, Pos start, const RenderedBound& bound, const unsigned char* title,
                           std::size_t title_size) {
    if (const std::optional<PartEncoding> plain = bounded_encoding(bound, HeaderVariant::plain, nullptr, 0)) {
        require(*plain == measured_encoding([&](OutStream& out) { write_plain_body(out, m, start); }),
                "the bound decides the plain part's encoding, and measuring disagrees");
    }
    if (const std::optional<PartEncoding> html = bounded_encoding(bound, HeaderVariant::html, title, title_size)) {
        require(*html == measured_encoding([&](OutStream& out) {
                    write_html_document(out, m, start, title, title_size);
                }),
                "the bound decides the HTML part's encoding, and measuring disagrees");
    }
}

// Wherever the bound on the renderings decides a part's encoding, measuring
// the rendering agrees: for the body after the header and for all the bytes
// taken as a body, the HTML part titled with the bytes too.
void check_rendered_bound(const MessageText& m) {
    const HeaderPassResult header = layout_of(m).header;
    const auto* title = m.bytes + header.title_first;
    const std::size_t title_size =
        header.title_last >= header.title_first ? static_cast<std::size_t>(header.title_last - header.title_first + 1) : 0;
    for (const Pos start : {header.body_start, m.first}) {
        check_bound_decisions(m, start, bound_renderings(m, start, MAX_LINE_LENGTH), title, title_size);
        // the first level on its own, which the whole bound may refine
        check_bound_decisions(m, start, first_level_bound(m, start, MAX_LINE_LENGTH), title, title_size);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const MessageText m{data, 0, static_cast<Pos>(size) - 1};
    check_message(m);
    check_front_door(m);
    check_round_trip(m);
    check_rendered_bound(m);
    check_read_rule(data, size);
    check_richtext_translation(data, size);
    return 0;
}

#ifdef TAVELMOR_FUZZ_REPLAY

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace {

// A read-only copy of `bytes` that ends exactly where an unmapped-for-access
// page begins, so a read past the last byte or any write faults at once.
class GuardedCopy {
public:
    explicit GuardedCopy(const std::string& bytes) {
        const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        const std::size_t data_pages = bytes.size() / page + 1;
        size_ = (data_pages + 1) * page;
        void* base = ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (base == MAP_FAILED) throw std::runtime_error("mmap failed");
        base_ = static_cast<unsigned char*>(base);
        unsigned char* guard = base_ + data_pages * page;
        start_ = guard - bytes.size();
        std::memcpy(start_, bytes.data(), bytes.size());
        if (::mprotect(base_, data_pages * page, PROT_READ) != 0 || ::mprotect(guard, page, PROT_NONE) != 0) {
            throw std::runtime_error("mprotect failed");
        }
    }
    GuardedCopy(const GuardedCopy&) = delete;
    GuardedCopy& operator=(const GuardedCopy&) = delete;
    ~GuardedCopy() { ::munmap(base_, size_); }
    const unsigned char* data() const { return start_; }

private:
    unsigned char* base_ = nullptr;
    unsigned char* start_ = nullptr;
    std::size_t size_ = 0;
};

std::string read_all(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

int main(int argc, char** argv) {
    // each input with the name it is reported by: its path below the
    // directory given, in name order, so that runs compare line by line
    std::vector<std::pair<std::string, std::filesystem::path>> inputs;
    for (int i = 1; i < argc; ++i) {
        const std::filesystem::path given = argv[i];
        if (std::filesystem::is_directory(given)) {
            std::vector<std::pair<std::string, std::filesystem::path>> found;
            for (const auto& entry : std::filesystem::recursive_directory_iterator(given)) {
                if (entry.is_regular_file()) found.emplace_back(entry.path().lexically_relative(given).string(), entry.path());
            }
            std::sort(found.begin(), found.end());
            inputs.insert(inputs.end(), found.begin(), found.end());
        } else {
            inputs.emplace_back(given.string(), given);
        }
    }
    // a replay over nothing would prove nothing
    if (inputs.empty()) {
        std::fprintf(stderr, "usage: fuzz_replay FILE_OR_DIRECTORY...  (no inputs found)\n");
        return 1;
    }
    // the empty message first: no byte at all, right before the guard page
    const GuardedCopy empty("");
    LLVMFuzzerTestOneInput(empty.data(), 0);
    for (const auto& [name, path] : inputs) {
        std::fprintf(stderr, "replay %s\n", name.c_str());
        const std::string bytes = read_all(path);
        const GuardedCopy copy(bytes);
        LLVMFuzzerTestOneInput(copy.data(), bytes.size());
    }
    std::printf("replayed %zu inputs and the empty message, each with and without -nohtml\n", inputs.size());
    return 0;
}

#endif
