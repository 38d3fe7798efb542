/*
 * Imports date and timestamp columns through the Arrow C data interface, and exports answer arrays
 * back through it, with capsules as the Python handles. ImportedColumn::take moves the producer's
 * structs out of their capsules and checks the schema and then each chunk. It also records running
 * row starts, which value and rows search to find the chunk that holds a row. An Answer keeps its
 * buffers in a shared Buffers block that each exported array also holds, so a consumer may keep
 * the array after the answer's handle is gone. Errors leave through raise_pending inside boundary.
 */
#include "arrow_columns.hpp"

#include <algorithm>
#include <array>
#include <cstring>

namespace tc::arrow {

namespace {

constexpr const char* kColumnHandle = "tradecal.arrow_column";
constexpr const char* kAnswerHandle = "tradecal.arrow_answer";

// Bytes per value of the types the kernels read: date32 (days), date64
// (milliseconds) and timestamps of any unit, with or without a zone.
int width_of(const std::string& format) {
    // "tdD" is date32 at 4 bytes and "tdm" is date64 at 8. A timestamp is "ts", a unit letter s,
    // m, u or n, then ':' and an optional zone, so "tsn:UTC" is 8 bytes. Any other format gives 0,
    // which marks the column as not temporal.
    if (format == "tdD") return 4;
    if (format == "tdm") return 8;
    if (format.size() >= 4 && format.compare(0, 2, "ts") == 0 && format[3] == ':' &&
        std::strchr("smun", format[2]))
        return 8;
    return 0;
}

bool bit(const void* bitmap, int64_t at) {
    // Arrow bitmaps are least significant bit first: row 10 is bit 2 of byte 1.
    return (static_cast<const uint8_t*>(bitmap)[at >> 3] >> (at & 7)) & 1;
}

// Value `at` of a values buffer, which the producer need not have aligned.
template <class T>
int64_t value_at(const void* values, int64_t at) {
    T v;
    std::memcpy(&v, static_cast<const char*>(values) + at * static_cast<int64_t>(sizeof(T)), sizeof(T));
    return v;
}

[[noreturn]] void fail(PyObject* type, const char* message) {
    PyErr_SetString(type, message);
    raise_pending();
}

template <class... Args>
[[noreturn]] void malformed(const char* format, Args... args) {
    PyErr_Format(PyExc_ValueError, format, args...);
    raise_pending();
}

// Runs a producer's release callback, which may be Python code, with any
// pending exception set aside (code must not start with one set) and put
// back after; an error the callback leaves is reported as unraisable.
template <class T>
void release(T& s) {
    if (!s.release) return;
    Ref pending = PyErr_Occurred() ? take_exception() : Ref();
    s.release(&s);
    // Cleared so that a later release of the same struct, such as the one in the destructor, does
    // nothing.
    s.release = nullptr;
    if (PyErr_Occurred()) PyErr_WriteUnraisable(nullptr);
    if (pending) restore_exception(std::move(pending));
}

// The struct inside a producer's capsule, moved out: the capsule keeps a
// released husk, so its destructor frees nothing the column now owns.
template <class T>
T move_out(PyObject* capsule, const char* name) {
    if (!PyCapsule_IsValid(capsule, name)) malformed("a PyCapsule named '%s' expected", name);
    auto* source = static_cast<T*>(PyCapsule_GetPointer(capsule, name));
    // A producer's struct with a null release is already released, so it is refused rather than
    // copied.
    if (!source->release) fail(PyExc_ValueError, "an Arrow capsule that was already consumed");
    T moved = *source;
    source->release = nullptr;
    return moved;
}

// What the interface lets a consumer check of a producer's structs before
// reading them; buffer sizes are not part of it, so of the buffers only
// that they are there and that the rows claimed can be addressed.
void check_schema(const ArrowSchema& schema, int width) {
    if (!schema.format) malformed("a malformed Arrow schema: no format");
    if (schema.n_children < 0) malformed("a malformed Arrow schema: n_children %lld", (long long)schema.n_children);
    if (schema.n_children > 0 && !schema.children)
        malformed("a malformed Arrow schema: n_children %lld but no children", (long long)schema.n_children);
    // Date and timestamp types are flat, so children or a dictionary contradict what width_of
    // judged from the format.
    if (width && (schema.n_children || schema.dictionary))
        malformed("a malformed Arrow schema: a date or timestamp type with children or a dictionary");
}

void check_array(const ArrowArray& array, const ArrowSchema& schema, int width) {
    auto count = [](int64_t n) { return static_cast<long long>(n); };
    if (array.length < 0) malformed("a malformed Arrow array: length %lld", count(array.length));
    if (array.offset < 0) malformed("a malformed Arrow array: offset %lld", count(array.offset));
    // A null_count of -1 is the interface's value for an unknown count.
    if (array.null_count < -1 || array.null_count > array.length)
        malformed("a malformed Arrow array: null_count %lld of %lld rows", count(array.null_count),
                  count(array.length));
    if (array.n_buffers < 0) malformed("a malformed Arrow array: n_buffers %lld", count(array.n_buffers));
    if (array.n_buffers > 0 && !array.buffers)
        malformed("a malformed Arrow array: n_buffers %lld but no buffers", count(array.n_buffers));
    if (array.n_children != schema.n_children)
        malformed("a malformed Arrow array: n_children %lld where its schema has %lld", count(array.n_children),
                  count(schema.n_children));
    if (array.n_children > 0 && !array.children)
        malformed("a malformed Arrow array: n_children %lld but no children", count(array.n_children));
    if (!array.dictionary != !schema.dictionary)
        malformed(array.dictionary ? "a malformed Arrow array: a dictionary its schema does not have"
                                   : "a malformed Arrow array: no dictionary where its schema has one");
    int64_t end, bytes;
    // end is the index past the last value read. offset and length were already found
    // non-negative, so overflow is the only fault left to refuse here.
    if (__builtin_add_overflow(array.offset, array.length, &end))
        malformed("a malformed Arrow array: offset %lld and length %lld overflow", count(array.offset),
                  count(array.length));
    if (!width) return;  // of other types only the length is read
    if (array.n_buffers != 2)
        malformed("a malformed Arrow array: %lld buffers where a date or timestamp has 2", count(array.n_buffers));
    // The byte end of the values buffer: a date32 array with offset 3 and length 5 ends at byte
    // 32. The buffer's real size is not given, so only this product's overflow can be refused.
    if (__builtin_mul_overflow(end, static_cast<int64_t>(width), &bytes))
        malformed("a malformed Arrow array: offset %lld and length %lld overflow its values buffer",
                  count(array.offset), count(array.length));
    if (array.length && !array.buffers[1]) malformed("a malformed Arrow array: no values buffer");
    // A bitmap may be absent when null_count is 0 or -1, so value and rows test the pointer as
    // well as the count before reading bits.
    if (array.length && array.null_count > 0 && !array.buffers[0])
        malformed("a malformed Arrow array: %lld nulls but no validity bitmap", count(array.null_count));
}

}  // namespace

ImportedColumn::~ImportedColumn() {
    // Each chunk and then the schema is released once, since release clears the callback it has
    // run.
    for (ArrowArray& chunk : chunks_) release(chunk);
    release(schema_);
}

void ImportedColumn::check_type() {
    // A null format is stored as empty text so that format_ stays a valid string; check_schema
    // then refuses it.
    format_ = schema_.format ? schema_.format : "";
    width_ = width_of(format_);
    check_schema(schema_, width_);
}

void ImportedColumn::add_chunk(ArrowArray& moved) {
    chunks_.push_back(moved);  // owned from here on, whatever follows
    // Cleared on the caller's copy so that take's Owner guard does not release an array the column
    // now holds, even if a check below throws.
    moved.release = nullptr;
    const ArrowArray& chunk = chunks_.back();
    check_array(chunk, schema_, width_);
    int64_t end;
    // length() is the previous end, so starts_ gains one entry per chunk: chunks of 3 and 5 rows
    // give starts 0, 3, 8.
    if (__builtin_add_overflow(length(), chunk.length, &end))
        fail(PyExc_ValueError, "an Arrow stream of more rows than a column can hold");
    starts_.push_back(end);
}

std::unique_ptr<ImportedColumn> ImportedColumn::take(PyObject* capsules) {
    auto column = std::make_unique<ImportedColumn>();
    // The leading 0 lets value and rows take a row's chunk as the last start not above it.
    column->starts_.push_back(0);
    // A 2-tuple is read as the (schema, array) pair; any other object must be a stream capsule.
    if (PyTuple_Check(capsules) && PyTuple_GET_SIZE(capsules) == 2) {
        column->schema_ = move_out<ArrowSchema>(PyTuple_GET_ITEM(capsules, 0), kSchemaCapsule);
        ArrowArray array = move_out<ArrowArray>(PyTuple_GET_ITEM(capsules, 1), kArrayCapsule);
        struct Owner {  // the array until the column holds it
            ArrowArray& a;
            ~Owner() { release(a); }
        } owner{array};
        // The type is judged before the chunk is added, because check_array reads width_.
        column->check_type();
        column->add_chunk(array);
        return column;
    }
    ArrowArrayStream stream = move_out<ArrowArrayStream>(capsules, kStreamCapsule);
    struct Releaser {
        ArrowArrayStream& s;
        ~Releaser() { release(s); }
    } releaser{stream};
    if (!stream.get_schema || !stream.get_next || !stream.get_last_error)
        malformed("a malformed Arrow stream: no %s callback",
                  !stream.get_schema ? "get_schema" : !stream.get_next ? "get_next" : "get_last_error");
    // The error text is copied into the exception before raise_pending unwinds, which runs the
    // Releaser that frees the stream holding that text.
    auto stream_error = [&](int code) {
        const char* text = stream.get_last_error(&stream);
        PyErr_Format(PyExc_RuntimeError, "an Arrow stream failed (error %d): %s", code, text ? text : "no message");
        raise_pending();
    };
    if (int code = stream.get_schema(&stream, &column->schema_)) stream_error(code);
    if (!column->schema_.release) malformed("a malformed Arrow stream: get_schema gave a released schema");
    column->check_type();
    for (;;) {
        // Zeroed so that its release starts null; after a successful get_next, a null release
        // marks the end of the stream.
        ArrowArray array{};
        if (int code = stream.get_next(&stream, &array)) stream_error(code);
        if (!array.release) break;
        column->add_chunk(array);
    }
    return column;
}

int64_t ImportedColumn::value(int64_t row) const {
    // upper_bound finds the first start above the row, and the chunk is the one before it. With
    // starts 0, 3, 8, row 3 gives index 2, so chunk 1 at position 0. Empty chunks repeat a start,
    // and upper_bound passes over them to the chunk that holds the row.
    size_t c = std::upper_bound(starts_.begin(), starts_.end(), row) - starts_.begin() - 1;
    const ArrowArray& chunk = chunks_[c];
    // The chunk's own offset is added, because an Arrow array may begin partway into its buffers.
    int64_t at = chunk.offset + row - starts_[c];
    if (chunk.null_count != 0 && chunk.buffers[0] && !bit(chunk.buffers[0], at)) return kNull;
    // date32 values are widened from int32; date64 and timestamp values are read as int64.
    return width_ == 4 ? value_at<int32_t>(chunk.buffers[1], at) : value_at<int64_t>(chunk.buffers[1], at);
}

const int64_t* ImportedColumn::rows(int64_t begin, int64_t end, int64_t* scratch) const {
    size_t c = std::upper_bound(starts_.begin(), starts_.end(), begin) - starts_.begin() - 1;
    const ArrowArray* chunk = &chunks_[c];
    bool nullable = chunk->null_count != 0 && chunk->buffers[0];
    // No copy is needed when the values are 8 bytes wide, the chunk has no bitmap to apply, the
    // whole range lies within chunk c, and the buffer is aligned. The Arrow memory itself is then
    // the int64 view.
    if (width_ == 8 && !nullable && end <= starts_[c + 1] &&
        reinterpret_cast<uintptr_t>(chunk->buffers[1]) % alignof(int64_t) == 0)
        return static_cast<const int64_t*>(chunk->buffers[1]) + chunk->offset + (begin - starts_[c]);
    // Otherwise each chunk fills its part of scratch: c advances while row jumps to the end of
    // each chunk, and an empty chunk contributes n = 0.
    for (int64_t row = begin; row < end; ++c) {
        // SAFETY: the rows before `end` lie in the chunks from c on, whose
        // layout add_chunk checked.
        chunk = &chunks_[c];
        int64_t stop = std::min(end, starts_[c + 1]);
        int64_t at = chunk->offset + (row - starts_[c]), n = stop - row;
        int64_t* out = scratch + (row - begin);
        if (width_ == 4) {
            for (int64_t i = 0; i < n; ++i) out[i] = value_at<int32_t>(chunk->buffers[1], at + i);
        } else {
            // 8-byte values are copied whole, and nulls are written over them afterwards.
            std::memcpy(out, static_cast<const char*>(chunk->buffers[1]) + at * 8, static_cast<size_t>(n) * 8);
        }
        // A null row becomes kNull whatever its value slot holds.
        if (chunk->null_count != 0 && chunk->buffers[0])
            for (int64_t i = 0; i < n; ++i)
                if (!bit(chunk->buffers[0], at + i)) out[i] = kNull;
        row = stop;
    }
    return scratch;
}

// ---- answers ------------------------------------------------------------------------

struct Answer::Buffers {
    Kind kind;
    int64_t length;
    // Counted by mark_counts and put_days; while it stays 0, export_to passes no validity bitmap.
    int64_t null_count = 0;
    std::vector<uint8_t> validity;  // date32 and int64: bit set where a value stands
    // For kBool this holds the bits themselves; otherwise it holds 8-byte counts or 4-byte days.
    std::vector<uint8_t> data;
};

Answer::Answer(Kind kind, int64_t length) : buffers_(std::make_shared<Buffers>()) {
    buffers_->kind = kind;
    buffers_->length = length;
    // Sizes no index can count are refused as Python refuses them; the
    // others may still fail to allocate (MemoryError).
    int64_t bitmap = length / 8 + (length % 8 != 0), values = bitmap;
    // Bool data needs only the bitmap's bytes, int64 needs 8 bytes per row, and date32 needs 4.
    // For example, 10 date32 rows take 40 bytes of data and a 2-byte bitmap.
    if ((kind != kBool && __builtin_mul_overflow(length, kind == kInt64 ? 8 : 4, &values)) || values > PY_SSIZE_T_MAX) {
        PyErr_Format(PyExc_OverflowError, "an answer of %lld rows is too long to allocate", (long long)length);
        raise_pending();
    }
    // Zero-filled, so a bool row never set reads false and a count or day row stays null until it
    // is marked.
    buffers_->data.assign(static_cast<size_t>(values), 0);
    if (kind != kBool) buffers_->validity.assign(static_cast<size_t>(bitmap), 0);
}

int64_t Answer::length() const { return buffers_->length; }
Answer::Kind Answer::kind() const { return buffers_->kind; }

void Answer::put_bools(int64_t begin, int64_t end, const uint8_t* values) {
    uint8_t* bits = buffers_->data.data();
    int64_t i = begin;
    // Whole bytes where the rows allow (blocks begin on a multiple of 8).
    for (; i % 8 == 0 && i + 8 <= end; i += 8) {
        const uint8_t* v = values + (i - begin);
        // Each byte is assigned whole, and values are shifted without a mask, so each value is
        // taken to be 0 or 1.
        bits[i >> 3] = static_cast<uint8_t>(v[0] | v[1] << 1 | v[2] << 2 | v[3] << 3 | v[4] << 4 | v[5] << 5 |
                                            v[6] << 6 | v[7] << 7);
    }
    // The whole-byte loop runs only when begin is a multiple of 8. Any other block, and every
    // tail, is ORed in bit by bit into the zeroed bytes.
    for (; i < end; ++i)
        if (values[i - begin]) bits[i >> 3] |= static_cast<uint8_t>(1u << (i & 7));
}

// Kernels write counts straight into the data through this pointer, then call mark_counts.
int64_t* Answer::int64_rows(int64_t begin) { return reinterpret_cast<int64_t*>(buffers_->data.data()) + begin; }

void Answer::mark_counts(int64_t begin, int64_t end) {
    // A kNull count becomes a null, and its 8 bytes stay as the kernel wrote them.
    const int64_t* counts = int64_rows(0);
    uint8_t* valid = buffers_->validity.data();
    for (int64_t i = begin; i < end; ++i) {
        if (counts[i] == kNull) ++buffers_->null_count;
        else valid[i >> 3] |= static_cast<uint8_t>(1u << (i & 7));
    }
}

void Answer::put_days(int64_t begin, int64_t end, const int64_t* days) {
    auto* out = reinterpret_cast<int32_t*>(buffers_->data.data());
    uint8_t* valid = buffers_->validity.data();
    for (int64_t i = begin; i < end; ++i) {
        int64_t day = days[i - begin];
        // A null day leaves its 4 bytes zero and its validity bit clear.
        if (day == kNull) {
            ++buffers_->null_count;
            continue;
        }
        // SAFETY: the kernels answer days of the years 1-9999, which an int32 holds.
        out[i] = static_cast<int32_t>(day);
        valid[i >> 3] |= static_cast<uint8_t>(1u << (i & 7));
    }
}

namespace {

// What an exported array keeps alive: the buffers, shared with the answer.
struct Exported {
    // Keeps the Buffers alive after the Answer and its handle are gone, until the consumer
    // releases the array.
    std::shared_ptr<const void> owner;
    std::array<const void*, 2> buffers;
};

// The schema points only at static text, so releasing it has nothing to free.
void release_schema(ArrowSchema* schema) { schema->release = nullptr; }

void release_array(ArrowArray* array) {
    // Deleting the Exported block drops its share of the buffers.
    delete static_cast<Exported*>(array->private_data);
    array->release = nullptr;
}

}  // namespace

void Answer::export_to(ArrowSchema* schema, ArrowArray* array) const {
    // Indexed by Kind: kBool is "b", kInt64 is "l" and kDate32 is "tdD".
    static constexpr const char* kFormats[] = {"b", "l", "tdD"};
    const Buffers& b = *buffers_;
    // With no nulls, the validity buffer is passed as null, which the interface allows.
    auto* held = new Exported{buffers_, {b.null_count ? b.validity.data() : nullptr, b.data.data()}};
    *schema = ArrowSchema{kFormats[b.kind], "", nullptr, ARROW_FLAG_NULLABLE, 0, nullptr, nullptr, release_schema,
                          nullptr};
    *array = ArrowArray{b.length, b.null_count, 0,       2, 0, held->buffers.data(), nullptr, nullptr, release_array,
                        held};
}

// ---- the Python handles -------------------------------------------------------------

namespace {

void destroy_column(PyObject* capsule) {
    delete static_cast<ImportedColumn*>(PyCapsule_GetPointer(capsule, kColumnHandle));
}

void destroy_answer(PyObject* capsule) { delete static_cast<Answer*>(PyCapsule_GetPointer(capsule, kAnswerHandle)); }

// A producer's capsule whose struct the consumer never took is released by it.
void destroy_exported_schema(PyObject* capsule) {
    auto* schema = static_cast<ArrowSchema*>(PyCapsule_GetPointer(capsule, kSchemaCapsule));
    // A consumer that moved the struct out left its release null, so only a struct no one took is
    // released here.
    if (schema) release(*schema);
    delete schema;
}

void destroy_exported_array(PyObject* capsule) {
    auto* array = static_cast<ArrowArray*>(PyCapsule_GetPointer(capsule, kArrayCapsule));
    if (array) release(*array);
    delete array;
}

// The object a handle of ours holds; nullptr for any other object, a capsule
// of another name or of none included.
template <class T>
T* handle_of(PyObject* handle, const char* name) {
    // CheckExact refuses capsule subclasses, and IsValid requires both the given name and a
    // non-null pointer.
    if (!PyCapsule_CheckExact(handle) || !PyCapsule_IsValid(handle, name)) return nullptr;
    return static_cast<T*>(PyCapsule_GetPointer(handle, name));
}

}  // namespace

ImportedColumn* imported_column(PyObject* handle) { return handle_of<ImportedColumn>(handle, kColumnHandle); }
Answer* answer(PyObject* handle) { return handle_of<Answer>(handle, kAnswerHandle); }

PyObject* import_column(PyObject*, PyObject* capsules) {
    return boundary([&] {
        std::unique_ptr<ImportedColumn> column = ImportedColumn::take(capsules);
        Ref format = own(PyUnicode_FromString(column->format().c_str()));
        Ref length = own(PyLong_FromLongLong(column->length()));
        // A non-temporal column is only described: Python gets None in place of a handle, and the
        // unique_ptr releases the chunks.
        if (!column->temporal()) return own(PyTuple_Pack(3, Py_None, format.get(), length.get()));
        Ref handle = own(PyCapsule_New(column.get(), kColumnHandle, destroy_column));
        column.release();  // the capsule owns it now
        return own(PyTuple_Pack(3, handle.get(), format.get(), length.get()));
    });
}

PyObject* column_value(PyObject*, PyObject* args) {
    return boundary([&] {
        PyObject* handle;
        Py_ssize_t row;
        if (!PyArg_ParseTuple(args, "On:arrow_value", &handle, &row)) raise_pending();
        ImportedColumn* column = imported_column(handle);
        if (!column) fail(PyExc_TypeError, "an Arrow column handle expected");
        // The range is checked here because value does no bounds check of its own.
        if (row < 0 || row >= column->length()) fail(PyExc_IndexError, "row out of range");
        return own(PyLong_FromLongLong(column->value(row)));
    });
}

PyObject* new_answer(PyObject*, PyObject* args) {
    return boundary([&] {
        const char* format;
        Py_ssize_t length;
        if (!PyArg_ParseTuple(args, "sn:arrow_answer", &format, &length)) raise_pending();
        std::string f = format;
        // The kind is chosen before the format is checked, but an unknown format is refused on the
        // next line before kind is used.
        Answer::Kind kind = f == "b" ? Answer::kBool : f == "l" ? Answer::kInt64 : Answer::kDate32;
        if (f != "b" && f != "l" && f != "tdD") fail(PyExc_ValueError, "an answer is of format b, l or tdD");
        // The "n" code accepts negative sizes, so they are refused here.
        if (length < 0) fail(PyExc_ValueError, "a length cannot be negative");
        auto made = std::make_unique<Answer>(kind, length);
        Ref handle = own(PyCapsule_New(made.get(), kAnswerHandle, destroy_answer));
        made.release();
        return handle;
    });
}

PyObject* export_answer(PyObject*, PyObject* args) {
    return boundary([&] {
        PyObject* handle;
        if (!PyArg_ParseTuple(args, "O:arrow_export", &handle)) raise_pending();
        Answer* made = answer(handle);
        if (!made) fail(PyExc_TypeError, "an Arrow answer handle expected");
        auto schema = std::make_unique<ArrowSchema>();
        auto array = std::make_unique<ArrowArray>();
        made->export_to(schema.get(), array.get());
        // Each capsule releases its struct unless a consumer moved it out.
        Ref schema_capsule = own(PyCapsule_New(schema.get(), kSchemaCapsule, destroy_exported_schema));
        schema.release();
        // Taken with steal so that a failure is handled here: the array's release has to run, to
        // delete its Exported block, before the error leaves.
        Ref array_capsule = Ref::steal(PyCapsule_New(array.get(), kArrayCapsule, destroy_exported_array));
        if (!array_capsule) {
            release(*array);
            raise_pending();
        }
        array.release();
        return own(PyTuple_Pack(2, schema_capsule.get(), array_capsule.get()));
    });
}

}  // namespace tc::arrow
