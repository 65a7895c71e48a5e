// Writing a stream's full buffers from a thread of their own, so that the
// converter renders the next buffer while the last one is expanded and
// copied to the file.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>

class WriteBehind {
public:
    // Sends n bytes on; called on the writing thread only. `as_written`:
    // the bytes are already as they go to the file (line ends expanded).
    using Send = void (*)(void* context, const unsigned char* bytes, std::size_t n, bool as_written);

    // Starts the writing thread, which calls send(context, ...) for each
    // buffer handed over. `spare` is the buffer given back at the first hand
    // over. Throws std::system_error when no thread can be made.
    WriteBehind(Send send, void* context, std::unique_ptr<unsigned char[]> spare);
    WriteBehind(const WriteBehind&) = delete;
    WriteBehind& operator=(const WriteBehind&) = delete;
    ~WriteBehind();

    // Hands the first n bytes of `buffer` to the writing thread and puts in
    // its place a buffer the thread is done with. Waits only while the thread
    // is still busy with the buffer handed over before.
    void hand_over(std::unique_ptr<unsigned char[]>& buffer, std::size_t n, bool as_written = false);

    // Waits until every buffer handed over is sent. The thread then touches
    // nothing until the next hand over.
    void wait_until_idle();

    // Waits until every buffer handed over is sent, then stops the thread.
    void finish();

private:
    void run();

    Send send_;
    void* context_;
    std::mutex mutex_;
    std::condition_variable wake_;  // the thread waits for work here
    std::condition_variable done_;  // and the stream for the thread here
    std::unique_ptr<unsigned char[]> job_;
    std::size_t job_size_ = 0;
    bool job_as_written_ = false;
    bool busy_ = false;
    bool stopping_ = false;
    std::thread thread_;
};
