// The converted file has exactly the original's access, as a real setfacl
// sets it up: an ACL of the original goes along, and a default ACL of the
// directory that a new file would inherit does not open it to more users.
// For tavelmor on one file and for tavelmor-folder on a Maildir and an mbox.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "folder_support.h"

namespace {

using namespace folder_test;

enum class Tool { tavelmor, folder_maildir, folder_mbox };

struct AccessCase {
    const char* label;
    Tool tool;
    const char* original_acl;   // setfacl -m on the message; "" none
    const char* default_acl;    // setfacl -d -m on its directory; "" none
};
void PrintTo(const AccessCase& c, std::ostream* os) { *os << c.label; }

bool setfacl(const std::vector<std::string>& args) {
    return e2e::run_program("/usr/bin/setfacl", args, e2e::RunOptions{}).exit_code == 0;
}

// The file's access ACL as getfacl prints it, the mode's three entries included.
std::string acl_of(const fs::path& path) {
    return e2e::run_program("/usr/bin/getfacl", {"-c", "-p", path.string()}, e2e::RunOptions{}).out;
}

class ConvertedFileAccess : public testing::TestWithParam<AccessCase> {
protected:
    void SetUp() override {
        if (::access("/usr/bin/setfacl", X_OK) != 0) GTEST_SKIP() << "setfacl (acl) is not installed";
    }
    e2e::ScratchDir scratch;
};

TEST_P(ConvertedFileAccess, IsExactlyTheOriginals) {
    const AccessCase& c = GetParam();
    const fs::path folder = scratch / "folder";
    fs::path directory;
    fs::path message;
    std::string bytes = ENRICHED;
    if (c.tool == Tool::folder_maildir) {
        make_maildir(folder);
        directory = folder / "cur";
        message = directory / "1.M1P1.host:2,S";
    } else {
        fs::create_directories(folder);
        directory = folder;
        message = folder / (c.tool == Tool::tavelmor ? "message" : "inbox");
        if (c.tool == Tool::folder_mbox) bytes = "From a@example.org Mon Jan  5 10:00:00 2026\n" + ENRICHED;
    }
    put_message(message, bytes, 0660);
    if (*c.original_acl != '\0') {
        ASSERT_TRUE(setfacl({"-m", c.original_acl, message.string()}));
    }
    if (*c.default_acl != '\0') {
        ASSERT_TRUE(setfacl({"-d", "-m", c.default_acl, directory.string()}));
        if (c.tool == Tool::folder_maildir) {
            ASSERT_TRUE(setfacl({"-d", "-m", c.default_acl, (folder / "tmp").string()}));
        }
    }
    const std::string before = acl_of(message);
    ASSERT_FALSE(before.empty());

    e2e::RunResult run;
    if (c.tool == Tool::tavelmor) {
        run = e2e::run_program(TAVELMOR_BIN, {message.string()}, e2e::RunOptions{});
    } else {
        run = run_folder({(c.tool == Tool::folder_mbox ? message : folder).string()});
    }
    ASSERT_EQ(run.exit_code, 0) << run.err;
    fs::path converted = message;
    if (c.tool == Tool::folder_maildir) converted = directory / e2e::ScratchDir::entries_of(directory).begin()->c_str();
    EXPECT_NE(e2e::read_file(converted), bytes) << "not converted";
    EXPECT_EQ(acl_of(converted), before);
}

INSTANTIATE_TEST_SUITE_P(
    Tools, ConvertedFileAccess,
    testing::Values(
        AccessCase{"tavelmor_inherited_default_acl_goes", Tool::tavelmor, "", "u:daemon:rw"},
        AccessCase{"tavelmor_original_acl_kept", Tool::tavelmor, "u:daemon:r", ""},
        AccessCase{"maildir_inherited_default_acl_goes", Tool::folder_maildir, "", "u:daemon:rw"},
        AccessCase{"maildir_original_acl_kept", Tool::folder_maildir, "u:daemon:r", "u:daemon:rw"},
        AccessCase{"mbox_inherited_default_acl_goes", Tool::folder_mbox, "", "u:daemon:rw"},
        AccessCase{"mbox_original_acl_kept", Tool::folder_mbox, "u:daemon:r", ""}),
    [](const testing::TestParamInfo<AccessCase>& info) { return std::string(info.param.label); });

}  // namespace
