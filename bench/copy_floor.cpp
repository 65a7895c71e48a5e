// tavelmor_copy_floor FILE BYTES: the I/O of a conversion and nothing else.
// Reads FILE whole into one block, writes BYTES bytes (the converted size)
// to a temporary file in the same directory in large blocks, fsyncs it,
// renames it over FILE and fsyncs the directory, as the converter does. The
// bytes written are the input's, repeated; what they hold costs nothing.
// The block is taken as the converter takes its message block, so that
// both pay the same for memory.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "core/byte_block.h"
#include "core/file_io.h"
#include "core/sync_behind.h"

namespace {

constexpr std::size_t BLOCK = std::size_t{1} << 20;
constexpr off_t WRITEBACK_STEP = off_t{8} << 20;

int fail(const char* what) {
    std::perror(what);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s FILE BYTES\n", argv[0]);
        return 1;
    }
    const std::string path = argv[1];
    std::size_t remaining = std::strtoull(argv[2], nullptr, 10);

    const int input = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (input < 0) return fail("open");
    struct stat status {};
    if (::fstat(input, &status) != 0) return fail("fstat");
    const auto size = static_cast<std::size_t>(status.st_size);
    auto block = make_byte_block(std::max<std::size_t>(size, 1));
    std::size_t used = 0;
    while (used < size) {
        const ssize_t got = ::read(input, block.get() + used, size - used);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return fail("read");
        if (got == 0) break;
        used += static_cast<std::size_t>(got);
    }
    ::close(input);

    std::string temp = directory_of(path) + "/.copy-floor.XXXXXX";
    const int output = ::mkostemp(temp.data(), O_CLOEXEC);
    if (output < 0) return fail("mkostemp");
    if (used == 0) {
        block[0] = 0;
        used = 1;
    }
    // large block writes straight from the input block, repeated as needed;
    // like the converter, it has the disk flush behind it every 8 MiB
    std::unique_ptr<SyncBehind> syncer;
    std::size_t at = 0;
    off_t written = 0;
    off_t unsent_from = 0;
    while (remaining > 0) {
        const std::size_t n = std::min({remaining, used - at, BLOCK});
        if (!write_all(output, block.get() + at, n)) return fail("write");
        remaining -= n;
        at = (at + n) % used;
        written += static_cast<off_t>(n);
        if (written - unsent_from >= WRITEBACK_STEP) {
            if (syncer == nullptr) syncer = std::make_unique<SyncBehind>(output);
            syncer->request();
            unsent_from = written;
        }
    }
    if (syncer != nullptr && !syncer->finish()) return fail("fdatasync");
    if (::fsync(output) != 0) return fail("fsync");
    if (::close(output) != 0) return fail("close");
    if (::rename(temp.c_str(), path.c_str()) != 0) return fail("rename");
    sync_directory(directory_of(path));
    return 0;
}
