#include "dict_watch.hpp"

namespace tc::dict_watch {

#if PY_VERSION_HEX >= 0x030C0000

uint64_t changes = 1;
bool watching = false;

namespace {

// The interpreter calls this before each change of a watched dictionary is
// made; no Python code runs between the call and the change, so a stamp
// taken after the call sees the change done.
int on_change(PyDict_WatchEvent, PyObject*, PyObject*, PyObject*) {
    ++changes;
    return 0;
}

// Asked for once per process: a refusal stands, so no dictionary goes unwatched
// while `watching` says otherwise.
int watcher_id() {
    static const int id = [] {
        int added = PyDict_AddWatcher(on_change);
        if (added < 0) PyErr_Clear();
        return added;
    }();
    return id;
}

}  // namespace

void watch(PyObject* dict) {
    int id = watcher_id();
    if (id < 0) return;
    if (PyDict_Watch(id, dict) < 0) raise_pending();
    watching = true;
}

#else

void watch(PyObject*) {}

#endif

}  // namespace tc::dict_watch
