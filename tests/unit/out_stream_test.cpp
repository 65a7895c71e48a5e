// The output stream: the memory sink keeps bytes as emitted, the file sink
// writes each line feed as CR LF, and a failed write is sticky.
#include "core/out_stream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "core/sync_behind.h"
#include "support.h"

namespace {

// Emits the same bytes through every entry point.
void emit_sample(OutStream& out, const std::string& text) {
    emit_char(out, 'a');
    emit_char(out, '\n');
    emit_char(out, '\r');
    emit_text(out, "b\nc\r\n");
    emit_bytes(out, reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

TEST(OutStream, memorySinkKeepsBytesAsEmitted) {
    std::string sink;
    OutStream out = memory_stream(sink);
    emit_sample(out, std::string("x\n\0\xFF", 4));
    EXPECT_TRUE(finish_stream(out));
    EXPECT_EQ(sink, std::string("a\n\rb\nc\r\nx\n\0\xFF", 12));
}

// What a function sink was handed: each call's bytes, and how many calls
// it takes before it refuses (never, below zero).
struct Handed {
    std::string bytes;
    int calls = 0;
    int refuse_at = -1;
};

bool take(const unsigned char* bytes, std::size_t size, void* context) {
    auto& handed = *static_cast<Handed*>(context);
    if (handed.calls++ == handed.refuse_at) return false;
    handed.bytes.append(reinterpret_cast<const char*>(bytes), size);
    return true;
}

TEST(OutStream, functionSinkIsHandedBytesAsEmittedABufferAtATime) {
    Handed handed;
    OutStream out = function_stream(take, &handed);
    emit_sample(out, std::string("x\n\0\xFF", 4));
    // more than a buffer: handed over in more than one call
    const std::string large(STREAM_BUFFER_SIZE + 100, 'y');
    emit_bytes(out, reinterpret_cast<const unsigned char*>(large.data()), large.size());
    EXPECT_TRUE(finish_stream(out));
    EXPECT_EQ(handed.bytes, std::string("a\n\rb\nc\r\nx\n\0\xFF", 12) + large);
    EXPECT_GE(handed.calls, 2);
}

TEST(OutStream, aFunctionSinkThatRefusesFailsTheStream) {
    Handed handed;
    handed.refuse_at = 0;
    OutStream out = function_stream(take, &handed);
    emit_text(out, "refused\n");
    EXPECT_FALSE(finish_stream(out));
    EXPECT_TRUE(out.failed());
    // nothing more is handed over once the sink has refused
    emit_text(out, "dropped\n");
    EXPECT_FALSE(finish_stream(out));
    EXPECT_EQ(handed.calls, 1);
    EXPECT_EQ(handed.bytes, "");
}

TEST(OutStream, fileSinkWritesLineFeedsAsCrLf) {
    FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    OutStream out = file_stream(fileno(file));
    emit_sample(out, std::string("x\n\0\xFF", 4));
    EXPECT_TRUE(finish_stream(out));
    // a CR already before a LF is not looked at: it gains a second CR
    EXPECT_EQ(read_all(fileno(file)), std::string("a\r\n\rb\r\nc\r\r\nx\r\n\0\xFF", 16));
    std::fclose(file);
}

TEST(OutStream, blocksLargerThanTheBufferSurviveEveryCut) {
    // line feeds at every offset around the buffer's end
    std::string text;
    std::string want;
    for (int i = 0; i < 300000; ++i) {
        const char c = (i % 7 == 0 || i % 11 == 0) ? '\n' : static_cast<char>('a' + i % 26);
        text += c;
        if (c == '\n') want += '\r';
        want += c;
    }
    FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    OutStream out = file_stream(fileno(file));
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t n = std::min<std::size_t>(text.size() - at, 1 + at % 70001);
        emit_bytes(out, reinterpret_cast<const unsigned char*>(text.data() + at), n);
        at += n;
    }
    EXPECT_TRUE(finish_stream(out));
    EXPECT_EQ(read_all(fileno(file)), want);
    std::fclose(file);
}

// Short blocks with a line feed at every offset, cut at every place by a
// buffer made small on purpose: the block path must agree with emit_char.
TEST(OutStream, shortBlocksAgreeWithSingleBytes) {
    std::string by_block;
    std::string by_char;
    OutStream a = memory_stream(by_block, 150);  // cuts come often
    OutStream b = memory_stream(by_char);
    for (std::size_t length = 1; length <= 70; ++length) {
        for (std::size_t lf = 0; lf <= length; ++lf) {
            std::string block(length, 'b');
            if (lf < length) block[lf] = '\n';
            if (length > 2 && lf % 3 == 0) block[length - 1] = '\n';
            emit_bytes(a, reinterpret_cast<const unsigned char*>(block.data()), block.size());
            for (const char c : block) emit_char(b, static_cast<unsigned char>(c));
        }
    }
    ASSERT_TRUE(finish_stream(a) && finish_stream(b));
    EXPECT_TRUE(by_block == by_char);
}

// A run copied as a block of 16 keeps exactly its own bytes, and reads
// nothing past what it is told may be read: each run lies flush against an
// unreadable page, with 0 to 20 readable bytes after it.
TEST(OutStream, runsKeepTheirBytesAndReadOnlyWhatIsReadable) {
    std::string by_run;
    std::string by_block;
    OutStream a = memory_stream(by_run, 100);  // cuts come often
    OutStream b = memory_stream(by_block);
    for (std::size_t length = 0; length <= 40; ++length) {
        for (const std::size_t after : {0, 1, 15, 20}) {
            std::string text(length + after, 'r');
            for (std::size_t i = 0; i < text.size(); ++i)
                text[i] = static_cast<char>('a' + (i * 7 + length) % 26);
            GuardedMessage guarded(text);
            emit_run(a, guarded.text().bytes, length, text.size());
            emit_bytes(b, guarded.text().bytes, length);
        }
    }
    ASSERT_TRUE(finish_stream(a) && finish_stream(b));
    EXPECT_TRUE(by_run == by_block);
}

// Writes through a ShortWrites, in pieces of every length from 0 to 200 and
// single bytes, handing the stream on now and then; `want` gets the same
// bytes. Each piece has 16 bytes after it to read, so short ones go as a
// block of 16.
void write_pieces(OutStream& out, std::string& want) {
    std::string text(232, ' ');
    for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 23);
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    ShortWrites writes(out);
    for (int round = 0; round < 400; ++round) {
        for (std::size_t n = 0; n <= 200; n += 1 + n / 8) {
            writes.write(bytes + n % 16, n, text.size() - n % 16);
            want.append(text, n % 16, n);
            writes.put('|');
            want += '|';
            if (n % 7 == 0) {
                emit_text(writes.stream(), "<stream>");
                writes.done();
                want += "<stream>";
            }
        }
    }
}

// A writer's place held in locals comes back right from every flush and
// every long write: in a small buffer that fills every few pieces, and in a
// file stream whose full buffers are handed to a writing thread (which
// gives the writer another buffer).
TEST(OutStream, shortWritesSurviveEveryFlushAndBufferHandOver) {
    std::string sink;
    std::string want;
    {
        OutStream out = memory_stream(sink, 100);  // flushed every few pieces
        write_pieces(out, want);
        ASSERT_TRUE(finish_stream(out));
    }
    EXPECT_TRUE(sink == want);

    FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    std::string file_want;
    {
        // sized for a small message: buffers of 32 KiB, so the writing
        // thread starts and buffers change hands many times
        OutStream out = file_stream(fileno(file), LineEnds::as_emitted, Behind::write_and_sync, 1);
        write_pieces(out, file_want);
        ASSERT_TRUE(finish_stream(out));
    }
    EXPECT_GT(file_want.size(), 8 * SMALL_STREAM_BUFFER_SIZE);
    EXPECT_TRUE(read_all(fileno(file)) == file_want);
    std::fclose(file);
}

// The threads of this process as the system lists them.
std::size_t threads_in_process() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
}

// The same, once a thread that was joined has left the list (the system may
// list it for a moment after it ended); at most a few seconds.
std::size_t threads_once_settled(std::size_t expected) {
    for (int i = 0; i < 200 && threads_in_process() != expected; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return threads_in_process();
}

// Writes `megabytes` MiB of lines to a stream that syncs behind.
void emit_megabytes(OutStream& out, int megabytes) {
    const std::string line(63, 'x');
    for (int i = 0; i < megabytes * 16384; ++i) {
        emit_bytes(out, reinterpret_cast<const unsigned char*>(line.data()), line.size());
        emit_char(out, '\n');
    }
}

TEST(SyncBehind, aFailedFlushIsReportedOnce) {
    int pipe_ends[2];
    ASSERT_EQ(::pipe(pipe_ends), 0);
    // a pipe cannot be flushed to disk: every flush fails
    SyncBehind on_pipe(pipe_ends[1]);
    on_pipe.request();
    EXPECT_FALSE(on_pipe.finish());
    EXPECT_FALSE(on_pipe.finish());
    ::close(pipe_ends[0]);
    ::close(pipe_ends[1]);

    FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    SyncBehind on_file(fileno(file));
    on_file.request();
    on_file.request();
    EXPECT_TRUE(on_file.finish());
    std::fclose(file);
}

// Numbered lines, short pieces and one block larger than a buffer: every
// byte must land in order, whichever thread writes it, with the buffers of
// a big message and with those of a small one that turns out to write
// megabytes.
class WriteBehindSized : public testing::TestWithParam<std::size_t> {};

TEST_P(WriteBehindSized, aLargeStreamIsWrittenBehindInOrder) {
    FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    const std::size_t threads_before = threads_in_process();
    OutStream out = file_stream(fileno(file), LineEnds::crlf, Behind::write_and_sync, GetParam());
    std::string want;
    const auto emit_line = [&](int i) {
        const std::string line = std::to_string(i) + " the quick brown fox\n";
        emit_bytes(out, reinterpret_cast<const unsigned char*>(line.data()), line.size());
        want += line.substr(0, line.size() - 1) + "\r\n";
    };
    for (int i = 0; i < 400000; ++i) emit_line(i);
    std::string block;
    for (int i = 0; block.size() < (std::size_t{3} << 20); ++i) block += "block " + std::to_string(i) + "\n";
    emit_bytes(out, reinterpret_cast<const unsigned char*>(block.data()), block.size());
    for (const char c : block) {
        if (c == '\n') want += '\r';
        want += c;
    }
    for (int i = 400000; i < 500000; ++i) emit_line(i);
    EXPECT_GT(threads_in_process(), threads_before) << "megabytes emitted and no writing thread started";
    EXPECT_TRUE(finish_stream(out));
    EXPECT_EQ(threads_once_settled(threads_before), threads_before)
        << "a thread still runs after the stream finished";
    const std::string written = read_all(fileno(file));
    ASSERT_EQ(written.size(), want.size());
    EXPECT_TRUE(written == want);
    std::fclose(file);
}

// 0: the size not known; 100 bytes: the smallest buffers
INSTANTIATE_TEST_SUITE_P(message_sizes, WriteBehindSized, testing::Values(std::size_t{0}, std::size_t{100}));

TEST(SyncBehind, aFlushThatFailsBehindFailsTheStream) {
    // /dev/null takes every write and has an offset, but cannot be flushed
    const int fd = ::open("/dev/null", O_WRONLY);
    ASSERT_GE(fd, 0);
    OutStream out = file_stream(fd, LineEnds::crlf, Behind::write_and_sync);
    emit_megabytes(out, 20);
    EXPECT_FALSE(finish_stream(out));
    ::close(fd);

    // without the flag nothing is flushed behind and nothing fails
    const int again = ::open("/dev/null", O_WRONLY);
    ASSERT_GE(again, 0);
    const std::size_t threads_before = threads_in_process();
    OutStream hinted = file_stream(again);
    emit_megabytes(hinted, 20);
    EXPECT_EQ(threads_in_process(), threads_before);
    EXPECT_TRUE(finish_stream(hinted));
    ::close(again);
}

TEST(OutStream, failedWriteIsStickyAndReported) {
    const int fd = ::open("/dev/full", O_WRONLY);
    ASSERT_GE(fd, 0);
    OutStream out = file_stream(fd);
    emit_text(out, "lost\n");
    EXPECT_FALSE(finish_stream(out));
    EXPECT_TRUE(out.failed());
    emit_text(out, "also lost\n");
    EXPECT_FALSE(finish_stream(out));
    ::close(fd);
}

}  // namespace
