// Each entity's header is read once: the walk reads it, and the plan, the
// verdict's words, the title and the conversion take what it found. Built
// with the header value's counting hook.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "assembly/convert_mail.h"
#include "assembly/undo.h"
#include "mime/entity_header.h"
#include "support.h"

namespace {

// Where each header read begins, and how often it was read.
std::map<const unsigned char*, int>* reads = nullptr;

void count_read(const MessageText& m) { ++(*reads)[m.bytes + m.first]; }

struct ReadCase {
    const char* name;
    std::string message;
    std::size_t headers;  // how many entities' headers there are to read
};
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

const std::string ENRICHED = "Subject: in\nContent-Type: text/enriched\n\n<bold>hi</bold>\n";
const std::string QUOTED =
    "Content-Type: text/richtext\nContent-Transfer-Encoding: quoted-printable\n\na=3Cnl=3E\n";
const std::string PLAIN = "Content-Type: text/plain\n\nhi\n";

const ReadCase READ_CASES[] = {
    {"message_itself", "Subject: s\n" + ENRICHED, 1},
    {"plain_message", PLAIN, 1},
    {"parts_and_a_forwarded_message",
     "Subject: outer\nContent-Type: multipart/mixed; boundary=XX\n\n--XX\n" + PLAIN + "\n--XX\n" + QUOTED +
         "\n--XX\nContent-Type: message/rfc822\n\nContent-Type: multipart/alternative; "
         "boundary=YY\n\n--YY\n" +
         PLAIN + "\n--YY\n" + ENRICHED + "\n--YY--\n\n--XX\n" + ENRICHED + "\n--XX--\n",
     8},
    {"nothing_converted",
     "Content-Type: multipart/alternative; boundary=XX\n\n--XX\n" + PLAIN + "\n--XX\n" + ENRICHED +
         "\n--XX--\n",
     3},
};

class HeaderReads : public testing::TestWithParam<ReadCase> {};

TEST_P(HeaderReads, eachHeaderIsReadOnce) {
    std::map<const unsigned char*, int> counted;
    reads = &counted;
    header_read_hook = count_read;
    GuardedMessage guarded(GetParam().message);
    const MessageText& m = guarded.text();
    const MailPlan plan = plan_mail(m);
    std::string written;
    OutStream out = memory_stream(written);
    convert_mail(out, m, plan, ConvertOptions{});
    finish_stream(out);
    const std::string detail = verdict_detail(m, plan);
    header_read_hook = nullptr;
    EXPECT_EQ(counted.size(), GetParam().headers);
    for (const auto& [at, times] : counted) {
        EXPECT_EQ(times, 1) << "the header at byte " << (at - m.bytes) << " was read " << times << " times";
    }
}

INSTANTIATE_TEST_SUITE_P(messages, HeaderReads, testing::ValuesIn(READ_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// Taking conversions back reads each header once too: the message's own
// when the caller read it before, and a conversion's parts', read to judge
// it, when it is left (not laid out as a conversion writes it) and walked
// into.
TEST(UndoHeaderReads, eachHeaderIsReadOnce) {
    const std::string message =
        "Content-Type: multipart/mixed; boundary=XX\n\n--XX\nContent-Type: text/enriched\n\none\n--XX\n"
        "Content-Type: text/enriched\n\ntwo\n--XX--\n";
    GuardedMessage original(message);
    std::string converted;
    OutStream out = memory_stream(converted);
    convert_mail(out, original.text(), plan_mail(original.text()), ConvertOptions{});
    finish_stream(out);
    std::string edited = converted;
    const std::size_t first = edited.find("Content-Type: text/enriched\n\none");
    ASSERT_NE(first, std::string::npos);
    edited.replace(first, 27, "Content-Type: text/plain\n\n");
    struct Case {
        const char* name;
        const std::string& text;
        std::size_t restored;
    };
    // the message, and each conversion's own header, its two rendered
    // parts' and its original's
    constexpr std::size_t HEADERS = 1 + 2 * 4;
    for (const Case& c : {Case{"converted", converted, 2}, Case{"one_edited", edited, 1}}) {
        for (const bool read_before : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (read_before ? ", its header read before" : ""));
            std::map<const unsigned char*, int> counted;
            reads = &counted;
            header_read_hook = count_read;
            GuardedMessage guarded(c.text);
            const MessageText& m = guarded.text();
            const EntityHeader header = read_entity_header(m);
            const UndoPlan plan = plan_undo(m, read_before ? &header : nullptr);
            header_read_hook = nullptr;
            EXPECT_EQ(plan.entities.size(), c.restored);
            EXPECT_EQ(counted.size(), HEADERS);
            for (const auto& [at, times] : counted) {
                const int want = !read_before && at == m.bytes + m.first ? 2 : 1;
                EXPECT_EQ(times, want) << "the header at byte " << (at - m.bytes);
            }
        }
    }
}

}  // namespace
