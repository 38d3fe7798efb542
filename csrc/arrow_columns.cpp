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
    if (format == "tdD") return 4;
    if (format == "tdm") return 8;
    if (format.size() >= 4 && format.compare(0, 2, "ts") == 0 && format[3] == ':' &&
        std::strchr("smun", format[2]))
        return 8;
    return 0;
}

bool bit(const void* bitmap, int64_t at) {
    return (static_cast<const uint8_t*>(bitmap)[at >> 3] >> (at & 7)) & 1;
}

[[noreturn]] void fail(PyObject* type, const char* message) {
    PyErr_SetString(type, message);
    raise_pending();
}

// The struct inside a producer's capsule, moved out: the capsule keeps a
// released husk, so its destructor frees nothing the column now owns.
template <class T>
T move_out(PyObject* capsule, const char* name) {
    auto* source = static_cast<T*>(PyCapsule_GetPointer(capsule, name));
    if (!source) raise_pending();
    if (!source->release) fail(PyExc_ValueError, "an Arrow capsule that was already consumed");
    T moved = *source;
    source->release = nullptr;
    return moved;
}

}  // namespace

ImportedColumn::~ImportedColumn() {
    for (ArrowArray& chunk : chunks_)
        if (chunk.release) chunk.release(&chunk);
    if (schema_.release) schema_.release(&schema_);
}

void ImportedColumn::check_type() {
    format_ = schema_.format ? schema_.format : "";
    width_ = schema_.dictionary || schema_.n_children ? 0 : width_of(format_);
}

void ImportedColumn::add_chunk(ArrowArray& moved) {
    chunks_.push_back(moved);  // owned from here on, whatever follows
    moved.release = nullptr;
    const ArrowArray& chunk = chunks_.back();
    if (chunk.length < 0 || chunk.offset < 0 || (width_ && chunk.n_buffers != 2))
        fail(PyExc_ValueError, "an Arrow array whose layout does not match its type");
    if (width_ && chunk.length && !chunk.buffers[1]) fail(PyExc_ValueError, "an Arrow array without its values");
    if (width_ && chunk.null_count != 0 && chunk.length && !chunk.buffers[0] && chunk.null_count > 0)
        fail(PyExc_ValueError, "an Arrow array with nulls but no validity bitmap");
    starts_.push_back(length() + chunk.length);
}

std::unique_ptr<ImportedColumn> ImportedColumn::take(PyObject* capsules) {
    auto column = std::make_unique<ImportedColumn>();
    column->starts_.push_back(0);
    if (PyTuple_Check(capsules) && PyTuple_GET_SIZE(capsules) == 2) {
        column->schema_ = move_out<ArrowSchema>(PyTuple_GET_ITEM(capsules, 0), kSchemaCapsule);
        ArrowArray array = move_out<ArrowArray>(PyTuple_GET_ITEM(capsules, 1), kArrayCapsule);
        column->check_type();
        column->add_chunk(array);
        return column;
    }
    ArrowArrayStream stream = move_out<ArrowArrayStream>(capsules, kStreamCapsule);
    struct Releaser {
        ArrowArrayStream& s;
        ~Releaser() { s.release(&s); }
    } releaser{stream};
    auto stream_error = [&](int code) {
        const char* text = stream.get_last_error(&stream);
        PyErr_Format(PyExc_RuntimeError, "an Arrow stream failed (error %d): %s", code, text ? text : "no message");
        raise_pending();
    };
    if (int code = stream.get_schema(&stream, &column->schema_)) stream_error(code);
    column->check_type();
    for (;;) {
        ArrowArray array{};
        if (int code = stream.get_next(&stream, &array)) stream_error(code);
        if (!array.release) break;
        column->add_chunk(array);
    }
    return column;
}

int64_t ImportedColumn::value(int64_t row) const {
    size_t c = std::upper_bound(starts_.begin(), starts_.end(), row) - starts_.begin() - 1;
    const ArrowArray& chunk = chunks_[c];
    int64_t at = chunk.offset + row - starts_[c];
    if (chunk.null_count != 0 && chunk.buffers[0] && !bit(chunk.buffers[0], at)) return kNull;
    return width_ == 4 ? static_cast<const int32_t*>(chunk.buffers[1])[at]
                       : static_cast<const int64_t*>(chunk.buffers[1])[at];
}

const int64_t* ImportedColumn::rows(int64_t begin, int64_t end, int64_t* scratch) const {
    size_t c = std::upper_bound(starts_.begin(), starts_.end(), begin) - starts_.begin() - 1;
    const ArrowArray* chunk = &chunks_[c];
    bool nullable = chunk->null_count != 0 && chunk->buffers[0];
    if (width_ == 8 && !nullable && end <= starts_[c + 1])
        return static_cast<const int64_t*>(chunk->buffers[1]) + chunk->offset + (begin - starts_[c]);
    for (int64_t row = begin; row < end; ++c) {
        // SAFETY: the rows before `end` lie in the chunks from c on, whose
        // layout add_chunk checked.
        chunk = &chunks_[c];
        int64_t stop = std::min(end, starts_[c + 1]);
        int64_t at = chunk->offset + (row - starts_[c]), n = stop - row;
        int64_t* out = scratch + (row - begin);
        if (width_ == 4) {
            const int32_t* values = static_cast<const int32_t*>(chunk->buffers[1]) + at;
            for (int64_t i = 0; i < n; ++i) out[i] = values[i];
        } else {
            std::memcpy(out, static_cast<const int64_t*>(chunk->buffers[1]) + at, static_cast<size_t>(n) * 8);
        }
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
    int64_t null_count = 0;
    std::vector<uint8_t> validity;  // date32 only: bit set where a day stands
    std::vector<uint8_t> data;
};

Answer::Answer(Kind kind, int64_t length) : buffers_(std::make_shared<Buffers>()) {
    buffers_->kind = kind;
    buffers_->length = length;
    size_t bitmap = static_cast<size_t>((length + 7) / 8);
    if (kind == kBool) buffers_->data.assign(bitmap, 0);
    else buffers_->data.assign(static_cast<size_t>(length) * (kind == kInt64 ? 8 : 4), 0);
    if (kind == kDate32) buffers_->validity.assign(bitmap, 0);
}

int64_t Answer::length() const { return buffers_->length; }
Answer::Kind Answer::kind() const { return buffers_->kind; }

void Answer::put_bools(int64_t begin, int64_t end, const uint8_t* values) {
    uint8_t* bits = buffers_->data.data();
    int64_t i = begin;
    // Whole bytes where the rows allow (blocks begin on a multiple of 8).
    for (; i % 8 == 0 && i + 8 <= end; i += 8) {
        const uint8_t* v = values + (i - begin);
        bits[i >> 3] = static_cast<uint8_t>(v[0] | v[1] << 1 | v[2] << 2 | v[3] << 3 | v[4] << 4 | v[5] << 5 |
                                            v[6] << 6 | v[7] << 7);
    }
    for (; i < end; ++i)
        if (values[i - begin]) bits[i >> 3] |= static_cast<uint8_t>(1u << (i & 7));
}

int64_t* Answer::int64_rows(int64_t begin) { return reinterpret_cast<int64_t*>(buffers_->data.data()) + begin; }

void Answer::put_days(int64_t begin, int64_t end, const int64_t* days) {
    auto* out = reinterpret_cast<int32_t*>(buffers_->data.data());
    uint8_t* valid = buffers_->validity.data();
    for (int64_t i = begin; i < end; ++i) {
        int64_t day = days[i - begin];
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
    std::shared_ptr<const void> owner;
    std::array<const void*, 2> buffers;
};

void release_schema(ArrowSchema* schema) { schema->release = nullptr; }

void release_array(ArrowArray* array) {
    delete static_cast<Exported*>(array->private_data);
    array->release = nullptr;
}

}  // namespace

void Answer::export_to(ArrowSchema* schema, ArrowArray* array) const {
    static constexpr const char* kFormats[] = {"b", "l", "tdD"};
    const Buffers& b = *buffers_;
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
    if (schema && schema->release) schema->release(schema);
    delete schema;
}

void destroy_exported_array(PyObject* capsule) {
    auto* array = static_cast<ArrowArray*>(PyCapsule_GetPointer(capsule, kArrayCapsule));
    if (array && array->release) array->release(array);
    delete array;
}

template <class T>
T* handle_of(PyObject* handle, const char* name) {
    if (!PyCapsule_CheckExact(handle) || std::strcmp(PyCapsule_GetName(handle), name) != 0) return nullptr;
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
        Answer::Kind kind = f == "b" ? Answer::kBool : f == "l" ? Answer::kInt64 : Answer::kDate32;
        if (f != "b" && f != "l" && f != "tdD") fail(PyExc_ValueError, "an answer is of format b, l or tdD");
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
        Ref array_capsule = Ref::steal(PyCapsule_New(array.get(), kArrayCapsule, destroy_exported_array));
        if (!array_capsule) {
            array->release(array.get());
            raise_pending();
        }
        array.release();
        return own(PyTuple_Pack(2, schema_capsule.get(), array_capsule.get()));
    });
}

}  // namespace tc::arrow
