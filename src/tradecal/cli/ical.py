"""ical: the calendar as an iCalendar (RFC 5545) file for calendar apps: the
holidays on weekdays, the weekend and Muhurat sessions with their hours, and
on request the expiries of products and the settlement holidays.

Each event's UID names what it is and the day it belongs to (an expiry: the
day its rule schedules, so one that a new holiday moves keeps it), never the
time the file was made, so an app subscribed to a regenerated file updates
the events it has instead of adding them again."""

from __future__ import annotations

import argparse
import os
import re
import sys
from datetime import date, datetime, timedelta, timezone
from typing import TYPE_CHECKING, Iterator, Sequence

from tradecal import expiries, hours, settlement
from tradecal.cli.answers import Day, holidays_between, least_sure, not_stored, trading_days_between
from tradecal.cli.dates import dd_mm_yyyy, today
from tradecal.cli.args import YEAR, Commands, converted, in_order, parse_date, parse_year, quoted
from tradecal.cli.output import fail_safe
from tradecal.cli.sessions import SESSION_ONLY, kind_label, span, windows
from tradecal.cli.status import ANSWERED, UsageError
from tradecal.facts import INDIA

PRODUCT_ID = "-//tradecal//NSE India trading calendar//EN"
NAME = "NSE India trading calendar"
UID_DOMAIN = "tradecal.nse.india"

if TYPE_CHECKING:  # icalendar is imported by the command that writes a file, not by every command
    from icalendar import Calendar, Component, Event


def uid(what: str, day: date) -> str:
    return f"{what}-{day:%Y%m%d}@{UID_DOMAIN}"


def event_of(key: str, category: str, start: date, end: date, summary: str, stamp: datetime) -> Event:
    from icalendar import Event

    event = Event()
    event.add("uid", key)
    event.add("dtstamp", stamp)
    event.add("dtstart", start)
    event.add("dtend", end)
    event.add("summary", summary)
    event.add("categories", [category])
    event.add("transp", "TRANSPARENT")  # the exchange's hours do not make the reader busy
    return event


def all_day(key: str, category: str, day: date, summary: str, stamp: datetime) -> Event:
    return event_of(key, category, day, day + timedelta(days=1), summary, stamp)


def holiday_events(first: date, last: date, stamp: datetime) -> Iterator[Event]:
    for found in sorted(holidays_between(first, last)):
        if found.weekday() < 5:
            day = Day(found, False)
            summary = f"NSE holiday: {day.name}" if day.name else "NSE holiday"
            yield all_day(uid("holiday", found), "holiday", found, summary, stamp)


# "(see HOURS.md)" in a fact's name: a calendar app's reader has no such file
FILE_REFERENCE = re.compile(r"\s*\(see [A-Za-z_]+\.(?:md|csv)\)")


def without_file_references(text: str) -> str:
    return FILE_REFERENCE.sub("", text)


def phases_text(day_hours: hours.Hours) -> str:
    return ", ".join(f"{p.name} {span(p)}" for p in day_hours.phases) or "times not known"


def session_event(day: date, stamp: datetime) -> Event | None:
    """A weekend day that trades, or a Muhurat day: from its first known time to
    its last in the cash segment, or the whole day when none is known."""
    cash, derivatives = (hours.hours(day, segment) for segment in hours.SEGMENTS)
    if not (day.weekday() >= 5 or cash.kind in SESSION_ONLY):
        return None
    summary = f"NSE {kind_label(cash)}"
    name = Day(day, True).name
    times = [t for p in cash.phases for t in (p.start, p.end) if t is not None]
    key = uid("session", day)
    if times:
        start, end = (t.astimezone(timezone.utc) for t in (min(times), max(times)))
        event = event_of(key, "session", start, end, summary, stamp)
    else:
        event = all_day(key, "session", day, f"{summary} (times not known)", stamp)
    notes = [f"CM: {phases_text(cash)}", f"FO: {phases_text(derivatives)}", "Times in IST."]
    if name:
        notes.insert(0, without_file_references(name))
    event.add("description", "\n".join(notes))
    return event


def day_session_closed(day: date, stamp: datetime) -> Event | None:
    """A weekday that trades only in its Muhurat session: an all-day mark
    that the day session is closed, beside the session's own event."""
    cash = hours.hours(day, "CM")
    if day.weekday() >= 5 or cash.kind != "muhurat":
        return None
    normal = windows(cash)
    times = ", ".join(span(p) for p in normal) if normal and all(p.known for p in normal) else "at times not known"
    event = all_day(uid("day-session-closed", day), "holiday", day,
                    f"NSE closed for the day session; Muhurat session {times}", stamp)
    name = Day(day, True).name
    if name:
        event.add("description", without_file_references(name))
    return event


def session_events(first: date, last: date, stamp: datetime) -> Iterator[Event]:
    for day in trading_days_between(first, last):
        for event in (day_session_closed(day, stamp), session_event(day, stamp)):
            if event is not None:
                yield event


def hours_change_events(first: date, last: date, stamp: datetime) -> Iterator[Event]:
    """The days the regular hours change, each with the phases it brings."""
    eras = [(segment, era) for segment, found in hours.eras().items() for era in found]
    earliest = min(era.first for _, era in eras)
    changes = sorted({era.first for _, era in eras if era.first != earliest and first <= era.first <= last})
    for day in changes:
        rows = [f"{segment} {era.row.phase} {row_span(era.row)}" for segment, era in eras if era.first == day]
        event = all_day(uid("hours-change", day), "hours change", day, "NSE trading hours change", stamp)
        event.add("description", "From this day: " + "; ".join(rows) + ". Times in IST.")
        yield event


def row_span(row: hours.Row) -> str:
    if row.start is None or row.end is None:
        return "times not known"
    return f"{row.start:%H:%M}-{row.end:%H:%M}"


def settlement_events(first: date, last: date, stamp: datetime) -> Iterator[Event]:
    for found in settlement.settlement_holidays(first, last):
        yield all_day(uid("settlement-holiday", found.day), "settlement holiday", found.day,
                      f"NSE settlement holiday: {found.name}", stamp)


PASSED_WHY = {"closed": "no trading", "muhurat": "a Muhurat session only", "special": "a short special session"}


def passed_note(day: date, why: str) -> str:
    """A day an expiry passed over, and why, naming its holiday or session."""
    name = Day(day, why != "closed").name
    return f"passed over {dd_mm_yyyy(day)}: {PASSED_WHY[why]}" + (f" ({name})" if name else "")


def expiry_events(first: date, last: date, product: str, stamp: datetime) -> Iterator[Event]:
    for found in expiries.expiries(first, last, product):
        key = uid(f"expiry-{product.lower()}-{found.cycle}", found.scheduled)
        event = all_day(key, "expiry", found.day, f"{product} {found.cycle} expiry", stamp)
        notes = [passed_note(p.day, p.why) for p in found.passed]
        if found.moved:
            notes.insert(0, f"moved back from {dd_mm_yyyy(found.scheduled)}")
        if found.redated_from is not None:
            notes.append(f"re-dated from {dd_mm_yyyy(found.redated_from)} when the expiry weekday changed")
        if notes:
            event.add("description", "\n".join(notes))
        yield event


def calendar_of(first: date, last: date, stamp: datetime, products: Sequence[str] = (),
                with_settlement: bool = False) -> Calendar:
    from icalendar import Calendar

    found = Calendar()
    found.add("prodid", PRODUCT_ID)
    found.add("version", "2.0")
    found.add("calscale", "GREGORIAN")
    found.add("method", "PUBLISH")
    found.add("x-wr-calname", NAME)
    found.add("x-wr-timezone", "Asia/Kolkata")
    # a subscribed app fetches it again daily
    found.add("refresh-interval", timedelta(days=1), parameters={"VALUE": "DURATION"})
    found.add("x-published-ttl", "P1D")
    events = [*holiday_events(first, last, stamp), *session_events(first, last, stamp),
              *hours_change_events(first, last, stamp)]
    for product in products:
        events.extend(expiry_events(first, last, product, stamp))
    if with_settlement:
        events.extend(settlement_events(first, last, stamp))
    found.add("x-wr-caldesc", description(first, last, products, with_settlement, bool(events)))
    found.add_component(india_zone())  # also the one component of a span with no event, as RFC 5545 needs one
    for event in sorted(events, key=lambda e: (e.decoded("dtstart").isoformat(), str(e["uid"]))):
        found.add_component(tentative(event))
    return found


def description(first: date, last: date, products: Sequence[str], with_settlement: bool, listed: bool) -> str:
    """What the file lists, from when to when; for a span with nothing to list, why."""
    span = f"{dd_mm_yyyy(first)} to {dd_mm_yyyy(last)}"
    what = ["holidays on weekdays", "weekend and Muhurat sessions", "changes of the trading hours"]
    what += [f"{', '.join(products)} expiries"] if products else []
    what += ["settlement holidays"] if with_settlement else []
    text = f"NSE India, {span}: {', '.join(what)}. Times in IST."
    if not listed:
        text += (f" None is known in that span: {not_stored(first, last)}." if not_stored(first, last)
                 else " There are none in that span.")
    return text


def india_zone() -> Component:
    """Asia/Kolkata as a VTIMEZONE: India has kept UTC+05:30 since 1945."""
    from icalendar import Timezone, TimezoneStandard

    zone = Timezone()
    zone.add("tzid", "Asia/Kolkata")
    standard = TimezoneStandard()
    standard.add("dtstart", datetime(1970, 1, 1))
    standard.add("tzoffsetfrom", timedelta(hours=5, minutes=30))
    standard.add("tzoffsetto", timedelta(hours=5, minutes=30))
    standard.add("tzname", "IST")
    zone.add_component(standard)
    return zone


def stamp_now() -> datetime:
    """DTSTAMP: SOURCE_DATE_EPOCH when set, so that two runs write the same
    bytes (reproducible builds); else now."""
    epoch = os.environ.get("SOURCE_DATE_EPOCH", "").strip()
    if epoch.isdigit():
        try:
            return datetime.fromtimestamp(int(epoch), timezone.utc)
        except (OverflowError, OSError, ValueError):
            raise UsageError(f"SOURCE_DATE_EPOCH {quoted(epoch)} is not a time within the years 1-9999") from None
    if epoch:
        raise UsageError(f"SOURCE_DATE_EPOCH {quoted(epoch)} is not a number of seconds since 1970")
    return datetime.now(timezone.utc).replace(microsecond=0)


def tentative(event: Event) -> Event:
    """An event on a provisional day: tentative, its class in its description."""
    start = event.decoded("dtstart")
    day = start.astimezone(INDIA).date() if isinstance(start, datetime) else start
    expected = least_sure(day)
    if expected is not None:
        event.add("status", "TENTATIVE")
        told = f"{event['description']}\n" if "description" in event else ""
        event.pop("description", None)
        event.add("description", f"{told}Provisional ({expected.cls}): {expected.note}")
    return event


def span_of(words: list[str]) -> tuple[date, date]:
    """YEAR, START END as days, or FIRST LAST as years."""
    if len(words) > 2:
        raise UsageError(f"unrecognized arguments: {' '.join(words[2:])}")
    if len(words) == 2 and all(YEAR.fullmatch(w) for w in words):
        first, last = (converted(parse_year, text, name) for text, name in zip(words, ("START", "END")))
        return in_order(date(first, 1, 1), date(last, 12, 31))
    if len(words) == 2:
        return in_order(*(converted(parse_date, text, name) for text, name in zip(words, ("START", "END"))))
    year = converted(parse_year, words[0], "YEAR") if words else today().year
    return date(year, 1, 1), date(year, 12, 31)


def ical(args: argparse.Namespace) -> int:
    first, last = span_of(args.span)
    stamp = stamp_now()
    text = calendar_of(first, last, stamp, args.expiries, args.settlement).to_ical().decode("utf-8")
    sys.stdout.write(text)
    # the file has no room for a note: standard error and the exit status say it
    return fail_safe(ANSWERED, first, last, form="ics")


def register(commands: Commands) -> None:
    sub = commands.add("ical", ical,
                       "An iCalendar file of YEAR (or START to END, days or years) for calendar apps: the holidays on weekdays, "
                       "and the weekend and Muhurat sessions with their hours; the expiries of PRODUCTs and the "
                       "settlement holidays when asked. Each event keeps its UID when the file is made again, "
                       "so a subscribed app updates it; SOURCE_DATE_EPOCH, when set, is every event's DTSTAMP.",
                       "tradecal ical 2026 --expiries NIFTY BANKNIFTY --settlement > nse-2026.ics", formats=())
    sub.usage = "tradecal ical [-h] [YEAR | START END] [--expiries PRODUCT [PRODUCT ...]] [--settlement]"
    sub.add_argument("span", nargs="*", metavar="YEAR | START END", help="default: this year")
    sub.add_argument("--expiries", nargs="+", metavar="PRODUCT", type=str.upper, choices=expiries.products(),
                     default=[], help=f"add every expiry of these products: {', '.join(expiries.products())}")
    sub.add_argument("--settlement", action="store_true",
                     help="add the settlement holidays: days that trade but do not settle")
