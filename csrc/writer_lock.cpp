#include "writer_lock.hpp"

#include "state.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tc {

namespace {

// Every lock of this process, held or waited for, with the thread that owns
// it.  A flock belongs to the open file, which a forked child shares: the
// child closes its copies at once, or it would hold the lock for its life.
struct OpenLock {
    const WriterLock* lock;
    int fd;
    std::string path;
    pthread_t owner;
};
std::mutex open_locks_mutex;
std::vector<OpenLock> open_locks;

void before_fork() { open_locks_mutex.lock(); }
void after_fork_in_parent() { open_locks_mutex.unlock(); }
void after_fork_in_child() {
    for (const OpenLock& open : open_locks) ::close(open.fd);
    open_locks.clear();
    open_locks_mutex.unlock();
}

void watch_forks() {
    static std::once_flag registered;
    std::call_once(registered, [] { ::pthread_atfork(before_fork, after_fork_in_parent, after_fork_in_child); });
}

// Whether this thread holds the lock of `path` already.
bool held_here(const std::string& path) {
    std::lock_guard<std::mutex> guard(open_locks_mutex);
    return std::any_of(open_locks.begin(), open_locks.end(), [&](const OpenLock& open) {
        return open.path == path && ::pthread_equal(open.owner, ::pthread_self()) && open.lock->held();
    });
}

void add_open(const WriterLock* lock, int fd, const std::string& path) {
    std::lock_guard<std::mutex> guard(open_locks_mutex);
    open_locks.push_back({lock, fd, path, ::pthread_self()});
}

// Closes the lock's file unless a fork closed it already (in the child).
void close_open(const WriterLock* lock) {
    std::lock_guard<std::mutex> guard(open_locks_mutex);
    auto found = std::find_if(open_locks.begin(), open_locks.end(),
                              [&](const OpenLock& open) { return open.lock == lock; });
    if (found == open_locks.end()) return;
    ::close(found->fd);  // releases the lock
    open_locks.erase(found);
}

}  // namespace

bool follow_links(std::string path, std::string& target) {
    for (int hops = 0; hops < 40; ++hops) {  // the kernel's own limit
        struct stat info;
        if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
            target = path;
            return true;
        }
        std::string link(PATH_MAX, '\0');
        ssize_t n = ::readlink(path.c_str(), link.data(), link.size());
        if (n < 0) return false;
        if (static_cast<size_t>(n) == link.size()) {
            errno = ENAMETOOLONG;
            return false;
        }
        link.resize(static_cast<size_t>(n));
        std::string::size_type slash = path.rfind('/');
        path = link[0] == '/' || slash == std::string::npos ? link : path.substr(0, slash + 1) + link;
    }
    errno = ELOOP;
    return false;
}

WriterLock::WriterLock(const std::string& path) {
    watch_forks();
    std::string target;
    if (!follow_links(path, target)) target = path;
    std::string::size_type slash = target.rfind('/');
    lock_path_ = slash == std::string::npos ? "." + target + ".lock"
                                            : target.substr(0, slash + 1) + "." + target.substr(slash + 1) + ".lock";
    if (held_here(lock_path_)) return;

    // Readable by the owner alone: whoever can open the lock file can hold
    // every writer off with a lock of their own.
    int fd = ::open(lock_path_.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0) return;
    add_open(this, fd, lock_path_);
    struct stat info;
    if (::fstat(fd, &info) == 0 && info.st_uid == ::geteuid() && (info.st_mode & 077)) ::fchmod(fd, 0600);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK) {  // no locks on this file system
            close_open(this);
            return;
        }
        // A writer that waits says so at once: the other one may be a person
        // at a prompt.  print(line, flush=True)
        try {
            Ref line = own(PyUnicode_FromFormat("Waiting for another writer of %s to finish", target.c_str()));
            Ref print = global(st().n.print);
            Ref flush = own(Py_BuildValue("(s)", "flush"));
            call(print.get(), {line.get(), Py_True}, flush.get());
        } catch (const PyErrorSet&) {
            close_open(this);
            throw;
        }
        while (true) {
            int status;
            {
                WithoutGil released;
                status = ::flock(fd, LOCK_EX);
            }
            if (status == 0) break;
            if (errno != EINTR) {
                close_open(this);
                return;
            }
            if (PyErr_CheckSignals() < 0) {
                close_open(this);
                raise_pending();
            }
        }
    }
    held_ = true;
}

WriterLock::~WriterLock() { close_open(this); }

}  // namespace tc
