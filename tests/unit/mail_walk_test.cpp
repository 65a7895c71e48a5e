// The walk: which entities of a message are converted, for each media type,
// encoding, disposition and depth, and how a multipart body is split at its
// delimiter lines.
#include "assembly/mail_walk.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/text_read.h"
#include "support.h"

namespace {

// One row of the walk table. The name labels the test instance and the printout, the message is
// the whole input, and entities holds the expected bytes of each converted entity. The comparison
// is whole-vector equality, so count and order both matter, and an empty vector means nothing is
// converted.
struct WalkCase {
    const char* name;
    std::string message;
    std::vector<std::string> entities;  // the bytes of each entity converted, in order
};
// Lets gtest print a failing row by its name rather than dumping the message bytes.
void PrintTo(const WalkCase& c, std::ostream* os) { *os << c.name; }

// A complete entity with its own header and empty line. Most rows expect it back byte for byte,
// ending at its own trailing line feed.
const std::string ENRICHED_PART = "Content-Type: text/enriched\n\n<bold>hi</bold>\n";
// Carries the same markup as the enriched part but is typed text/plain, so a row that finds it
// would show the walk going by content rather than by media type.
const std::string PLAIN_PART = "Content-Type: text/plain\n\n<bold>plain</bold>\n";

// A multipart/mixed with the boundary XX around the parts, as a sender writes it.
std::string mixed(const std::vector<std::string>& parts, const std::string& type = "multipart/mixed") {
    // The top header names boundary XX; the type argument lets a row pick any multipart subtype
    // with the same layout.
    std::string message = "Subject: s\nContent-Type: " + type + "; boundary=XX\n\n";
    // Each part is opened by a "--XX" line and followed by an added line feed. That line feed
    // belongs to the next delimiter line, so the part comes back as passed in: ENRICHED_PART ends
    // at its own "\n", not at the added one.
    for (const std::string& part : parts) message += "--XX\n" + part + "\n";
    // The close delimiter ends the body; nothing follows it, so these messages have no epilogue.
    return message + "--XX--\n";
}

// The enriched part inside `levels` message/rfc822 parts, one in another.
std::string held(int levels) {
    // held(0) is the enriched part alone, with no forwarding layer.
    std::string message = ENRICHED_PART;
    // Each pass wraps the current message in one more message/rfc822 header and its empty line.
    // held(2) gives two such headers and then the enriched part; the found entity is still the
    // innermost ENRICHED_PART.
    for (int i = 0; i < levels; ++i) message = "Content-Type: message/rfc822\n\n" + message;
    return message;
}

// Each row names a media type, encoding, disposition, depth or delimiter layout, and the entities
// the walk must return for it. The depth_32 and depth_33_is_left rows set the nesting limit at 32
// forwarding layers.
const WalkCase WALK_CASES[] = {
    {"message_itself", ENRICHED_PART, {ENRICHED_PART}},
    {"message_itself_in_base64",
     "Content-Type: text/enriched\nContent-Transfer-Encoding: base64\n\naGk=\n",
     {"Content-Type: text/enriched\nContent-Transfer-Encoding: base64\n\naGk=\n"}},
    {"message_in_an_unknown_encoding",
     "Content-Type: text/enriched\nContent-Transfer-Encoding: x-gzip\n\nx\n",
     {}},
    {"plain_message", PLAIN_PART, {}},
    {"part_of_a_mixed", mixed({PLAIN_PART, ENRICHED_PART}), {ENRICHED_PART}},
    {"richtext_part",
     mixed({"Content-Type: text/richtext\n\nhi<nl>\n"}),
     {"Content-Type: text/richtext\n\nhi<nl>\n"}},
    {"several_parts",
     mixed({ENRICHED_PART, "Content-Type: application/octet-stream\n\n\x01\x02\n", ENRICHED_PART}),
     {ENRICHED_PART, ENRICHED_PART}},
    {"part_in_quoted_printable",
     mixed({"Content-Type: text/enriched\nContent-Transfer-Encoding: quoted-printable\n\n=41"}),
     {"Content-Type: text/enriched\nContent-Transfer-Encoding: quoted-printable\n\n=41"}},
    {"part_in_an_unknown_encoding",
     mixed({"Content-Type: text/enriched\nContent-Transfer-Encoding: x-uue\n\nx"}),
     {}},
    {"any_multipart_subtype", mixed({ENRICHED_PART}, "Multipart/Related"), {ENRICHED_PART}},
    // a part of a multipart/alternative is one of the sender's choices; what
    // another of its parts holds is walked as anywhere else
    {"alternative_is_left", mixed({ENRICHED_PART}, "multipart/alternative"), {}},
    {"enriched_in_a_mixed_in_an_alternative",
     mixed(
         {PLAIN_PART, "Content-Type: multipart/mixed; boundary=YY\n\n--YY\n" + ENRICHED_PART + "\n--YY--\n"},
         "multipart/alternative"),
     {ENRICHED_PART}},
    {"forwarded_message_in_an_alternative",
     mixed({PLAIN_PART, "Content-Type: message/rfc822\n\n" + ENRICHED_PART}, "multipart/alternative"),
     {ENRICHED_PART}},
    {"alternative_in_an_alternative",
     mixed({"Content-Type: multipart/alternative; boundary=YY\n\n--YY\n" + ENRICHED_PART + "\n--YY--\n"},
           "multipart/alternative"),
     {}},
    {"alternative_in_a_mixed",
     mixed({"Content-Type: multipart/alternative; boundary=YY\n\n--YY\n" + ENRICHED_PART + "\n--YY--\n",
            ENRICHED_PART}),
     {ENRICHED_PART}},
    // what a conversion wrote is not walked into, whoever wrote it
    {"marked_message_is_left",
     "Content-Type: multipart/mixed; boundary=XX\nX-Filtered: Converted from text/enriched\n\n--XX\n" +
         ENRICHED_PART + "\n--XX--\n",
     {}},
    {"marked_part_is_left",
     mixed({"Content-Type: multipart/mixed; boundary=YY\nX-Filtered: Converted from text/richtext by "
            "x\n\n--YY\n" +
                ENRICHED_PART + "\n--YY--\n",
            ENRICHED_PART}),
     {ENRICHED_PART}},
    {"marked_enriched_is_left", mixed({"X-Filtered: Converted from text/enriched\n" + ENRICHED_PART}), {}},
    {"other_x_filtered_field_is_walked",
     mixed({"X-Filtered: by a spam checker\n" + ENRICHED_PART}),
     {"X-Filtered: by a spam checker\n" + ENRICHED_PART}},
    {"signed_is_left", mixed({ENRICHED_PART}, "multipart/signed"), {}},
    {"encrypted_is_left", mixed({ENRICHED_PART}, "multipart/encrypted"), {}},
    {"multipart_in_base64_is_left",
     "Content-Type: multipart/mixed; boundary=XX\nContent-Transfer-Encoding: base64\n\n--XX\n" +
         ENRICHED_PART + "--XX--\n",
     {}},
    {"multipart_in_8bit",
     "Content-Type: multipart/mixed; boundary=XX\nContent-Transfer-Encoding: 8bit\n\n--XX\n" + ENRICHED_PART +
         "\n--XX--\n",
     {ENRICHED_PART}},
    {"missing_boundary", "Content-Type: multipart/mixed\n\n--XX\n" + ENRICHED_PART + "--XX--\n", {}},
    {"empty_boundary", "Content-Type: multipart/mixed; boundary=\"\"\n\n--\n" + ENRICHED_PART + "----\n", {}},
    {"quoted_boundary",
     "Content-Type: multipart/mixed; boundary=\"a b\"\n\n--a b\n" + ENRICHED_PART + "\n--a b--\n",
     {ENRICHED_PART}},
    {"media_type_that_only_begins_multipart",
     "Content-Type: multipart/\n\n--XX\n" + ENRICHED_PART + "--XX--\n",
     {}},
    {"attachment_is_left", mixed({"Content-Disposition: ATTACHMENT; filename=a.etx\n" + ENRICHED_PART}), {}},
    {"inline_is_walked",
     mixed({"Content-Disposition: inline\n" + ENRICHED_PART}),
     {"Content-Disposition: inline\n" + ENRICHED_PART}},
    {"attachment_on_a_later_line_is_not_the_first",
     mixed({"Content-Disposition: inline\nContent-Disposition: attachment\n" + ENRICHED_PART}),
     {"Content-Disposition: inline\nContent-Disposition: attachment\n" + ENRICHED_PART}},
    {"forwarded_message", "Subject: fwd\nContent-Type: message/rfc822\n\n" + ENRICHED_PART, {ENRICHED_PART}},
    {"forwarded_message_in_a_part",
     mixed({"Content-Type: message/rfc822\n\nSubject: in\n" + ENRICHED_PART}),
     {"Subject: in\n" + ENRICHED_PART}},
    {"forwarded_message_in_base64_is_left",
     "Content-Type: message/rfc822\nContent-Transfer-Encoding: base64\n\n" + ENRICHED_PART,
     {}},
    {"partial_is_left", "Content-Type: message/partial; id=x\n\n" + ENRICHED_PART, {}},
    {"external_body_is_left", "Content-Type: message/external-body\n\n" + ENRICHED_PART, {}},
    {"nested_multipart",
     mixed({"Content-Type: multipart/related; boundary=YY\n\n--YY\n" + PLAIN_PART + "\n--YY\n" +
            ENRICHED_PART + "\n--YY--\n"}),
     {ENRICHED_PART}},
    {"digest_part_without_content_type_holds_a_message",
     mixed({"Subject: in a digest\n\n" + ENRICHED_PART}, "multipart/digest"),
     {ENRICHED_PART}},
    {"digest_part_with_an_empty_header", mixed({"\n" + ENRICHED_PART}, "multipart/digest"), {ENRICHED_PART}},
    {"digest_part_of_its_own_type", mixed({ENRICHED_PART}, "multipart/digest"), {ENRICHED_PART}},
    {"mixed_part_without_content_type_is_plain", mixed({"Subject: x\n\n" + ENRICHED_PART}), {}},
    {"mixed_part_with_an_empty_header_is_plain", mixed({"\n" + ENRICHED_PART}), {}},
    {"part_with_no_empty_line",
     "Content-Type: multipart/mixed; boundary=XX\n\n--XX\nContent-Type: text/enriched\n--XX--\n",
     {}},
    {"depth_32", held(32), {ENRICHED_PART}},
    {"depth_33_is_left", held(33), {}},
    {"no_delimiter_line", "Content-Type: multipart/mixed; boundary=XX\n\n" + ENRICHED_PART, {}},
    {"no_closing_delimiter",
     "Content-Type: multipart/mixed; boundary=XX\n\n--XX\n" + ENRICHED_PART,
     {ENRICHED_PART}},
    {"preamble_and_epilogue_are_not_walked",
     "Content-Type: multipart/mixed; boundary=XX\n\nContent-Type: text/enriched\n\npre\n--XX\n" +
         ENRICHED_PART + "\n--XX--\n--XX\n" + ENRICHED_PART,
     {ENRICHED_PART}},
    {"transport_padding",
     "Content-Type: multipart/mixed; boundary=XX\n\n--XX \t\n" + ENRICHED_PART + "\n--XX-- \n",
     {ENRICHED_PART}},
    {"more_after_the_boundary_is_text",
     "Content-Type: multipart/mixed; boundary=XX\n\n--XX\n" + ENRICHED_PART + "--XX x\n<x>\n--XX--\n",
     {ENRICHED_PART + "--XX x\n<x>"}},
    {"delimiter_in_the_middle_of_a_line_is_text",
     "Content-Type: multipart/mixed; boundary=XX\n\n--XX\n" + ENRICHED_PART + "a--XX\n--XX--\n",
     {ENRICHED_PART + "a--XX"}},
    {"boundary_that_a_longer_one_begins_with",
     "Content-Type: multipart/mixed; boundary=XX\n\n--XX\nContent-Type: multipart/mixed; "
     "boundary=XXY\n\n--XXY\n" +
         ENRICHED_PART + "\n--XXY--\n\n--XX\n" + ENRICHED_PART + "\n--XX--\n",
     {ENRICHED_PART, ENRICHED_PART}},
    {"empty_parts",
     "Content-Type: multipart/mixed; boundary=XX\n\n--XX\n--XX\n\n--XX\n" + ENRICHED_PART + "--XX--",
     {"Content-Type: text/enriched\n\n<bold>hi</bold>"}},
    {"delimiter_on_the_last_byte", "Content-Type: multipart/mixed; boundary=XX\n\n--XX", {}},
    {"part_ends_at_the_line_feed_before_the_delimiter",
     "Content-Type: multipart/mixed; boundary=XX\n\n--XX\nContent-Type: text/enriched\n\n\n--XX--\n",
     {"Content-Type: text/enriched\n\n"}},
};

// Runs walk_mail once and copies each found entity out of the message's bytes. Both ends are
// inclusive, so an entity with first 10 and last 12 gives 3 bytes.
std::vector<std::string> entities_of(const MessageText& m) {
    std::vector<std::string> entities;
    for (const FoundEntity& e : walk_mail(m).found) {
        entities.emplace_back(reinterpret_cast<const char*>(m.bytes) + e.first,
                              static_cast<std::size_t>(e.last - e.first + 1));
    }
    return entities;
}

// A value-parameterized fixture over WalkCase; both tests below run for every row of the table.
class MailWalk : public testing::TestWithParam<WalkCase> {};

TEST_P(MailWalk, findsTheEntitiesToConvert) {
    // The message is wrapped in a GuardedMessage, and the walk sees only the MessageText that
    // text() gives.
    GuardedMessage guarded(GetParam().message);
    EXPECT_EQ(entities_of(guarded.text()), GetParam().entities);
}

// A file with CR LF line ends is read as the programs read it, under the
// read rule: the same entities, with LF line ends.
TEST_P(MailWalk, findsTheSameInACrLfFile) {
    // Rebuilds the row's message with a CR before every LF, as a file with CR LF line ends would
    // hold it.
    std::string crlf;
    for (const char c : GetParam().message) {
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    // apply_read_rule works in place and returns the kept length; resize drops the tail it freed.
    // The expected entities are the LF ones from the table, so this holds only if the rule turns
    // every CR LF here back into a lone LF.
    crlf.resize(apply_read_rule(reinterpret_cast<unsigned char*>(crlf.data()), crlf.size()));
    GuardedMessage guarded(crlf);
    EXPECT_EQ(entities_of(guarded.text()), GetParam().entities);
}

// Each instance is named by the row's name, so the names must stay unique and keep to letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(messages, MailWalk, testing::ValuesIn(WALK_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// Only the first Content-Type line decides. Case does not matter and parameters after ";" are
// ignored, but a text/plain line first gives no format even when text/enriched follows.
TEST(MailWalk, sourceFormatIsByTheFirstContentTypeLine) {
    GuardedMessage enriched("content-type: TEXT/Enriched; charset=x\n\n");
    GuardedMessage richtext("Content-Type: text/richtext\n\n");
    GuardedMessage second("Content-Type: text/plain\nContent-Type: text/enriched\n\n");
    const auto format = [](const GuardedMessage& g) {
        // read_entity_header parses the header once, and source_format takes that parsed header
        // together with the message it points into.
        return source_format(g.text(), read_entity_header(g.text()));
    };
    EXPECT_EQ(format(enriched), SourceFormat::enriched);
    EXPECT_EQ(format(richtext), SourceFormat::richtext);
    EXPECT_EQ(format(second), std::nullopt);
}

// What the walk saw and left, for the verdict's words: rich text offered
// as an alternative, rich text in an unreadable encoding, and what a
// conversion wrote; each the first of its kind.
TEST(MailWalk, notesWhatItLeft) {
    // Rich text in an encoding the walk cannot read, placed twice in the mixed so the test can
    // check which copy is noted.
    const std::string unreadable = "Content-Type: text/richtext\nContent-Transfer-Encoding: x-uue\n\nx";
    // An alternative carrying the conversion mark; its body is only the close delimiter, yet the
    // mark alone must set converted_before.
    const std::string marked =
        "Content-Type: multipart/alternative; boundary=gq\n"
        "X-Filtered: Converted from text/enriched\n\n--gq--\n";
    // An enriched part offered beside a plain one inside an alternative; it is noted as offered,
    // not converted.
    const std::string alternative = "Content-Type: multipart/alternative; boundary=YY\n\n--YY\n" +
                                    ENRICHED_PART + "\n--YY\n" + PLAIN_PART + "\n--YY--\n";
    GuardedMessage guarded(mixed({alternative, unreadable, marked, unreadable}));
    const MessageText& m = guarded.text();
    const WalkedMail walked = walk_mail(m);
    // Every rich part here is offered, unreadable or marked, so nothing is found to convert.
    EXPECT_TRUE(walked.found.empty());
    EXPECT_TRUE(walked.converted_before);
    ASSERT_TRUE(walked.offered.has_value());
    EXPECT_EQ(walked.offered->format, SourceFormat::enriched);
    // offered->first points at the start of the enriched part inside the alternative;
    // ENRICHED_PART.size() bytes from there must be that part exactly.
    EXPECT_EQ(
        std::string(reinterpret_cast<const char*>(m.bytes) + walked.offered->first, ENRICHED_PART.size()),
        ENRICHED_PART);
    ASSERT_TRUE(walked.unreadable.has_value());
    EXPECT_EQ(walked.unreadable->format, SourceFormat::richtext);
    // encoding.begin points into the header at the encoding's value; five bytes from there spell
    // x-uue.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.bytes) + walked.unreadable->encoding.begin, 5),
              "x-uue");
    EXPECT_EQ(
        std::string(reinterpret_cast<const char*>(m.bytes) + walked.unreadable->first, unreadable.size()),
        unreadable);
    // rfind gives the start of the second copy of the unreadable part. A first position below it
    // proves the noted one is the first copy, not the later one.
    EXPECT_LT(walked.unreadable->first, static_cast<Pos>(std::string(reinterpret_cast<const char*>(m.bytes),
                                                                     static_cast<std::size_t>(m.last + 1))
                                                             .rfind(unreadable)));
}

// Each entity found knows the boundaries of the multiparts around it,
// through forwarded messages too, the outermost first: its renderings may
// hold none of their delimiter lines.
TEST(MailWalk, notesTheBoundariesAroundAnEntity) {
    // The boundary is quoted and holds a space. The delimiter lines use it unquoted, and enclosing
    // must record it as "in ner", without the quotes.
    const std::string inner =
        "Content-Type: multipart/mixed; boundary=\"in ner\"\n\n--in ner\n" + ENRICHED_PART + "\n--in ner--\n";
    // The second part forwards a message whose body is the inner multipart, so its enriched entity
    // lies under two boundaries with a message/rfc822 between them.
    GuardedMessage guarded(mixed({ENRICHED_PART, "Content-Type: message/rfc822\n\n" + inner}));
    const WalkedMail walked = walk_mail(guarded.text());
    ASSERT_EQ(walked.found.size(), 2u);
    // The first entity sits directly in the outer mixed, so only XX encloses it.
    EXPECT_EQ(walked.found[0].enclosing, std::vector<std::string>{"XX"});
    // Outermost first: XX from the top message, then the inner boundary reached through the
    // forwarded message.
    EXPECT_EQ(walked.found[1].enclosing, (std::vector<std::string>{"XX", "in ner"}));
    // A message that is itself the enriched entity lies in no multipart, so its list of enclosing
    // boundaries is empty.
    GuardedMessage alone(ENRICHED_PART);
    EXPECT_EQ(walk_mail(alone.text()).found.at(0).enclosing, std::vector<std::string>{});
}

}  // namespace
