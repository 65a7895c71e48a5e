// A large body rendered in pieces on several cores, written in order.
//
// Each renderer can stop at a point of the body and go on from there, given
// the state it had reached. For each part a planning thread runs the
// renderer over the body on a stream that drops every byte, and publishes
// each piece's start and starting state as it passes it; helper threads
// render the published pieces into buffers of their own; the caller writes
// the pieces in order as they are done, rendering the next one itself when
// nobody has taken it yet. At most a fixed number of pieces per part are
// published and not yet written, so memory stays bounded whatever the body's
// size. The bytes written are exactly those of the whole body rendered at
// once.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "core/message_text.h"
#include "core/out_stream.h"
#include "mime/header_pass.h"

struct PartWriter;

// The body that a part renders: the message's own, from the header pass's
// body start, or the decoded copy of a body sent quoted-printable or base64.
struct BodyText {
    const MessageText& text;
    Pos start;
};

// Bodies smaller than this are rendered at once: pieces would gain less
// than the threads cost to start.
inline constexpr std::size_t PIECED_BODY_MIN = std::size_t{1} << 20;
// The body bytes of one piece (the last one of a body may be shorter, and a
// piece takes whole what crosses its end).
inline constexpr Pos PIECE_SIZE = Pos{32} << 10;

// What the planning, rendering and writing threads of one conversion share.
// Each waiter is woken only by what it waits for, so that a piece costs a
// few wake-ups and not one per thread.
struct PieceBoard {
    std::mutex mutex;
    std::condition_variable work;      // helpers: a piece to take
    std::condition_variable progress;  // the writer: its next piece published or rendered
    std::condition_variable room;      // planners: the writer has caught up
    bool stopping = false;             // a failure or the end: every thread leaves
    std::exception_ptr failure;        // the first failure of a helper thread

    void wake_all() {
        work.notify_all();
        progress.notify_all();
        room.notify_all();
    }
};

// One part's body in pieces; made by the part's writer, which knows its
// renderer and that renderer's state.
class PiecedPart {
public:
    virtual ~PiecedPart() = default;
    // The planning thread's work: publishes every piece of the body.
    virtual void plan() = 0;
    // Under the board's lock: takes a published piece that nobody renders
    // yet, for a helper thread; -1 when there is none.
    virtual long take() = 0;
    // Under the lock: a piece could be taken now.
    virtual bool can_take() const = 0;
    // Without the lock: renders the taken piece k through `stream`, whose
    // sink is `scratch`, and then, under the lock, hands the bytes over.
    virtual void render(long k, OutStream& stream, std::string& scratch) = 0;
    // Under the lock: every piece is published and taken.
    virtual bool all_taken() const = 0;
    // The caller's work: the part's body, its pieces in order as they are done.
    virtual void write(OutStream& out, const MessageText& m, const HeaderPassResult& header) = 0;
};

// A part's body in pieces, for a renderer that `Traits` describes:
//   State: where the renderer stands between two bytes; State{} at the start
//   piece(out, m, state, from, limit): renders a piece, on an OutStream or a
//       DroppingStream, and returns where it stopped
//   before(out, m, header), after(out, body): what the part writes around
//       the rendered body
template <class Traits>
class PiecedPartOf final : public PiecedPart {
public:
    PiecedPartOf(const BodyText& body, PieceBoard& board, std::size_t window, Pos piece_size)
        : m_(body.text), start_(body.start), piece_size_(piece_size), board_(board), slots_(window) {}

    // The planner runs ahead of the writing as far as it can: a piece's start
    // costs a few words, its rendered bytes are what the window bounds.
    void plan() override {
        State s{};
        DroppingStream dropped;
        const Pos end = m_.last + 1;
        Pos p = start_;
        for (long k = 0; p < end; ++k) {
            const Pos limit = end - p > piece_size_ ? p + piece_size_ : end;
            bool writer_waits = false;
            {
                std::unique_lock lock(board_.mutex);
                board_.room.wait(lock, [&] { return board_.stopping || k - written_ < PLANNED_AHEAD_MAX; });
                if (board_.stopping) return;
                starts_.push_back(PieceStart{p, limit, s});
                published_ = k + 1;
                writer_waits = k == awaited_;
            }
            board_.work.notify_one();
            if (writer_waits) board_.progress.notify_one();
            p = Traits::piece(dropped, m_, s, p, limit);
        }
        {
            std::lock_guard lock(board_.mutex);
            planned_ = true;
        }
        board_.progress.notify_one();
    }

    bool can_take() const override {
        return taken_ < published_ && taken_ - written_ < static_cast<long>(slots_.size());
    }

    long take() override {
        if (!can_take()) return -1;
        Slot& slot = slot_of(taken_);
        slot.start = starts_[static_cast<std::size_t>(taken_ - dropped_)];
        slot.phase = Phase::taken;
        return taken_++;
    }

    bool all_taken() const override { return planned_ && taken_ == published_; }

    void render(long k, OutStream& stream, std::string& scratch) override {
        // the slot is this thread's until its piece is written
        Slot& slot = slot_of(k);
        State s = slot.start.state;
        scratch.clear();
        Traits::piece(stream, m_, s, slot.start.from, slot.start.limit);
        finish_stream(stream);
        {
            std::lock_guard lock(board_.mutex);
            slot.bytes.swap(scratch);
            slot.phase = Phase::rendered;
            if (k != awaited_) return;
        }
        board_.progress.notify_one();
    }

    void write(OutStream& out, const MessageText& m, const HeaderPassResult& header) override {
        Traits::before(out, m, header);
        for (long k = 0;; ++k) {
            std::unique_lock lock(board_.mutex);
            awaited_ = k;
            board_.progress.wait(lock, [&] {
                return board_.stopping || (planned_ && k == published_) ||
                       (k < published_ && slot_of(k).phase != Phase::taken);
            });
            if (board_.failure) std::rethrow_exception(board_.failure);
            if (board_.stopping || k == published_) break;
            Slot& slot = slot_of(k);
            if (slot.phase != Phase::rendered) {
                // nobody has taken it: rendered here, straight into the stream
                take();
                lock.unlock();
                State s = slot.start.state;
                Traits::piece(out, m_, s, slot.start.from, slot.start.limit);
            } else {
                lock.unlock();
                emit_block(out, reinterpret_cast<const unsigned char*>(slot.bytes.data()), slot.bytes.size());
                slot.bytes.clear();
            }
            lock.lock();
            slot.phase = Phase::free;
            written_ = k + 1;
            // the starts of written pieces are not needed again
            starts_.pop_front();
            ++dropped_;
            lock.unlock();
            board_.work.notify_one();
            board_.room.notify_all();
        }
        Traits::after(out, BodyText{m_, start_});
    }

private:
    using State = typename Traits::State;
    // How far the planner may run ahead of the writing, in pieces.
    static constexpr long PLANNED_AHEAD_MAX = 4096;

    struct PieceStart {
        Pos from = 0;
        Pos limit = 0;
        State state{};
    };
    enum class Phase : unsigned char { free, taken, rendered };
    struct Slot {
        PieceStart start;
        std::string bytes;  // rendered by a helper thread
        Phase phase = Phase::free;
    };
    Slot& slot_of(long k) { return slots_[static_cast<std::size_t>(k) % slots_.size()]; }

    const MessageText m_;
    const Pos start_;
    const Pos piece_size_;
    PieceBoard& board_;
    std::vector<Slot> slots_;  // the pieces taken and not yet written
    // under the board's lock
    std::deque<PieceStart> starts_;  // of the pieces published and not yet written
    long dropped_ = 0;               // pieces whose start was let go
    long published_ = 0;             // pieces published by the planner
    long taken_ = 0;                 // of them, taken to be rendered (always in order)
    long written_ = 0;               // of them, written by the caller (in order)
    long awaited_ = 0;               // the piece the caller writes next: only it wakes the caller
    bool planned_ = false;
};

template <class Traits>
std::unique_ptr<PiecedPart> make_pieced_part(const BodyText& body, PieceBoard& board, std::size_t window,
                                             Pos piece_size) {
    return std::make_unique<PiecedPartOf<Traits>>(body, board, window, piece_size);
}

// Makes the pieces of a part's body; the board outlives them.
using PiecedPartMaker = std::unique_ptr<PiecedPart> (*)(const BodyText& body, PieceBoard& board,
                                                        std::size_t window, Pos piece_size);

// The parts' bodies of one conversion rendered in pieces: planning and
// helper threads are running from `start` until the object goes.
class PiecedBodies {
public:
    // Starts rendering the body for each of `parts` with `helpers` helper
    // threads beside one planning thread per part. Null when some part has
    // no pieced writer or no planning thread could be made: the caller then
    // renders each body at once.
    // `piece_size` is the body bytes of a piece; tests cut small bodies into
    // many.
    static std::unique_ptr<PiecedBodies> start(const BodyText& body, std::span<const PartWriter> parts,
                                               unsigned helpers, Pos piece_size = PIECE_SIZE);
    ~PiecedBodies();
    PiecedBodies(const PiecedBodies&) = delete;
    PiecedBodies& operator=(const PiecedBodies&) = delete;

    // Writes part i's body (what its writer writes after the part's header),
    // part after part in order. A failure of a helper thread (out of memory)
    // is thrown here.
    void write_part(OutStream& out, std::size_t i, const MessageText& m, const HeaderPassResult& header);

private:
    PiecedBodies() = default;
    void stop();
    void fail();
    void plan(PiecedPart& part);
    void help();

    PieceBoard board_;
    std::vector<std::unique_ptr<PiecedPart>> parts_;
    std::vector<std::thread> threads_;
};
