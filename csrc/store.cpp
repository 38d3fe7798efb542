// The encrypted list store: the two loaders and the writer.
#include "store.hpp"

#include "dates.hpp"
#include "load_stamps.hpp"
#include "settings.hpp"
#include "state.hpp"
#include "writer_lock.hpp"

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tc {

// ---- helpers of the loaders and the writer -----------------------------

namespace {

// Saves that failed on this thread, for the refresh to tell.
thread_local unsigned long save_failures = 0;

// Where the lines of the saves go while a SaveLines lives on this thread.
thread_local PyObject* kept_lines = nullptr;

// print(line), or kept for the SaveLines that lives.
void save_line(PyObject* line) {
    if (kept_lines)
        check(PyList_Append(kept_lines, line));
    else
        print_line(line);
}

constexpr const char* kBlanks = " \t\n\v\f\r";
// A Fernet key is 44 characters; a longer file holds no key and is not read on.
constexpr size_t kKeyFileLimit = 4096;

std::string trim(std::string s) {
    s.erase(0, s.find_first_not_of(kBlanks));
    s.erase(s.find_last_not_of(kBlanks) + 1);
    return s;
}

// 32 bytes in URL-safe base64 with its padding.
bool is_fernet_key(const std::string& key) {
    if (key.size() != 44 || key[43] != '=') return false;
    for (size_t i = 0; i < 43; ++i) {
        char c = key[i];
        bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (!alnum && c != '-' && c != '_') return false;
    }
    return true;
}

// The key file's key.  The file is read whole with the interpreter's lock
// released, so a slow device holds up only this thread; the error never
// shows what the file holds.  What is not a regular file (a FIFO, a device,
// a directory) holds no key, and is opened without waiting for a writer.
std::string key_from_file() {
    const std::string path = st().key_file;
    std::string data;
    int err = 0;
    bool regular = true;
    {
        WithoutGil released;
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        struct stat info;
        if (fd < 0) {
            err = errno;
        } else if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
            regular = false;
            ::close(fd);
        } else {
            char buf[kKeyFileLimit + 1];
            size_t got = 0;
            while (got < sizeof buf) {
                ssize_t n = ::read(fd, buf + got, sizeof buf - got);
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) err = errno;
                if (n <= 0) break;
                got += static_cast<size_t>(n);
            }
            ::close(fd);
            data.assign(buf, got);  // may throw: the guard takes the lock back first
        }
    }
    if (err) {
        errno = err;
        PyErr_SetFromErrnoWithFilename(PyExc_OSError, path.c_str());
        raise_pending();
    }
    bool too_long = data.size() > kKeyFileLimit;
    std::string key = trim(std::move(data));
    if (!regular || too_long || !is_fernet_key(key)) {
        PyErr_Format(PyExc_ValueError, "the key file %s holds no Fernet key", path.c_str());
        raise_pending();
    }
    return key;
}

// The installation's Fernet key: the environment setting, else the key file
// installed beside the module.
Ref fernet_key() {
    const char* env = std::getenv(kKeyVariable);
    std::string key = env && *env ? trim(env) : key_from_file();
    return own(PyBytes_FromStringAndSize(key.data(), static_cast<Py_ssize_t>(key.size())));
}

Ref make_cipher() {
    Ref key = fernet_key();
    Ref cls = global(st().n.Fernet);
    return call(cls.get(), {key.get()});
}

// os.path.dirname(__file__)
Ref package_dir() {
    Ref os = global(st().n.os);
    Ref path = getattr(os.get(), st().n.path);
    Ref file = global(st().n.__file__);
    return call_method(path.get(), st().n.dirname, {file.get()});
}

// os.path.join(directory, name)
Ref join_path(PyObject* directory, const char* name) {
    Ref os = global(st().n.os);
    Ref path = getattr(os.get(), st().n.path);
    Ref leaf = new_str(name);
    return call_method(path.get(), st().n.join, {directory, leaf.get()});
}

// with open(path, "rb") as f: return f.read()
Ref read_whole(PyObject* path) {
    Ref open_fn = global(st().n.open);
    Ref mode = new_str("rb");
    Ref file = call(open_fn.get(), {path, mode.get()});
    Ref exit = own(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(file.get())), "__exit__"));
    Ref enter = own(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(file.get())), "__enter__"));
    Ref handle = call(enter.get(), {file.get()});
    Ref data;
    try {
        data = call_method(handle.get(), st().n.read, {});
    } catch (const PyErrorSet&) {
        Ref v = take_exception();
        Ref t = Ref::borrow(reinterpret_cast<PyObject*>(Py_TYPE(v.get())));
        Ref trace = Ref::steal(PyException_GetTraceback(v.get()));
        if (!trace) trace = Ref::borrow(Py_None);
        Ref suppress = call(exit.get(), {file.get(), t.get(), v.get(), trace.get()});
        if (truth(suppress.get())) return Ref::borrow(Py_None);
        restore_exception(std::move(v));
        throw;
    }
    call(exit.get(), {file.get(), Py_None, Py_None, Py_None});
    return data;
}

// Parses the printed form of a list of plain texts: ['a', 'b'].  Any other
// text is left to the literal parser of the standard library.
bool parse_text_list(PyObject* text, Ref& out) {
    if (!PyUnicode_CheckExact(text) || !PyUnicode_IS_ASCII(text)) return false;
    const char* s = static_cast<const char*>(PyUnicode_DATA(text));
    Py_ssize_t n = PyUnicode_GET_LENGTH(text), i = 0;
    if (n < 2 || s[0] != '[' || s[n - 1] != ']') return false;
    Ref result = own(PyList_New(0));
    i = 1;
    if (n == 2) {
        out = result;
        return true;
    }
    while (true) {
        if (s[i] != '\'') return false;
        Py_ssize_t start = ++i;
        while (i < n && s[i] != '\'') {
            if (s[i] == '\\' || s[i] < 0x20 || s[i] > 0x7e) return false;
            ++i;
        }
        if (i >= n - 1) return false;
        Ref item = own(PyUnicode_FromStringAndSize(s + start, i - start));
        check(PyList_Append(result.get(), item.get()));
        ++i;
        if (i == n - 1) break;
        if (i + 2 >= n || s[i] != ',' || s[i + 1] != ' ') return false;
        i += 2;
    }
    out = result;
    return true;
}

Ref parse_literal(PyObject* text) {
    Ref value;
    if (parse_text_list(text, value)) return value;
    Ref ast = own(PyImport_ImportModule("ast"));
    return call_method(ast.get(), st().n.literal_eval, {text});
}

// [datetime.strptime(d, "%d-%m-%Y") for d in value]
Ref date_values(PyObject* value) {
    Ref result = own(PyList_New(0));
    Ref it = own(PyObject_GetIter(value));
    while (Ref item = next_item(it.get())) {
        Ref parsed = strptime_dmy(item.get());
        check(PyList_Append(result.get(), parsed.get()));
    }
    return result;
}

// `a == b` as an `if` test sees it.
bool equals(PyObject* a, PyObject* b) {
    if (Py_IS_TYPE(a, &PyType_Type) && Py_IS_TYPE(b, &PyType_Type)) return a == b;
    return rich_bool(a, b, Py_EQ);
}

// Refuses at once what is no regular file of a data file's size: a FIFO
// would hold the read until a writer came, a device such as /dev/zero would
// fill the memory.  The path's links are followed, as open follows them.
void require_data_file(PyObject* path) {
    std::string file = fs_path(path);
    struct stat info;
    if (::stat(file.c_str(), &info) != 0) return;  // open reports it, with the system's own text
    if (!S_ISREG(info.st_mode)) {
        PyErr_Format(PyExc_ValueError, "the data file %s is not a regular file", file.c_str());
        raise_pending();
    }
    if (info.st_size > kMaxDataFileBytes) {
        PyErr_Format(PyExc_ValueError, "the data file %s is larger than %ld bytes", file.c_str(), kMaxDataFileBytes);
        raise_pending();
    }
}

Ref load(Fn loader, const char* file_name, const char* record, PyObject* dtypes) {
    return guarded(record, [&]() -> Ref {
        Ref cipher = make_cipher();
        Ref directory = package_dir();
        Ref path = join_path(directory.get(), file_name);
        note_load(loader, path.get());
        require_data_file(path.get());
        Ref data = read_whole(path.get());
        Ref plaintext = call_method(cipher.get(), st().n.decrypt, {data.get()});
        Ref encoding = new_str("utf-8");
        Ref text = call_method(plaintext.get(), st().n.decode, {encoding.get()});
        Ref value = parse_literal(text.get());
        Ref str_cls = global(st().n.str);
        if (equals(dtypes, str_cls.get())) return value;
        Ref datetime_cls = global(st().n.datetime);
        if (equals(dtypes, datetime_cls.get())) return date_values(value.get());
        return Ref::borrow(Py_None);
    });
}


[[noreturn]] void raise_os_error(PyObject* path) {
    PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, path);
    raise_pending();
}

// Temporary files are named ".<leaf>." and six letters or digits.
constexpr const char kTempLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr size_t kTempSuffix = 6;

bool is_temp_of(const std::string& name, const std::string& leaf) {
    if (name.size() != leaf.size() + 2 + kTempSuffix || name[0] != '.' || name.compare(1, leaf.size(), leaf) != 0 ||
        name[leaf.size() + 1] != '.')
        return false;
    return name.find_first_not_of(kTempLetters, leaf.size() + 2) == std::string::npos;
}

// A new temporary file for `leaf` in `dir` (its path in `temp`), created with
// the permissions the umask allows and locked for as long as this writer
// owns it; -1 with errno set on failure.  Between the creation and the lock
// a concurrent save could take the file for stale; its rename would then
// fail and the old list stay.
int create_temp(const std::string& dir, const std::string& leaf, std::string& temp) {
    static uint64_t counter = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        // Unique enough to rarely collide; O_EXCL makes a collision harmless.
        uint64_t x = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                     (static_cast<uint64_t>(::getpid()) << 32) ^ (++counter * 0x9E3779B97F4A7C15ull);
        x = (x ^ (x >> 31)) * 0xBF58476D1CE4E5B9ull;
        temp = dir + "/." + leaf + ".";
        for (size_t i = 0; i < kTempSuffix; ++i, x /= 62) temp += kTempLetters[x % 62];
        int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::flock(fd, LOCK_EX | LOCK_NB);
            return fd;
        }
        if (errno != EEXIST) return -1;
    }
    return -1;
}

// Without locks, a temporary file untouched this long belongs to no live
// writer: a writer keeps its file for one write and one flush of a few
// kilobytes.
constexpr time_t kStaleWithoutLocks = 3600;

// Removes the temporary files of `leaf` that writers killed part-way left in
// `dir`.  A live writer holds the lock of its file from creation to rename,
// so a file whose lock can be taken has no live writer.  Best effort: a file
// that cannot be judged or removed stays.
void remove_stale_temps(const std::string& dir, const std::string& leaf) {
    DIR* listing = ::opendir(dir.c_str());
    if (!listing) return;
    int dir_fd = ::dirfd(listing);
    while (struct dirent* item = ::readdir(listing)) {
        std::string name = item->d_name;
        if (!is_temp_of(name, leaf)) continue;
        struct stat info;
        if (::fstatat(dir_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode) ||
            info.st_uid != ::geteuid())
            continue;
        int fd = ::openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        bool stale;
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            stale = true;
        else
            stale = errno != EWOULDBLOCK && ::time(nullptr) - info.st_mtime > kStaleWithoutLocks;
        struct stat opened;
        if (stale && ::fstat(fd, &opened) == 0 && opened.st_ino == info.st_ino && opened.st_dev == info.st_dev)
            ::unlinkat(dir_fd, name.c_str(), 0);
        ::close(fd);
    }
    ::closedir(listing);
}

}  // namespace

// The bytes go to a new file in the same directory, reach the disk, and are
// renamed over the old file, so a failure part-way leaves the previous
// content in place.
int replace_file(PyObject* path, PyObject* data) {
    Py_buffer view;
    check(PyObject_GetBuffer(data, &view, PyBUF_SIMPLE));
    struct Release {
        Py_buffer* v;
        ~Release() { PyBuffer_Release(v); }
    } release{&view};

    PyObject* encoded = nullptr;
    if (!PyUnicode_FSConverter(path, &encoded)) raise_pending();
    Ref fs_path = Ref::steal(encoded);
    std::string target;
    if (!follow_links(PyBytes_AS_STRING(encoded), target)) raise_os_error(path);
    std::string::size_type slash = target.rfind('/');
    std::string dir = slash == std::string::npos ? "." : target.substr(0, slash == 0 ? 1 : slash);
    std::string leaf = slash == std::string::npos ? target : target.substr(slash + 1);
    WriterLock lock(target);
    remove_stale_temps(dir, leaf);

    struct stat old;
    bool replacing = ::stat(target.c_str(), &old) == 0;
    std::string temp;
    int fd = create_temp(slash == 0 ? "" : dir, leaf, temp);
    if (fd < 0) raise_os_error(path);
    auto fail = [&](int err) {
        ::close(fd);
        ::unlink(temp.c_str());
        errno = err;
        raise_os_error(path);
    };
    const char* bytes = static_cast<const char*>(view.buf);
    Py_ssize_t left = view.len;
    while (left > 0) {
        ssize_t wrote = ::write(fd, bytes, static_cast<size_t>(left));
        if (wrote < 0) {
            if (errno == EINTR) continue;
            fail(errno);
        }
        bytes += wrote;
        left -= wrote;
    }
    // A replaced file keeps its permissions; a new one has what the umask allowed at creation.
    if ((replacing && ::fchmod(fd, old.st_mode & 07777) != 0) || ::fsync(fd) != 0) fail(errno);
    if (::close(fd) != 0) {
        int err = errno;
        ::unlink(temp.c_str());
        errno = err;
        raise_os_error(path);
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        int err = errno;
        ::unlink(temp.c_str());
        errno = err;
        raise_os_error(path);
    }
    // The rename reaches the disk with its directory.
    int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0) return errno;
    int flushed = ::fsync(dir_fd) == 0 ? 0 : errno;
    ::close(dir_fd);
    return flushed;
}

Ref data_file_path(const char* name) {
    Ref directory = package_dir();
    return join_path(directory.get(), name);
}

std::string fs_path(PyObject* path) {
    PyObject* encoded = nullptr;
    if (!PyUnicode_FSConverter(path, &encoded)) raise_pending();
    Ref owned = Ref::steal(encoded);
    return std::string(PyBytes_AS_STRING(encoded), static_cast<size_t>(PyBytes_GET_SIZE(encoded)));
}

Ref file_bytes(const std::string& path) {
    std::string data;
    bool read = false;
    {
        WithoutGil released;
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        struct stat info;
        if (fd >= 0 && ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= kMaxDataFileBytes) {
            char buf[1 << 16];
            read = true;
            while (data.size() <= static_cast<size_t>(kMaxDataFileBytes)) {
                ssize_t n = ::read(fd, buf, sizeof buf);
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) read = false;
                if (n <= 0) break;
                data.append(buf, static_cast<size_t>(n));
            }
            if (data.size() > static_cast<size_t>(kMaxDataFileBytes)) read = false;
        }
        if (fd >= 0) ::close(fd);
    }
    if (!read) return Ref();
    return own(PyBytes_FromStringAndSize(data.data(), static_cast<Py_ssize_t>(data.size())));
}

unsigned long failed_saves() { return save_failures; }

SaveLines::SaveLines() : lines_(own(PyList_New(0))), outer_(kept_lines) { kept_lines = lines_.get(); }

SaveLines::~SaveLines() {
    if (kept_lines == lines_.get()) kept_lines = outer_;
}

void SaveLines::print() {
    kept_lines = outer_;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(lines_.get()); ++i) {
        Ref line = Ref::borrow(PyList_GET_ITEM(lines_.get(), i));
        save_line(line.get());
    }
}

void require_loadable(Py_ssize_t file_bytes, const char* what, const char* ending) {
    if (file_bytes <= kMaxDataFileBytes) return;
    PyErr_Format(PyExc_ValueError, "the %s would make a data file of %zd bytes, over the %ld the loaders read%s", what,
                 file_bytes, kMaxDataFileBytes, ending);
    raise_pending();
}

Py_ssize_t data_file_size(PyObject* input_list) {
    Ref text = own(PyObject_Str(input_list));
    Py_ssize_t plaintext = 0;
    if (!PyUnicode_AsUTF8AndSize(text.get(), &plaintext)) raise_pending();
    // A Fernet token: version, time stamp, IV, the text padded to whole
    // AES blocks and the HMAC, all in base64 with its padding.
    Py_ssize_t raw = 1 + 8 + 16 + (plaintext / 16 + 1) * 16 + 32;
    return (raw + 2) / 3 * 4;
}

Ref get_holylist(PyObject* dtypes) {
    ++loader_runs;
    return load(FN_GET_HOLYLIST, kHolidaysFile, "1 : {}", dtypes);
}

Ref get_excelist(PyObject* dtypes) {
    ++loader_runs;
    return load(FN_GET_EXCELIST, kExceptionsFile, "2 : {}", dtypes);
}

void save_list(PyObject* input_list, PyObject* set) {
    try_except(
        {st().n.Exception},
        [&] {
            Ref cipher = make_cipher();
            Ref text = own(PyObject_Str(input_list));
            Ref encoding = new_str("utf-8");
            Ref plaintext = call_method(text.get(), st().n.encode, {encoding.get()});
            Ref token = call_method(cipher.get(), st().n.encrypt, {plaintext.get()});
            // Written, a file the loaders refuse would make every later query fail.
            require_loadable(PyBytes_Check(token.get()) ? PyBytes_GET_SIZE(token.get()) : 0, "list", "");
            Ref directory = package_dir();
            Ref target;
            Ref holidays = new_str("holidays"), exceptions = new_str("exceptions");
            if (rich_bool(set, holidays.get(), Py_EQ))
                target = join_path(directory.get(), kHolidaysFile);
            else if (rich_bool(set, exceptions.get(), Py_EQ))
                target = join_path(directory.get(), kExceptionsFile);
            if (!target) {
                PyErr_SetString(PyExc_UnboundLocalError,
                                "cannot access local variable 'fl' where it is not associated with a value");
                raise_pending();
            }
            int unflushed = replace_file(target.get(), token.get());
            Ref done = new_str("Data saved successfully");
            save_line(done.get());
            if (unflushed) {
                Ref note = own(PyUnicode_FromFormat(
                    "Note: the directory of %U could not be flushed to disk ([Errno %d] %s); the save may not "
                    "survive a power cut",
                    target.get(), unflushed, std::strerror(unflushed)));
                save_line(note.get());
            }
        },
        [](PyObject* exc) {
            ++save_failures;
            Ref tmpl = new_str("Error Occured in Saving Data : {}");
            Ref line = call_method(tmpl.get(), st().n.format, {exc});
            save_line(line.get());
        });
}

}  // namespace tc
