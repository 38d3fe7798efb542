// The module table and the import sequence of tradecal.tradecal.
#include "args.hpp"
#include "dates.hpp"
#include "maintenance.hpp"
#include "queries.hpp"
#include "settings.hpp"
#include "state.hpp"
#include "store.hpp"
#include "weekdays.hpp"

#include <string>
#include <type_traits>
#include <utility>

namespace tc {

namespace {

// Each function of the module, declared once: its name, its parameters with
// their defaults and its docstring give the method-table entry, the text
// signature and the binding of its arguments; the body does the rest.
struct Declaration {
    const char* name;
    Params params;
    const char* doc;  // empty: no docstring
    Ref (*run)(PyObject* const* args);  // the body, given the bound arguments in parameter order
};

template <class R, class... Args>
constexpr int arity(R (*)(Args...)) {
    return sizeof...(Args);
}

// The body's result as a Python value: a bool as True or False, nothing as None.
template <auto body, size_t... i>
Ref run_body(PyObject* const* args, std::index_sequence<i...>) {
    using Result = decltype(body(args[i]...));
    if constexpr (std::is_void_v<Result>) {
        body(args[i]...);
        return Ref::borrow(Py_None);
    } else if constexpr (std::is_same_v<Result, bool>) {
        return Ref::borrow(body(args[i]...) ? Py_True : Py_False);
    } else {
        return body(args[i]...);
    }
}

// One parameter per argument of `body`, each a name or a Param with a default.
template <auto body, class... Parameters>
constexpr Declaration declare(const char* name, const char* doc, Parameters... parameters) {
    constexpr int count = arity(body);
    static_assert(sizeof...(Parameters) == count, "one parameter per argument of the body");
    return {name, Params{count, {Param{parameters}...}}, doc,
            [](PyObject* const* args) { return run_body<body>(args, std::make_index_sequence<count>()); }};
}

constexpr Param kFiltered{"filtered", Default::true_value};
constexpr Param kDtypes{"dtypes", Default::datetime_class};

// In definition order (the order of Fn): the private functions, then the public ones.
const Declaration kDeclarations[] = {
    declare<get_holylist>("__get_holylist", "", kDtypes),
    declare<get_excelist>("__get_excelist", "", kDtypes),
    declare<strptime_dmy>("__date_key", "", "date_string"),
    declare<format_input>("__format_input", "", "dateobj"),
    declare<get_holidays>("__get_holidays", "", "start_date", Param{"end_date", Default::none}),
    declare<is_valid_date>("__is_valid_date", "", "date_str"),
    declare<update_list>("__update_list", "", "input_list"),
    declare<save_list>("__save_list", "", "input_list", Param{"set", Default::text, "holidays"}),
    declare<fetch_holidays>("__fetch_holidays", ""),
    declare<format_dict_dates>("__format_dict_dates", "", "cm_dict"),
    declare<filter_holidays>("__filter_holidays", "", "cm_dict"),
    declare<get_new_holidays>("get_new_holidays", "", Param{"mode", Default::text, "test"}),
    declare<update_holiday>("update_holiday", "", Param{"dates_set", Default::text, "holidays"}),
    declare<workday>("workday",
                     "Return nearest workday of the input_date if input_date is a holiday .. if not will return the same ",
                     "input_date", "direction"),
    declare<get_holidays_list>("get_holidays_list",
                               "Return all holidays of the given range as a datetime.datetime list", "start_date",
                               "end_date"),
    declare<get_workdays_list>("get_workdays_list",
                               "Return all workdays of the given range as a datetime.datetime list", "start_date",
                               "end_date"),
    declare<is_holiday>("isHoliday", "Check the input_date is holiday or not . Output Bool", "input_date"),
    declare<month_last_weekday>(
        "month_last_weekday",
        "Return last occurences of the given weekday in the month of the input_date as datetime.datetime .\n"
        "    if filtered True it will return previous workday if the calculated weekday is holiday",
        "input_date", "last_weekday", kFiltered),
    declare<get_month_weekdays>(
        "get_month_weekdays",
        "Return all occurences of the given weekday in the month of the input_date as a datetime.datetime list.\n"
        "    if filtered True it will return previous workday if any calculated weekday is holiday",
        "input_date", "required_weekday", kFiltered),
    declare<get_weekdays>(
        "get_weekdays",
        "Return all occurences of the given weekday in the range of start_date <-> end_date as a datetime.datetime list.\n"
        "    if filtered True it will return previous workday if any calculated weekday is holiday",
        "start_date", "end_date", "required_weekday", kFiltered),
};
static_assert(sizeof kDeclarations / sizeof kDeclarations[0] == FN_COUNT, "one declaration per function");

// The vectorcall entry of function `id`: the module's state made current,
// the arguments bound, the body run.
template <int id>
PyObject* call_function(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return entry(module, [&] {
        const Declaration& d = kDeclarations[id];
        // Every parameter given by position: the arguments are already in order.
        if (!kwnames && PyVectorcall_NARGS(nargs) == d.params.count) return d.run(args);
        PyObject* bound[kMaxParams];
        bind_args(d.name, d.params, st().param_names[id], st().defaults[id], args, nargs, kwnames, bound);
        return d.run(bound);
    });
}

// "name($module, /, a, b=None)\n--\n\n" and the docstring: a signature line
// alone leaves the function without a docstring.
std::string text_signature(const Declaration& d) {
    std::string text = std::string(d.name) + "($module, /";
    for (int i = 0; i < d.params.count; ++i) {
        const Param& p = d.params.list[i];
        text += std::string(", ") + p.name;
        switch (p.fallback) {
            case Default::required: break;
            case Default::none: text += "=None"; break;
            case Default::true_value: text += "=True"; break;
            case Default::text: text += std::string("='") + p.text + "'"; break;
            case Default::datetime_class: text += "=datetime"; break;
        }
    }
    return text + ")\n--\n\n" + d.doc;
}

// The method table, made once per process from the declarations.
template <int... ids>
PyMethodDef* method_table(std::integer_sequence<int, ids...>) {
    static std::string docs[] = {text_signature(kDeclarations[ids])...};
    static PyMethodDef table[] = {
        {kDeclarations[ids].name,
         reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(call_function<ids>)),
         METH_FASTCALL | METH_KEYWORDS, docs[ids].c_str()}...};
    return table;
}

constexpr const char* kModuleDoc =
    "Trading calendar of the National Stock Exchange of India.\n"
    "\n"
    "Holidays, working days and weekday queries answered from the encrypted\n"
    "holiday list (hld.db) and weekend trading-day list (exc.db) that ship\n"
    "beside this module, and the console functions that refresh and edit them.\n"
    "\n"
    "Author: the tradecal developers\n";

constexpr const char* kAuthor = "The tradecal developers";
constexpr const char* kExchangeOrigin = "https://www.nseindia.com";
constexpr const char* kHolidayMasterPath = "/api/holiday-master?type=trading";

Ref kwnames(std::initializer_list<const char*> names) {
    Ref t = own(PyTuple_New(static_cast<Py_ssize_t>(names.size())));
    Py_ssize_t i = 0;
    for (const char* n : names) PyTuple_SET_ITEM(t.get(), i++, own(PyUnicode_InternFromString(n)).release());
    return t;
}

void init_state(PyObject* module) {
#define TC_INTERN(name) st().n.name = own(PyUnicode_InternFromString(#name)).release();
    TC_NAMES(TC_INTERN)
#undef TC_INTERN
    st().kw.start_date = kwnames({"start_date"}).release();
    st().kw.start_date_end_date = kwnames({"start_date", "end_date"}).release();
    st().kw.input_date_direction = kwnames({"input_date", "direction"}).release();
    st().kw.days = kwnames({"days"}).release();
    st().kw.day = kwnames({"day"}).release();
    st().kw.dtypes = kwnames({"dtypes"}).release();
    st().kw.input_list = kwnames({"input_list"}).release();
    st().kw.input_list_set = kwnames({"input_list", "set"}).release();
    st().kw.cm_dict = kwnames({"cm_dict"}).release();
    st().kw.date_str = kwnames({"date_str"}).release();
    st().kw.key = kwnames({"key"}).release();
    st().kw.maxsize = kwnames({"maxsize"}).release();
    st().kw.name_tp = kwnames({"name", "tp"}).release();
    st().fmt_dmy = own(PyUnicode_InternFromString(kDateFormat)).release();
    st().fmt_weekday = own(PyUnicode_InternFromString("%A")).release();
    st().empty_str = own(PyUnicode_FromString("")).release();
    st().empty_tuple = own(PyTuple_New(0)).release();

    PyObject* builtins = PyEval_GetBuiltins();
    if (!builtins) raise_pending();
    st().builtins = Py_NewRef(builtins);
    dict_watch::watch(st().globals);
    dict_watch::watch(st().builtins);
    PyObject* const originals[] = {st().n.str, st().n.max, st().n.sorted, st().n.range};
    for (int i = 0; i < 4; ++i) {
        PyObject* v = PyDict_GetItemWithError(st().builtins, originals[i]);
        if (!v && PyErr_Occurred()) raise_pending();
        st().orig_builtins[i] = Py_XNewRef(v);
    }

    // The key file lies beside the module's real file, wherever __file__ is moved later.
    Ref file = getattr(module, st().n.__file__);
    Ref os_path = own(PyImport_ImportModule("os.path"));
    Ref directory = call_method(os_path.get(), st().n.dirname, {file.get()});
    Ref leaf = new_str(kKeyFile);
    Ref key_path = call_method(os_path.get(), st().n.join, {directory.get(), leaf.get()});
    Ref encoded;
    {
        PyObject* out = nullptr;
        if (!PyUnicode_FSConverter(key_path.get(), &out)) raise_pending();
        encoded = Ref::steal(out);
    }
    st().key_file = PyBytes_AS_STRING(encoded.get());
}

void set_global(const char* name, PyObject* value) { check(PyDict_SetItemString(st().globals, name, value)); }

// The `__import__` call of an import statement at module level.
Ref import_module(const char* name, PyObject* fromlist) {
    // Held for the call: the import may rebind the name.
    Ref import_fn = Ref::borrow(PyDict_GetItemString(st().builtins, "__import__"));
    if (!import_fn) {
        PyErr_SetString(PyExc_ImportError, "__import__ not found");
        raise_pending();
    }
    Ref module_name = new_str(name);
    Ref level = new_int(0);
    return call(import_fn.get(), {module_name.get(), st().globals, st().globals, fromlist ? fromlist : Py_None, level.get()});
}

// `from <module> import <name>`: the attribute, a loaded submodule, or ImportError.
Ref import_from(PyObject* module, const char* name) {
    Ref attr_name = new_str(name);
    Ref value = Ref::steal(PyObject_GetAttr(module, attr_name.get()));
    if (value) return value;
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) raise_pending();
    PyErr_Clear();
    Ref package = Ref::steal(PyObject_GetAttr(module, st().n.__name__));
    if (package && PyUnicode_Check(package.get())) {
        Ref full = own(PyUnicode_FromFormat("%U.%U", package.get(), attr_name.get()));
        PyObject* sub = PyImport_GetModule(full.get());
        if (sub) return Ref::steal(sub);
        if (PyErr_Occurred()) raise_pending();
    }
    PyErr_Clear();
    Ref shown = package && PyUnicode_Check(package.get()) ? package : new_str("<unknown module name>");
    Ref path = Ref::steal(PyModule_GetFilenameObject(module));
    Ref message;
    if (!path || !PyUnicode_Check(path.get())) {
        PyErr_Clear();
        message = own(PyUnicode_FromFormat("cannot import name %R from %R (unknown location)", attr_name.get(), shown.get()));
        PyErr_SetImportError(message.get(), package.get(), nullptr);
    } else {
        message = own(PyUnicode_FromFormat("cannot import name %R from %R (%S)", attr_name.get(), shown.get(), path.get()));
        PyErr_SetImportError(message.get(), package.get(), path.get());
    }
    raise_pending();
}

// from <module> import <names...>, binding each name as it is imported.
void import_names(const char* module_name, std::initializer_list<const char*> names) {
    Ref fromlist = own(PyTuple_New(static_cast<Py_ssize_t>(names.size())));
    Py_ssize_t i = 0;
    for (const char* n : names) PyTuple_SET_ITEM(fromlist.get(), i++, new_str(n).release());
    Ref module = import_module(module_name, fromlist.get());
    for (const char* n : names) set_global(n, import_from(module.get(), n).get());
}

// import <name>
void import_plain(const char* name) { set_global(name, import_module(name, nullptr).get()); }

// `import <name>` whose body runs on first use: the name is bound to the
// package's own module object, the one sys.modules holds, but its code runs
// only when an attribute of it is first read. A process that never downloads
// (every query, the command line's status) is spared requests and urllib3,
// most of its start-up. A module already imported, or blocked, or absent, or
// whose loader cannot defer goes through the import statement as before, so
// its failure is the one the import block prints.
void import_deferred(const char* name) {
    Ref module_name = new_str(name);
    PyObject* known = PyImport_GetModule(module_name.get());
    if (known || PyErr_Occurred()) {
        Py_XDECREF(known);
        PyErr_Clear();
        return import_plain(name);
    }
    Ref util = own(PyImport_ImportModule("importlib.util"));
    Ref found = call_method(util.get(), interned("find_spec").get(), {module_name.get()});
    Ref exec_name = interned("exec_module");
    Ref loader = found.get() == Py_None ? Ref() : getattr(found.get(), interned("loader").get());
    if (!loader || !PyObject_HasAttr(loader.get(), exec_name.get())) return import_plain(name);
    Ref lazy_loader = call(getattr(util.get(), interned("LazyLoader").get()).get(), {loader.get()});
    check(PyObject_SetAttr(found.get(), interned("loader").get(), lazy_loader.get()));
    Ref module = call_method(util.get(), interned("module_from_spec").get(), {found.get()});
    call_method(lazy_loader.get(), exec_name.get(), {module.get()});
    check(PyDict_SetItem(PyImport_GetModuleDict(), module_name.get(), module.get()));
    set_global(name, module.get());
}

// The dependencies: the first failure is printed and ends the block, not the import.
void import_dependencies() {
    try_except(
        {st().n.Exception},
        [] {
            import_names("cryptography.fernet", {"Fernet"});
            import_plain("os");
            import_names("functools", {"lru_cache"});
            import_names("typing", {"List", "Literal", "Union", "NewType", "Type", "Tuple"});
            import_plain("warnings");
            import_plain("calendar");
            import_plain("logging");
            import_deferred("requests");
            import_plain("json");
        },
        [](PyObject* exc) {
            Ref print = global(st().n.print);
            call(print.get(), {exc});
        });
}

// A text signature can only carry constant defaults; the loaders' default is
// the class `datetime`, so their memo wrappers carry an explicit signature.
void describe_loader(PyObject* wrapper, PyObject* dtypes_default) {
    Ref inspect = own(PyImport_ImportModule("inspect"));
    Ref parameter_cls = getattr(inspect.get(), own(PyUnicode_FromString("Parameter")).get());
    Ref kind = getattr(parameter_cls.get(), own(PyUnicode_FromString("POSITIONAL_OR_KEYWORD")).get());
    Ref name = new_str("dtypes");
    Ref default_kw = kwnames({"default"});
    Ref parameter = call(parameter_cls.get(), {name.get(), kind.get(), dtypes_default}, default_kw.get());
    Ref parameters = own(PyList_New(1));
    PyList_SET_ITEM(parameters.get(), 0, parameter.release());
    Ref signature_cls = getattr(inspect.get(), own(PyUnicode_FromString("Signature")).get());
    Ref signature = call(signature_cls.get(), {parameters.get()});
    check(PyObject_SetAttrString(wrapper, "__signature__", signature.get()));
}

// A parameter's default, evaluated as `def` evaluates it: when the function is defined.
Ref default_value(const Param& p) {
    switch (p.fallback) {
        case Default::required: break;
        case Default::none: return Ref::borrow(Py_None);
        case Default::true_value: return Ref::borrow(Py_True);
        case Default::text: return own(PyUnicode_InternFromString(p.text));
        case Default::datetime_class: return global(st().n.datetime);
    }
    return Ref();
}

void define_functions(PyObject* module) {
    Ref module_name = getattr(module, st().n.__name__);
    PyMethodDef* table = method_table(std::make_integer_sequence<int, FN_COUNT>());
    for (int i = 0; i < FN_COUNT; ++i) {
        const Declaration& d = kDeclarations[i];
        for (int k = 0; k < d.params.count; ++k) {
            st().param_names[i][k] = own(PyUnicode_InternFromString(d.params.list[k].name)).release();
            st().defaults[i][k] = default_value(d.params.list[k]).release();
        }
        Ref function = own(PyCFunction_NewEx(&table[i], module, module_name.get()));
        if (i == FN_GET_HOLYLIST || i == FN_GET_EXCELIST) {
            Ref lru_cache = global(st().n.lru_cache);
            Ref decorator = call(lru_cache.get(), {Py_None}, st().kw.maxsize);
            function = call(decorator.get(), {function.get()});
            describe_loader(function.get(), st().defaults[i][0]);
        }
        check(PyDict_SetItemString(st().globals, d.name, function.get()));
        st().functions[i] = function.release();
    }
}

void define_module(PyObject* module) {
    init_state(module);
    Ref author = new_str(kAuthor);
    set_global("__author__", author.get());
    import_dependencies();
    import_names("datetime", {"date", "datetime", "timedelta", "time"});

    Ref logging = global(st().n.logging);
    Ref name = global(st().n.__name__);
    call_method(logging.get(), st().n.getLogger, {name.get()});

    Ref new_type = global(st().n.NewType);
    Ref str_cls = global(st().n.str);
    Ref type_name = new_str(kDateFormat);
    Ref date_format = call(new_type.get(), {type_name.get(), str_cls.get()}, st().kw.name_tp);
    // Defined here, not in whatever frame happened to import us.
    check(PyObject_SetAttr(date_format.get(), st().n.__module__, name.get()));
    set_global("DateFormat", date_format.get());

    // Where the exchange publishes its holiday master.
    Ref base_url = new_str(kExchangeOrigin);
    set_global("base_url", base_url.get());
    Ref holiday_url = own(PyUnicode_FromFormat("%U%s", base_url.get(), kHolidayMasterPath));
    set_global("holiday_url", holiday_url.get());

    define_functions(module);

    PyObject* calendar = PyDict_GetItemWithError(st().globals, st().n.calendar);
    if (calendar && PyModule_Check(calendar)) {
        st().orig_calendar = Py_NewRef(calendar);
        PyObject* cal_dict = PyModule_GetDict(calendar);
        dict_watch::watch(cal_dict);
        st().orig_monthrange = Py_XNewRef(PyDict_GetItemWithError(cal_dict, st().n.monthrange));
        st().orig_day_name = Py_XNewRef(PyDict_GetItemWithError(cal_dict, st().n.day_name));
    }
    if (PyErr_Occurred()) raise_pending();
}

State*& state_slot(PyObject* module) { return *static_cast<State**>(PyModule_GetState(module)); }

int exec_module(PyObject* module) {
    if (refuse_subinterpreter("tradecal.tradecal")) return -1;
    PyDateTime_IMPORT;
    if (!PyDateTimeAPI) return -1;
    datetime_api = PyDateTimeAPI;
    State* s = new (std::nothrow) State();
    if (!s) {
        PyErr_NoMemory();
        return -1;
    }
    state_slot(module) = s;
    s->globals = Py_NewRef(PyModule_GetDict(module));
    PyObject* done = entry(module, [&] {
        define_module(module);
        return Ref::borrow(Py_None);
    });
    if (!done) return -1;
    Py_DECREF(done);
    return 0;
}

int traverse_module(PyObject* module, visitproc visit, void* arg) {
    State* s = state_slot(module);
    return s ? traverse_state(*s, visit, arg) : 0;
}

int clear_module(PyObject* module) {
    if (State* s = state_slot(module)) clear_state(*s);
    return 0;
}

void free_module(void* module) {
    State*& s = state_slot(static_cast<PyObject*>(module));
    if (!s) return;
    clear_state(*s);
    delete s;
    s = nullptr;
}

PyModuleDef_Slot kSlots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(exec_module)},
    TC_INTERPRETER_SLOTS
    {0, nullptr},
};

PyModuleDef kModule = {
    PyModuleDef_HEAD_INIT,
    "tradecal.tradecal",
    kModuleDoc,
    sizeof(State*),
    nullptr,
    kSlots,
    traverse_module,
    clear_module,
    free_module,
};

}  // namespace

}  // namespace tc

PyMODINIT_FUNC PyInit_tradecal(void) { return PyModuleDef_Init(&tc::kModule); }
