#include "dict_watch.hpp"

namespace tc::dict_watch {

#if PY_VERSION_HEX >= 0x030C0000

uint64_t changes = 1;
bool watching = false;

namespace {

// Set for good when the interpreter refuses a watcher: its dictionaries go
// unwatched.
bool refused = false;

// The interpreter calls this before each change of a watched dictionary is
// made; no Python code runs between the call and the change, so a stamp
// taken after the call sees the change done.
int on_change(PyDict_WatchEvent, PyObject*, PyObject*, PyObject*) {
    ++changes;
    return 0;
}

// The watcher of the current interpreter, added once however many times the
// module is loaded (an interpreter has a few watchers only) and kept in the
// interpreter's own dictionary, which goes with it; -1 when it was refused.
int interpreter_watcher() {
    PyObject* shared = PyInterpreterState_GetDict(PyInterpreterState_Get());
    if (!shared) return -1;
    Ref key = own(PyUnicode_FromString("tradecal.dict_watcher"));
    Ref known = Ref::borrow(PyDict_GetItemWithError(shared, key.get()));
    if (known) return static_cast<int>(as_long(known.get()));
    if (PyErr_Occurred()) raise_pending();
    int added = PyDict_AddWatcher(on_change);
    if (added < 0) PyErr_Clear();
    Ref id = new_int(added);
    check(PyDict_SetItem(shared, key.get(), id.get()));
    return added;
}

}  // namespace

void watch(PyObject* dict) {
    int id = interpreter_watcher();
    if (id < 0) {
        refused = true;
        watching = false;
        return;
    }
    if (PyDict_Watch(id, dict) < 0) raise_pending();
    watching = !refused;
}

#else

void watch(PyObject*) {}

#endif

}  // namespace tc::dict_watch
