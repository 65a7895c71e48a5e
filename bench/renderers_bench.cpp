// In-process throughput of the part writers, in bytes of input per second:
// each renders the whole generated message (header pass included) into a
// file stream on /dev/null, so the line-feed rule and the buffer flushes
// are counted and the disk is not. The message is loaded from a file by
// the converter's own loader, so it sits in the same kind of memory.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "assembly/convert_message.h"
#include "core/message_text.h"
#include "core/out_stream.h"
#include "fs/load_message.h"
#include "message_gen.h"
#include "part_writers.h"

namespace {

// The generated message, stored with CR LF line ends and loaded as the
// converter loads it: line feeds alone, in one block of the same kind.
const MessageText& message_of_size(std::size_t size) {
    static std::map<std::size_t, LoadedMessage> messages;
    auto found = messages.find(size);
    if (found == messages.end()) {
        std::FILE* file = std::tmpfile();
        if (file == nullptr) std::abort();
        {
            const std::string bytes = bench::generate_message(size, true);
            if (std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() || std::fflush(file) != 0) {
                std::abort();
            }
        }
        std::rewind(file);
        LoadedMessage loaded;
        if (!load_message(fileno(file), size, loaded)) std::abort();
        std::fclose(file);
        found = messages.emplace(size, std::move(loaded)).first;
    }
    return found->second.text;
}

int null_fd() {
    static const int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (fd < 0) std::abort();
    return fd;
}

template <void (*Writer)(OutStream&, const MessageText&)>
void writer_bench(benchmark::State& state) {
    const MessageText& m = message_of_size(static_cast<std::size_t>(state.range(0)));
    OutStream out = file_stream(null_fd(), LineEnds::crlf);
    for (auto _ : state) {
        Writer(out, m);
        finish_stream(out);  // every byte written, as a flush would; no helper threads here
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (m.last - m.first + 1));
}

void register_sizes(benchmark::internal::Benchmark* b) {
    b->Arg(4 << 10)->Arg(1 << 20)->Arg(64 << 20)->Unit(benchmark::kMicrosecond);
}

}  // namespace

BENCHMARK(writer_bench<write_plain_part>)->Name("plain")->Apply(register_sizes);
BENCHMARK(writer_bench<write_html_part>)->Name("html")->Apply(register_sizes);
BENCHMARK(writer_bench<write_original_part>)->Name("original")->Apply(register_sizes);

BENCHMARK_MAIN();
