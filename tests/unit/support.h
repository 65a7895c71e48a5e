// Helpers shared by the unit tests: a message placed flush against an
// unreadable page, so any read past its last byte faults, and a writer run
// into a memory sink.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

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
