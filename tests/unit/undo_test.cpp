// Undo: a converted message taken back gives the message byte for byte, at
// the top and nested, with and without the HTML part, in both layouts of
// the rendered parts (a header of their own, or a copy of the message's);
// fields added since stay before the original's, a store's changed flags
// in place of the original's; and what a conversion did not write, or a
// conversion cut or edited, is left with the reason why.
#include "assembly/undo.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "assembly/convert_mail.h"
#include "generated_mail.h"
#include "support.h"

namespace {

std::string converted(std::string_view message, bool no_html) {
    GuardedMessage guarded(message);
    std::string sink;
    OutStream out = memory_stream(sink);
    EXPECT_EQ(convert_mail(out, guarded.text(), plan_mail(guarded.text()), ConvertOptions{no_html}),
              MailVerdict::convert)
        << escaped(message);
    finish_stream(out);
    return sink;
}

struct Undone {
    UndoPlan plan;
    std::string bytes;  // empty unless something was taken back
};

Undone undone(std::string_view message) {
    GuardedMessage guarded(message);
    Undone result{plan_undo(guarded.text()), {}};
    OutStream out = memory_stream(result.bytes);
    EXPECT_EQ(undo_mail(out, guarded.text(), result.plan), result.plan.verdict);
    finish_stream(out);
    return result;
}

// Replaces the first `from` in `text` by `to`; the test fails when there is none.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << escaped(from) << " in " << escaped(text);
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

struct RoundTripCase {
    const char* name;
    std::string_view message;
    std::size_t entities;
};
void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.name; }

const RoundTripCase ROUND_TRIP_CASES[] = {
    {"enriched", "From: a@example.org\nSubject: Hi\nContent-Type: text/enriched\n\n<bold>Hi</bold> there\n",
     1},
    {"no_final_line_feed", "Content-Type: text/enriched; charset=us-ascii\n\nx", 1},
    {"all_header", "Content-Type: text/enriched", 1},
    {"empty_body", "Content-Type: text/enriched\n\n", 1},
    {"richtext", "Content-Type: text/richtext\n\nline<nl>next<lt>\n", 1},
    {"quoted_printable",
     "Subject: qp\nContent-Type: text/enriched\nContent-Transfer-Encoding: "
     "quoted-printable\n\n=3Cbold=3Ex=3C/bold=3E=\n\n",
     1},
    {"base64_folded_encoding",
     "Content-Type: text/enriched\nContent-Transfer-Encoding: BASE64\n (sent so)\nX-A: "
     "b\n\nPGJvbGQ+eDwvYm9sZD4K\n",
     1},
    {"several_content_types",
     "Content-Type: text/enriched; a=b\nX-Content-Type: text/plain\nContent-Type: text/html\n\nx\n", 1},
    {"subject_holding_content_type", "Subject: Content-Type: x\nContent-Type: text/enriched\n\n<x>\n", 1},
    // the message holds the fixed boundary: the conversion takes a numbered one
    {"boundary_held",
     "Content-Type: "
     "text/enriched\n\n--gqistsuod1rarnirtsm2dazagnwrt3mkdplagni4vsmobarag5irasgohar6gncrxsmod7\n",
     1},
    {"in_mixed",
     "Subject: outer\nContent-Type: multipart/mixed; boundary=XX\n\npreamble\n--XX\nContent-Type: "
     "text/plain\n\nplain\n"
     "--XX\nContent-Type: text/enriched\n\n<italic>a</italic>\n--XX\nContent-Type: "
     "text/richtext\n\nb\n--XX--\nepilogue\n",
     2},
    {"last_part_without_closing_line",
     "Content-Type: multipart/mixed; boundary=\"a b\"\n\n--a b\nContent-Type: text/enriched\n\nx\n", 1},
    {"forwarded",
     "Subject: fwd\nContent-Type: message/rfc822\n\nSubject: inner\nContent-Type: "
     "text/enriched\n\n<bold>in</bold>\n",
     1},
    {"digest",
     "Content-Type: multipart/digest; boundary=D\n\n--D\n\nContent-Type: "
     "text/enriched\n\nd1\n--D\n\nSubject: two\n"
     "Content-Type: text/enriched\n\nd2\n--D--\n",
     2},
    {"mixed_in_a_forwarded_message_in_mixed",
     "Content-Type: multipart/mixed; boundary=O\n\n--O\nContent-Type: message/rfc822\n\nContent-Type: "
     "multipart/mixed; "
     "boundary=I\n\n--I\nContent-Type: text/enriched\n\ndeep\n--I--\n\n--O--\n",
     1},
};

class RoundTrip : public testing::TestWithParam<RoundTripCase> {};

TEST_P(RoundTrip, givesTheMessageBackByteForByte) {
    const RoundTripCase& c = GetParam();
    for (const bool no_html : {false, true}) {
        const std::string conversion = converted(c.message, no_html);
        const Undone back = undone(conversion);
        ASSERT_EQ(back.plan.verdict, UndoVerdict::restore) << undo_detail(back.plan) << "\n"
                                                           << escaped(conversion);
        EXPECT_EQ(back.plan.entities.size(), c.entities);
        EXPECT_EQ(back.plan.left, 0U);
        EXPECT_EQ(escaped(back.bytes), escaped(c.message)) << "no_html " << no_html;
    }
}

TEST_P(RoundTrip, leavesTheMessageItselfAlone) {
    const Undone back = undone(GetParam().message);
    EXPECT_EQ(back.plan.verdict, UndoVerdict::not_converted);
    EXPECT_EQ(back.bytes, "");
}

INSTANTIATE_TEST_SUITE_P(messages, RoundTrip, testing::ValuesIn(ROUND_TRIP_CASES),
                         NameBy<&RoundTripCase::name>());

// Made messages by the thousand: every one that is converted comes back
// byte for byte, with and without the HTML part.
TEST(UndoGenerated, givesEveryConvertedMessageBack) {
    generated::MailMaker maker(20261217);
    std::size_t round_trips = 0;
    constexpr std::size_t MESSAGES = 3000;
    for (std::size_t i = 0; i < MESSAGES; ++i) {
        const std::string message = maker.message();
        GuardedMessage guarded(message);
        const MailPlan plan = plan_mail(guarded.text());
        if (plan.verdict != MailVerdict::convert) continue;
        ++round_trips;
        for (const bool no_html : {false, true}) {
            const Undone back = undone(converted(message, no_html));
            ASSERT_EQ(back.plan.entities.size(), plan.entities.size()) << i << ": " << escaped(message);
            ASSERT_EQ(back.bytes, message) << i << " no_html " << no_html;
        }
    }
    // the maker is to make mostly messages that convert
    EXPECT_GT(round_trips, MESSAGES / 2);
}

constexpr char MESSAGE[] =
    "Received: from a by b\nSubject: Hi\nStatus: O\nContent-Length: 14\nX-UID: 7\nContent-Type: "
    "text/enriched\n\n"
    "<bold>Hi</bold>\n";

// The rendered parts as earlier conversions wrote them: each part's header
// a copy of the message's with the part's own Content-Type.
std::string with_copied_part_headers(std::string conversion) {
    const std::string copied =
        "Received: from a by b\nSubject: Hi\nStatus: O\nContent-Length: 14\nX-UID: 7\n";
    conversion =
        replaced(conversion, "Content-Type: text/plain; charset=us-ascii\nContent-Transfer-Encoding: 7bit\n",
                 copied + "Content-Type: text/plain\n");
    return replaced(conversion,
                    "Content-Type: text/html; charset=us-ascii\nContent-Transfer-Encoding: 7bit\n",
                    copied + "Content-Type: text/html\n");
}

TEST(UndoLayout, takesPartsThatRepeatTheMessagesHeaderBack) {
    const std::string conversion = with_copied_part_headers(converted(MESSAGE, false));
    EXPECT_NE(conversion.find("X-UID: 7\nContent-Type: text/plain\n"), std::string::npos);
    EXPECT_EQ(undone(conversion).bytes, MESSAGE);
}

// What reached a converted message after its conversion stays, before the
// original's own fields; what a store wrote about the converted message's
// size and identity does not.
struct AddedCase {
    const char* name;
    std::string_view from;  // in the converted message's outer header
    std::string_view to;
    std::string_view restored_start;  // what stands before the original
};
void PrintTo(const AddedCase& c, std::ostream* os) { *os << c.name; }

constexpr AddedCase ADDED_CASES[] = {
    {"trace_fields_of_a_later_hop", "Received: from a by b\n",
     "Received: from c by d\nAuthentication-Results: d; spf=pass\nReceived: from a by b\n",
     "Received: from c by d\nAuthentication-Results: d; spf=pass\n"},
    {"folded_field_after_the_mark", "org>)\n\n", "org>)\nX-Spam-Status: No,\n\tscore=0.1\n\n",
     "X-Spam-Status: No,\n\tscore=0.1\n"},
    {"store_field_the_original_has_none_of", "Status: O\n", "Status: O\nX-Keywords: $Label1\n",
     "X-Keywords: $Label1\n"},
    {"size_and_uid_of_the_converted_message", "Content-Length: 14\nX-UID: 7\n",
     "Content-Length: 2000\nX-UID: 12\n", ""},
    {"uid_taken_off", "X-UID: 7\n", "", ""},
};

class Added : public testing::TestWithParam<AddedCase> {};

TEST_P(Added, standsBeforeTheOriginal) {
    const AddedCase& c = GetParam();
    for (const bool copied_headers : {false, true}) {
        std::string conversion = converted(MESSAGE, false);
        if (copied_headers) conversion = with_copied_part_headers(conversion);
        // the outer header's copy: the first one in the message
        const Undone back = undone(replaced(conversion, c.from, c.to));
        ASSERT_EQ(back.plan.verdict, UndoVerdict::restore) << undo_detail(back.plan);
        EXPECT_EQ(back.bytes, std::string(c.restored_start) + MESSAGE);
    }
}

INSTANTIATE_TEST_SUITE_P(fields, Added, testing::ValuesIn(ADDED_CASES), NameBy<&AddedCase::name>());

// A store field that a reader changed since the conversion (its flags, its
// keywords) replaces the original's field of the same name, where that
// stood: a flag cleared since stays cleared, and the restored message holds
// one such field, not two.
struct StoreCase {
    const char* name;
    std::string_view original;
    std::string_view from;  // in the converted message's outer header
    std::string_view to;
    std::string_view restored;
};
void PrintTo(const StoreCase& c, std::ostream* os) { *os << c.name; }

constexpr char FLAGGED[] =
    "Received: from a by b\nStatus: RO\nX-Status: AF\nX-Keywords: $Label1\nSubject: Hi\nContent-Type: "
    "text/enriched\n\n<bold>Hi</bold>\n";

constexpr StoreCase STORE_CASES[] = {
    {"flag_cleared", FLAGGED, "X-Status: AF\n", "X-Status: A\n",
     "Received: from a by b\nStatus: RO\nX-Status: A\nX-Keywords: $Label1\nSubject: Hi\nContent-Type: "
     "text/enriched\n\n<bold>Hi</bold>\n"},
    {"read_and_keyword_added", FLAGGED, "Status: RO\nX-Status: AF\nX-Keywords: $Label1\n",
     "Status: O\nX-Status: AF\nx-keywords: $Label1 $Label2\n",
     "Received: from a by b\nStatus: O\nX-Status: AF\nx-keywords: $Label1 $Label2\nSubject: Hi\n"
     "Content-Type: text/enriched\n\n<bold>Hi</bold>\n"},
    {"written_elsewhere_in_the_header", FLAGGED, "Status: RO\nX-Status: AF\nX-Keywords: $Label1\nSubject: Hi\n",
     "X-Status: AF\nX-Keywords: $Label1\nSubject: Hi\nStatus: R\n",
     "Received: from a by b\nStatus: R\nX-Status: AF\nX-Keywords: $Label1\nSubject: Hi\nContent-Type: "
     "text/enriched\n\n<bold>Hi</bold>\n"},
    {"two_later_fields_of_a_name", FLAGGED, "X-Keywords: $Label1\n", "X-Keywords: $Label1\nX-Keywords: $Work\n",
     "Received: from a by b\nStatus: RO\nX-Status: AF\nX-Keywords: $Label1\nX-Keywords: $Work\nSubject: "
     "Hi\nContent-Type: text/enriched\n\n<bold>Hi</bold>\n"},
    {"two_original_fields_of_a_name", "Status: RO\nSubject: Hi\nStatus: O\nContent-Type: text/enriched\n\nx\n",
     "Status: RO\nSubject: Hi\nStatus: O\n", "Subject: Hi\nStatus: R\n",
     "Status: R\nSubject: Hi\nContent-Type: text/enriched\n\nx\n"},
    {"gone_from_the_converted_header", FLAGGED, "Status: RO\n", "",
     "Received: from a by b\nStatus: RO\nX-Status: AF\nX-Keywords: $Label1\nSubject: Hi\nContent-Type: "
     "text/enriched\n\n<bold>Hi</bold>\n"},
    {"size_fields_are_not_store_flags", "Content-Length: 3\nX-UID: 7\nContent-Type: text/enriched\n\nx\n",
     "Content-Length: 3\nX-UID: 7\n", "Content-Length: 900\nX-UID: 12\n",
     "Content-Length: 3\nX-UID: 7\nContent-Type: text/enriched\n\nx\n"},
};

class StoreFields : public testing::TestWithParam<StoreCase> {};

TEST_P(StoreFields, laterOnesReplaceTheOriginals) {
    const StoreCase& c = GetParam();
    const std::string conversion = replaced(converted(c.original, false), c.from, c.to);
    const Undone back = undone(conversion);
    ASSERT_EQ(back.plan.verdict, UndoVerdict::restore) << undo_detail(back.plan) << "\n" << escaped(conversion);
    EXPECT_EQ(escaped(back.bytes), escaped(c.restored));
}

INSTANTIATE_TEST_SUITE_P(fields, StoreFields, testing::ValuesIn(STORE_CASES), NameBy<&StoreCase::name>());

// Left as it is: what no conversion wrote, and conversions cut or edited.
struct LeftCase {
    const char* name;
    std::string_view from;  // in the converted MESSAGE (with its HTML part); empty: `to` is the whole message
    std::string_view to;
    UndoVerdict verdict;
    const char* reason;  // what undo_detail says, after "...: "
};
void PrintTo(const LeftCase& c, std::ostream* os) { *os << c.name; }

constexpr UndoVerdict NOT_CONVERTED = UndoVerdict::not_converted;
constexpr UndoVerdict NOT_AS_CONVERTED = UndoVerdict::not_as_converted;

const LeftCase LEFT_CASES[] = {
    {"someone_elses_alternative", "",
     "Content-Type: multipart/alternative; boundary=A\n\n\n--A\nContent-Type: text/plain\n\nx\n--A\n"
     "Content-Type: text/enriched\n\nx\n--A--\n",
     NOT_CONVERTED, ""},
    {"field_quoted_in_the_text", "",
     "Content-Type: text/plain\n\nX-Filtered: Converted from text/enriched to multipart/alternative by "
     "Tavelmor\n",
     NOT_CONVERTED, ""},
    {"another_programs_x_filtered", "X-Filtered: Converted from text/enriched",
     "X-Filtered: Checked by a filter", NOT_CONVERTED, ""},
    {"field_on_a_plain_message", "",
     "X-Filtered: Converted from text/enriched to x\nContent-Type: text/plain\n\nx\n", NOT_AS_CONVERTED,
     "it is not multipart/alternative"},
    {"last_part_cut", "\n--gqistsuod1rarnirtsm2dazagnwrt3mkdplagni4vsmobarag5irasgohar6gncrxsmod7--\n", "\n",
     NOT_AS_CONVERTED, "it does not end with its closing delimiter line"},
    {"text_after_the_closing_line", "mod7--\n", "mod7--\nepilogue\n", NOT_AS_CONVERTED,
     "it does not end with its closing delimiter line"},
    {"blank_after_the_closing_delimiter", "mod7--\n", "mod7-- \n", NOT_AS_CONVERTED,
     "a delimiter line has blanks after its boundary"},
    {"no_empty_line_before_the_first_delimiter", "\n\n\n--gq", "\n\n--gq", NOT_AS_CONVERTED,
     "its body does not begin with an empty line and a delimiter line"},
    {"boundary_changed", "boundary=gq", "boundary=hq", NOT_AS_CONVERTED,
     "its body does not begin with an empty line and a delimiter line"},
    {"a_fourth_part", "mod7--\n",
     "mod7\nContent-Type: "
     "text/plain\n\nmore\n--gqistsuod1rarnirtsm2dazagnwrt3mkdplagni4vsmobarag5irasgohar6gncrxsmod7--\n",
     NOT_AS_CONVERTED, "it has neither two nor three parts"},
    {"plain_part_changed", "Content-Type: text/plain;", "Content-Type: text/calendar;", NOT_AS_CONVERTED,
     "its first part is not text/plain"},
    {"html_part_changed", "Content-Type: text/html;", "Content-Type: text/x-html;", NOT_AS_CONVERTED,
     "its second part is not text/html"},
    {"last_part_made_plain", "Content-Type: text/enriched\n\n<bold>", "Content-Type: text/plain\n\n<bold>",
     NOT_AS_CONVERTED, "its last part is not text/enriched or text/richtext in an encoding that can be read"},
    {"outer_subject_edited", "Subject: Hi\n", "Subject: Re: Hi\n", NOT_AS_CONVERTED,
     "its header is not the one its last part's header makes"},
    {"outer_field_taken_off", "Received: from a by b\n", "", NOT_AS_CONVERTED,
     "its header is not the one its last part's header makes"},
    {"x_filtered_names_another_format", "from text/enriched", "from text/richtext", NOT_AS_CONVERTED,
     "its header is not the one its last part's header makes"},
};

class Left : public testing::TestWithParam<LeftCase> {};

TEST_P(Left, isLeftWithTheReason) {
    const LeftCase& c = GetParam();
    const std::string message =
        c.from.empty() ? std::string(c.to) : replaced(converted(MESSAGE, false), c.from, c.to);
    const Undone back = undone(message);
    EXPECT_EQ(back.plan.verdict, c.verdict);
    EXPECT_EQ(back.bytes, "");
    if (c.verdict == NOT_CONVERTED) {
        EXPECT_EQ(undo_detail(back.plan), "nothing in it carries the X-Filtered field of a conversion");
    } else {
        EXPECT_EQ(back.plan.left_reason, c.reason);
        EXPECT_NE(undo_detail(back.plan).find(c.reason), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(messages, Left, testing::ValuesIn(LEFT_CASES), NameBy<&LeftCase::name>());

// A multipart holding a conversion that was edited and one that was not:
// only the second comes back, and the words say what was left.
TEST(UndoNested, takesBackOnlyWhatAConversionWrote) {
    const std::string message =
        "Content-Type: multipart/mixed; boundary=XX\n\n--XX\nContent-Type: text/enriched\n\none\n--XX\n"
        "Content-Type: text/enriched\n\ntwo\n--XX--\n";
    const std::string conversion = converted(message, true);
    // the first one's original made text/plain
    const std::string edited =
        replaced(conversion, "Content-Type: text/enriched\n\none", "Content-Type: text/plain\n\none");
    const Undone back = undone(edited);
    ASSERT_EQ(back.plan.verdict, UndoVerdict::restore);
    EXPECT_EQ(back.plan.entities.size(), 1U);
    EXPECT_EQ(back.plan.left, 1U);
    const std::string first_converted =
        edited.substr(0, edited.rfind("\n--XX\nContent-Type: multipart/alternative"));
    EXPECT_EQ(back.bytes, first_converted + "\n--XX\nContent-Type: text/enriched\n\ntwo\n--XX--\n");
    EXPECT_EQ(
        restored_entities(back.plan),
        "restored 1 entity; left 1 not as a conversion writes it: its last part is not text/enriched or "
        "text/richtext in an encoding that can be read");
}

// Where the conversion's walk does not go, a conversion is not looked for:
// an attachment is kept as sent, a signature unbroken.
TEST(UndoNested, leavesAttachmentsAndSignedParts) {
    const std::string inner = converted("Content-Type: text/enriched\n\nx\n", false);
    for (const std::string_view outer : {
             "Content-Type: multipart/mixed; boundary=XX\n\n--XX\nContent-Disposition: attachment\n",
             "Content-Type: multipart/signed; boundary=XX\n\n--XX\n",
         }) {
        const std::string message = std::string(outer) + inner + "\n--XX--\n";
        EXPECT_EQ(undone(message).plan.verdict, UndoVerdict::not_converted) << outer;
    }
}

TEST(UndoWords, countTheEntities) {
    const Undone back =
        undone(converted("Content-Type: message/rfc822\n\nContent-Type: multipart/mixed; boundary=X\n\n"
                         "--X\nContent-Type: text/enriched\n\na\n--X\nContent-Type: text/richtext\n\nb\n",
                         false));
    EXPECT_EQ(restored_entities(back.plan), "restored 2 entities");
    EXPECT_EQ(undo_detail(back.plan), "");
}

TEST(UndoMark, isLookedForAnywhere) {
    const std::string_view mark = CONVERSION_MARK;
    const std::string text = "abc\n" + std::string(mark);
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    EXPECT_TRUE(may_hold_conversion(bytes, text.size()));
    EXPECT_FALSE(may_hold_conversion(bytes, text.size() - 1));
    EXPECT_FALSE(may_hold_conversion(bytes, 0));
}

}  // namespace
