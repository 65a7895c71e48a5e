// The boundary of a converted entity: PART_BOUNDARY unless the entity (or
// its decoded body) holds "--" and it anywhere, then the first numbered
// form that it does not hold; an entity that takes all of them is left.
// The same at the top level and inside a multipart. Wherever the text
// stood, the converted message has no line that is a delimiter but its
// own.
#include "assembly/part_boundary.h"

#include <gtest/gtest.h>

#include <string>

#include "assembly/convert_mail.h"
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
    if (c.boundary.empty()) {
        EXPECT_EQ(plan.verdict, MailVerdict::boundary_taken);
        EXPECT_TRUE(plan.entities.empty());
        return;
    }
    ASSERT_EQ(plan.entities.size(), 1u);
    EXPECT_EQ(plan.entities[0].boundary.text, c.boundary);
    // the converted message says it, and splits at it
    std::string converted;
    OutStream out = memory_stream(converted);
    convert_mail(out, guarded.text(), plan, ConvertOptions{});
    finish_stream(out);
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

}  // namespace
