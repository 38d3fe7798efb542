// A deadline that holds even while a network wait keeps receiving a byte at
// a time: every socket that the watching thread connects meanwhile is shut
// down when the deadline passes, which ends whatever read is waiting on it.
#pragma once

#include "pyref.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace tc {

using Clock = std::chrono::steady_clock;

class DeadlineWatch {
public:
    // Watches the sockets that the calling thread connects from now on.
    explicit DeadlineWatch(Clock::time_point deadline);
    ~DeadlineWatch();
    DeadlineWatch(const DeadlineWatch&) = delete;
    DeadlineWatch& operator=(const DeadlineWatch&) = delete;

    // The deadline passed while a socket was watched: its reads were cut short.
    bool fired();

    // The hook of the "socket.connect" audit event on the watching thread:
    // adopts the socket, or past the deadline refuses the connection
    // (TimeoutError, -1).
    int adopt(PyObject* socket);

private:
    void watch();

    Clock::time_point deadline_;
    DeadlineWatch* outer_;        // the watch this one nests in on this thread
    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<int> sockets_;    // our own descriptors of the watched sockets
    std::thread watcher_;         // started with the first socket
    bool stopping_ = false;
    bool fired_ = false;
};

}  // namespace tc
