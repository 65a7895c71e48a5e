// The read rule as one in-place collapse over the file image, found a
// carriage return at a time.
#include "driver/text_read.h"

#include <cstring>

std::size_t apply_read_rule(unsigned char* bytes, std::size_t n) {
    // a Ctrl-Z ends the file only as its very last byte
    if (n > 0 && bytes[n - 1] == 0x1A) --n;
    std::size_t read = 0;
    std::size_t write = 0;
    while (read < n) {
        const void* cr = std::memchr(bytes + read, '\r', n - read);
        const std::size_t run_end = cr == nullptr ? n : static_cast<std::size_t>(static_cast<const unsigned char*>(cr) - bytes);
        if (write != read) std::memmove(bytes + write, bytes + read, run_end - read);
        write += run_end - read;
        read = run_end;
        if (read == n) break;
        // the carriage return of a CR LF pair is dropped; a lone one is text
        if (read + 1 < n && bytes[read + 1] == '\n') {
            ++read;
        } else {
            bytes[write++] = '\r';
            ++read;
        }
    }
    return write;
}
