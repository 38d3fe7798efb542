#include "deadline_watch.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace tc {

namespace {

thread_local DeadlineWatch* current_watch = nullptr;

// An audit hook cannot be removed, so it is added once, with the first
// watch, and does nothing on threads that watch nothing.
int on_audit(const char* event, PyObject* args, void*) {
    DeadlineWatch* watch = current_watch;
    if (!watch || std::strcmp(event, "socket.connect") != 0 || !PyTuple_Check(args) || PyTuple_GET_SIZE(args) < 1)
        return 0;
    return watch->adopt(PyTuple_GET_ITEM(args, 0));
}

void add_audit_hook_once() {
    static bool added = false;
    if (added) return;
    // A hook that refuses the addition leaves the deadline to the checks
    // between waits.
    if (PySys_AddAuditHook(on_audit, nullptr) == 0) added = true;
    PyErr_Clear();
}

}  // namespace

DeadlineWatch::DeadlineWatch(Clock::time_point deadline) : deadline_(deadline), outer_(current_watch) {
    add_audit_hook_once();
    current_watch = this;
}

DeadlineWatch::~DeadlineWatch() {
    current_watch = outer_;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (watcher_.joinable()) watcher_.join();
    for (int fd : sockets_) ::close(fd);
}

bool DeadlineWatch::fired() {
    std::lock_guard<std::mutex> hold(mutex_);
    return fired_;
}

int DeadlineWatch::adopt(PyObject* socket) {
    if (Clock::now() >= deadline_) {
        PyErr_SetString(PyExc_TimeoutError, "the download's deadline has passed");
        return -1;
    }
    int fd = PyObject_AsFileDescriptor(socket);
    if (fd < 0) {
        PyErr_Clear();
        return 0;
    }
    // A descriptor of our own keeps the socket reachable after the client
    // detaches it (TLS) or closes its own.
    int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) return 0;
    std::lock_guard<std::mutex> hold(mutex_);
    sockets_.push_back(own);
    if (fired_) ::shutdown(own, SHUT_RDWR);
    if (!watcher_.joinable()) {
        try {
            watcher_ = std::thread([this] { watch(); });
        } catch (const std::exception&) {
            // Without a thread the deadline is left to the checks between waits.
        }
    }
    return 0;
}

void DeadlineWatch::watch() {
    std::unique_lock<std::mutex> hold(mutex_);
    if (wake_.wait_until(hold, deadline_, [this] { return stopping_; })) return;
    fired_ = true;
    for (int fd : sockets_) ::shutdown(fd, SHUT_RDWR);
}

}  // namespace tc
