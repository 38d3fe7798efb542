// The two requests of the exchange download under common bounds: one
// deadline for the whole exchange (held by every wait of requests' own
// sessions, see tradecal/_deadline.py), a time-out for each network wait,
// redirects followed only within the exchange's origin, as every URL parser
// on the way to the socket reads it (no other host is ever contacted), and
// a cap on the answer's size before and after decoding.  The bounds that
// need requests' own machinery (redirects, the raw stream) apply to
// requests' own sessions and responses; a stand-in session is called as
// described and its answers decoded by their json().
#pragma once

#include "pyref.hpp"

#include <chrono>

namespace tc {

using Clock = std::chrono::steady_clock;

// The bounds' settings, read when a download starts:
// TRADECAL_DOWNLOAD_DEADLINE and TRADECAL_DOWNLOAD_WAIT, in seconds.
struct DownloadBounds {
    double deadline = 30;  // the whole download, both requests and their redirects
    double wait = 5;       // each network wait

    // The settings of the environment; a ValueError names a bad one.
    static DownloadBounds from_environment();
};

class Download {
public:
    // `session` and `base_url` are borrowed for the download's length.
    Download(PyObject* session, PyObject* base_url);

    // session.get(url, timeout=..., stream=True, allow_redirects=False),
    // following the redirects that stay within the origin.
    Ref get(PyObject* url);

    // Lets go of an answer whose body is not read.
    void discard(PyObject* response);

    // response.json(), over the body read under the bounds when the
    // response is one of requests' own with a raw stream.
    Ref json(PyObject* response);

private:
    template <class Step>
    Ref network(Step&& step);
    Ref next_timeout();
    Ref redirected(PyObject* url, PyObject* location);
    [[noreturn]] void deadline_passed();
    Ref body(PyObject* response);
    bool deadline_fired();

    PyObject* session_;
    PyObject* base_url_;
    Ref origin_;  // where base_url leads, when redirects are judged
    bool redirects_judged_;  // the session has requests' redirect machinery
    DownloadBounds bounds_;
    Clock::time_point deadline_;
    Ref deadline_watch_;  // the session's Deadline (tradecal._deadline), or empty for a stand-in
};

}  // namespace tc
