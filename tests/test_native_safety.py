"""What the native side is handed never corrupts memory: Arrow producers
that break the interface are refused before anything of theirs is read,
their release callbacks run once with the caller's error intact, answer
sizes that cannot be addressed are refused, and the private kernels read
only what is theirs, as its buffer lays it out."""

from __future__ import annotations

import ctypes
import os
from ctypes import CFUNCTYPE, POINTER, Structure, c_char_p, c_int, c_int64, c_void_p
from datetime import date

import numpy as np
import pytest

import tradecal._native as native
from tradecal import _sessions, days

pa = pytest.importorskip("pyarrow")


class ArrowSchema(Structure):
    pass


class ArrowArray(Structure):
    pass


class ArrowArrayStream(Structure):
    pass


SCHEMA_RELEASE = CFUNCTYPE(None, POINTER(ArrowSchema))
ARRAY_RELEASE = CFUNCTYPE(None, POINTER(ArrowArray))
GET_SCHEMA = CFUNCTYPE(c_int, POINTER(ArrowArrayStream), POINTER(ArrowSchema))
GET_NEXT = CFUNCTYPE(c_int, POINTER(ArrowArrayStream), POINTER(ArrowArray))
GET_LAST_ERROR = CFUNCTYPE(c_void_p, POINTER(ArrowArrayStream))
STREAM_RELEASE = CFUNCTYPE(None, POINTER(ArrowArrayStream))

ArrowSchema._fields_ = [
    ("format", c_char_p), ("name", c_char_p), ("metadata", c_char_p), ("flags", c_int64),
    ("n_children", c_int64), ("children", POINTER(POINTER(ArrowSchema))), ("dictionary", POINTER(ArrowSchema)),
    ("release", SCHEMA_RELEASE), ("private_data", c_void_p),
]
ArrowArray._fields_ = [
    ("length", c_int64), ("null_count", c_int64), ("offset", c_int64), ("n_buffers", c_int64),
    ("n_children", c_int64), ("buffers", POINTER(c_void_p)), ("children", POINTER(POINTER(ArrowArray))),
    ("dictionary", POINTER(ArrowArray)), ("release", ARRAY_RELEASE), ("private_data", c_void_p),
]
ArrowArrayStream._fields_ = [
    ("get_schema", GET_SCHEMA), ("get_next", GET_NEXT), ("get_last_error", GET_LAST_ERROR),
    ("release", STREAM_RELEASE), ("private_data", c_void_p),
]

capsule_new = ctypes.pythonapi.PyCapsule_New
capsule_new.restype = ctypes.py_object
capsule_new.argtypes = [c_void_p, c_char_p, c_void_p]

SCHEMA_NAME, ARRAY_NAME, STREAM_NAME = b"arrow_schema", b"arrow_array", b"arrow_array_stream"


class Producer:
    """An Arrow producer written in Python, whose structs a case may spoil.

    Its release callbacks, Python code run by the consumer, note the tag
    (private_data) of each struct released."""

    def __init__(self, stream=False):
        self.released, self.handed, self.offered = [], [], []
        self.release_schema = SCHEMA_RELEASE(self._released)
        self.release_array = ARRAY_RELEASE(self._released)
        self.values = (ctypes.c_int32 * 3)(19793, 19790, 19792)  # 11-03-2024, 08-03-2024 (a holiday), a null
        self.validity = (ctypes.c_uint8 * 1)(0b011)
        self.buffers = (c_void_p * 2)(ctypes.addressof(self.validity), ctypes.addressof(self.values))
        self.schema = ArrowSchema(format=b"tdD", flags=2, release=self.release_schema, private_data=1)
        self.array = ArrowArray(length=3, null_count=1, n_buffers=2, buffers=self.buffers,
                                release=self.release_array, private_data=2)
        self.chunks = 1
        self.stream = ArrowArrayStream(GET_SCHEMA(self._get_schema), GET_NEXT(self._get_next),
                                       GET_LAST_ERROR(lambda stream: None), STREAM_RELEASE(self._released), 3)
        self.names = (SCHEMA_NAME, ARRAY_NAME, STREAM_NAME)
        if stream:
            self.__arrow_c_stream__ = self._stream_capsule
        else:
            self.__arrow_c_array__ = self._array_capsules

    def _released(self, struct):
        self.released.append(struct.contents.private_data)
        struct.contents.release = type(struct.contents.release)()

    def _get_schema(self, stream, out):
        out[0] = self.schema
        if self.schema.release:
            self.handed.append(self.schema.private_data)
        return 0

    def _get_next(self, stream, out):
        out[0] = self.array if self.chunks else ArrowArray()  # a released array ends the stream
        if self.chunks and self.array.release:
            self.handed.append(self.array.private_data)
        self.chunks = max(0, self.chunks - 1)
        return 0

    def _capsule(self, struct, name):
        if struct.release:
            self.offered.append(struct)
        return capsule_new(ctypes.addressof(struct), name, None)

    def _array_capsules(self, requested_schema=None):
        return self._capsule(self.schema, self.names[0]), self._capsule(self.array, self.names[1])

    def _stream_capsule(self, requested_schema=None):
        return self._capsule(self.stream, self.names[2])

    def handed_back(self):
        """Whether every struct the consumer took over was released once, and no other."""
        taken = self.handed + [struct.private_data for struct in self.offered if not struct.release]
        return sorted(self.released) == sorted(taken)


@pytest.mark.parametrize("stream", [False, True], ids=["pair", "stream"])
def test_a_well_formed_python_producer_is_answered_and_released(stream):
    producer = Producer(stream)
    assert pa.array(days.is_trading(producer)).to_pylist() == [True, False, False]
    assert producer.released and producer.handed_back()


def spoil_child(producer):
    producer.child = ArrowSchema(format=b"i")
    producer.children = (POINTER(ArrowSchema) * 1)(ctypes.pointer(producer.child))
    producer.schema.n_children, producer.schema.children = 1, producer.children


def spoil_dictionary(producer):
    producer.dictionary = ArrowSchema(format=b"u")
    producer.schema.dictionary = ctypes.pointer(producer.dictionary)


def spoil_array_dictionary(producer):
    producer.dictionary = ArrowArray()
    producer.array.dictionary = ctypes.pointer(producer.dictionary)


def setter(struct, **fields):
    def spoil(producer):
        for name, value in fields.items():
            setattr(getattr(producer, struct), name, value)
    return spoil


def no_buffer(index):
    def spoil(producer):
        producer.buffers[index] = None
    return spoil


def names(*capsule_names):
    def spoil(producer):
        producer.names = capsule_names
    return spoil


def many_chunks(producer):
    # Each chunk's rows can be addressed, their sum cannot.
    producer.array.length, producer.array.null_count, producer.chunks = 2**61 - 1, 0, 5


MALFORMED = [
    # (id, stream, spoil, message)
    ("no buffers", False, setter("array", buffers=None), "n_buffers 2 but no buffers"),
    ("one buffer", False, setter("array", n_buffers=1), "1 buffers where a date or timestamp has 2"),
    ("three buffers", False, setter("array", n_buffers=3), "3 buffers"),
    ("negative n_buffers", False, setter("array", n_buffers=-1), "n_buffers -1"),
    ("no values buffer", False, no_buffer(1), "no values buffer"),
    ("negative length", False, setter("array", length=-1, null_count=0), "length -1"),
    ("negative offset", False, setter("array", offset=-1), "offset -1"),
    ("offset and length overflow", False, setter("array", offset=2**63 - 2), "overflow"),
    ("values past any address", False, setter("array", offset=2**61), "overflow its values buffer"),
    ("nulls without a bitmap", False, no_buffer(0), "1 nulls but no validity bitmap"),
    ("more nulls than rows", False, setter("array", null_count=4), "null_count 4 of 3 rows"),
    ("negative null_count", False, setter("array", null_count=-2), "null_count -2"),
    ("array children its schema lacks", False, setter("array", n_children=1), "n_children 1 where its schema has 0"),
    ("array dictionary its schema lacks", False, spoil_array_dictionary, "a dictionary its schema does not have"),
    ("no format", False, setter("schema", format=None), "no format"),
    ("negative n_children", False, setter("schema", n_children=-1), "n_children -1"),
    ("children count without children", False, setter("schema", n_children=2), "n_children 2 but no children"),
    ("a date with children", False, spoil_child, "a date or timestamp type with children"),
    ("a date with a dictionary", False, spoil_dictionary, "a date or timestamp type with children or a dictionary"),
    ("a struct without its children", False, setter("schema", format=b"+s", n_children=1), "but no children"),
    ("schema already released", False, setter("schema", release=SCHEMA_RELEASE()), "already consumed"),
    ("array already released", False, setter("array", release=ARRAY_RELEASE()), "already consumed"),
    ("nameless capsules", False, names(None, None, None), "a PyCapsule named 'arrow_schema' expected"),
    ("capsules swapped", False, names(ARRAY_NAME, SCHEMA_NAME, STREAM_NAME), "named 'arrow_schema'"),
    ("nameless stream capsule", True, names(SCHEMA_NAME, ARRAY_NAME, None), "named 'arrow_array_stream'"),
    ("no get_schema", True, setter("stream", get_schema=GET_SCHEMA()), "no get_schema callback"),
    ("no get_next", True, setter("stream", get_next=GET_NEXT()), "no get_next callback"),
    ("no get_last_error", True, setter("stream", get_last_error=GET_LAST_ERROR()), "no get_last_error callback"),
    ("stream already released", True, setter("stream", release=STREAM_RELEASE()), "already consumed"),
    ("a released schema from the stream", True, setter("schema", release=SCHEMA_RELEASE()), "a released schema"),
    ("a malformed chunk from the stream", True, setter("array", buffers=None), "n_buffers 2 but no buffers"),
    ("chunks of more rows than a column holds", True, many_chunks, "more rows than a column can hold"),
]


@pytest.mark.parametrize("stream, spoil, message", [case[1:] for case in MALFORMED],
                         ids=[case[0] for case in MALFORMED])
def test_a_malformed_producer_is_refused_before_it_is_read(stream, spoil, message):
    producer = Producer(stream)
    spoil(producer)
    # The release callbacks are Python code, run while the refusal is pending:
    # the refusal reaches the caller as it was raised.
    with pytest.raises(ValueError, match=message):
        days.is_trading(producer)
    assert producer.handed_back()
    assert days.is_trading(pa.array([date(2024, 3, 11)], pa.date32())).to_pylist() == [True]


# ---- answer sizes -------------------------------------------------------------------------

UNDER_ASAN = "libasan" in os.environ.get("LD_PRELOAD", "")


@pytest.mark.parametrize(
    "format, length, error",
    [
        ("l", 2**61 + 1, OverflowError),  # 8 bytes a row wrap around to 8 bytes in all
        ("tdD", 2**62, OverflowError),
        ("l", 2**63 - 1, OverflowError),
        ("l", 2**63, OverflowError),
        ("l", -1, ValueError),
        pytest.param("b", 2**63 - 1, MemoryError, marks=pytest.mark.skipif(
            UNDER_ASAN, reason="AddressSanitizer stops the process where operator new fails")),
    ],
)
def test_an_answer_too_large_to_hold_is_refused(format, length, error):
    with pytest.raises(error):
        native.arrow_answer(format, length)
    assert native.arrow_export(native.arrow_answer(format, 3))


# ---- the private kernels read only what is theirs -----------------------------------------

DAY = np.array([19793], "i8")  # 11-03-2024
CLOSED = np.array([], "i8")
SCHEDULED = np.array([739000], "i8")
# the provisional days of 2027: 26-01 closed, every day's rank "unlisted"
FIRST_2027 = (date(2027, 1, 1) - date(1970, 1, 1)).days
PROVISIONAL = (np.array([FIRST_2027 + 25], "i8"), FIRST_2027, bytes([2] * 365))


def kernel_calls():
    """Each kernel with arguments it answers, the positions of the columns
    it reads and writes, and of the closed and provisional days it takes
    whole."""
    plan = np.frombuffer(_sessions.plan("CM", "normal"), "i8")
    truths, ints = (lambda: np.zeros(1, "u1")), (lambda: np.zeros(1, "i8"))
    return {
        "is_trading": (lambda: [DAY, 1, 0, PROVISIONAL, truths()], [0, 4], [3]),
        "move": (lambda: [DAY, 1, 0, DAY, 1, PROVISIONAL, ints()], [0, 3, 6], [5]),
        "count": (lambda: [DAY, 1, 0, DAY, 1, 0, PROVISIONAL, ints()], [0, 3, 7], [6]),
        "is_clearing": (lambda: [DAY, 1, 0, CLOSED, 2020, 2024, PROVISIONAL, truths()], [0, 7], [3, 6]),
        "settle": (lambda: [DAY, 1, 0, DAY, CLOSED, 2020, 2024, PROVISIONAL, ints()], [0, 3, 8], [4, 7]),
        "count_clearing": (lambda: [DAY, 1, 0, DAY, 1, 0, CLOSED, 2020, 2024, PROVISIONAL, ints()], [0, 3, 10],
                           [6, 9]),
        "expiry_days": (lambda: [SCHEDULED, CLOSED, PROVISIONAL, ints()], [0, 1, 3], [2]),
        "next_expiry": (lambda: [DAY, 1, 0, SCHEDULED, CLOSED, 738000, 738000, False, False, np.ones(1, "i8"),
                                 PROVISIONAL, ints()], [0, 3, 4, 9, 11], [10]),
        "is_open": (lambda: [DAY, 1, 0, plan, PROVISIONAL, truths(), truths()], [0, 3, 5, 6], [4]),
        "session_of": (lambda: [DAY, 1, 0, plan, 1, PROVISIONAL, ints()], [0, 3, 6], [5]),
    }


NAMELESS_TARGET = ctypes.c_int64(19793)
WRONG = {
    "nameless capsule": lambda: capsule_new(ctypes.addressof(NAMELESS_TARGET), None, None),
    "schema capsule": lambda: pa.array([date(2024, 3, 11)]).__arrow_c_array__()[0],
    "handle of the other kind": lambda: native.arrow_answer("tdD", 1),  # a column handle where answers go
    "float column": lambda: np.array([19793.5]),
    "2-d column": lambda: np.zeros((1, 1), "i8"),
}

CASES = [(kernel, at, wrong) for kernel, (_, columns, closed) in kernel_calls().items()
         for at in columns + closed for wrong in WRONG]


@pytest.mark.parametrize("kernel, at, wrong", CASES)
def test_each_private_kernel_refuses_what_is_not_a_column(kernel, at, wrong):
    args, columns, _ = kernel_calls()[kernel]
    given = args()
    if wrong == "handle of the other kind" and at == columns[-1]:
        given[at] = native.arrow_column(pa.array([date(2024, 3, 11)]).__arrow_c_array__())[0]
    else:
        given[at] = WRONG[wrong]()
    with pytest.raises((TypeError, ValueError)):
        getattr(native, kernel)(*given)
    assert getattr(native, kernel)(*args())[1] == 0


CLOSED_11_MARCH = np.array([19793], "i8")  # 11-03-2024: trades, but does not clear
WRONG_DAYS = {
    "float days": lambda: np.array([19790.0]),
    "int32 days": lambda: np.array([19790], "i4"),
    "bytes of a day": lambda: np.array([19790], "i8").tobytes(),
    "2-d days": lambda: np.array([[19790]], "i8"),
}
LAYOUTS = {
    "strided": lambda a: np.repeat(a, 2)[::2],
    "big-endian": lambda a: a.astype(">i8"),
    "unaligned": lambda a: np.frombuffer(b"\0" + a.tobytes(), "i8", offset=1),
    "array of the standard library": lambda a: __import__("array").array("q", a.tolist()),
}


@pytest.mark.parametrize("wrong", WRONG_DAYS)
@pytest.mark.parametrize("where", ["closed", "provisional closed", "provisional ranks"])
def test_closed_days_and_ranks_are_read_only_as_what_they_are(wrong, where):
    closed, provisional = CLOSED_11_MARCH, PROVISIONAL
    if where == "closed":
        closed = WRONG_DAYS[wrong]()
    elif where == "provisional closed":
        provisional = (WRONG_DAYS[wrong](), *PROVISIONAL[1:])
    else:
        provisional = (*PROVISIONAL[:2], np.full(365, 2, "i8") if wrong == "bytes of a day" else WRONG_DAYS[wrong]())
    with pytest.raises(ValueError, match="buffer of|closed days|provisional ranks"):
        native.is_clearing(np.array([19790], "i8"), 1, 0, closed, 2020, 2024, provisional, np.zeros(1, "u1"))


@pytest.mark.parametrize("layout", LAYOUTS)
def test_closed_days_and_ranks_of_any_layout_are_read_as_laid_out(layout):
    def clears(closed, provisional):
        out = np.zeros(2, "u1")
        native.is_clearing(np.array([19793, FIRST_2027 + 25], "i8"), 1, 0, closed, 2020, 2024, provisional, out)
        return out.tolist()

    laid = LAYOUTS[layout]
    ranks = np.frombuffer(PROVISIONAL[2], "u1")
    assert clears(laid(CLOSED_11_MARCH), (laid(PROVISIONAL[0]), FIRST_2027, np.repeat(ranks, 2)[::2])) == [0, 0]
    assert clears(CLOSED, None) == [1, 1]


@pytest.mark.parametrize("call", [lambda handle: native.arrow_value(handle, 0), native.arrow_export],
                         ids=["arrow_value", "arrow_export"])
@pytest.mark.parametrize("wrong", ["nameless capsule", "schema capsule"])
def test_handles_are_taken_only_from_capsules_of_their_own_name(call, wrong):
    with pytest.raises(TypeError, match="handle expected"):
        call(WRONG[wrong]())


@pytest.mark.parametrize(
    "out",
    [
        pytest.param(lambda: np.zeros(4, "i8")[::2], id="strided"),
        pytest.param(lambda: np.zeros(2, ">i8"), id="big-endian"),
        pytest.param(lambda: np.frombuffer(bytearray(17), "i8", offset=1), id="unaligned"),
        pytest.param(lambda: np.zeros(2, "f8"), id="float"),
        pytest.param(lambda: np.zeros((2, 1), "i8"), id="2-d"),
        pytest.param(lambda: bytes(16), id="read-only"),
    ],
)
def test_an_answer_buffer_the_kernels_cannot_write_in_place_is_refused(out):
    with pytest.raises((TypeError, ValueError, BufferError)):
        native.move(np.repeat(DAY, 2), 1, 0, None, 1, None, out())


# ---- the sessions plan --------------------------------------------------------------------

INSTANTS = np.array(
    ["2024-03-11T09:14:59", "2024-03-11T09:15", "2024-03-11T15:30", "2024-03-08T10:00",  # a regular day, a holiday
     "2024-11-01T18:00", "2024-11-01T18:30", "2024-03-02T10:00", "2024-03-09T10:00"],  # muhurat, two Saturdays
    "M8[s]").view("i8")


def plan_layouts():
    plan = np.frombuffer(_sessions.plan("CM", "normal"), "i8")
    return {
        "contiguous": plan,
        "strided": np.repeat(plan, 3)[::3],
        "negative stride": plan[::-1].copy()[::-1],
        "big-endian": plan.astype(">i8"),
        "unaligned": np.frombuffer(b"\0" + plan.tobytes(), "i8", offset=1),
    }


def sessions_answers(plan):
    opened, unknown, day = np.zeros(len(INSTANTS), "u1"), np.zeros(len(INSTANTS), "u1"), np.zeros(len(INSTANTS), "i8")
    native.is_open(INSTANTS, 86_400, 0, plan, None, opened, unknown)
    native.session_of(INSTANTS, 86_400, 0, plan, 1, None, day)
    return opened.tolist(), unknown.tolist(), day.tolist()


@pytest.mark.parametrize("layout", ["strided", "negative stride", "big-endian", "unaligned"])
def test_the_sessions_plan_is_read_as_its_buffer_lays_it_out(layout):
    assert sessions_answers(plan_layouts()[layout]) == sessions_answers(plan_layouts()["contiguous"])
