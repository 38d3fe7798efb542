// The encrypted list store: the two loaders, the writer and the day index
// that the queries keep of a loaded list.
#include "core.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace tc {

DayIndex holiday_index, exception_index;

// ---- day index ---------------------------------------------------------

void DayIndex::clear() {
    // Only exact naive datetimes are held: releasing them runs no Python code.
    for (PyObject* item : items) Py_DECREF(item);
    items.clear();
    list = nullptr;
    plain = false;
    bits.clear();
    timed.clear();
    instants.clear();
}

bool DayIndex::refresh(PyObject* obj) {
    if (!PyList_CheckExact(obj)) return false;
    Py_ssize_t n = PyList_GET_SIZE(obj);
    PyObject** current = reinterpret_cast<PyListObject*>(obj)->ob_item;
    // The items are held, so the same pointers mean the same values.
    if (plain && obj == list && static_cast<size_t>(n) == items.size() &&
        (n == 0 || std::memcmp(current, items.data(), n * sizeof(PyObject*)) == 0))
        return true;

    clear();
    list = obj;
    for (Py_ssize_t i = 0; i < n; ++i)
        if (!is_naive_exact_datetime(current[i])) return true;  // not plain: the general path serves it
    plain = true;
    items.assign(current, current + n);
    for (PyObject* item : items) Py_INCREF(item);
    if (n == 0) return true;

    instants.reserve(n);
    int lo = INT_MAX, hi = 0;
    int64_t largest = INT64_MIN;
    for (PyObject* item : items) {
        int64_t t = instant_of(item);
        instants.push_back(t);
        if (t > largest) {
            largest = t;
            max_year = PyDateTime_GET_YEAR(item);
        }
        if (t % civil::kMicrosPerDay == 0) {
            int ord = static_cast<int>(t / civil::kMicrosPerDay);
            lo = std::min(lo, ord);
            hi = std::max(hi, ord);
        } else {
            timed.push_back(t);
        }
    }
    std::sort(timed.begin(), timed.end());
    if (lo <= hi) {
        first_ordinal = lo;
        bits.assign((hi - lo) / 64 + 1, 0);
        for (int64_t t : instants) {
            if (t % civil::kMicrosPerDay) continue;
            int off = static_cast<int>(t / civil::kMicrosPerDay) - lo;
            bits[off / 64] |= uint64_t{1} << (off % 64);
        }
    }
    return true;
}

bool DayIndex::contains(int64_t instant) const {
    if (instant % civil::kMicrosPerDay == 0) return contains_day(static_cast<int>(instant / civil::kMicrosPerDay));
    return std::binary_search(timed.begin(), timed.end(), instant);
}

// ---- helpers of the loaders and the writer -----------------------------

namespace {

constexpr const char* kKeyVariable = "TRADECAL_FERNET_KEY";

std::string trim(std::string s) {
    const char* blanks = " \t\r\n";
    s.erase(0, s.find_first_not_of(blanks));
    s.erase(s.find_last_not_of(blanks) + 1);
    return s;
}

// The installation's Fernet key: the environment setting, else the key file
// installed beside the module.
Ref fernet_key() {
    const char* env = std::getenv(kKeyVariable);
    std::string key;
    if (env && *env) {
        key = env;
    } else {
        FILE* f = std::fopen(st.key_file.c_str(), "rb");
        if (!f) {
            PyErr_SetFromErrnoWithFilename(PyExc_OSError, st.key_file.c_str());
            raise_pending();
        }
        char buf[256];
        size_t got = std::fread(buf, 1, sizeof buf, f);
        std::fclose(f);
        key.assign(buf, got);
    }
    key = trim(key);
    return own(PyBytes_FromStringAndSize(key.data(), static_cast<Py_ssize_t>(key.size())));
}

Ref make_cipher() {
    Ref key = fernet_key();
    Ref cls = global(st.n.Fernet);
    return call(cls.get(), {key.get()});
}

// os.path.dirname(__file__)
Ref package_dir() {
    Ref os = global(st.n.os);
    Ref path = getattr(os.get(), st.n.path);
    Ref file = global(st.n.__file__);
    return call_method(path.get(), st.n.dirname, {file.get()});
}

// os.path.join(directory, name)
Ref join_path(PyObject* directory, const char* name) {
    Ref os = global(st.n.os);
    Ref path = getattr(os.get(), st.n.path);
    Ref leaf = new_str(name);
    return call_method(path.get(), st.n.join, {directory, leaf.get()});
}

// with open(path, "rb") as f: return f.read()
Ref read_whole(PyObject* path) {
    Ref open_fn = global(st.n.open);
    Ref mode = new_str("rb");
    Ref file = call(open_fn.get(), {path, mode.get()});
    Ref exit = own(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(file.get())), "__exit__"));
    Ref enter = own(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(file.get())), "__enter__"));
    Ref handle = call(enter.get(), {file.get()});
    Ref data;
    try {
        data = call_method(handle.get(), st.n.read, {});
    } catch (const PyErrorSet&) {
        PyObject *type, *value, *tb;
        PyErr_Fetch(&type, &value, &tb);
        PyErr_NormalizeException(&type, &value, &tb);
        Ref t = Ref::steal(type), v = Ref::steal(value), trace = Ref::steal(tb ? tb : Py_NewRef(Py_None));
        Ref suppress = call(exit.get(), {file.get(), t.get(), v.get(), trace.get()});
        if (truth(suppress.get())) return Ref::borrow(Py_None);
        PyErr_Restore(t.release(), v.release(), trace.get() == Py_None ? nullptr : trace.release());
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
    return call_method(ast.get(), st.n.literal_eval, {text});
}

// [datetime.strptime(d, "%d-%m-%Y") for d in value]
Ref date_values(PyObject* value) {
    Ref result = own(PyList_New(0));
    Ref it = own(PyObject_GetIter(value));
    while (Ref item = Ref::steal(PyIter_Next(it.get()))) {
        Ref parsed = strptime_dmy(item.get());
        check(PyList_Append(result.get(), parsed.get()));
    }
    if (PyErr_Occurred()) raise_pending();
    return result;
}

// `a == b` as an `if` test sees it.
bool equals(PyObject* a, PyObject* b) {
    if (Py_IS_TYPE(a, &PyType_Type) && Py_IS_TYPE(b, &PyType_Type)) return a == b;
    return rich_bool(a, b, Py_EQ);
}

Ref load(const char* file_name, const char* record, PyObject* dtypes) {
    return guarded(record, [&]() -> Ref {
        Ref cipher = make_cipher();
        Ref directory = package_dir();
        Ref path = join_path(directory.get(), file_name);
        Ref data = read_whole(path.get());
        Ref plaintext = call_method(cipher.get(), st.n.decrypt, {data.get()});
        Ref encoding = new_str("utf-8");
        Ref text = call_method(plaintext.get(), st.n.decode, {encoding.get()});
        Ref value = parse_literal(text.get());
        Ref str_cls = global(st.n.str);
        if (equals(dtypes, str_cls.get())) return value;
        Ref datetime_cls = global(st.n.datetime);
        if (equals(dtypes, datetime_cls.get())) return date_values(value.get());
        return Ref::borrow(Py_None);
    });
}

PyObject* loader_entry(const char* function, const char* file_name, const char* record, PyObject* const* args,
                       Py_ssize_t nargs, PyObject* kwnames) {
    ++st.loader_runs;
    return boundary([&] {
        static const char* const names[] = {"dtypes"};
        PyObject* a[1];
        bind_args({function, names, 1, 0}, args, nargs, kwnames, a);
        return load(file_name, record, a[0] ? a[0] : st.loader_default);
    });
}

[[noreturn]] void raise_os_error(PyObject* path) {
    PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, path);
    raise_pending();
}

// Replaces the file at `path` with `data` all at once: the bytes go to a new
// file in the same directory, reach the disk, and are renamed over the old
// file, so a failure part-way leaves the previous content in place.
void replace_file(PyObject* path, PyObject* data) {
    Py_buffer view;
    check(PyObject_GetBuffer(data, &view, PyBUF_SIMPLE));
    struct Release {
        Py_buffer* v;
        ~Release() { PyBuffer_Release(v); }
    } release{&view};

    PyObject* encoded = nullptr;
    if (!PyUnicode_FSConverter(path, &encoded)) raise_pending();
    Ref fs_path = Ref::steal(encoded);
    std::string target = PyBytes_AS_STRING(encoded);
    std::string::size_type slash = target.rfind('/');
    std::string dir = slash == std::string::npos ? "." : target.substr(0, slash == 0 ? 1 : slash);
    std::string leaf = slash == std::string::npos ? target : target.substr(slash + 1);
    std::string temp = (slash == std::string::npos ? "" : target.substr(0, slash + 1)) + "." + leaf + ".XXXXXX";

    mode_t mode = 0644;
    struct stat old;
    if (::stat(target.c_str(), &old) == 0) mode = old.st_mode & 07777;

    int fd = ::mkstemp(temp.data());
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
    if (::fchmod(fd, mode) != 0 || ::fsync(fd) != 0) fail(errno);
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
    int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    if (dir_fd >= 0) {
        ::fsync(dir_fd);
        ::close(dir_fd);
    }
}

}  // namespace

void print_line(PyObject* text) {
    Ref print = global(st.n.print);
    call(print.get(), {text});
}

PyObject* py_get_holylist(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return loader_entry("__get_holylist", "hld.db", "1 : {}", args, nargs, kwnames);
}

PyObject* py_get_excelist(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return loader_entry("__get_excelist", "exc.db", "2 : {}", args, nargs, kwnames);
}

PyObject* py_save_list(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return boundary([&]() -> Ref {
        static const char* const names[] = {"input_list", "set"};
        PyObject* a[2];
        bind_args({"__save_list", names, 2, 1}, args, nargs, kwnames, a);
        Ref default_set;
        if (!a[1]) {
            default_set = new_str("holidays");
            a[1] = default_set.get();
        }
        try {
            Ref cipher = make_cipher();
            Ref text = own(PyObject_Str(a[0]));
            Ref encoding = new_str("utf-8");
            Ref plaintext = call_method(text.get(), st.n.encode, {encoding.get()});
            Ref token = call_method(cipher.get(), st.n.encrypt, {plaintext.get()});
            Ref directory = package_dir();
            Ref target;
            Ref holidays = new_str("holidays"), exceptions = new_str("exceptions");
            if (rich_bool(a[1], holidays.get(), Py_EQ))
                target = join_path(directory.get(), "hld.db");
            else if (rich_bool(a[1], exceptions.get(), Py_EQ))
                target = join_path(directory.get(), "exc.db");
            if (!target) {
                PyErr_SetString(PyExc_UnboundLocalError,
                                "cannot access local variable 'fl' where it is not associated with a value");
                raise_pending();
            }
            replace_file(target.get(), token.get());
            Ref done = new_str("Data saved successfully");
            print_line(done.get());
        } catch (const PyErrorSet&) {
            Ref exc = catch_named(st.n.Exception);
            if (!exc) throw;
            Handling handling(exc.get());
            Ref tmpl = new_str("Error Occured in Saving Data : {}");
            Ref line = call_method(tmpl.get(), st.n.format, {exc.get()});
            print_line(line.get());
        }
        return Ref::borrow(Py_None);
    });
}

}  // namespace tc
