// Built into the programs that the header-read tests run: each read of an
// entity's header is written as one line, the header's first line, to the
// file that TAVELMOR_HEADER_LOG names (nothing is logged without it).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "mime/entity_header.h"

namespace {

std::FILE* read_log = nullptr;

void log_read(const MessageText& m) {
    Pos end = m.first;
    while (end <= m.last && m.bytes[end] != '\n') ++end;
    std::string line(reinterpret_cast<const char*>(m.bytes + m.first), static_cast<std::size_t>(end - m.first));
    line += '\n';
    // one write a line: a folder run's workers read headers side by side
    std::fwrite(line.data(), 1, line.size(), read_log);
    std::fflush(read_log);
}

struct LogInstaller {
    LogInstaller() {
        const char* path = std::getenv("TAVELMOR_HEADER_LOG");
        if (path == nullptr) return;
        read_log = std::fopen(path, "a");
        if (read_log != nullptr) header_read_hook = log_read;
    }
};
const LogInstaller installer;

}  // namespace
