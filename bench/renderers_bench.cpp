// In-process throughput of the part writers, in bytes of input per second:
// each renders the whole generated message (header pass included) into a
// file stream on /dev/null, so the line-feed rule and the buffer flushes
// are counted and the disk is not. The message is loaded from a file by
// the converter's own loader, so it sits in the same kind of memory.
//
// Beside them the three body renderers on their own, one row per renderer
// and body kind (body/plain/tags, ...): 2 MB of the kind, line feeds alone,
// into a stream that drops its bytes, so only the renderer is counted.
// Their instructions per body byte, the figure that holds still on a busy
// machine, come from callgrind counting inside the renderer alone:
//   valgrind --tool=callgrind --toggle-collect='write_plain_body*'
//       build-bench/bench/tavelmor_bench_renderers
//       --benchmark_filter='body/plain/tags$' --benchmark_min_time=1x
// (the row's "body_bytes" counter is what the count is divided by).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

#include "ansi/ansi_body.h"
#include "assembly/convert_message.h"
#include "core/message_text.h"
#include "core/out_stream.h"
#include "fs/load_message.h"
#include "html/html_part.h"
#include "message_gen.h"
#include "part_writers.h"
#include "plain/plain_part.h"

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

// A body of each kind as the renderers see it: line feeds alone, the body
// from the byte after the header's empty line.
struct Body {
    std::string bytes;
    MessageText text;
    Pos start = 0;
};

const Body& body_of_kind(bench::BodyKind kind) {
    constexpr std::size_t BODY_SIZE = std::size_t{2} << 20;
    static std::map<bench::BodyKind, Body> bodies;
    auto found = bodies.find(kind);
    if (found == bodies.end()) {
        Body body;
        body.bytes = bench::generate_message(BODY_SIZE, false, kind);
        const std::size_t empty_line = body.bytes.find("\n\n");
        if (empty_line == std::string::npos) std::abort();
        body.text = MessageText{reinterpret_cast<const unsigned char*>(body.bytes.data()), 0,
                                static_cast<Pos>(body.bytes.size()) - 1};
        body.start = static_cast<Pos>(empty_line + 2);
        found = bodies.emplace(kind, std::move(body)).first;
    }
    return found->second;
}

bool drop_bytes(const unsigned char*, std::size_t, void*) { return true; }

void render_html_body(OutStream& out, const MessageText& m, Pos start) {
    write_html_document(out, m, start, reinterpret_cast<const unsigned char*>(""), 0);
}

template <void (*Render)(OutStream&, const MessageText&, Pos)>
void body_bench(benchmark::State& state, bench::BodyKind kind) {
    const Body& body = body_of_kind(kind);
    OutStream out = function_stream(drop_bytes, nullptr);
    for (auto _ : state) {
        Render(out, body.text, body.start);
        finish_stream(out);
    }
    const auto bytes = static_cast<std::int64_t>(body.text.last + 1 - body.start);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * bytes);
    state.counters["body_bytes"] = static_cast<double>(bytes);
}

struct BodyRenderer {
    std::string_view name;
    void (*render)(benchmark::State&, bench::BodyKind);
};

const int registered_bodies = [] {
    const BodyRenderer renderers[] = {
        {"plain", body_bench<write_plain_body>},
        {"html", body_bench<render_html_body>},
        {"ansi", body_bench<write_ansi_body>},
    };
    for (const BodyRenderer& renderer : renderers) {
        for (const bench::BodyKindName& kind : bench::BODY_KINDS) {
            if (kind.kind == bench::BodyKind::richtext) continue;  // not an enriched body
            const std::string name = "body/" + std::string(renderer.name) + "/" + std::string(kind.name);
            benchmark::RegisterBenchmark(name.c_str(), renderer.render, kind.kind)->Unit(benchmark::kMicrosecond);
        }
    }
    return 0;
}();

}  // namespace

BENCHMARK(writer_bench<write_plain_part>)->Name("plain")->Apply(register_sizes);
BENCHMARK(writer_bench<write_html_part>)->Name("html")->Apply(register_sizes);
BENCHMARK(writer_bench<write_original_part>)->Name("original")->Apply(register_sizes);

BENCHMARK_MAIN();
