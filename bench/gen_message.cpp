// tavelmor_bench_gen SIZE FILE [--lf] [--kind=KIND]: writes a generated
// enriched message of about SIZE bytes to FILE, CR LF line ends unless --lf,
// with a body of KIND (text, the default; prose, tags, lines, long-lines), or
// a richtext message (richtext).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "message_gen.h"

namespace {

int usage(const char* program) {
    std::fprintf(stderr, "usage: %s SIZE FILE [--lf] [--kind=", program);
    for (const auto& k : bench::BODY_KINDS) {
        std::fprintf(stderr, "%s%.*s", &k == bench::BODY_KINDS ? "" : "|", static_cast<int>(k.name.size()),
                     k.name.data());
    }
    std::fprintf(stderr, "]\n");
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return usage(argv[0]);
    bool crlf = true;
    bench::BodyKind kind = bench::BodyKind::text;
    for (int i = 3; i < argc; ++i) {
        const std::string_view arg = argv[i];
        constexpr std::string_view KIND = "--kind=";
        if (arg == "--lf") {
            crlf = false;
            continue;
        }
        if (arg.substr(0, KIND.size()) != KIND) return usage(argv[0]);
        const auto* found = std::find_if(std::begin(bench::BODY_KINDS), std::end(bench::BODY_KINDS),
                                         [&](const auto& k) { return k.name == arg.substr(KIND.size()); });
        if (found == std::end(bench::BODY_KINDS)) return usage(argv[0]);
        kind = found->kind;
    }
    const std::size_t size = std::strtoull(argv[1], nullptr, 10);
    const std::string message = bench::generate_message(size, crlf, kind);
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
