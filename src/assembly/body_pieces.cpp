// The threads behind a body rendered in pieces: one planner per part, and
// helpers that render whatever piece is published and free, the first
// part's before the second's, as the caller writes them in that order.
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
                                                  unsigned helpers, Pos piece_size) {
    std::unique_ptr<PiecedBodies> bodies(new PiecedBodies);
    // enough published pieces per part for every helper and the caller to
    // have one in hand and one waiting
    const std::size_t window = std::clamp<std::size_t>(std::size_t{helpers} + 2, 3, 16);
    for (const PartWriter& part : parts) {
        if (part.pieced == nullptr) return nullptr;
        bodies->parts_.push_back(part.pieced(body, bodies->board_, window, piece_size < 1 ? 1 : piece_size));
    }
    PiecedBodies* const shared = bodies.get();
    try {
        for (const auto& part : bodies->parts_) {
            PiecedPart* const planned = part.get();
            bodies->threads_.push_back(start_background_thread([shared, planned] { shared->plan(*planned); }));
        }
    } catch (const std::system_error&) {
        return nullptr;  // no planner, no pieces: the bodies are rendered at once
    }
    // the caller renders every piece that no helper has taken, so any number
    // of helpers, none included, gives the same bytes
    for (unsigned i = 0; i < helpers; ++i) {
        try {
            bodies->threads_.push_back(start_background_thread([shared] { shared->help(); }));
        } catch (const std::system_error&) {
            break;
        }
    }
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

void PiecedBodies::plan(PiecedPart& part) {
    try {
        part.plan();
    } catch (...) {
        fail();
    }
}

void PiecedBodies::help() {
    try {
        std::string scratch;
        OutStream stream = memory_stream(scratch, HELPER_STREAM_SIZE);
        for (;;) {
            PiecedPart* part = nullptr;
            long k = -1;
            bool more = false;
            {
                std::unique_lock lock(board_.mutex);
                for (;;) {
                    if (board_.stopping) return;
                    bool all_taken = true;
                    for (const auto& candidate : parts_) {
                        k = candidate->take();
                        if (k >= 0) {
                            part = candidate.get();
                            break;
                        }
                        all_taken = all_taken && candidate->all_taken();
                    }
                    if (part != nullptr) break;
                    if (all_taken) return;
                    board_.work.wait(lock);
                }
                more = false;
                for (const auto& candidate : parts_) more = more || candidate->can_take();
            }
            // one wake-up per piece: if more wait, the next helper is woken
            if (more) board_.work.notify_one();
            part->render(k, stream, scratch);
        }
    } catch (...) {
        fail();
    }
}

void PiecedBodies::write_part(OutStream& out, std::size_t i, const MessageText& m, const HeaderPassResult& header) {
    parts_[i]->write(out, m, header);
}
