// Loading a message: everything the descriptor holds ends up in the one
// block, whatever the size hint said, and the read rule is applied.
#include "fs/load_message.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <thread>

#include "core/text_read.h"
#include "models.h"

namespace {

std::string message_of(const LoadedMessage& loaded) {
    const MessageText& m = loaded.text;
    return std::string(reinterpret_cast<const char*>(m.bytes) + m.first,
                       static_cast<std::size_t>(m.last - m.first + 1));
}

// Loads `file` as it comes through a pipe, written by a thread of its own.
bool load_through_a_pipe(const std::string& file, std::size_t hint, LoadedMessage& loaded) {
    int fds[2];
    if (::pipe(fds) != 0) return false;
    std::thread writer([&] {
        std::size_t at = 0;
        while (at < file.size()) {
            const ssize_t done = ::write(fds[1], file.data() + at, file.size() - at);
            if (done <= 0) break;
            at += static_cast<std::size_t>(done);
        }
        ::close(fds[1]);
    });
    const bool ok = load_message(fds[0], hint, loaded);
    writer.join();
    ::close(fds[0]);
    return ok;
}

struct LoadCase {
    std::size_t size;  // bytes the file holds
    std::size_t hint;  // the size the caller believed
};

// A hint equal to the size (a multiple of 4 fills the block exactly), a file
// that grew after its size was taken, a pipe that told nothing, one that
// shrank.
constexpr LoadCase LOAD_CASES[] = {
    {0, 0},  {1, 1},         {4, 4},      {4096, 4096}, {5, 5},       {65536, 65536},
    {10, 4}, {100000, 4096}, {300000, 0}, {8, 0},       {4100, 4096}, {3, 4096},
};

void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.size << " bytes, hint " << c.hint; }

class LoadMessage : public testing::TestWithParam<LoadCase> {};

TEST_P(LoadMessage, readsEverythingAndAppliesTheReadRule) {
    const auto& c = GetParam();
    std::string file;
    std::string want;
    for (std::size_t i = 0; i < c.size; ++i) {
        // CR LF pairs, lone CRs and every byte value, also across block edges
        const char byte = (i % 5 == 3) ? '\r' : (i % 5 == 4 ? '\n' : static_cast<char>(i * 7));
        file += byte;
    }
    for (std::size_t i = 0; i < file.size(); ++i) {
        if (file[i] == '\r' && i + 1 < file.size() && file[i + 1] == '\n') continue;
        if (file[i] == 0x1A && i + 1 == file.size()) continue;
        want += file[i];
    }
    LoadedMessage loaded;
    ASSERT_TRUE(load_through_a_pipe(file, c.hint, loaded));
    EXPECT_TRUE(message_of(loaded) == want);
    EXPECT_EQ(loaded.text.last, static_cast<Pos>(want.size()) - 1);
    // the block grows by an eighth (at least half a megabyte) past its hint
    const std::size_t step = std::max<std::size_t>(std::max(c.hint, want.size()) / 8, std::size_t{512} << 10);
    EXPECT_LE(loaded.block.room(), std::max(c.hint, file.size()) + step);
}

INSTANTIATE_TEST_SUITE_P(sizes, LoadMessage, testing::ValuesIn(LOAD_CASES), [](const auto& info) {
    return "size_" + std::to_string(info.param.size) + "_hint_" + std::to_string(info.param.hint);
});

// A pipe's block ends close to what the pipe held: grown a little at a time,
// never doubled (a message of gigabytes must not need twice its size).
TEST(LoadMessage, blockFromAPipeEndsCloseToItsSize) {
    const std::string file(40u << 20, 'y');
    LoadedMessage loaded;
    ASSERT_TRUE(load_through_a_pipe(file, 64 << 10, loaded));
    EXPECT_EQ(loaded.text.last, static_cast<Pos>(file.size()) - 1);
    EXPECT_LE(loaded.block.room(), file.size() + file.size() / 8 + 4096);
}

// Kept as read: CR LF pairs and a final Ctrl-Z stay, for a message passed on
// unchanged.
TEST(LoadMessage, bytesKeptAsReadWhenTheRuleIsNotApplied) {
    FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    const std::string bytes = "A: 1\r\n\r\nbody\r\x1A";
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
    std::fflush(file);
    std::rewind(file);
    LoadedMessage loaded;
    ASSERT_TRUE(load_message(fileno(file), bytes.size(), loaded, ReadRule::keep));
    EXPECT_EQ(message_of(loaded), bytes);
    std::fclose(file);
}

TEST(LoadMessage, blockForAnExactFitIsNotGrown) {
    // a file whose size is a multiple of 4 fills its block: reaching the end
    // must not double the block
    FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    const std::string bytes(1 << 20, 'x');
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
    std::fflush(file);
    std::rewind(file);
    LoadedMessage loaded;
    ASSERT_TRUE(load_message(fileno(file), bytes.size(), loaded));
    EXPECT_EQ(loaded.block.room(), bytes.size());
    EXPECT_EQ(loaded.text.last, static_cast<Pos>(bytes.size()) - 1);
    std::fclose(file);
}

// A regular file read from where its offset stands: CR LF pairs, CR CR LF,
// lone CRs and a final Ctrl-Z at every place, under the rule and kept as
// read.
TEST(LoadMessage, aRegularFileIsReadFromItsOffset) {
    constexpr char BYTES[] = {'\r', '\n', 'a', '\r', 0x1A};
    std::uint32_t seed = 5;
    for (std::size_t size = 1; size <= 90; ++size) {
        std::string file;
        for (std::size_t i = 0; i < size; ++i) {
            seed = seed * 1664525u + 1013904223u;
            file += BYTES[(seed >> 24) % sizeof BYTES];
        }
        FILE* stored = std::tmpfile();
        ASSERT_NE(stored, nullptr);
        ASSERT_EQ(std::fwrite(file.data(), 1, file.size(), stored), file.size());
        std::fflush(stored);
        for (const std::size_t offset : {std::size_t{0}, size / 3}) {
            std::string rest = file.substr(offset);
            std::string want = rest;
            want.resize(apply_read_rule_model(reinterpret_cast<unsigned char*>(want.data()), want.size()));
            for (const ReadRule rule : {ReadRule::apply, ReadRule::keep}) {
                ASSERT_EQ(::lseek(fileno(stored), static_cast<off_t>(offset), SEEK_SET),
                          static_cast<off_t>(offset));
                LoadedMessage loaded;
                ASSERT_TRUE(load_message(fileno(stored), rest.size(), loaded, rule));
                EXPECT_EQ(message_of(loaded), rule == ReadRule::apply ? want : rest)
                    << size << " bytes from " << offset << (rule == ReadRule::apply ? "" : ", kept as read");
            }
        }
        std::fclose(stored);
    }
}

// What the read rule took out of a large block goes back to the system; the
// message before it stays as it was.
TEST(MessageBlock, releasesWhatLiesPastTheMessage) {
    MessageBlock block;
    const std::size_t size = std::size_t{6} << 20;
    block.reserve(size);
    for (std::size_t i = 0; i < size; ++i) block.get()[i] = static_cast<unsigned char>(i * 13);
    const std::size_t kept = (std::size_t{1} << 20) + 5;
    block.release_past(kept);
    for (std::size_t i = 0; i < kept; ++i) ASSERT_EQ(block.get()[i], static_cast<unsigned char>(i * 13)) << i;
    // every page past the message's last one was given back: it reads as
    // the zeros of a page never written
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t first_released = (kept + page - 1) / page * page;
    std::size_t nonzero = 0;
    for (std::size_t i = first_released; i < size; ++i) nonzero += block.get()[i] != 0 ? 1 : 0;
    EXPECT_EQ(nonzero, 0u);
    EXPECT_EQ(block.room(), size);
}

TEST(LoadMessage, readErrorIsReported) {
    LoadedMessage loaded;
    EXPECT_FALSE(load_message(-1, 16, loaded));
}

}  // namespace
