// Opening the message's directory without following a link on the way: the
// kernel's one call and the walk one component at a time agree on every
// path, so the walk stands in wherever the kernel cannot do it.
#include "fs/message_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>

namespace fs = std::filesystem;

namespace {

struct DirectoryCase {
    const char* name;
    const char* path;  // under the scratch directory
    bool opens;        // else refused
};

std::ostream& operator<<(std::ostream& os, const DirectoryCase& c) { return os << c.name; }

// scratch/real/inner, scratch/link -> real, scratch/real/back -> ..
const DirectoryCase DIRECTORY_CASES[] = {
    {"plain", "/real", true},
    {"nested", "/real/inner", true},
    {"linkOnTheWay", "/link/inner", false},
    {"linkAtTheEnd", "/link", false},
    {"linkBackUp", "/real/back/real", false},
    {"missing", "/real/none", false},
    {"aFile", "/real/file", false},
};

class OpenDirectory : public testing::TestWithParam<DirectoryCase> {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/tavelmor-dir-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        // resolved, as the converter hands the path over
        scratch_ = fs::canonical(pattern).string();
        fs::create_directories(scratch_ + "/real/inner");
        fs::create_directory_symlink("real", scratch_ + "/link");
        fs::create_directory_symlink("..", scratch_ + "/real/back");
        const int file = ::open((scratch_ + "/real/file").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        ASSERT_GE(file, 0);
        ::close(file);
    }
    void TearDown() override { fs::remove_all(scratch_); }

    // Opened as a directory, and the very one the path names.
    void expect_opened(int fd, const std::string& path) {
        ASSERT_GE(fd, 0) << path << ": " << std::strerror(errno);
        struct stat by_fd {};
        struct stat by_path {};
        ASSERT_EQ(::fstat(fd, &by_fd), 0);
        ASSERT_EQ(::stat(path.c_str(), &by_path), 0);
        EXPECT_TRUE(S_ISDIR(by_fd.st_mode));
        EXPECT_EQ(by_fd.st_ino, by_path.st_ino);
        EXPECT_EQ(by_fd.st_dev, by_path.st_dev);
        ::close(fd);
    }

    std::string scratch_;
};

TEST_P(OpenDirectory, opensOnlyWithoutLinksOnTheWay) {
    const DirectoryCase& c = GetParam();
    const std::string path = scratch_ + c.path;
    const int walked = open_directory_walk(path);
    errno = 0;
    const int at_once = open_directory_at_once(path);
    const int at_once_errno = errno;
    const int chosen = open_directory(path);
    if (c.opens) {
        expect_opened(walked, path);
        expect_opened(chosen, path);
        if (at_once_errno != ENOSYS) expect_opened(at_once, path);
    } else {
        EXPECT_LT(walked, 0);
        EXPECT_LT(at_once, 0);
        EXPECT_NE(at_once_errno, 0);
        EXPECT_LT(chosen, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(paths, OpenDirectory, testing::ValuesIn(DIRECTORY_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
