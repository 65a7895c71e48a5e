// Maildir names: the parts of a name, and the converted message's name with
// its flags kept and its sizes renewed.
#include <gtest/gtest.h>

#include <string>

#include "folder/maildir.h"

namespace {

struct NameCase {
    const char* label;
    const char* name;
    std::size_t size;
    std::size_t crlf_size;
    const char* converted;
};
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.label; }

class ConvertedName : public testing::TestWithParam<NameCase> {};

TEST_P(ConvertedName, KeepsFlagsAndRenewsSizes) {
    const NameCase& c = GetParam();
    const std::string name = converted_name(c.name, c.size, c.crlf_size);
    EXPECT_EQ(name, c.converted);
    EXPECT_TRUE(is_converted_name(name));
    EXPECT_FALSE(is_converted_name(c.name));
}

INSTANTIATE_TEST_SUITE_P(
    Names, ConvertedName,
    testing::Values(
        NameCase{"new_without_info", "1700000002.2.host", 2206, 2250, "1700000002.2.host.tavelmor"},
        NameCase{"flags_kept", "1700000001.1.host:2,FS", 10, 12, "1700000001.1.host.tavelmor:2,FS"},
        NameCase{"empty_flags", "1700000001.1.host:2,", 10, 12, "1700000001.1.host.tavelmor:2,"},
        NameCase{"size_renewed", "1.M2P3.host,S=401:2,S", 2206, 2250, "1.M2P3.host.tavelmor,S=2206:2,S"},
        NameCase{"both_sizes_in_their_order", "1.M2P3.host,W=410,S=401:2,RS", 2206, 2250,
                 "1.M2P3.host.tavelmor,W=2250,S=2206:2,RS"},
        NameCase{"other_fields_kept", "1.M2P3.host,S=401,X=abc:2,S", 5, 6, "1.M2P3.host.tavelmor,S=5,X=abc:2,S"},
        NameCase{"sizes_only_where_they_were", "1.M2P3.host,X=1", 5, 6, "1.M2P3.host.tavelmor,X=1"},
        // mbsync's UID names the old message: the new one must get its own
        NameCase{"uid_left_out", "1.2_3.host,U=17:2,FS", 5, 6, "1.2_3.host.tavelmor:2,FS"},
        NameCase{"uid_left_out_among_sizes", "1.2_3.host,S=4,U=17,W=5:2,S", 5, 6, "1.2_3.host.tavelmor,S=5,W=6:2,S"},
        NameCase{"experimental_info_kept", "1.M2P3.host:1,weird", 5, 6, "1.M2P3.host.tavelmor:1,weird"},
        // servers on file systems that forbid ':' take '!' or ';'
        NameCase{"bang_separator", "1.M2P3.host,S=75!2,S", 1091, 1100, "1.M2P3.host.tavelmor,S=1091!2,S"},
        NameCase{"semicolon_separator", "1.M2P3.host,S=75,W=77;2,RS", 1091, 1100,
                 "1.M2P3.host.tavelmor,S=1091,W=1100;2,RS"},
        NameCase{"first_separator_counts", "1.M2P3.host,S=75!2,S:x", 5, 6, "1.M2P3.host.tavelmor,S=5!2,S:x"}),
    [](const testing::TestParamInfo<NameCase>& info) { return std::string(info.param.label); });

// The restored message's name: the conversion's mark gone, sizes renewed,
// flags kept; a name without the mark gets one of its own.
TEST(MaildirName, RestoredNameDropsTheMarkAndRenewsSizes) {
    struct Case {
        const char* name;
        const char* restored;
    };
    const Case cases[] = {
        {"1.M2P3.host.tavelmor,S=2206,W=2250:2,RS", "1.M2P3.host,S=5,W=6:2,RS"},
        {"1700000002.2.host.tavelmor", "1700000002.2.host"},
        {"1.2_3.host.tavelmor,U=17:2,FS", "1.2_3.host:2,FS"},
        {"1.M2P3.host.tavelmor,S=75!2,S", "1.M2P3.host,S=5!2,S"},
        // converted on delivery, never renamed: a new unique part
        {"1.M2P3.host,S=2206:2,S", "1.M2P3.host.restored,S=5:2,S"},
        {"1.host.tavelmor.tavelmor:2,", "1.host.tavelmor:2,"},
    };
    for (const Case& c : cases) {
        const std::string restored = restored_name(c.name, 5, 6);
        EXPECT_EQ(restored, c.restored) << c.name;
    }
}

TEST(MaildirName, SplitsUniqueFieldsAndInfo) {
    const MaildirName parts = split_maildir_name("123.host,S=5,W=6:2,S");
    EXPECT_EQ(parts.unique, "123.host");
    EXPECT_EQ(parts.fields, ",S=5,W=6");
    EXPECT_EQ(parts.info, ":2,S");
    // a comma in the flags is not a field
    const MaildirName flags_only = split_maildir_name("123.host:2,S");
    EXPECT_EQ(flags_only.unique, "123.host");
    EXPECT_EQ(flags_only.fields, "");
    EXPECT_EQ(flags_only.info, ":2,S");
}

TEST(MaildirName, OnlyTheUniquePartMarksAConversion) {
    EXPECT_FALSE(is_converted_name("123.host:2,.tavelmor"));
    EXPECT_FALSE(is_converted_name("123.host,X=.tavelmor:2,S"));
    EXPECT_TRUE(is_converted_name("123.host.tavelmor,S=5:2,S"));
}

}  // namespace
