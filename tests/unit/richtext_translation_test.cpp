// The richtext translation, rule by rule: what is a command, the literal
// "<", runs of breaks, kept, dropped and commented-out commands, and the
// bound on what it writes.
#include "richtext/richtext_translation.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "support.h"

namespace {

using namespace std::literals;

// One rule as a case: the name becomes the test's name, and both texts are string_view so that a
// case built from an sv literal, like high_and_zero_bytes, keeps its zero byte.
struct TranslationCase {
    const char* name;
    std::string_view richtext;
    std::string_view enriched;
};
// Lets googletest print a failing case by its name rather than as raw bytes.
void PrintTo(const TranslationCase& c, std::ostream* os) { *os << c.name; }

// Reading the rows: a "<" that starts no command is doubled, so "1 < 2" becomes "1 << 2". A name
// of up to 40 bytes is a command, and one of 41 is text. A lone <nl> gives two line feeds and <np>
// three, and in a run each further <nl> adds one, so "a<nl><nl>b" gives three. Text, a kept
// command, a "<" or a comment ends the run.
constexpr TranslationCase TRANSLATION_CASES[] = {
    {"empty", "", ""},
    {"text", "Hello, world", "Hello, world"},
    {"high_and_zero_bytes", "a\xe9\0b"sv, "a\xe9\0b"sv},
    {"lone_cr_is_text", "a\rb", "a\rb"},
    {"line_feed_is_a_blank", "one\ntwo\n", "one two "},
    {"blank_line_is_two_blanks", "one\n\ntwo", "one  two"},

    // what begins a command, and the "<" that begins none
    {"lt_at_end", "a<", "a<<"},
    {"lt_blank", "1 < 2", "1 << 2"},
    {"empty_name", "<>", "<<>"},
    {"closing_without_name", "</>x", "<</>x"},
    {"name_not_closed", "<bold", "<<bold"},
    {"name_with_blank", "<bold x>", "<<bold x>"},
    {"double_slash", "<//bold>", "<<//bold>"},
    {"lt_before_command", "<<bold>x", "<<<bold>x"},
    {"two_lt", "<<", "<<<<"},
    {"name_of_digits_and_dashes", "<iso-8859-1>x</iso-8859-1>", "x"},
    {"forty_byte_name_dropped", "<xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx>y", "y"},
    {"forty_one_byte_name_is_text", "<xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx>y",
     "<<xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx>y"},
    {"forty_one_byte_closing_is_text", "</xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx>",
     "<</xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx>"},

    // the literal "<"
    {"lt_command", "a<lt>b", "a<<b"},
    {"lt_upper", "<LT>", "<<"},
    {"lt_mixed", "<lT><Lt>", "<<<<"},
    {"lt_closing_dropped", "a</lt>b", "ab"},
    {"lt_text_then_lt_command", "<<lt>", "<<<<"},

    // line breaks and runs of them
    {"nl", "a<nl>b", "a\n\nb"},
    {"nl_upper", "a<NL>b", "a\n\nb"},
    {"np", "a<np>b", "a\n\n\nb"},
    {"nl_closing_dropped", "a</nl>b</np>c", "abc"},
    {"two_nl", "a<nl><nl>b", "a\n\n\nb"},
    {"nl_np", "a<nl><NP>b", "a\n\n\n\nb"},
    {"run_with_blanks_tabs_line_feeds", "a<nl> \t\n <nl>\n\n<nl>b", "a\n\n\n\nb"},
    {"run_with_dropped_commands", "a<nl><indent></nl><x-unknown> <nl></indent>b", "a\n\n\nb"},
    {"run_with_closing_comment", "a<nl></comment><nl>b", "a\n\n\nb"},
    {"line_feed_after_run_dropped", "a<nl>\nb", "a\n\nb"},
    {"line_feeds_after_run_dropped", "a<nl><nl>\n\n\nb", "a\n\n\nb"},
    {"blank_after_run_kept", "a<nl> \nb", "a\n\n  b"},
    {"dropped_command_after_run", "a<nl><indent>\nb", "a\n\n b"},
    {"run_at_end", "a<nl>", "a\n\n"},
    {"run_at_end_with_line_feeds", "a<np>\n\n", "a\n\n\n"},
    {"line_feed_before_run_is_a_blank", "a\n<nl>b", "a \n\nb"},
    {"text_ends_run", "a<nl>x<nl>b", "a\n\nx\n\nb"},
    {"kept_command_ends_run", "a<nl><bold><nl>b", "a\n\n<bold>\n\nb"},
    {"lt_ends_run", "a<nl><lt><nl>", "a\n\n<<\n\n"},
    {"lt_text_ends_run", "a<nl> < <nl>", "a\n\n << \n\n"},
    {"comment_ends_run", "a<nl><comment>x</comment><nl>b", "a\n\n\n\nb"},

    // kept as they stand
    {"kept_commands",
     "<bold><italic><underline><fixed><smaller><bigger><center><flushleft><flushright><excerpt>",
     "<bold><italic><underline><fixed><smaller><bigger><center><flushleft><flushright><excerpt>"},
    {"kept_closing",
     "</bold></italic></underline></fixed></smaller></bigger></center></flushleft></flushright></excerpt>",
     "</bold></italic></underline></fixed></smaller></bigger></center></flushleft></flushright></excerpt>"},
    {"kept_in_its_case", "<BOLD>x</Bold>", "<BOLD>x</Bold>"},
    {"longer_name_is_another_command", "<boldface>x</boldface>", "x"},

    // comments
    {"comment", "a<comment>x</comment>b", "ab"},
    {"comment_upper", "a<COMMENT>x</Comment>b", "ab"},
    {"comment_unmatched", "a<comment>x<nl>y\n", "a"},
    {"comment_nested", "a<comment>x<comment>y</comment>z</comment>b", "ab"},
    {"comment_nested_unmatched", "a<comment>x<comment>y</comment>z", "a"},
    {"commands_inside_comment", "a<comment><bold>x<nl><lt></bold></comment>b", "ab"},
    {"text_lt_inside_comment", "a<comment>1 < 2 <</comment>b", "ab"},
    {"comment_name_too_long_inside", "a<comment></commentxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx>b", "a"},
    {"closing_comment_alone_dropped", "a</comment>b", "ab"},

    // dropped, the enclosed text kept
    {"param_dropped", "<color><param>red</param>x</color>", "redx"},
    {"nofill_dropped", "<nofill>a\nb</nofill>", "a b"},
    {"richtext_only_commands_dropped",
     "<indent><indentright><outdent><outdentright><signature><samepage><subscript><superscript>"
     "<heading><footing><paragraph><no-op><us-ascii>x</us-ascii></samepage>",
     "x"},
    {"flushboth_dropped", "<flushboth>x</flushboth>", "x"},
};

// Parameterised fixture, so each row of TRANSLATION_CASES runs as its own test.
class Translation : public testing::TestWithParam<TranslationCase> {};

TEST_P(Translation, givesTheEnrichedText) {
    const auto& c = GetParam();
    // The input is placed flush against an unreadable page, so a translation that reads one byte
    // past the richtext's end faults instead of passing.
    GuardedMessage guarded(c.richtext);
    const MessageText& m = guarded.text();
    // exactly the room the bound promises: a byte written past it is caught
    // by the sanitizer build
    std::vector<unsigned char> out(richtext_translation_max(c.richtext.size()));
    // Takes the first byte and the length, writes into out and returns how many bytes it wrote.
    const std::size_t size = translate_richtext(m.bytes + m.first, c.richtext.size(), out.data());
    // Stops the test before the view below could reach past the buffer.
    ASSERT_LE(size, out.size());
    // Both sides are escaped so that a mismatch in line feeds, zero bytes or high bytes shows in
    // the failure message as readable text.
    EXPECT_EQ(escaped(std::string_view(reinterpret_cast<const char*>(out.data()), size)),
              escaped(c.enriched));
}

// Each test is named by its row's name field, which must be unique and made only of letters,
// digits and underscores for googletest to accept it.
INSTANTIATE_TEST_SUITE_P(rules, Translation, testing::ValuesIn(TRANSLATION_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// The bound holds for the bodies that grow most: nothing but "<", and
// nothing but single breaks.
TEST(TranslationSize, staysWithinTwiceTheBody) {
    // Three bodies. The first is 1000 "<", each doubled since none begins a command. The second is
    // the same with an "x" after the last one. The third is 250 "<np>", which is 1000 bytes of
    // breaks.
    for (const std::string& body : {std::string(1000, '<'), std::string(1000, '<') + "x", [] {
                                        std::string s;
                                        // Each "<np>" is four bytes, so this body is 1000 bytes
                                        // like the others.
                                        for (int i = 0; i < 250; ++i) s += "<np>";
                                        return s;
                                    }()}) {
        std::vector<unsigned char> out(richtext_translation_max(body.size()));
        const std::size_t size =
            translate_richtext(reinterpret_cast<const unsigned char*>(body.data()), body.size(), out.data());
        // EXPECT rather than ASSERT, so every body is checked even after one fails.
        EXPECT_LE(size, out.size());
    }
}

}  // namespace
