// The header pass: replacement of Content-Type fields, the subject's
// suspension, the title, and where the header ends.
#include "mime/header_pass.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "assembly/convert_message.h"
#include "support.h"

namespace {

// Holds the bytes written, the pass result, and the title copied out of the message between
// title_first and title_last.
struct PassRun {
    std::string written;
    HeaderPassResult result;
    std::string title;
};

// Runs header_pass on a guarded copy of `message` with PART_BOUNDARY and collects what it writes.
PassRun run_pass(std::string_view message, HeaderVariant variant) {
    GuardedMessage guarded(message);
    const MessageText& m = guarded.text();
    PassRun run;
    OutStream out = memory_stream(run.written);
    run.result = header_pass(out, m, variant, PART_BOUNDARY);
    finish_stream(out);
    // The range is inclusive. When title_last is below title_first the loop does not run, and the
    // title stays empty.
    for (Pos p = run.result.title_first; p <= run.result.title_last; ++p)
        run.title += static_cast<char>(m.bytes[p]);
    return run;
}

const std::string BOUNDARY = PART_BOUNDARY;
// The outer variant closes its header with a line feed, this field and an empty line.
const std::string X_FILTERED =
    "\nX-Filtered: Converted from text/enriched to multipart/alternative by Tavelmor "
    "(V1.2, 1998-03-15, Tavelmor Authors <tavelmor@example.org>)\n\n";

// The outer header for a copy written with "text/plain" where the outer
// variant's media type stands, ending in "\n\n" where the X-Filtered field
// goes.
std::string outer_copy(std::string_view copy) {
    // Replaces every "text/plain" with the multipart media type and boundary. Each search resumes
    // after the inserted text. It then drops a final "\n\n", because X_FILTERED begins with its
    // own line feed. For example, "Content-Type: text/plain\n\n" becomes "Content-Type:
    // multipart/alternative; boundary=" + BOUNDARY + X_FILTERED, and "\n\n" becomes X_FILTERED
    // alone.
    std::string want(copy);
    const std::string replacement = "multipart/alternative; boundary=" + BOUNDARY;
    for (std::size_t at = want.find("text/plain"); at != std::string::npos;
         at = want.find("text/plain", at)) {
        want.replace(at, 10, replacement);
        at += replacement.size();
    }
    if (want.ends_with("\n\n")) want.resize(want.size() - 2);
    return want + X_FILTERED;
}

struct LineCase {
    std::string_view line;   // one header line, without its line feed
    std::string_view plain;  // what the outer variant writes for it, with text/plain as its media type
};

// The field name is found in any case, also after other text on the line. Only the media type up
// to the first ';' is replaced. The name is rewritten as "Content-Type: " and the rest of the line
// is kept. Lines starting "Subject:" or "Old-Subject:" are left alone, as are a shortened name and
// a name without a colon.
constexpr LineCase LINE_CASES[] = {
    {"Content-Type: text/enriched; charset=us-ascii", "Content-Type: text/plain; charset=us-ascii"},
    {"content-type:text/enriched", "Content-Type: text/plain"},
    {"CONTENT-TYPE: text/enriched", "Content-Type: text/plain"},
    {"X-Content-Type: foo; a=b", "X-Content-Type: text/plain; a=b"},
    {"Comments: see Content-Type: bar", "Comments: see Content-Type: text/plain"},
    {"Subject: Content-Type: zz", "Subject: Content-Type: zz"},
    {"Old-Subject: x Content-Type: y", "Old-Subject: x Content-Type: y"},
    {"Content-Type: a; b; c", "Content-Type: text/plain; b; c"},
    {"MIME-Version: 1.0", "MIME-Version: 1.0"},
    {"Content-Transfer-Encoding: 7bit", "Content-Transfer-Encoding: 7bit"},
    {"Content-Typ: x", "Content-Typ: x"},
    {"Content-Type x", "Content-Type x"},
};

// Used by googletest to print a parameter. escaped() shows control bytes readably.
void PrintTo(const LineCase& c, std::ostream* os) { *os << '"' << escaped(c.line) << '"'; }

class HeaderLine : public testing::TestWithParam<LineCase> {};

TEST_P(HeaderLine, outerVariantReplacesTheFieldOnly) {
    const auto& c = GetParam();
    const std::string message = std::string(c.line) + "\n\nbody";
    const auto run = run_pass(message, HeaderVariant::outer);
    EXPECT_EQ(run.written, outer_copy(std::string(c.plain) + "\n\n"));
    // The body starts after the line's own line feed and the empty line, so its offset is the line
    // length plus 2. For "MIME-Version: 1.0" that is 17 + 2 = 19.
    EXPECT_EQ(run.result.body_start, static_cast<Pos>(c.line.size()) + 2);
    EXPECT_EQ(run_pass(message, HeaderVariant::plain).result.body_start, run.result.body_start);
}

INSTANTIATE_TEST_SUITE_P(edge_cases, HeaderLine, testing::ValuesIn(LINE_CASES), NameBy<&LineCase::line>());

// The plain and html variants write a header of their own and drop fields A and B. The outer
// variant keeps both and rewrites only the Content-Type value.
TEST(HeaderPass, partVariantsWriteTheirOwnHeaderOnly) {
    const std::string message = "A: 1\nContent-Type: text/enriched; charset=us-ascii\nB: 2\n\nbody\n";
    EXPECT_EQ(run_pass(message, HeaderVariant::plain).written,
              "Content-Type: text/plain; charset=us-ascii\nContent-Transfer-Encoding: 7bit\n\n");
    EXPECT_EQ(run_pass(message, HeaderVariant::html).written,
              "Content-Type: text/html; charset=us-ascii\nContent-Transfer-Encoding: 7bit\n\n");
    EXPECT_EQ(run_pass(message, HeaderVariant::outer).written,
              "A: 1\nContent-Type: multipart/alternative; boundary=" + BOUNDARY + "; charset=us-ascii\nB: 2" +
                  X_FILTERED);
}

// Header lines that readers parse in other ways than the converter (a line
// that is no field ends the header for some; a CR alone ends a line for
// others) never reach a rendered part: its header is its own.
constexpr std::string_view STRAY_HEADER_LINES[] = {
    "junk",
    "X-A : a",
    "X\xe9: a",
    std::string_view("\0", 1),
    ">From x",
    "X-A: a\rX-C: c",
    "X-A: a\rContent-Transfer-Encoding: quoted-printable",
    "Content-Type: text/enriched; charset=utf-7",
};

// For each stray line and each part variant, header_pass must write exactly the bytes
// write_part_header writes alone. No field, charset or escaped markup from the input may leak into
// them.
TEST(HeaderPass, noInputLineReachesAPartHeader) {
    for (const std::string_view line : STRAY_HEADER_LINES) {
        const std::string message = std::string(line) + "\nX-B: <script>alert(1)</script>\n\n=3Cscript=3E\n";
        for (const auto variant : {HeaderVariant::plain, HeaderVariant::html}) {
            // This charset differs from the utf-7 one in the stray lines, so a copied charset
            // would change the output.
            const PartHeader part{"iso-8859-1", PartEncoding::eight_bit};
            std::string want;
            OutStream out = memory_stream(want);
            write_part_header(out, variant, part);
            finish_stream(out);
            GuardedMessage guarded(message);
            std::string written;
            OutStream pass = memory_stream(written);
            // This overload takes an empty boundary, no decoding, the enriched source format and
            // the part header to write.
            header_pass(pass, guarded.text(), variant, "", false, SourceFormat::enriched, part);
            finish_stream(pass);
            EXPECT_EQ(written, want) << escaped(line);
        }
    }
}

struct PartHeaderCase {
    HeaderVariant variant;
    PartHeader part;
    std::string_view written;
};

// Each case covers one of the three encodings and a different charset.
const PartHeaderCase PART_HEADER_CASES[] = {
    {HeaderVariant::plain,
     {"us-ascii", PartEncoding::seven_bit},
     "Content-Type: text/plain; charset=us-ascii\nContent-Transfer-Encoding: 7bit\n\n"},
    {HeaderVariant::html,
     {"utf-8", PartEncoding::eight_bit},
     "Content-Type: text/html; charset=utf-8\nContent-Transfer-Encoding: 8bit\n\n"},
    {HeaderVariant::html,
     {"koi8-r", PartEncoding::quoted_printable},
     "Content-Type: text/html; charset=koi8-r\nContent-Transfer-Encoding: quoted-printable\n\n"},
};

TEST(HeaderPass, partHeaderSaysMediaTypeCharsetAndEncoding) {
    for (const PartHeaderCase& c : PART_HEADER_CASES) {
        std::string written;
        OutStream out = memory_stream(written);
        write_part_header(out, c.variant, c.part);
        finish_stream(out);
        EXPECT_EQ(written, c.written);
    }
}

TEST(HeaderPass, everyMatchingFieldIsReplaced) {
    // Both fields are replaced and each name is written in the same case. The ";x=1" part is kept
    // as is, with no blank added.
    const auto run = run_pass("Content-Type: a\ncontent-type: b;x=1\n\n", HeaderVariant::outer);
    EXPECT_EQ(run.written, outer_copy("Content-Type: text/plain\nContent-Type: text/plain;x=1\n\n"));
}

TEST(HeaderPass, contentTypeAsLastHeaderLine) {
    // A Content-Type on the last header line is followed directly by X_FILTERED.
    EXPECT_EQ(run_pass("Content-Type: text/enriched\n\n", HeaderVariant::outer).written,
              "Content-Type: multipart/alternative; boundary=" + BOUNDARY + X_FILTERED);
}

TEST(HeaderPass, mediaTypeOnContinuationLineIsCopied) {
    // The empty value on the field's own line gets the new media type. The continuation line is
    // copied unchanged.
    const auto run = run_pass("Content-Type:\n text/enriched; charset=x\n\n", HeaderVariant::outer);
    EXPECT_EQ(run.written, outer_copy("Content-Type: text/plain\n text/enriched; charset=x\n\n"));
}

TEST(HeaderPass, contentTypeAfterSubjectLineIsReplacedAgain) {
    // A Subject line is exempt only for itself, and the next line's field is replaced again.
    const auto run = run_pass("Subject: Content-Type: a\nContent-Type: b\n\n", HeaderVariant::outer);
    EXPECT_EQ(run.written, outer_copy("Subject: Content-Type: a\nContent-Type: text/plain\n\n"));
}

// A body written decoded: every line of the outer header that begins with
// the encoding's field name says 8bit; nothing else changes.
struct DecodedHeaderCase {
    // Also used as the test name, so it holds only letters, digits and underscores.
    const char* name;
    std::string_view header;  // the header as read, its empty line included
    std::string_view plain;   // what the outer variant writes for it, as outer_copy takes it
};

// The field is matched only at the start of a line, in any case. Everything after the colon
// becomes " 8bit", while continuation lines are kept. A header without an empty line gets one
// added.
constexpr DecodedHeaderCase DECODED_HEADER_CASES[] = {
    {"base64", "Content-Transfer-Encoding: base64\n\n", "Content-Transfer-Encoding: 8bit\n\n"},
    {"any_case_rest_of_line_dropped", "content-transfer-encoding:QUOTED-PRINTABLE (as sent); x=y\nA: b\n\n",
     "Content-Transfer-Encoding: 8bit\nA: b\n\n"},
    {"continuation_line_kept", "Content-Transfer-Encoding:\n base64\nA: b\n\n",
     "Content-Transfer-Encoding: 8bit\n base64\nA: b\n\n"},
    {"every_such_line", "Content-Transfer-Encoding: base64\nCONTENT-TRANSFER-ENCODING: 7bit\n\n",
     "Content-Transfer-Encoding: 8bit\nContent-Transfer-Encoding: 8bit\n\n"},
    {"first_header_line", "Content-Transfer-Encoding: base64\nContent-Type: text/enriched; charset=x\n\n",
     "Content-Transfer-Encoding: 8bit\nContent-Type: text/plain; charset=x\n\n"},
    {"only_at_line_start", "X-Content-Transfer-Encoding: base64\nA: Content-Transfer-Encoding: base64\n\n",
     "X-Content-Transfer-Encoding: base64\nA: Content-Transfer-Encoding: base64\n\n"},
    {"after_subject_line", "Subject: hi\nContent-Transfer-Encoding: base64\n\n",
     "Subject: hi\nContent-Transfer-Encoding: 8bit\n\n"},
    {"name_cut_short", "Content-Transfer-Encoding\n\n", "Content-Transfer-Encoding\n\n"},
    {"last_header_line_no_empty_line", "A: b\nContent-Transfer-Encoding: base64",
     "A: b\nContent-Transfer-Encoding: 8bit\n\n"},
};

void PrintTo(const DecodedHeaderCase& c, std::ostream* os) { *os << '"' << escaped(c.header) << '"'; }

class DecodedHeader : public testing::TestWithParam<DecodedHeaderCase> {};

TEST_P(DecodedHeader, saysEightBit) {
    GuardedMessage guarded(GetParam().header);
    std::string written;
    OutStream out = memory_stream(written);
    // The fifth argument set to true says the body is written decoded.
    header_pass(out, guarded.text(), HeaderVariant::outer, PART_BOUNDARY, true);
    finish_stream(out);
    EXPECT_EQ(written, outer_copy(GetParam().plain));
}

INSTANTIATE_TEST_SUITE_P(lines, DecodedHeader, testing::ValuesIn(DECODED_HEADER_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HeaderPass, encodingRewrittenOnlyWhenDecoded) {
    const std::string message = "Content-Transfer-Encoding: base64\nContent-Type: text/enriched\n\nQUJD\n";
    GuardedMessage guarded(message);
    std::string decoded;
    OutStream out = memory_stream(decoded);
    header_pass(out, guarded.text(), HeaderVariant::outer, PART_BOUNDARY, true);
    finish_stream(out);
    // rfind with start 0 checks only for a match at offset 0, so comparing with 0 tests that the
    // output starts with the given text.
    EXPECT_EQ(decoded.rfind("Content-Transfer-Encoding: 8bit\nContent-Type: ", 0), 0u) << decoded;
    EXPECT_EQ(run_pass(message, HeaderVariant::outer).written.rfind("Content-Transfer-Encoding: base64\n", 0),
              0u);
}

TEST(HeaderPass, emptyHeader) {
    const auto plain = run_pass("\n\nbody", HeaderVariant::plain);
    // "\n\n" is an empty header followed by its empty line, so the body starts at offset 2.
    EXPECT_EQ(plain.result.body_start, 2);
    EXPECT_EQ(run_pass("\n\nbody", HeaderVariant::outer).written, X_FILTERED);
}

TEST(HeaderPass, lineOfBlanksDoesNotEndTheHeader) {
    // A line of only blanks does not end the header. The header ends at the real empty line, 5 + 3
    // + 5 + 1 = 14 bytes in.
    const auto run = run_pass("A: 1\n \t\nB: 2\n\nbody", HeaderVariant::outer);
    EXPECT_EQ(run.written, outer_copy("A: 1\n \t\nB: 2\n\n"));
    EXPECT_EQ(run.result.body_start, 14);
}

// A message without an empty line is all header: the scan stops at `last`
// (the guarded buffer faults on any byte beyond it) and the body is empty.
struct NoEmptyLineCase {
    std::string_view message;
    std::string_view plain;  // as outer_copy takes it
    // Where the header scan stops. A final line feed is not counted, so "A: 1" and "A: 1\n" both
    // give 4. The body start is 2 beyond it, past the end of the message.
    Pos header_end;
};

constexpr NoEmptyLineCase NO_EMPTY_LINE_CASES[] = {
    {"", "\n\n", 0},
    {"\n", "\n\n", 0},
    {"A: 1", "A: 1\n\n", 4},
    {"A: 1\n", "A: 1\n\n", 4},
    {"A: 1\nB: 2", "A: 1\nB: 2\n\n", 9},
    {"Content-Type: text/enriched", "Content-Type: text/plain\n\n", 27},
    {"Content-Type: text/enriched\n", "Content-Type: text/plain\n\n", 27},
    {"Content-Type:", "Content-Type: text/plain\n\n", 13},
    {"Subject: hi", "Subject: hi\n\n", 11},
    {"Subject:", "Subject:\n\n", 8},
    {"Subjec", "Subjec\n\n", 6},
    {"Content-Typ", "Content-Typ\n\n", 11},
};

void PrintTo(const NoEmptyLineCase& c, std::ostream* os) { *os << '"' << escaped(c.message) << '"'; }

class NoEmptyLine : public testing::TestWithParam<NoEmptyLineCase> {};

TEST_P(NoEmptyLine, wholeMessageIsHeader) {
    const auto& c = GetParam();
    // The three variants must agree on the body start. Only the outer variant's output is compared
    // here.
    for (const auto variant : {HeaderVariant::outer, HeaderVariant::plain, HeaderVariant::html}) {
        const auto run = run_pass(c.message, variant);
        EXPECT_EQ(run.result.body_start, c.header_end + 2);
        if (variant == HeaderVariant::outer) {
            EXPECT_EQ(run.written, outer_copy(c.plain));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(edge_cases, NoEmptyLine, testing::ValuesIn(NO_EMPTY_LINE_CASES),
                         NameBy<&NoEmptyLineCase::message>());

struct TitleCase {
    std::string_view header;  // without the empty line
    std::string_view title;
};

// Only blanks are trimmed, and tabs stay. The field name is matched in any case but must be
// followed directly by ':'. Markup is kept as raw bytes. The last matching line wins, as the
// Old-Subject case shows.
constexpr TitleCase TITLE_CASES[] = {
    {"Subject: Greetings", "Greetings"},
    {"Subject:   \tHello  world \t  ", "\tHello  world \t"},
    {"Subject:", ""},
    {"Subject:    ", ""},
    {"Subject: alpha\nOld-Subject: beta", "beta"},
    {"From: x", ""},
    {"Subject : x", ""},
    {"SubjectX: x", ""},
    {"Subject: Re: Subject: inner", "Re: Subject: inner"},
    {"SUBJECT: loud", "loud"},
    {"Subject:  R&D <news>  ", "R&D <news>"},
    {"A: 1\nSubject: last   ", "last"},
};

void PrintTo(const TitleCase& c, std::ostream* os) { *os << '"' << escaped(c.header) << '"'; }

class Title : public testing::TestWithParam<TitleCase> {};

TEST_P(Title, isTheLastSubjectWithoutOuterBlanks) {
    const auto& c = GetParam();
    EXPECT_EQ(run_pass(std::string(c.header) + "\n\nbody", HeaderVariant::html).title, c.title);
    // a subject that ends the message, with no empty line after it
    EXPECT_EQ(run_pass(c.header, HeaderVariant::html).title, c.title);
}

INSTANTIATE_TEST_SUITE_P(edge_cases, Title, testing::ValuesIn(TITLE_CASES), NameBy<&TitleCase::header>());

TEST(HeaderPass, titleOnlyInHtmlVariant) {
    const auto run = run_pass("Subject: x\n\n", HeaderVariant::plain);
    // The plain variant gives an empty range, with last below first.
    EXPECT_LT(run.result.title_last, run.result.title_first);
}

TEST(HeaderPass, subjectAsLastLineWithTrailingBlanks) {
    const std::string message = "Subject: hi  \n\n";
    const auto run = run_pass(message, HeaderVariant::html);
    EXPECT_EQ(run.title, "hi");
    // Here the body is empty and starts just past the last byte, at 15.
    EXPECT_EQ(run.result.body_start, static_cast<Pos>(message.size()));
}

TEST(HeaderPass, zeroByteIsOrdinary) {
    // The length is given because the literal holds zero bytes. "Content-Type\0:" is not followed
    // by a colon, so the line is copied unchanged.
    const std::string message("A: \0x\nContent-Type\0: y\n\n", 24);
    EXPECT_EQ(run_pass(message, HeaderVariant::outer).written,
              outer_copy(std::string("A: \0x\nContent-Type\0: y\n\n", 24)));
}

}  // namespace
