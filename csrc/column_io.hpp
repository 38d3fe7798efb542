// The columns a kernel call reads and writes, whatever holds them: a buffer
// (numpy's int64 view of datetime64, an array of the standard library), of
// either byte order and any stride, or an Arrow column; the answer a
// writable buffer or an Arrow answer.  The kernels see int64 rows a block
// at a time, read in place where they already are so, else converted into a
// block of scratch.  Reading and writing need no interpreter lock.
#pragma once

#include "arrow_columns.hpp"
#include "pyref.hpp"

#include <cstdint>
#include <cstring>
#include <optional>

namespace tc {

// Rows per block: small enough that a signal is handled within a few
// milliseconds, large enough that the lock's round trip costs nothing.
constexpr Py_ssize_t kBlockRows = 1 << 16;
// Rows converted at a time: their scratch stays in the cache.
constexpr Py_ssize_t kChunkRows = 1 << 11;

// A one-dimensional buffer of `itemsize`-byte integers, released at scope
// exit.  Readable buffers may be strided, unaligned and of either byte
// order; writable ones are contiguous and aligned, as data() hands them out.
class BufferRows {
public:
    BufferRows(PyObject* obj, size_t itemsize, bool writable) {
        check(PyObject_GetBuffer(obj, &view_, writable ? PyBUF_WRITABLE | PyBUF_FORMAT | PyBUF_ND : PyBUF_RECORDS_RO));
        if (view_.ndim > 1 || static_cast<size_t>(view_.itemsize) != itemsize || !known_format() ||
            (writable && ((swapped_ && itemsize > 1) || (view_.len && !aligned(view_.buf, itemsize))))) {
            PyBuffer_Release(&view_);
            PyErr_Format(PyExc_ValueError, "a one-dimensional buffer of %zu-byte integers expected%s", itemsize,
                         writable ? ", aligned and in native byte order" : "");
            raise_pending();
        }
        length_ = view_.len / view_.itemsize;
        stride_ = view_.ndim == 1 && view_.strides ? view_.strides[0] : view_.itemsize;
    }
    ~BufferRows() { PyBuffer_Release(&view_); }
    BufferRows(const BufferRows&) = delete;
    BufferRows& operator=(const BufferRows&) = delete;

    template <class T>
    T* data() const { return static_cast<T*>(view_.buf); }
    Py_ssize_t length() const { return length_; }
    // Row i of a buffer of bytes, in its stride.
    uint8_t byte(Py_ssize_t i) const { return static_cast<const uint8_t*>(view_.buf)[i * stride_]; }

    // Rows [begin, end) as native int64: in place when contiguous, aligned
    // and native, else gathered (and byte-swapped) into `scratch`.
    const int64_t* rows(Py_ssize_t begin, Py_ssize_t end, int64_t* scratch) const {
        const char* base = static_cast<const char*>(view_.buf) + begin * stride_;
        if (stride_ == 8 && !swapped_ && aligned(base, 8)) return reinterpret_cast<const int64_t*>(base);
        for (Py_ssize_t i = 0; i < end - begin; ++i) {
            uint64_t v;
            std::memcpy(&v, base + i * stride_, 8);
            scratch[i] = static_cast<int64_t>(swapped_ ? __builtin_bswap64(v) : v);
        }
        return scratch;
    }

private:
    Py_buffer view_{};
    Py_ssize_t length_ = 0, stride_ = 8;
    bool swapped_ = false;

    static bool aligned(const void* p, size_t itemsize) { return reinterpret_cast<uintptr_t>(p) % itemsize == 0; }

    // Signed integers (bool for one-byte answers), in native or the other byte order.
    bool known_format() {
        const char* f = view_.format ? view_.format : "B";
        bool little = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;
        if (*f == '<' || *f == '>' || *f == '!') swapped_ = (*f == '<') != little, ++f;
        else if (*f == '@' || *f == '=') ++f;
        return f[1] == '\0' && std::strchr(view_.itemsize == 1 ? "bB?" : "ql", f[0]) != nullptr;
    }
};

// A column of int64 values a kernel reads.
class Source {
public:
    explicit Source(PyObject* obj) : arrow_(arrow::imported_column(obj)) {
        if (!arrow_) buffer_.emplace(obj, 8, false);
    }
    Py_ssize_t length() const { return arrow_ ? arrow_->length() : buffer_->length(); }
    const int64_t* rows(Py_ssize_t begin, Py_ssize_t end, int64_t* scratch) const {
        return arrow_ ? arrow_->rows(begin, end, scratch) : buffer_->rows(begin, end, scratch);
    }

private:
    arrow::ImportedColumn* arrow_;  // borrowed from the handle the caller holds
    std::optional<BufferRows> buffer_;
};

// The answer a kernel writes: uint8 truths or int64 days and counts.
template <class T>
class Sink {
public:
    explicit Sink(PyObject* obj) : arrow_(arrow::answer(obj)) {
        if (!arrow_) buffer_.emplace(obj, sizeof(T), true);
        else if ((arrow_->kind() == arrow::Answer::kBool) != (sizeof(T) == 1)) {
            PyErr_SetString(PyExc_ValueError, "an Arrow answer of the wrong type for this kernel");
            raise_pending();
        }
    }
    Py_ssize_t length() const { return arrow_ ? arrow_->length() : buffer_->length(); }
    // Where the kernel writes rows [begin, end): the answer itself, or scratch.
    T* rows(Py_ssize_t begin, T* scratch) {
        if (!arrow_) return buffer_->template data<T>() + begin;
        if constexpr (sizeof(T) == 8)
            if (arrow_->kind() == arrow::Answer::kInt64) return arrow_->int64_rows(begin);
        return scratch;
    }
    // Moves rows written to scratch into the Arrow answer.
    void commit(Py_ssize_t begin, Py_ssize_t end, const T* written) {
        if (!arrow_) return;
        if constexpr (sizeof(T) == 1) arrow_->put_bools(begin, end, written);
        else if (arrow_->kind() == arrow::Answer::kDate32) arrow_->put_days(begin, end, written);
        else arrow_->mark_counts(begin, end);
    }

private:
    arrow::Answer* arrow_;
    std::optional<BufferRows> buffer_;
};

}  // namespace tc
