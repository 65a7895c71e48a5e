// Each tests/fixtures/NAME.eml, converted by the real binary, must equal
// NAME.expected byte for byte (and NAME-nohtml.expected under -nohtml, when
// that file exists).
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace {

namespace fs = std::filesystem;

// One run of a fixture: the stem of a .eml file in FIXTURE_DIR and whether it runs with -nohtml; a
// stem with both expected files gives two of these.
struct Fixture {
    std::string name;
    bool no_html;
};

// Reads FIXTURE_DIR once, when the suite is instantiated; a .eml with neither expected file gives
// no case, and the order is whatever directory_iterator yields.
std::vector<Fixture> fixtures() {
    std::vector<Fixture> found;
    for (const auto& entry : fs::directory_iterator(FIXTURE_DIR)) {
        if (entry.path().extension() != ".eml") continue;
        const std::string name = entry.path().stem().string();
        if (fs::exists(fs::path(FIXTURE_DIR) / (name + ".expected"))) found.push_back({name, false});
        if (fs::exists(fs::path(FIXTURE_DIR) / (name + "-nohtml.expected"))) found.push_back({name, true});
    }
    return found;
}

void PrintTo(const Fixture& f, std::ostream* os) { *os << f.name << (f.no_html ? " -nohtml" : ""); }

class FixtureFile : public testing::TestWithParam<Fixture> {};

TEST_P(FixtureFile, convertsByteForByte) {
    const auto& f = GetParam();
    e2e::ScratchDir dir;
    const fs::path source = fs::path(FIXTURE_DIR) / (f.name + ".eml");
    const fs::path expected = fs::path(FIXTURE_DIR) / (f.name + (f.no_html ? "-nohtml" : "") + ".expected");
    e2e::write_file(dir / "message.eml", e2e::read_file(source));
    std::vector<std::string> args{"message.eml"};
    // -nohtml goes in front, so the file name stays the last argument.
    if (f.no_html) args.insert(args.begin(), "-nohtml");
    const auto result = e2e::run_tavelmor(args, dir.path().string());
    ASSERT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, "");
    // The scratch copy is converted in place, so the result is read back under the same name.
    EXPECT_EQ(e2e::read_file(dir / "message.eml"), e2e::read_file(expected));
}

INSTANTIATE_TEST_SUITE_P(fixtures, FixtureFile, testing::ValuesIn(fixtures()), [](const auto& info) {
    std::string name = info.param.name + (info.param.no_html ? "_nohtml" : "");
    for (auto& c : name) {
        // Test names may hold only letters, digits and underscores; a stem such as
        // "quoted-printable" under -nohtml becomes "quoted_printable_nohtml".
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return name;
});

}  // namespace
