#include "load_stamps.hpp"

#include <sys/stat.h>


namespace tc {

namespace {

// What tells one version of a file from another: a save renames a new file
// over the old one, so its inode, times or size differ.
struct FileStamp {
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    long mtime_s = 0, mtime_ns = 0, ctime_s = 0, ctime_ns = 0;

    bool operator==(const FileStamp& o) const {
        return exists == o.exists && dev == o.dev && ino == o.ino && size == o.size && mtime_s == o.mtime_s &&
               mtime_ns == o.mtime_ns && ctime_s == o.ctime_s && ctime_ns == o.ctime_ns;
    }
};

FileStamp stamp_of(const std::string& path) {
    FileStamp stamp;
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) return stamp;
    stamp.exists = true;
    stamp.dev = info.st_dev;
    stamp.ino = info.st_ino;
    stamp.size = info.st_size;
    stamp.mtime_s = info.st_mtim.tv_sec;
    stamp.mtime_ns = info.st_mtim.tv_nsec;
    stamp.ctime_s = info.st_ctim.tv_sec;
    stamp.ctime_ns = info.st_ctim.tv_nsec;
    return stamp;
}

// A loader's loads since its memo was last empty: where the first read and
// what it found there, and whether a later one read another file.
struct LoadRecord {
    bool any = false;
    bool mixed = false;
    std::string path;
    FileStamp first;
};

}  // namespace

// Per module object, as the memos are: one record per loader.
struct LoadRecords {
    LoadRecord of[2];
};

namespace {

LoadRecord& record_of(Fn loader) {
    if (!st().load_records) st().load_records = std::make_shared<LoadRecords>();
    return st().load_records->of[loader == FN_GET_HOLYLIST ? 0 : 1];
}

bool memo_is_empty(Fn loader) {
    PyObject* memo = st().functions[loader];
    if (!memo) return false;
    // Interned, as attribute names are: the type's lookup cache keeps the name.
    Ref cache_info = own(PyUnicode_InternFromString("cache_info"));
    Ref currsize = own(PyUnicode_InternFromString("currsize"));
    Ref info = call_method(memo, cache_info.get(), {});
    Ref size = getattr(info.get(), currsize.get());
    return as_long(size.get()) == 0;
}

}  // namespace

void note_load(Fn loader, PyObject* path) {
    LoadRecord& record = record_of(loader);
    PyObject* encoded = nullptr;
    if (!PyUnicode_FSConverter(path, &encoded)) {
        PyErr_Clear();
        record.any = record.mixed = true;  // not to be trusted
        return;
    }
    std::string file = PyBytes_AS_STRING(encoded);
    Py_DECREF(encoded);
    // Taken before the read: a file replaced in between counts as changed.
    FileStamp stamp = stamp_of(file);
    if (!record.any || memo_is_empty(loader)) {
        record = LoadRecord{true, false, file, stamp};
    } else if (record.path != file || !(record.first == stamp)) {
        record.mixed = true;
    }
}

void forget_if_changed(Fn loader, const std::string& path) {
    Ref bound = global(loader == FN_GET_HOLYLIST ? st().n.__get_holylist : st().n.__get_excelist);
    if (bound.get() != st().functions[loader]) return;
    LoadRecord& record = record_of(loader);
    if (!record.any) return;
    if (!record.mixed && record.path == path && record.first == stamp_of(path)) return;
    call_method(bound.get(), st().n.cache_clear, {});
    record = LoadRecord{};
}

}  // namespace tc
