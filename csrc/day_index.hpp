// The index the queries keep of a loaded list of date values: a bitmap of
// the days at midnight and the sorted instants of the others, built once and
// reused while the list still holds the very same items.
#pragma once

#include "civil.hpp"
#include "pyref.hpp"

#include <cstdint>
#include <vector>

namespace tc {

struct DayIndex {
    PyObject* list = nullptr;        // the list last seen (identity only, not held)
    std::vector<PyObject*> items;    // its items, when native (held)
    bool native = false;             // every item an exact naive datetime
    int first_ordinal = 0;           // bitmap covers [first_ordinal, first_ordinal + 64 * bits.size())
    std::vector<uint64_t> bits;      // items at midnight, by ordinal
    std::vector<int64_t> timed;      // instants of items not at midnight, sorted
    std::vector<int64_t> instants;   // instant of every item, in list order
    int max_year = 0;                // year of the largest item (list not empty)

    // False when `obj` is no exact list; otherwise makes the index describe
    // it (reusing it when `obj` holds the very items last indexed).  Only a
    // native index can answer.
    bool refresh(PyObject* obj);
    bool contains(int64_t instant) const;
    // contains() of the instant at `time_of_day` on day `ordinal`.
    bool contains_at(int ordinal, int64_t time_of_day) const {
        if (time_of_day == 0) return contains_day(ordinal);
        return contains(ordinal * civil::kMicrosPerDay + time_of_day);
    }
    bool contains_day(int ordinal) const {
        if (ordinal < first_ordinal) return false;
        size_t off = static_cast<size_t>(ordinal - first_ordinal);
        return off / 64 < bits.size() && (bits[off / 64] >> (off % 64) & 1);
    }
    void clear();
    // Static, so destroyed after the interpreter: its references are simply left.
};

// Process-wide: an index describes whichever list it last saw, by identity
// and held items, whatever module object's loader handed that list out.
extern DayIndex holiday_index, exception_index;

}  // namespace tc
