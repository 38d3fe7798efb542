// Columns through the Arrow C data interface: dates and instants read from
// any library's Arrow arrays (pyarrow, polars, pandas' Arrow columns), and
// answers handed back as Arrow arrays for the caller's library to take over.
// Each side is held in Python by a capsule handle that owns its memory.
#pragma once

#include "arrow_abi.hpp"
#include "pyref.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tc::arrow {

constexpr int64_t kNull = INT64_MIN;  // a null row, read as numpy's NaT

// The chunks of one Arrow column of a date or timestamp type, imported
// (moved out of the producer's capsules) and released when the column goes.
class ImportedColumn {
public:
    ImportedColumn() = default;
    ~ImportedColumn();
    ImportedColumn(const ImportedColumn&) = delete;
    ImportedColumn& operator=(const ImportedColumn&) = delete;

    // The Arrow format text of the column's type ("tdD", "tsn:UTC", ...).
    const std::string& format() const { return format_; }
    int64_t length() const { return starts_.empty() ? 0 : starts_.back(); }
    // Whether the type is one the kernels read: date32, date64, timestamp.
    bool temporal() const { return width_ != 0; }
    // The raw value of `row` widened to int64, kNull for a null.
    int64_t value(int64_t row) const;
    // Rows [begin, end) as int64 (kNull for a null): in place where one chunk
    // already holds them so, else converted into `scratch` (end - begin items).
    // Needs no interpreter lock.
    const int64_t* rows(int64_t begin, int64_t end, int64_t* scratch) const;

    // Takes over a stream capsule, or a (schema, array) pair of capsules.
    static std::unique_ptr<ImportedColumn> take(PyObject* capsules);

private:
    ArrowSchema schema_{};
    std::vector<ArrowArray> chunks_;
    std::vector<int64_t> starts_;  // the first row of each chunk, then the length
    std::string format_;
    int width_ = 0;                // bytes per value; 0 for a type without dates

    void add_chunk(ArrowArray& moved);
    void check_type();
};

// An answer column for export: a boolean, int64 or date32 array, the rows
// written a block at a time by the kernels; a NaT day becomes a null.
class Answer {
public:
    enum Kind { kBool, kInt64, kDate32 };
    Answer(Kind kind, int64_t length);

    int64_t length() const;
    Kind kind() const;
    // Needs no interpreter lock; each row written once.
    void put_bools(int64_t begin, int64_t end, const uint8_t* values);
    int64_t* int64_rows(int64_t begin);
    // Rows [begin, end) of int64_rows written: a count of kNull is a null.
    void mark_counts(int64_t begin, int64_t end);
    void put_days(int64_t begin, int64_t end, const int64_t* days);

    // Fills the two structs for a consumer, who releases them.
    void export_to(ArrowSchema* schema, ArrowArray* array) const;

private:
    struct Buffers;
    std::shared_ptr<Buffers> buffers_;
};

// The handles as Python sees them: capsules that own the objects above.
ImportedColumn* imported_column(PyObject* handle);  // nullptr when not a column handle
Answer* answer(PyObject* handle);                   // nullptr when not an answer handle

// The module functions of this file.
PyObject* import_column(PyObject* module, PyObject* capsules);
PyObject* column_value(PyObject* module, PyObject* args);
PyObject* new_answer(PyObject* module, PyObject* args);
PyObject* export_answer(PyObject* module, PyObject* args);

}  // namespace tc::arrow
