#include "download.hpp"

#include "settings.hpp"
#include "state.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace tc {

namespace {

constexpr long kChunkBytes = 64 << 10;
constexpr int kMaxRedirects = 30;  // as requests itself allows
// About 31 years: a longer setting is taken as this, within the clock's range.
constexpr double kLongestSeconds = 1e9;


// A number of seconds as the messages write it: 30, 1.5.
std::string seconds_text(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", seconds);
    return text;
}

// A positive number of seconds from the environment variable `variable`, or `fallback` when it is unset.
double seconds_setting(const char* variable, double fallback) {
    const char* text = std::getenv(variable);
    if (!text || !*text) return fallback;
    char* end = nullptr;
    double value = std::strtod(text, &end);
    while (*end == ' ' || *end == '\t') ++end;
    if (*end || !std::isfinite(value) || value <= 0) {
        PyErr_Format(PyExc_ValueError, "%s is not a number of seconds above 0", variable);
        raise_pending();
    }
    return value < kLongestSeconds ? value : kLongestSeconds;
}

// A number of seconds as a time-out argument: an int when it is whole.
Ref seconds_object(double seconds) {
    if (seconds == std::floor(seconds) && seconds < 1e9) return new_int(static_cast<long>(seconds));
    return own(PyFloat_FromDouble(seconds));
}

// Is `obj` an instance of the class `cls` of the module `module`, if that
// module is imported?  Imports nothing: no such object can exist otherwise.
bool instance_of_imported(PyObject* obj, const char* module, const char* cls) {
    Ref module_name = new_str(module);
    Ref mod = Ref::steal(PyImport_GetModule(module_name.get()));
    if (!mod) {
        if (PyErr_Occurred()) raise_pending();
        return false;
    }
    Ref type = Ref::steal(PyObject_GetAttr(mod.get(), interned(cls).get()));
    if (!type) {
        PyErr_Clear();
        return false;
    }
    return PyType_Check(type.get()) && PyObject_TypeCheck(obj, reinterpret_cast<PyTypeObject*>(type.get()));
}

bool is_requests_response(PyObject* response) {
    return instance_of_imported(response, "requests.models", "Response");
}

// A response of requests' own whose body still waits in urllib3's stream
// (a test may build a Response by hand, its content set and no stream).
bool is_streamed(PyObject* response) {
    if (!is_requests_response(response)) return false;
    Ref raw = getattr(response, interned("raw").get());
    return instance_of_imported(raw.get(), "urllib3.response", "BaseHTTPResponse");
}

// (scheme, host, port) of `url` as urllib.parse reads it, or as urllib3
// does when `by_urllib3`: the host without brackets, the port filled in for
// http and https.  Empty when the URL carries userinfo or cannot be read.
Ref reading(PyObject* url, bool by_urllib3) {
    try {
        Ref module = own(PyImport_ImportModule(by_urllib3 ? "urllib3.util" : "urllib.parse"));
        Ref parts = call_method(module.get(), interned(by_urllib3 ? "parse_url" : "urlsplit").get(), {url});
        Ref userinfo = getattr(parts.get(), interned(by_urllib3 ? "auth" : "username").get());
        if (userinfo.get() != Py_None) return {};
        Ref scheme = getattr(parts.get(), interned("scheme").get());
        Ref host = getattr(parts.get(), interned(by_urllib3 ? "host" : "hostname").get());
        if (by_urllib3 && host.get() != Py_None) {
            Ref brackets = new_str("[]");
            host = call_method(host.get(), interned("strip").get(), {brackets.get()});
        }
        Ref port = getattr(parts.get(), interned("port").get());  // urllib.parse: ValueError for a bad one
        if (port.get() == Py_None) {
            Ref https = new_str("https"), http = new_str("http");
            if (rich_bool(scheme.get(), https.get(), Py_EQ)) port = new_int(443);
            else if (rich_bool(scheme.get(), http.get(), Py_EQ)) port = new_int(80);
        }
        return own(PyTuple_Pack(3, scheme.get(), host.get(), port.get()));
    } catch (const PyErrorSet&) {
        if (!PyErr_ExceptionMatches(PyExc_ValueError)) throw;
        PyErr_Clear();
        return {};
    }
}

// Where a request for `url` leads: (scheme, host, port), read alike by
// urllib.parse and by urllib3 (whose parser requests prepares the URL with)
// and again by urllib.parse in the URL as requests prepares it (from which
// its adapter picks the connection).  Empty when any two readings differ or
// the URL cannot be prepared; `prepared` receives the URL to request.
Ref destination(PyObject* url, Ref& prepared) {
    try {
        Ref models = own(PyImport_ImportModule("requests.models"));
        Ref request = call_method(models.get(), interned("PreparedRequest").get(), {});
        call_method(request.get(), interned("prepare_url").get(), {url, Py_None});
        prepared = getattr(request.get(), interned("url").get());
    } catch (const PyErrorSet&) {
        if (!PyErr_ExceptionMatches(PyExc_ValueError)) throw;
        PyErr_Clear();
        return {};
    }
    Ref readings[] = {reading(url, false), reading(url, true), reading(prepared.get(), false)};
    for (const Ref& other : readings) {
        if (!other || !rich_bool(other.get(), readings[0].get(), Py_EQ)) return {};
    }
    return readings[0];
}

// Does a redirect's Location hold what URL parsers read differently: a
// backslash, a blank, a control or a character outside ASCII?
bool odd_location(PyObject* location) {
    if (!PyUnicode_Check(location)) return true;
    int kind = PyUnicode_KIND(location);
    const void* data = PyUnicode_DATA(location);
    for (Py_ssize_t i = 0, n = PyUnicode_GET_LENGTH(location); i < n; ++i) {
        Py_UCS4 c = PyUnicode_READ(kind, data, i);
        if (c <= 0x20 || c >= 0x7f || c == '\\') return true;
    }
    return false;
}

// The pieces `next_piece` hands out until an empty one, joined, refused as
// soon as they pass the cap.
template <class NextPiece>
Ref gather(NextPiece&& next_piece) {
    Ref data = own(PyByteArray_FromStringAndSize(nullptr, 0));
    while (true) {
        Ref piece = next_piece();
        if (!truth(piece.get())) return data;
        data = own(PySequence_InPlaceConcat(data.get(), piece.get()));
        if (PyByteArray_GET_SIZE(data.get()) > kMaxAnswerBytes) {
            PyErr_Format(PyExc_ValueError, "the answer is larger than %d MB", static_cast<int>(kMaxAnswerBytes >> 20));
            raise_pending();
        }
    }
}

// The bytes decoded by urllib3's own decoders, taken a bounded piece at a
// time, so that a small compressed answer cannot expand without limit.
Ref decoded(PyObject* data, PyObject* encoding) {
    Ref io = own(PyImport_ImportModule("io"));
    Ref stream = call_method(io.get(), interned("BytesIO").get(), {data});
    Ref headers = own(Py_BuildValue("{sO}", "content-encoding", encoding));
    Ref urllib3 = own(PyImport_ImportModule("urllib3"));
    Ref cls = getattr(urllib3.get(), interned("HTTPResponse").get());
    Ref kwnames = own(Py_BuildValue("(ssss)", "body", "headers", "preload_content", "decode_content"));
    Ref decoder = call(cls.get(), {stream.get(), headers.get(), Py_False, Py_True}, kwnames.get());
    Ref read = getattr(decoder.get(), st().n.read);
    Ref size = new_int(kChunkBytes);
    return gather([&] { return call(read.get(), {size.get()}); });
}

}  // namespace

DownloadBounds DownloadBounds::from_environment() {
    DownloadBounds bounds;
    bounds.deadline = seconds_setting("TRADECAL_DOWNLOAD_DEADLINE", bounds.deadline);
    bounds.wait = seconds_setting("TRADECAL_DOWNLOAD_WAIT", bounds.wait);
    return bounds;
}

Download::Download(PyObject* session, PyObject* base_url)
    : session_(session),
      base_url_(base_url),
      redirects_judged_(instance_of_imported(session, "requests.sessions", "SessionRedirectMixin")),
      bounds_(DownloadBounds::from_environment()),
      deadline_(Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(bounds_.deadline))) {
    if (redirects_judged_) {
        Ref prepared;
        origin_ = destination(base_url, prepared);
    }
    // Every wait of requests' own session is held to the deadline, even one
    // that keeps receiving a byte at a time; a stand-in is called as it is.
    if (instance_of_imported(session, "requests.sessions", "Session")) {
        Ref module = own(PyImport_ImportModule("tradecal._deadline"));
        Ref seconds = own(PyFloat_FromDouble(bounds_.deadline)), wait = own(PyFloat_FromDouble(bounds_.wait));
        deadline_watch_ = call_method(module.get(), interned("mount_deadline").get(), {session, seconds.get(), wait.get()});
    }
}

// A wait was cut short by the deadline.
bool Download::deadline_fired() {
    if (!deadline_watch_) return false;
    Ref fired = getattr(deadline_watch_.get(), interned("fired").get());
    return truth(fired.get());
}

// Runs one step that waits on the network.  Once the deadline has passed,
// or cut a wait short, the step's error becomes the deadline's error.
template <class Step>
Ref Download::network(Step&& step) {
    Ref result;
    try {
        result = step();
    } catch (const PyErrorSet&) {
        if (!PyErr_ExceptionMatches(PyExc_Exception)) throw;
        if (Clock::now() < deadline_) {
            // Judging the deadline runs no code that could fail but for memory.
            Ref exc = take_exception();
            bool fired = deadline_fired();
            restore_exception(std::move(exc));
            if (!fired) throw;
        }
        PyErr_Clear();
        deadline_passed();
    }
    return result;
}

void Download::deadline_passed() {
    PyErr_Format(PyExc_TimeoutError, "the download did not end within %s seconds",
                 seconds_text(bounds_.deadline).c_str());
    raise_pending();
}

// The time-out of the next network wait: the wait setting, or what is left
// of the deadline when that is less; past the deadline the download fails.
Ref Download::next_timeout() {
    double left = std::chrono::duration<double>(deadline_ - Clock::now()).count();
    if (left <= 0 || deadline_fired()) deadline_passed();
    return seconds_object(left >= bounds_.wait ? bounds_.wait : left);
}

Ref Download::get(PyObject* url) {
    Ref current = Ref::borrow(url);
    Ref kwnames = own(Py_BuildValue("(sss)", "timeout", "stream", "allow_redirects"));
    for (int redirects = 0;; ++redirects) {
        Ref timeout = next_timeout();
        Ref get = getattr(session_, st().n.get);
        Ref response = network([&] {
            return call(get.get(), {current.get(), timeout.get(), Py_True, Py_False}, kwnames.get());
        });
        if (!redirects_judged_ || !is_requests_response(response.get())) return response;
        Ref target = call_method(session_, interned("get_redirect_target").get(), {response.get()});
        if (target.get() == Py_None) return response;
        discard(response.get());
        if (redirects == kMaxRedirects) {
            PyErr_Format(PyExc_RuntimeError, "Exceeded %d redirects.", kMaxRedirects);
            raise_pending();
        }
        current = redirected(current.get(), target.get());
    }
}

// The URL that a redirect from `url` to `location` leads to, as requests
// will request it; a ValueError when it may lead away from the origin, or
// when the parsers may read it differently.
Ref Download::redirected(PyObject* url, PyObject* location) {
    if (origin_ && !odd_location(location)) {
        Ref parse = own(PyImport_ImportModule("urllib.parse"));
        Ref joined = call_method(parse.get(), interned("urljoin").get(), {url, location});
        Ref prepared;
        Ref reached = destination(joined.get(), prepared);
        if (reached && rich_bool(reached.get(), origin_.get(), Py_EQ)) return prepared;
    }
    PyErr_Format(PyExc_ValueError, "a redirect away from %S was refused", base_url_);
    raise_pending();
}

void Download::discard(PyObject* response) {
    if (is_streamed(response)) call_method(response, interned("close").get(), {});
}

Ref Download::json(PyObject* response) {
    if (is_streamed(response)) {
        // The bounded body becomes the response's content, which its json() decodes.
        Ref content = body(response);
        check(PyObject_SetAttrString(response, "_content", content.get()));
    }
    return call_method(response, st().n.json, {});
}

// The response's body, decoded as its Content-Encoding says.  Read one
// network read at a time so that the deadline is checked between reads.
Ref Download::body(PyObject* response) {
    Ref raw = getattr(response, interned("raw").get());
    Ref read1 = getattr(raw.get(), interned("read1").get());
    Ref kwnames = own(Py_BuildValue("(s)", "decode_content"));
    Ref size = new_int(kChunkBytes);
    Ref data = gather([&] {
        next_timeout();
        return network([&] { return call(read1.get(), {size.get(), Py_False}, kwnames.get()); });
    });
    Ref headers = getattr(response, st().n.headers);
    Ref header = new_str("content-encoding");
    Ref encoding = call_method(headers.get(), st().n.get, {header.get()});
    if (truth(encoding.get())) data = decoded(data.get(), encoding.get());
    return own(PyBytes_FromObject(data.get()));
}

}  // namespace tc
