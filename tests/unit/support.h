// Helpers shared by the unit tests: a message placed flush against an
// unreadable page, so any read past its last byte faults, a writer run into
// a memory sink, and readable names for the cases of a parameterised suite.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/message_text.h"
#include "core/out_stream.h"

// The bytes end exactly where a PROT_NONE page begins.
class GuardedMessage {
public:
    explicit GuardedMessage(std::string_view bytes) {
        const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        data_pages_ = (bytes.size() + page - 1) / page;
        if (data_pages_ == 0) data_pages_ = 1;
        size_ = (data_pages_ + 1) * page;
        void* base = ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (base == MAP_FAILED) throw std::runtime_error("mmap failed");
        base_ = static_cast<unsigned char*>(base);
        unsigned char* guard = base_ + data_pages_ * page;
        if (::mprotect(guard, page, PROT_NONE) != 0) throw std::runtime_error("mprotect failed");
        start_ = guard - bytes.size();
        if (!bytes.empty()) std::memcpy(start_, bytes.data(), bytes.size());
        text_.bytes = start_;
        text_.first = 0;
        text_.last = static_cast<Pos>(bytes.size()) - 1;
    }
    GuardedMessage(const GuardedMessage&) = delete;
    GuardedMessage& operator=(const GuardedMessage&) = delete;
    ~GuardedMessage() { ::munmap(base_, size_); }

    const MessageText& text() const { return text_; }

private:
    unsigned char* base_ = nullptr;
    unsigned char* start_ = nullptr;
    std::size_t data_pages_ = 0;
    std::size_t size_ = 0;
    MessageText text_;
};

using MessageWriter = void (*)(OutStream&, const MessageText&);

// Runs `writer` over `message` (guarded) and returns exactly what it emitted.
inline std::string capture(MessageWriter writer, std::string_view message) {
    GuardedMessage guarded(message);
    std::string sink;
    OutStream out = memory_stream(sink);
    writer(out, guarded.text());
    finish_stream(out);
    return sink;
}

// Bytes as a test prints them: line feeds, backslashes and bytes outside
// printable ASCII escaped.
inline std::string escaped(std::string_view bytes) {
    std::string text;
    for (const unsigned char c : bytes) {
        if (c == '\n') {
            text += "\\n";
        } else if (c == '\\') {
            text += "\\\\";
        } else if (c < 0x20 || c >= 0x7f) {
            constexpr char HEX[] = "0123456789abcdef";
            text += "\\x";
            text += HEX[c >> 4];
            text += HEX[c & 15];
        } else {
            text += static_cast<char>(c);
        }
    }
    return text;
}

// A test name from a case's text: its number (names stay unique), then its
// letters and digits, every run of other bytes one "_", cut after about 40.
inline std::string readable_name(std::size_t index, std::string_view text) {
    std::string name = std::to_string(index);
    bool gap = true;
    for (const char c : text) {
        if (name.size() >= 44) break;
        const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (kept && gap) name += '_';
        if (kept) name += c;
        gap = !kept;
    }
    return name;
}

// The name generator of a parameterised suite: each case named by one of
// its fields, a text or a number.
//   INSTANTIATE_TEST_SUITE_P(edge_cases, PlainBody, testing::ValuesIn(CASES), NameBy<&BodyCase::body>());
template <auto Field>
struct NameBy {
    template <class Case>
    std::string operator()(const testing::TestParamInfo<Case>& info) const {
        const auto& value = info.param.*Field;
        if constexpr (std::is_integral_v<std::remove_cvref_t<decltype(value)>>) {
            const std::string digits = std::to_string(value);
            return readable_name(info.index, value < 0 ? "minus" + digits.substr(1) : digits);
        } else {
            return readable_name(info.index, std::string_view(value));
        }
    }
};

// Everything a file holds, read from its start.
inline std::string read_all(int fd) {
    std::string bytes;
    ::lseek(fd, 0, SEEK_SET);
    char chunk[4096];
    for (ssize_t got; (got = ::read(fd, chunk, sizeof chunk)) > 0;) bytes.append(chunk, static_cast<std::size_t>(got));
    return bytes;
}
