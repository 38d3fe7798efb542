/*
 * Builds a DayIndex from an exact list of exact naive datetimes and answers membership. refresh()
 * holds the items and puts midnight instants in a bitmap by ordinal and the others in a sorted
 * vector. contains() picks the structure by whether the instant falls at midnight. A list with any
 * other item leaves the index not native.
 */
#include "day_index.hpp"

#include "dates.hpp"

#include <algorithm>
#include <climits>
#include <cstring>

namespace tc {

DayIndex holiday_index, exception_index;

void DayIndex::clear() {
    // Only exact naive datetimes are held: releasing them runs no Python code.
    for (PyObject* item : items) Py_DECREF(item);
    items.clear();
    list = nullptr;
    native = false;
    bits.clear();
    timed.clear();
    instants.clear();
}

bool DayIndex::refresh(PyObject* obj) {
    if (!PyList_CheckExact(obj)) return false;
    Py_ssize_t n = PyList_GET_SIZE(obj);
    PyObject** current = PySequence_Fast_ITEMS(obj);
    // The items are held, so the same pointers mean the same values.
    if (native && obj == list && static_cast<size_t>(n) == items.size() &&
        (n == 0 || std::memcmp(current, items.data(), n * sizeof(PyObject*)) == 0))
        return true;

    clear();
    list = obj;
    for (Py_ssize_t i = 0; i < n; ++i)
        if (!is_naive_exact_datetime(current[i])) return true;  // not native: the general path serves it
    native = true;
    items.assign(current, current + n);
    for (PyObject* item : items) Py_INCREF(item);
    if (n == 0) return true;

    instants.reserve(n);
    // lo starts above hi, so no bitmap is built when no item falls at midnight.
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
        // One bit per day from lo to hi: lo 100 and hi 164 span 65 days, which take two words.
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

}  // namespace tc
