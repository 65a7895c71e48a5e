// The helper threads behind bodies rendered in pieces: each takes the most
// urgent work there is, a piece to render (the first part's before the
// second's, as the caller writes them in that order), else a segment to
// plan.
#include "assembly/body_pieces.h"

#include <algorithm>
#include <cstring>
#include <system_error>

#include "assembly/convert_message.h"
#include "core/background_thread.h"
#include "core/text_read.h"

namespace {

// A helper's stream buffer: its bytes are copied on, or expanded, into the
// piece's own.
constexpr std::size_t HELPER_STREAM_SIZE = std::size_t{32} << 10;

// The original message as a body in pieces: its bytes as they stand, with
// nothing to carry from one piece to the next. Worth it only where the
// stream expands line feeds: the helpers then expand the pieces side by
// side, and the caller writes them from where they lie.
struct OriginalPieces {
    struct State {
        bool operator==(const State&) const = default;
    };
    template <class Out>
    static Pos piece(Out& out, const MessageText& m, State&, Pos from, Pos limit) {
        emit_block(out, m.bytes + from, static_cast<std::size_t>(limit - from));
        return limit;
    }
    static void forget(State&) {}
    static bool rebase(const State&, const State&, State&) { return true; }
    static void before(OutStream&, const MessageText&, const HeaderPassResult&, const BodyText&) {}
    static void after(OutStream&, const BodyText&) {}
};

}  // namespace

unsigned piece_helpers() {
    // beyond a few helpers the writing of the pieces, not their making,
    // bounds the time
    constexpr unsigned MOST = 7;
    return spare_processors(MOST);
}

unsigned char* PieceBytes::room(std::size_t n) {
    if (capacity_ - size_ < n) {
        const std::size_t capacity = std::max(2 * capacity_, size_ + n);
        auto grown = std::make_unique_for_overwrite<unsigned char[]>(capacity);
        if (size_ > 0) std::memcpy(grown.get(), bytes_.get(), size_);
        bytes_ = std::move(grown);
        capacity_ = capacity;
    }
    return bytes_.get() + size_;
}

PieceStream::PieceStream(bool written) : stream_(function_stream(append, &target_, HELPER_STREAM_SIZE)) {
    target_.expand = written;
}

bool PieceStream::append(const unsigned char* bytes, std::size_t size, void* context) {
    const Target& target = *static_cast<const Target*>(context);
    if (target.expand) {
        target.bytes->commit(expand_line_feeds(target.bytes->room(2 * size), bytes, size));
    } else {
        std::memcpy(target.bytes->room(size), bytes, size);
        target.bytes->commit(size);
    }
    return true;
}

std::unique_ptr<PiecedBodies> PiecedBodies::start(const BodyText& body, std::span<const PartWriter> parts,
                                                  unsigned helpers, const OutStream& out, const MessageText& m,
                                                  Pos piece_size, long segment_pieces) {
    if (helpers == HELPERS_PER_PROCESSOR) {
        helpers = piece_helpers();
        if (helpers == 0) return nullptr;
    }
    std::unique_ptr<PiecedBodies> bodies(new PiecedBodies);
    bodies->written_ = expands_line_feeds(out);
    // pieces in hand and rendered ahead, per part: room for every helper on
    // the part being written (with fewer, helpers sat idle while the
    // caller waited for the next piece), and for some on the parts after it
    const std::size_t window = std::clamp<std::size_t>(std::size_t{helpers} + 1, 3, 8);
    for (const PartWriter& part : parts) {
        if (part.pieced == nullptr) return nullptr;
        bodies->parts_.push_back(part.pieced(body, bodies->board_, window, std::max<Pos>(piece_size, 1),
                                             std::max<long>(segment_pieces, 1)));
    }
    if (bodies->written_ && m.last >= m.first) {
        bodies->parts_.push_back(make_pieced_part<OriginalPieces>(BodyText{m, m.first}, bodies->board_, window,
                                                                  std::max<Pos>(piece_size, 1),
                                                                  std::max<long>(segment_pieces, 1)));
        bodies->original_in_pieces_ = true;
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
        PieceStream stream(written_);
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

void PiecedBodies::write_original(OutStream& out, const MessageText& m) {
    if (original_in_pieces_) {
        parts_.back()->write(out, m, HeaderPassResult{});
    } else {
        write_original_part(out, m);
    }
}
