// In-process throughput of tavelmor-show's three modes, in bytes of body per
// second: each renders the generated message's body into a file stream on
// /dev/null with line feeds as emitted, as tavelmor-show writes to its
// standard output, so the buffer flushes are counted and no device is.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "core/byte_block.h"
#include "core/message_text.h"
#include "core/out_stream.h"
#include "driver/show_command_line.h"
#include "message_gen.h"

namespace {

struct Body {
    std::unique_ptr<unsigned char[]> block;
    MessageText text;
    Pos start = 0;  // the byte after the header's empty line
};

// The generated message in a block of the kind tavelmor-show reads a body
// into; its header stands before the body, so the byte before the body is a
// line feed, as tavelmor-show arranges.
const Body& body_of_size(std::size_t size) {
    static std::map<std::size_t, Body> bodies;
    auto found = bodies.find(size);
    if (found == bodies.end()) {
        const std::string message = bench::generate_message(size, false);
        const std::size_t header_end = message.find("\n\n");
        if (header_end == std::string::npos) std::abort();
        Body body;
        body.block = make_byte_block(message.size());
        std::memcpy(body.block.get(), message.data(), message.size());
        body.text = MessageText{body.block.get(), 0, static_cast<Pos>(message.size()) - 1};
        body.start = static_cast<Pos>(header_end + 2);
        found = bodies.emplace(size, std::move(body)).first;
    }
    return found->second;
}

int null_fd() {
    static const int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (fd < 0) std::abort();
    return fd;
}

template <ShowMode Mode>
void show_bench(benchmark::State& state) {
    const Body& body = body_of_size(static_cast<std::size_t>(state.range(0)));
    OutStream out = file_stream(null_fd(), LineEnds::as_emitted);
    // the buffer goes out whenever it fills, across iterations
    for (auto _ : state) write_shown_body(out, Mode, body.text, body.start);
    finish_stream(out);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (body.text.last + 1 - body.start));
}

void register_sizes(benchmark::internal::Benchmark* b) {
    b->Arg(4 << 10)->Arg(1 << 20)->Arg(64 << 20)->Unit(benchmark::kMicrosecond);
}

}  // namespace

BENCHMARK(show_bench<ShowMode::plain>)->Name("show -plain")->Apply(register_sizes);
BENCHMARK(show_bench<ShowMode::html>)->Name("show -html")->Apply(register_sizes);
BENCHMARK(show_bench<ShowMode::ansi>)->Name("show -ansi")->Apply(register_sizes);

BENCHMARK_MAIN();
