// The helper threads behind bodies rendered in pieces: each takes the most
// urgent work there is, a piece to render (the first part's before the
// second's, as the caller writes them in that order), else a segment to
// plan.
#include "assembly/body_pieces.h"

#include <sys/resource.h>

#include <algorithm>
#include <system_error>

#include "assembly/convert_message.h"
#include "core/background_thread.h"

namespace {

// A helper's stream buffer: its bytes are copied on into the piece's own.
constexpr std::size_t HELPER_STREAM_SIZE = std::size_t{32} << 10;

}  // namespace

// True when the process may not take all the memory there is: helper
// threads reserve their stacks and their own allocation arenas, which a
// capped process may need for the message itself.
bool memory_is_capped() {
    for (const int resource : {RLIMIT_AS, RLIMIT_DATA}) {
        struct rlimit limit {};
        if (::getrlimit(resource, &limit) != 0 || limit.rlim_cur != RLIM_INFINITY) return true;
    }
    return false;
}

unsigned piece_helpers() {
    // beyond a few helpers the writing of the pieces, not their making,
    // bounds the time
    constexpr unsigned MOST = 7;
    const unsigned processors = std::thread::hardware_concurrency();
    if (processors < 2 || memory_is_capped()) return 0;
    return std::min(processors - 1, MOST);
}

PieceStream::PieceStream() : stream_(function_stream(append, &target_, HELPER_STREAM_SIZE)) {}

bool PieceStream::append(const unsigned char* bytes, std::size_t size, void* context) {
    (*static_cast<std::string**>(context))->append(reinterpret_cast<const char*>(bytes), size);
    return true;
}

std::unique_ptr<PiecedBodies> PiecedBodies::start(const BodyText& body, std::span<const PartWriter> parts,
                                                  unsigned helpers, Pos piece_size, long segment_pieces) {
    if (helpers == HELPERS_PER_PROCESSOR) {
        helpers = piece_helpers();
        if (helpers == 0) return nullptr;
    }
    std::unique_ptr<PiecedBodies> bodies(new PiecedBodies);
    // pieces in hand and rendered ahead, per part: while the caller writes
    // one part, the helpers work on both
    const std::size_t window = std::clamp<std::size_t>(std::size_t{helpers} / 2 + 2, 3, 8);
    for (const PartWriter& part : parts) {
        if (part.pieced == nullptr) return nullptr;
        bodies->parts_.push_back(part.pieced(body, bodies->board_, window, std::max<Pos>(piece_size, 1),
                                             std::max<long>(segment_pieces, 1)));
    }
    PiecedBodies* const shared = bodies.get();
    for (unsigned i = 0; i < helpers; ++i) {
        try {
            bodies->threads_.push_back(start_background_thread([shared] { shared->help(); }));
        } catch (const std::system_error&) {
            break;
        }
    }
    // the caller renders and plans whatever no helper has taken, so any
    // number of helpers gives the same bytes; but with none to be had, the
    // bodies are better rendered at once
    if (helpers > 0 && bodies->threads_.empty()) return nullptr;
    return bodies;
}

PiecedBodies::~PiecedBodies() { stop(); }

void PiecedBodies::stop() {
    {
        std::lock_guard lock(board_.mutex);
        board_.stopping = true;
    }
    board_.wake_all();
    for (std::thread& thread : threads_) {
        if (thread.joinable()) thread.join();
    }
    threads_.clear();
}

// A helper thread's failure (out of memory) ends every thread; the caller
// meets it where it waits, and throws it.
void PiecedBodies::fail() {
    {
        std::lock_guard lock(board_.mutex);
        if (!board_.failure) board_.failure = std::current_exception();
        board_.stopping = true;
    }
    board_.wake_all();
}

// Under the lock: a piece to render, the first part's first, else a segment
// to plan.
bool PiecedBodies::claim(PiecedPart*& part, PieceTask& task) {
    for (const bool render : {true, false}) {
        for (const auto& candidate : parts_) {
            if (candidate->claim(task, render)) {
                part = candidate.get();
                return true;
            }
        }
    }
    return false;
}

void PiecedBodies::help() {
    try {
        PieceStream stream;
        for (;;) {
            PiecedPart* part = nullptr;
            PieceTask task;
            {
                std::unique_lock lock(board_.mutex);
                for (;;) {
                    if (board_.stopping) return;
                    if (claim(part, task)) break;
                    if (std::all_of(parts_.begin(), parts_.end(), [](const auto& p) { return p->finished(); })) return;
                    board_.work.wait(lock);
                }
            }
            part->run(task, &stream);
        }
    } catch (...) {
        fail();
    }
}

void PiecedBodies::write_part(OutStream& out, std::size_t i, const MessageText& m, const HeaderPassResult& header) {
    parts_[i]->write(out, m, header);
}
