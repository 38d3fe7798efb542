"""Date input normalisation: __format_input and the __date_key sort key."""

from datetime import date, datetime, timedelta, timezone

import pytest
from hypothesis import example, given, settings
from hypothesis import strategies as st

from helpers import MyDate, MyDateTime, MyStr, d, observe, private

INVALID_TYPE = "Invalid input type. Expected str, date, or datetime."

# Decimal digits from other scripts: the standard parser's \d accepts them.
DIGITS = st.one_of(
    st.sampled_from("0123456789"),
    st.sampled_from("0123456789"),
    st.sampled_from(["١", "٥", "٠", "۲", "５", "０", "１", "߁", "९"]),
)


def _part(lo, hi):
    return st.lists(DIGITS, min_size=lo, max_size=hi).map("".join)


date_texts = st.one_of(
    st.builds(
        lambda pre, day, s1, mon, s2, yr, post: pre + day + s1 + mon + s2 + yr + post,
        st.sampled_from(["", "", "", " ", "  ", "\t", "0", "+"]),
        _part(1, 3),
        st.sampled_from(["-", "-", "-", "/", " ", ""]),
        _part(1, 3),
        st.sampled_from(["-", "-", "-", "/", "--"]),
        _part(2, 5),
        st.sampled_from(["", "", "", " ", "\n", "x", "0", "-", "T10:00"]),
    ),
    st.text(max_size=14),
)


# 2,000 texts in batches of 20: one example of the property per batch keeps
# the search's own cost per text small.
@settings(max_examples=100, deadline=None)
@given(st.lists(date_texts, min_size=20, max_size=20))
@example([" 5-1-2024"])  # the parser allows a blank before a one-digit day
@example([" 05-01-2024", "١٥-٠١-٢٠٢٤", "05-01-０２０２４", "29-02-2023", "01-01-0000", "05-01-2024\n"])
@example(["00-01-2024", "01-00-2024", "31-04-2024", "29-02-2024", "29-02-2100", "01-13-2024", "1a-01-2024"])
def test_text_parses_exactly_like_strptime(texts):
    format_input = private("__format_input")
    with observe() as seen:
        for text in texts:
            try:
                expected, error = datetime.strptime(text, "%d-%m-%Y"), None
            except ValueError as exc:
                expected, error = None, exc
            before = len(seen.records)
            got = format_input(text)
            records = seen.records[before:]
            if error is None:
                assert type(got) is datetime and got == expected and got.tzinfo is None, text
                assert records == [], text
            else:
                assert got is None, text
                assert len(records) == 1, text
                record = records[0]
                assert isinstance(record.msg, ValueError) and str(record.msg) == str(error)
                assert record.name == "root" and record.levelname == "DEBUG"
        assert seen.warnings == []


@pytest.mark.parametrize(
    "text, expected",
    [
        ("05-01-2024", d("05-01-2024")),
        ("5-1-2024", d("05-01-2024")),
        ("29-02-2024", d("29-02-2024")),
        ("29-02-2023", None),
        ("31-04-2024", None),
        ("2024-01-05", None),
        ("05/01/2024", None),
        ("05-01-24", None),
        (" 05-01-2024", None),
        ("05-01-2024 ", None),
    ],
)
def test_listed_texts(debug_log, text, expected):
    assert private("__format_input")(text) == expected
    if expected is None:
        [record] = debug_log.records
        assert record.name == "root" and record.levelname == "DEBUG"
        assert type(record.msg) is ValueError
    else:
        assert debug_log.records == []


def test_str_subclass_is_parsed():
    assert private("__format_input")(MyStr("05-01-2024")) == d("05-01-2024")


@pytest.mark.parametrize("value", [date(2024, 1, 5), MyDate(2024, 1, 5)])
def test_date_becomes_naive_midnight_datetime(value):
    got = private("__format_input")(value)
    assert type(got) is datetime
    assert got == datetime(2024, 1, 5) and got.tzinfo is None


class PosingAsDate:
    """Not a date, though isinstance() believes its `__class__`."""

    __class__ = property(lambda self: date)


def test_object_posing_as_date_is_refused_as_combine_refuses_it():
    with pytest.raises(TypeError, match=r"combine\(\) argument 1 must be datetime.date, not PosingAsDate"):
        private("__format_input")(PosingAsDate())


@pytest.mark.parametrize(
    "value",
    [
        datetime(2024, 1, 5, 15, 30),
        datetime(2024, 1, 5, 15, 30, tzinfo=timezone(timedelta(hours=5, minutes=30))),
        MyDateTime(2024, 1, 5, 15, 30, 7, 123),
    ],
)
def test_datetime_is_passed_through_unchanged(value):
    with observe() as seen:
        assert private("__format_input")(value) is value
    assert seen.records == []


@pytest.mark.parametrize("value", [20240105, 1.5, None, ["05-01-2024"], b"05-01-2024", True, object()])
def test_other_types_give_none_and_one_record(value):
    with observe() as seen:
        assert private("__format_input")(value) is None
    assert seen.messages == [INVALID_TYPE]


def test_date_key_sorts_by_date_not_text():
    texts = ["10-02-2024", "09-12-2023", "1-2-2024"]
    assert sorted(texts, key=private("__date_key")) == ["09-12-2023", "1-2-2024", "10-02-2024"]
    assert private("__date_key")("1-2-2024") == datetime(2024, 2, 1)


@pytest.mark.parametrize("bad, error", [("31-02-2024", ValueError), ("2024-02-01", ValueError), (None, TypeError)])
def test_date_key_lets_errors_through(bad, error):
    with pytest.raises(error):
        sorted(["10-02-2024", bad], key=private("__date_key"))
