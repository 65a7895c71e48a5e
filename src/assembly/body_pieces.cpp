// The helper threads behind bodies rendered in pieces: each takes the most
// urgent work there is, a piece to render (the first part's before the
// second's, as the caller writes them in that order), else a segment to
// plan.
#include "assembly/body_pieces.h"

#include <algorithm>
#include <system_error>

#include "assembly/convert_message.h"
#include "core/background_thread.h"

namespace {

// A helper's own stream: pieces are small, and its sink is a string that
// changes places with the piece's buffer once the piece is rendered.
constexpr std::size_t HELPER_STREAM_SIZE = std::size_t{32} << 10;

}  // namespace

std::unique_ptr<PiecedBodies> PiecedBodies::start(const BodyText& body, std::span<const PartWriter> parts,
                                                  unsigned helpers, Pos piece_size, long segment_pieces) {
    std::unique_ptr<PiecedBodies> bodies(new PiecedBodies);
    // enough rendered pieces per part for every helper and the caller to
    // have one in hand and one waiting
    const std::size_t window = std::clamp<std::size_t>(std::size_t{helpers} + 2, 3, 16);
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
        std::string scratch;
        OutStream stream = memory_stream(scratch, HELPER_STREAM_SIZE);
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
            part->run(task, stream, scratch);
        }
    } catch (...) {
        fail();
    }
}

void PiecedBodies::write_part(OutStream& out, std::size_t i, const MessageText& m, const HeaderPassResult& header) {
    parts_[i]->write(out, m, header);
}
