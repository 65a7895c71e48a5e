// Each entity's header is read once: the walk reads it, and the plan, the
// verdict's words, the title and the conversion take what it found. Built
// with the header value's counting hook.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "assembly/convert_mail.h"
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

}  // namespace
