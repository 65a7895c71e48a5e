// A large body rendered in pieces on several cores, written in order.
//
// Each renderer can stop at a point of the body and go on from there, given
// the state it had reached. The body is cut into pieces on a fixed grid, and
// the pieces into segments. To learn the state at each piece's start, a
// segment is planned: the renderer runs over it on a stream that drops every
// byte. Segments are planned side by side, each as if the renderer came to
// its start in its first state. Once the segment before it is placed, the
// true state where a segment's first piece ends is learned and the rest of
// its plan is rebased onto it (counts shifted, a size or colour set afresh
// taken as planned); only where the two states disagree on what decides how
// the renderer goes on (nofill, an owed break), or a tag crosses that
// point, is the segment planned again from where the one before ended. Published
// pieces are rendered by helper threads into buffers of their own; the
// caller writes them in order as they are done, rendering or planning
// itself what nobody has taken yet. At most a fixed number of pieces per
// part are rendered and not yet written, so memory stays bounded whatever
// the body's size. The bytes written are exactly those of the whole body
// rendered at once.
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
#include "core/source_format.h"
#include "mime/header_pass.h"

struct PartWriter;

// The body that a part renders: the message's own, from the header pass's
// body start, or the copy of a body decoded from quoted-printable or base64
// or translated from richtext (`format`, the source's).
struct BodyText {
    const MessageText& text;
    Pos start;
    SourceFormat format = SourceFormat::enriched;
};

// Bodies smaller than this are rendered at once: pieces would gain less
// than the threads cost to start.
inline constexpr std::size_t PIECED_BODY_MIN = std::size_t{1} << 20;
// The body bytes of one piece (a piece takes whole what crosses its end, so
// the next one starts that much later).
inline constexpr Pos PIECE_SIZE = Pos{128} << 10;
// The pieces of a segment, the unit of planning.
inline constexpr long SEGMENT_PIECES = 8;

// Asks for one helper per processor beside the caller's, up to a few; the
// system is asked only when a body is large enough to be rendered in pieces.
// None where the process's memory is capped (ulimit -v or -d): the helpers'
// stacks and arenas would count against what the message needs.
inline constexpr unsigned HELPERS_PER_PROCESSOR = ~0u;
unsigned piece_helpers();

// What the threads of one conversion share. The helpers wait for work, the
// caller for its next piece.
struct PieceBoard {
    std::mutex mutex;
    std::condition_variable work;      // helpers: a piece to render or a segment to plan
    std::condition_variable progress;  // the caller: its next piece, or something to plan
    bool stopping = false;             // a failure or the end: every thread leaves
    std::exception_ptr failure;        // the first failure of a helper thread

    void wake_all() {
        work.notify_all();
        progress.notify_all();
    }
};

// A piece's bytes, rendered by a helper: a buffer that grows without
// filling what is about to be written over.
class PieceBytes {
public:
    // Room for n more bytes at the end; `commit` then takes those written.
    unsigned char* room(std::size_t n);
    void commit(std::size_t n) { size_ += n; }
    void clear() { size_ = 0; }
    const unsigned char* data() const { return bytes_.get(); }
    std::size_t size() const { return size_; }

private:
    std::unique_ptr<unsigned char[]> bytes_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// A helper's stream: its bytes go to the piece being rendered, as they go
// out (`written`: line feeds expanded as the output stream expands them,
// so that the caller writes the piece from where it lies), else as emitted.
class PieceStream {
public:
    explicit PieceStream(bool written);
    PieceStream(const PieceStream&) = delete;
    PieceStream& operator=(const PieceStream&) = delete;

    // Renders into `bytes`, which it empties first, through `render(stream)`.
    template <class Render>
    void render_into(PieceBytes& bytes, Render render) {
        bytes.clear();
        target_.bytes = &bytes;
        render(stream_);
        finish_stream(stream_);
        target_.bytes = nullptr;
    }

private:
    struct Target {
        PieceBytes* bytes = nullptr;
        bool expand = false;
    };
    static bool append(const unsigned char* bytes, std::size_t size, void* context);
    Target target_;
    OutStream stream_;
};

// Work for a helper thread.
struct PieceTask {
    enum class Kind : unsigned char { render, plan, replan };
    Kind kind = Kind::render;
    long index = 0;  // the piece to render, or the segment to plan
};

// One part's body in pieces; made by the part's writer, which knows its
// renderer and that renderer's state.
class PiecedPart {
public:
    virtual ~PiecedPart() = default;
    // Under the board's lock: takes a piece to render (`render`), or a
    // segment to plan; false when there is none now.
    virtual bool claim(PieceTask& task, bool render) = 0;
    // Without the lock: carries out a claimed task; a piece to render needs
    // a stream, whose bytes go out as the output stream writes them.
    virtual void run(const PieceTask& task, PieceStream* stream) = 0;
    // Under the lock: nothing is left to claim, now or later.
    virtual bool finished() const = 0;
    // The caller's work: the part's body, its pieces in order as they are done.
    virtual void write(OutStream& out, const MessageText& m, const HeaderPassResult& header) = 0;
};

// A part's body in pieces, for a renderer that `Traits` describes:
//   State: where the renderer stands between two bytes; State{} at the
//       start; comparable
//   piece(out, m, state, from, limit): renders a piece, on an OutStream or a
//       DroppingStream, and returns where it stopped
//   forget(state), rebase(truth, planned, later): a plan made from a
//       guessed state, put right where the true state becomes known
//   before(out, m, header), after(out, body): what the part writes around
//       the rendered body
template <class Traits>
class PiecedPartOf final : public PiecedPart {
public:
    PiecedPartOf(const BodyText& body, PieceBoard& board, std::size_t window, Pos piece_size,
                 long segment_pieces)
        : m_(body.text),
          start_(body.start),
          format_(body.format),
          end_(body.text.last + 1),
          piece_size_(piece_size),
          pieces_(start_ < end_ ? (end_ - start_ + piece_size - 1) / piece_size : 0),
          segment_pieces_(segment_pieces),
          board_(board),
          slots_(window),
          segments_(static_cast<std::size_t>((pieces_ + segment_pieces - 1) / segment_pieces)) {
        true_end_.from = start_;
    }

    bool claim(PieceTask& task, bool render) override {
        if (render) {
            if (taken_ == published_ || taken_ - written_ >= static_cast<long>(slots_.size())) return false;
            task = {PieceTask::Kind::render, take()};
            return true;
        }
        const auto count = static_cast<long>(segments_.size());
        if (stitched_ < count && segments_[stitched_].phase == Phase::wrong) {
            segments_[stitched_].phase = Phase::planning;
            task = {PieceTask::Kind::replan, stitched_};
            return true;
        }
        if (next_plan_ < count && next_plan_ < written_ / segment_pieces_ + PLANNED_AHEAD) {
            segments_[next_plan_].phase = Phase::planning;
            task = {PieceTask::Kind::plan, next_plan_++};
            return true;
        }
        return false;
    }

    bool finished() const override {
        return stitched_ == static_cast<long>(segments_.size()) && taken_ == published_;
    }

    void run(const PieceTask& task, PieceStream* stream) override {
        switch (task.kind) {
            case PieceTask::Kind::render:
                render(task.index, *stream);
                break;
            case PieceTask::Kind::plan:
                plan(task.index);
                break;
            case PieceTask::Kind::replan:
                replan(task.index);
                break;
        }
    }

    void write(OutStream& out, const MessageText& m, const HeaderPassResult& header) override {
        Traits::before(out, m, header, BodyText{m_, start_, format_});
        for (long k = 0; k < pieces_; ++k) {
            std::unique_lock lock(board_.mutex);
            awaited_ = k;
            for (;;) {
                if (board_.failure) std::rethrow_exception(board_.failure);
                if (board_.stopping) return;
                if (k < published_ && slot_of(k).phase != Phase::taken) break;
                // not ready: plan what nobody plans, else wait
                PieceTask task;
                if (k >= published_ && claim(task, false)) {
                    lock.unlock();
                    run(task, nullptr);
                    lock.lock();
                    continue;
                }
                board_.progress.wait(lock);
            }
            Slot& slot = slot_of(k);
            if (slot.phase == Phase::rendered) {
                lock.unlock();
                // rendered as it goes out: written from where it lies
                emit_written(out, slot.bytes.data(), slot.bytes.size());
                slot.bytes.clear();
            } else {
                // nobody has taken it: rendered here, straight into the stream
                take();
                lock.unlock();
                State s = slot.start.state;
                Traits::piece(out, m_, s, slot.start.from, limit_of(k));
            }
            lock.lock();
            slot.phase = Phase::free;
            written_ = k + 1;
            // the starts of written pieces are not needed again
            starts_.pop_front();
            ++dropped_;
            // Helpers are woken to fill the window again once half of it is
            // free, and to plan once a segment is written: a wake-up per
            // piece would cost the caller more than its copy.
            const bool refill = taken_ - written_ == static_cast<long>(slots_.size()) / 2;
            lock.unlock();
            if (refill || (k + 1) % segment_pieces_ == 0) board_.work.notify_all();
        }
        Traits::after(out, BodyText{m_, start_, format_});
    }

private:
    using State = typename Traits::State;
    // How many segments may be planned beyond the one being written: their
    // pieces' starts are what the plans hold.
    static constexpr long PLANNED_AHEAD = 16;

    struct PieceStart {
        Pos from = 0;
        State state{};
    };
    // A slot: free, then a piece taken to be rendered, then rendered. A
    // segment: waiting, being planned, planned, or planned from a start that
    // proved wrong.
    enum class Phase : unsigned char { free, taken, rendered, waiting, planning, planned, wrong };
    struct Slot {
        PieceStart start;
        PieceBytes bytes;  // rendered by a helper thread, as written (it keeps its room for the next piece)
        Phase phase = Phase::free;
    };
    struct Segment {
        std::vector<PieceStart> starts;  // of its pieces, as planned
        PieceStart end;                  // where its last piece stopped
        PieceStart rejoin;               // where its first piece stopped
        State rejoin_planned{};          // the state there, forgotten what a rebase sets
        Phase phase = Phase::waiting;
    };

    Slot& slot_of(long k) { return slots_[static_cast<std::size_t>(k) % slots_.size()]; }
    Pos limit_of(long k) const { return end_ - start_ > (k + 1) * piece_size_ ? start_ + (k + 1) * piece_size_ : end_; }
    long first_piece(long segment) const { return segment * segment_pieces_; }
    long last_piece(long segment) const {
        return (segment + 1) * segment_pieces_ < pieces_ ? (segment + 1) * segment_pieces_ : pieces_;
    }

    // Under the lock: the next piece, published, taken to be rendered.
    long take() {
        Slot& slot = slot_of(taken_);
        slot.start = starts_[static_cast<std::size_t>(taken_ - dropped_)];
        slot.phase = Phase::taken;
        return taken_++;
    }

    void render(long k, PieceStream& stream) {
        // the slot is this thread's until its piece is written
        Slot& slot = slot_of(k);
        State s = slot.start.state;
        stream.render_into(slot.bytes, [&](OutStream& out) { Traits::piece(out, m_, s, slot.start.from, limit_of(k)); });
        {
            std::lock_guard lock(board_.mutex);
            slot.phase = Phase::rendered;
            if (k != awaited_) return;
        }
        board_.progress.notify_one();
    }

    // A segment planned as if the renderer came to the start of its grid
    // place in its first state (the first segment: where it does). Past its
    // first piece the plan forgets what a rebase takes from the true state.
    void plan(long j) {
        Segment planned;
        DroppingStream dropped;
        State s{};
        Pos p = start_ + first_piece(j) * piece_size_;
        for (long k = first_piece(j); k < last_piece(j); ++k) {
            planned.starts.push_back(PieceStart{p, s});
            p = Traits::piece(dropped, m_, s, p, limit_of(k));
            if (k == first_piece(j)) {
                planned.rejoin = PieceStart{p, s};
                Traits::forget(s);
                planned.rejoin_planned = s;
            }
        }
        planned.end = PieceStart{p, s};
        planned.phase = Phase::planned;
        {
            std::lock_guard lock(board_.mutex);
            segments_[static_cast<std::size_t>(j)] = std::move(planned);
            stitch();
        }
        board_.wake_all();
    }

    // A segment whose plan began from a wrong start: its first piece is
    // planned from where the renderer really stands, and the plan is taken
    // from there on if it can be rebased onto the true state; else the
    // whole segment is planned again, each piece published as it is passed.
    void replan(long j) {
        PieceStart at;
        const Segment* segment = nullptr;
        {
            std::lock_guard lock(board_.mutex);
            at = true_end_;
            segment = &segments_[static_cast<std::size_t>(j)];  // this thread's until it is stitched
        }
        DroppingStream dropped;
        for (long k = first_piece(j); k < last_piece(j); ++k) {
            {
                std::lock_guard lock(board_.mutex);
                starts_.push_back(at);
                published_ = k + 1;
            }
            board_.work.notify_one();
            board_.progress.notify_one();
            at.from = Traits::piece(dropped, m_, at.state, at.from, limit_of(k));
            if (k == first_piece(j) && at.from == segment->rejoin.from) {
                std::unique_lock lock(board_.mutex);
                if (publish_rebased(*segment, at.state)) {
                    ++stitched_;
                    stitch();
                    lock.unlock();
                    board_.wake_all();
                    return;
                }
            }
        }
        {
            std::lock_guard lock(board_.mutex);
            segments_[static_cast<std::size_t>(j)] = Segment{};
            true_end_ = at;
            ++stitched_;
            stitch();
        }
        board_.wake_all();
    }

    // Under the lock: publishes the pieces of `segment` after its first,
    // their planned states rebased onto `truth`, the true state where its
    // first piece ended; false, with nothing published, when the plan cannot
    // be rebased onto it.
    bool publish_rebased(const Segment& segment, const State& truth) {
        PieceStart end = segment.end;
        if (!Traits::rebase(truth, segment.rejoin_planned, end.state)) return false;
        for (std::size_t k = 1; k < segment.starts.size(); ++k) {
            PieceStart start = segment.starts[k];
            Traits::rebase(truth, segment.rejoin_planned, start.state);
            starts_.push_back(start);
        }
        published_ += static_cast<long>(segment.starts.size()) - 1;
        true_end_ = end;
        return true;
    }

    // Under the lock: publishes the planned segments that follow those
    // published, in order, while each was planned from where the renderer
    // really stands at its start; one that was not is left to be planned
    // again.
    void stitch() {
        while (stitched_ < static_cast<long>(segments_.size())) {
            Segment& segment = segments_[static_cast<std::size_t>(stitched_)];
            if (segment.phase != Phase::planned) return;
            const PieceStart& first = segment.starts.front();
            if (!(true_end_.from == first.from && true_end_.state == first.state)) {
                segment.phase = Phase::wrong;
                return;
            }
            starts_.push_back(first);
            ++published_;
            publish_rebased(segment, segment.rejoin.state);
            segment = Segment{};
            ++stitched_;
        }
    }

    const MessageText m_;
    const Pos start_;
    const SourceFormat format_;
    const Pos end_;
    const Pos piece_size_;
    const long pieces_;
    const long segment_pieces_;
    PieceBoard& board_;
    std::vector<Slot> slots_;  // the pieces taken and not yet written
    // under the board's lock
    std::vector<Segment> segments_;
    long next_plan_ = 0;             // the next segment to plan
    long stitched_ = 0;              // segments whose pieces are published
    PieceStart true_end_;            // where the renderer stands at the first segment not published
    std::deque<PieceStart> starts_;  // of the pieces published and not yet written
    long dropped_ = 0;               // pieces whose start was let go
    long published_ = 0;             // pieces published
    long taken_ = 0;                 // of them, taken to be rendered (always in order)
    long written_ = 0;               // of them, written by the caller (in order)
    long awaited_ = 0;               // the piece the caller writes next: only it wakes the caller
};

template <class Traits>
std::unique_ptr<PiecedPart> make_pieced_part(const BodyText& body, PieceBoard& board, std::size_t window,
                                             Pos piece_size, long segment_pieces) {
    return std::make_unique<PiecedPartOf<Traits>>(body, board, window, piece_size, segment_pieces);
}

// Makes the pieces of a part's body; the board outlives them.
using PiecedPartMaker = std::unique_ptr<PiecedPart> (*)(const BodyText& body, PieceBoard& board,
                                                        std::size_t window, Pos piece_size, long segment_pieces);

// The parts' bodies of one conversion rendered in pieces: helper threads
// plan and render from `start` until the object goes.
class PiecedBodies {
public:
    // Starts rendering the body for each of `parts`, to be written to `out`
    // (the helpers expand line feeds as it does), and, where `out` expands
    // line feeds, the original message `m` too, with `helpers` helper
    // threads (none: the caller plans and renders every piece itself;
    // HELPERS_PER_PROCESSOR: piece_helpers()). Null
    // when some part has no pieced writer, or when helpers were asked for and
    // none could be made: the caller then renders each body at once.
    // `piece_size` and `segment_pieces` cut the body; tests cut small bodies
    // into many pieces and segments.
    static std::unique_ptr<PiecedBodies> start(const BodyText& body, std::span<const PartWriter> parts,
                                               unsigned helpers, const OutStream& out, const MessageText& m,
                                               Pos piece_size = PIECE_SIZE, long segment_pieces = SEGMENT_PIECES);
    ~PiecedBodies();
    PiecedBodies(const PiecedBodies&) = delete;
    PiecedBodies& operator=(const PiecedBodies&) = delete;

    // Writes part i's body (what its writer writes after the part's header),
    // part after part in order. A failure of a helper thread (out of memory)
    // is thrown here.
    void write_part(OutStream& out, std::size_t i, const MessageText& m, const HeaderPassResult& header);
    // Then writes the original message `m` as the last part's body, from
    // its pieces where they were made.
    void write_original(OutStream& out, const MessageText& m);

private:
    PiecedBodies() = default;
    void stop();
    void fail();
    void help();
    bool claim(PiecedPart*& part, PieceTask& task);

    PieceBoard board_;
    bool written_ = false;  // pieces are rendered with line feeds expanded
    // the parts' bodies, then the original message's pieces where it has them
    std::vector<std::unique_ptr<PiecedPart>> parts_;
    bool original_in_pieces_ = false;
    std::vector<std::thread> threads_;
};
