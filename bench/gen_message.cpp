// tavelmor_bench_gen SIZE FILE [--lf]: writes a generated enriched message
// of about SIZE bytes (CR LF line ends unless --lf) to FILE.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "message_gen.h"

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4 || (argc == 4 && std::strcmp(argv[3], "--lf") != 0)) {
        std::fprintf(stderr, "usage: %s SIZE FILE [--lf]\n", argv[0]);
        return 1;
    }
    const std::size_t size = std::strtoull(argv[1], nullptr, 10);
    const std::string message = bench::generate_message(size, argc != 4);
    std::FILE* file = std::fopen(argv[2], "wb");
    if (file == nullptr) {
        std::perror(argv[2]);
        return 2;
    }
    const bool written = std::fwrite(message.data(), 1, message.size(), file) == message.size();
    if (std::fclose(file) != 0 || !written) {
        std::perror(argv[2]);
        return 2;
    }
    return 0;
}
