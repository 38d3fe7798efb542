// A probe module whose functions end through the core's function boundary
// in each way a body can end.
#include "pyref.hpp"

#include <stdexcept>
#include <vector>

namespace {

PyObject* value(PyObject*, PyObject*) {
    // Ends by returning a new string object.
    return tc::boundary([] { return tc::new_str("fine"); });
}

PyObject* runtime_error(PyObject*, PyObject*) {
    // Ends by throwing a standard exception with a message.
    return tc::boundary([]() -> tc::Ref { throw std::runtime_error("the walk went astray"); });
}

PyObject* length_error(PyObject*, PyObject*) {
    return tc::boundary([]() -> tc::Ref {
        std::vector<int> v;
        // Asking for more than max_size() makes reserve throw std::length_error.
        v.reserve(v.max_size() + 1);
        return tc::Ref();
    });
}

PyObject* not_standard(PyObject*, PyObject*) {
    // Ends by throwing a value that is not a std::exception.
    return tc::boundary([]() -> tc::Ref { throw 42; });
}

PyObject* empty_result(PyObject*, PyObject*) {
    // Ends with an empty Ref and no Python error set.
    return tc::boundary([] { return tc::Ref(); });
}

PyObject* error_without_exception(PyObject*, PyObject*) {
    // raise_pending is reached with no Python error set.
    return tc::boundary([]() -> tc::Ref { tc::raise_pending(); });
}

PyObject* python_error(PyObject*, PyObject*) {
    return tc::boundary([]() -> tc::Ref {
        // Ends with a Python KeyError set, then raise_pending.
        PyErr_SetString(PyExc_KeyError, "k");
        tc::raise_pending();
    });
}

PyMethodDef kMethods[] = {
    {"value", value, METH_NOARGS, nullptr},
    {"runtime_error", runtime_error, METH_NOARGS, nullptr},
    {"length_error", length_error, METH_NOARGS, nullptr},
    {"not_standard", not_standard, METH_NOARGS, nullptr},
    {"empty_result", empty_result, METH_NOARGS, nullptr},
    {"error_without_exception", error_without_exception, METH_NOARGS, nullptr},
    {"python_error", python_error, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// An m_size of -1 marks a module that keeps its state in globals, as the C API defines.
PyModuleDef kModule = {PyModuleDef_HEAD_INIT, "boundary_probe", nullptr, -1, kMethods,
                       nullptr, nullptr, nullptr, nullptr};

}  // namespace

PyMODINIT_FUNC PyInit_boundary_probe(void) { return PyModule_Create(&kModule); }
