#include "writer_lock.hpp"

#include "state.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tc {

namespace {

// The lock files this thread holds.
thread_local std::vector<std::string> held_locks;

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
    std::string target;
    if (!follow_links(path, target)) target = path;
    std::string::size_type slash = target.rfind('/');
    lock_path_ = slash == std::string::npos ? "." + target + ".lock"
                                            : target.substr(0, slash + 1) + "." + target.substr(slash + 1) + ".lock";
    if (std::find(held_locks.begin(), held_locks.end(), lock_path_) != held_locks.end()) return;

    // Readable by the owner alone: whoever can open the lock file can hold
    // every writer off with a lock of their own.
    int fd = ::open(lock_path_.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0) return;
    struct stat info;
    if (::fstat(fd, &info) == 0 && info.st_uid == ::geteuid() && (info.st_mode & 077)) ::fchmod(fd, 0600);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK) {  // no locks on this file system
            ::close(fd);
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
            ::close(fd);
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
                ::close(fd);
                return;
            }
            if (PyErr_CheckSignals() < 0) {
                ::close(fd);
                raise_pending();
            }
        }
    }
    fd_ = fd;
    held_locks.push_back(lock_path_);
    held_ = true;
}

WriterLock::~WriterLock() {
    if (!held_) return;
    held_locks.erase(std::find(held_locks.begin(), held_locks.end(), lock_path_));
    ::close(fd_);  // releases the lock
}

}  // namespace tc
