// The boundary of a converted entity: PART_BOUNDARY unless the entity (or
// its decoded body) holds "--" and it anywhere, or a multipart it stands in
// has a boundary it begins with, then the first numbered form that is
// neither; an entity that takes all of them is left.
// The same at the top level and inside a multipart. Wherever the text
// stood, the converted message has no line that is a delimiter but its
// own.
#include "assembly/part_boundary.h"

#include <gtest/gtest.h>

#include <string>

#include "assembly/convert_mail.h"
#include "assembly/undo.h"
#include "support.h"

namespace {

const std::string FIXED = PART_BOUNDARY;
const std::string STEM = FIXED.substr(0, PART_BOUNDARY_STEM);

// "--" and the boundary numbered n, as a line of text.
std::string numbered_line(int n) {
    return "--" + STEM + static_cast<char>('0' + n / 10) + static_cast<char>('0' + n % 10) + "\n";
}

std::string every_numbered_line() {
    std::string lines;
    for (int n = 0; n < 100; ++n) lines += numbered_line(n);
    return lines;
}

std::string converted_by(const MessageText& m, const MailPlan& plan) {
    std::string converted;
    OutStream out = memory_stream(converted);
    convert_mail(out, m, plan, ConvertOptions{});
    finish_stream(out);
    return converted;
}

// Whether `plan` converts one entity with `boundary`; or, when `boundary`
// is empty, whether it leaves the message for its boundaries.
bool converts_with(const MailPlan& plan, const std::string& boundary) {
    if (boundary.empty()) {
        EXPECT_EQ(plan.verdict, MailVerdict::boundary_taken);
        EXPECT_TRUE(plan.entities.empty());
        return false;
    }
    EXPECT_EQ(plan.entities.size(), 1u);
    if (plan.entities.size() != 1) return false;
    EXPECT_EQ(plan.entities[0].boundary.text, boundary);
    return true;
}

struct BoundaryCase {
    const char* name;
    std::string body;      // of a text/enriched entity; base64 when `encoded`
    std::string boundary;  // the one chosen; empty: the entity is left
    bool encoded = false;
};
void PrintTo(const BoundaryCase& c, std::ostream* os) { *os << c.name; }

const BoundaryCase BOUNDARY_CASES[] = {
    {"no_such_line", "a line\n", FIXED},
    {"a_line_begins_with_it", "quoted:\n--" + FIXED + "\n", STEM + "00"},
    {"the_closing_form_begins_with_it", "--" + FIXED + "--\n", STEM + "00"},
    {"the_first_line", "--" + FIXED + "\nx", STEM + "00"},
    {"the_last_line_without_a_line_feed", "x\n--" + FIXED, STEM + "00"},
    {"longer_line_begins_with_it", "--" + FIXED + "trailing text\n", STEM + "00"},
    {"zero_taken_too", "--" + FIXED + "\n" + numbered_line(0), STEM + "01"},
    {"gaps_are_filled_first", "--" + FIXED + "\n" + numbered_line(0) + numbered_line(2), STEM + "01"},
    {"a_numbered_line_alone_takes_nothing", numbered_line(0), FIXED},
    // the HTML part breaks the line at a justification tag, and the plain
    // part writes nothing for a size, color or fixed tag at a line's start:
    // inside a line is taken too
    {"inside_a_line", " --" + FIXED + "\n", STEM + "00"},
    {"after_a_justification_tag", "x<center>--" + FIXED + "\n</center>", STEM + "00"},
    {"after_a_tag_at_the_start", "<smaller>--" + FIXED + "</smaller>\n", STEM + "00"},
    {"after_a_fixed_tag_at_the_start", "<fixed>--" + FIXED + "</fixed>\n", STEM + "00"},
    {"after_a_closing_justification_tag", "<flushright>x</flushright>--" + FIXED + "\n", STEM + "00"},
    {"one_dash", "-" + FIXED + "\n", FIXED},
    {"cut_short", "--" + FIXED.substr(0, 69) + "\n", FIXED},
    {"numbered_cut_short", "--" + FIXED + "\n--" + STEM + "0\n", STEM + "00"},
    {"other_case", "--" + std::string("GQISTSUOD1") + FIXED.substr(10) + "\n", FIXED},
    {"all_taken", "--" + FIXED + "\n" + every_numbered_line(), ""},
    {"all_but_the_last", "--" + FIXED + "\n" + every_numbered_line().substr(0, 99 * 73), STEM + "99"},
    // "--" and PART_BOUNDARY, a line feed, in base64: only the decoded body holds the line
    {"in_the_decoded_body",
     "LS1ncWlzdHN1b2QxcmFybmlydHNtMmRhemFnbndydDNta2RwbGFnbmk0dnNtb2JhcmFnNWlyYXNnb2hhcjZnbmNyeHNtb2Q3Cg==\n",
     STEM + "00", true},
};

std::string header_of(const BoundaryCase& c) {
    return c.encoded ? "Content-Type: text/enriched\nContent-Transfer-Encoding: base64\n\n"
                     : "Content-Type: text/enriched\n\n";
}

class ChosenBoundary : public testing::TestWithParam<BoundaryCase> {};

TEST_P(ChosenBoundary, atTheTopLevel) {
    const BoundaryCase& c = GetParam();
    GuardedMessage guarded(header_of(c) + c.body);
    const MailPlan plan = plan_mail(guarded.text());
    if (!converts_with(plan, c.boundary)) return;
    // the converted message says it, and splits at it
    const std::string converted = converted_by(guarded.text(), plan);
    EXPECT_NE(converted.find("multipart/alternative; boundary=" + c.boundary + "\n"), std::string::npos);
    EXPECT_TRUE(converted.ends_with("\n--" + c.boundary + "--\n"));
    // three delimiters and the closing one, and no line of the content
    std::size_t delimiters = 0;
    for (std::size_t at = 0; at != std::string::npos; at = converted.find('\n', at + 1)) {
        if (converted.compare(at == 0 ? 0 : at + 1, 2 + c.boundary.size(), "--" + c.boundary) == 0)
            ++delimiters;
    }
    EXPECT_EQ(delimiters, 4u) << converted;
}

// Inside a multipart, only the entity's own lines count; a line elsewhere
// in the message takes nothing.
TEST_P(ChosenBoundary, insideAMultipart) {
    const BoundaryCase& c = GetParam();
    const std::string message = "Content-Type: multipart/mixed; boundary=XX\n\n--" + FIXED + "\n--XX\n" +
                                header_of(c) + c.body + "\n--XX\nContent-Type: text/plain\n\n--" + FIXED +
                                "\n--XX--\n";
    GuardedMessage guarded(message);
    const MailPlan plan = plan_mail(guarded.text());
    if (c.boundary.empty()) {
        EXPECT_EQ(plan.verdict, MailVerdict::boundary_taken);
        return;
    }
    ASSERT_EQ(plan.entities.size(), 1u);
    EXPECT_EQ(plan.entities[0].boundary.text, c.boundary);
}

INSTANTIATE_TEST_SUITE_P(lines, ChosenBoundary, testing::ValuesIn(BOUNDARY_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// Of two entities, one whose boundary is all taken is left and the other
// is converted: the message is converted.
TEST(ChosenBoundary, anEntityLeftBesideAConvertedOne) {
    const std::string message =
        "Content-Type: multipart/mixed; boundary=XX\n\n--XX\nContent-Type: text/enriched\n\n--" + FIXED +
        "\n" + every_numbered_line() + "\n--XX\nContent-Type: text/enriched\n\nfine\n--XX--\n";
    GuardedMessage guarded(message);
    const MailPlan plan = plan_mail(guarded.text());
    EXPECT_EQ(plan.verdict, MailVerdict::convert);
    ASSERT_EQ(plan.entities.size(), 1u);
    EXPECT_EQ(plan.entities[0].boundary.text, FIXED);
}

// Inside multiparts whose boundaries are given outermost first: a boundary
// that begins with one of theirs is taken, since its delimiter lines would
// end their part early (and the way back would not find the conversion).
struct EnclosedCase {
    const char* name;
    std::vector<std::string> enclosing;
    std::string body;
    std::string boundary;  // the one chosen; empty: the entity is left
};
void PrintTo(const EnclosedCase& c, std::ostream* os) { *os << c.name; }

const EnclosedCase ENCLOSED_CASES[] = {
    {"the_fixed_one", {FIXED}, "x\n", STEM + "00"},
    {"a_numbered_one", {STEM + "00"}, "x\n", FIXED},
    {"a_numbered_one_and_the_fixed_in_the_body", {STEM + "00"}, "--" + FIXED + "\n", STEM + "01"},
    {"the_fixed_one_further_out", {FIXED, "XX"}, "x\n", STEM + "00"},
    {"both_levels", {STEM + "00", FIXED}, "x\n", STEM + "01"},
    {"the_stem_and_a_digit", {STEM + "0"}, "--" + FIXED + "\n", STEM + "10"},
    {"the_stem_takes_all", {STEM}, "x\n", ""},
    {"a_short_start_takes_all", {"gq"}, "x\n", ""},
    {"longer_than_it", {FIXED + "x"}, "x\n", FIXED},
    {"other_case", {"GQISTSUOD1" + FIXED.substr(10)}, "x\n", FIXED},
};

class EnclosedBoundary : public testing::TestWithParam<EnclosedCase> {};

TEST_P(EnclosedBoundary, isNotOneAnEnclosingDelimiterBeginsWith) {
    const EnclosedCase& c = GetParam();
    std::string message = "Content-Type: text/enriched\n\n" + c.body;
    for (auto b = c.enclosing.rbegin(); b != c.enclosing.rend(); ++b) {
        message = "Content-Type: multipart/mixed; boundary=\"" + *b + "\"\n\n--" + *b + "\n" + message +
                  "\n--" + *b + "--\n";
    }
    GuardedMessage guarded(message);
    const MailPlan plan = plan_mail(guarded.text());
    if (!converts_with(plan, c.boundary)) return;
    // the conversion is found again and taken back byte for byte
    GuardedMessage stored(converted_by(guarded.text(), plan));
    const UndoPlan undo = plan_undo(stored.text());
    ASSERT_EQ(undo.verdict, UndoVerdict::restore);
    ASSERT_EQ(undo.entities.size(), 1u);
    std::string back;
    OutStream back_out = memory_stream(back);
    undo_mail(back_out, stored.text(), undo);
    finish_stream(back_out);
    EXPECT_EQ(back, message);
}

INSTANTIATE_TEST_SUITE_P(boundaries, EnclosedBoundary, testing::ValuesIn(ENCLOSED_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
