"""The questions about trading hours: hours and status; and what check
and cal say about a day that trades only in a Muhurat or special session."""

from __future__ import annotations

import argparse
import math
import re
from datetime import date, datetime, timedelta, timezone, tzinfo
from typing import Any

from tradecal import hours
from tradecal.cli.answers import (
    Day,
    is_covered,
    is_trading,
    least_sure,
    least_sure_class,
    stored_years,
    trading_days_between,
)
from tradecal.cli.dates import WEEKDAYS, dd_mm_yyyy, today
from tradecal.cli.args import WORD_OFFSETS, Commands, converted, date_arg, parse_date, quoted
from tradecal.cli.output import Output, fail_safe
from tradecal.cli.status import ANSWERED, NO_TRADING, NOT_KNOWN, UsageError
from tradecal.facts import INDIA

KIND_LABELS = {
    "regular": "regular hours",
    "muhurat": "Muhurat session",
    "special": "special session",
    "budget": "budget session",
    "halt": "trading halted and resumed",
    "extended": "trading halted, extended session",
}
# kinds of day whose one session is the whole trading day
SESSION_ONLY = ("muhurat", "special", "budget")

INSTANT = re.compile(
    r"(?:(?P<date>\S+?)[ T])?(?P<hour>[0-9]{1,2}):(?P<minute>[0-9]{2})(?::(?P<second>[0-9]{2}))?"
    r"(?: ?(?P<zone>Z|[+-][0-9]{2}:?[0-9]{2}|[A-Za-z][A-Za-z0-9_+/-]*))?"
)
INSTANT_FORMS = ("now, HH:MM or DATE HH:MM; India time unless a zone follows: an offset such as +00:00 or Z, or a "
                 "name such as UTC, IST or America/New_York (DATE then defaults to that zone's today)")
ZONE_NAMES = "an offset such as +01:00, Z, UTC, IST or an IANA name such as Asia/Kolkata"


def parse_instant(text: str) -> datetime:
    """An instant: now, or India time unless a zone follows it, on the
    zone's today unless a day precedes it."""
    if text.strip().lower() == "now":
        return hours.india_time()
    match = INSTANT.fullmatch(text.strip())
    if not match:
        raise argparse.ArgumentTypeError(f"{quoted(text)} is not a time ({INSTANT_FORMS})")
    try:
        zone = zone_of(match["zone"])
        written = match["date"] or "today"
        word = WORD_OFFSETS.get(written.lower())
        day = parse_date(written) if word is None else today(zone) + timedelta(days=word)
        moment = datetime(day.year, day.month, day.day, int(match["hour"]), int(match["minute"]),
                          int(match["second"] or 0), tzinfo=zone)
    except (ValueError, OverflowError) as e:
        raise argparse.ArgumentTypeError(f"{quoted(text)} is not a time: {e}") from None
    if not exists(moment):
        raise argparse.ArgumentTypeError(
            f"{quoted(text)} is not a time: {moment:%H:%M} does not occur on {dd_mm_yyyy(day)} in {zone} "
            "(its clocks skip it)")
    try:
        return hours.india_time(moment)
    except OverflowError:
        raise argparse.ArgumentTypeError(
            f"{quoted(text)} is not a time: in India it falls outside the years 1-9999") from None


def zone_of(zone: str | None) -> tzinfo:
    """The zone written after a time: India's when there is none."""
    if zone is None or zone.upper() == "IST":  # IST is India's, not Irish or Israeli, here
        return INDIA
    if zone == "Z":
        return timezone.utc
    if zone[0] in "+-":
        digits = zone[1:].replace(":", "")
        whole_hours, minutes = int(digits[:2]), int(digits[2:])
        if whole_hours > 23 or minutes > 59:
            raise ValueError(f"offset {zone} is not within -23:59..+23:59")
        sign = -1 if zone[0] == "-" else 1
        return timezone(sign * timedelta(hours=whole_hours, minutes=minutes))
    # imported only for a name: most answers need no time zone database
    from zoneinfo import ZoneInfo, ZoneInfoNotFoundError

    try:
        return ZoneInfo("UTC" if zone.upper() == "UTC" else zone)
    except (ZoneInfoNotFoundError, ValueError, OSError):
        raise ValueError(f"{quoted(zone)} is no time zone known here ({ZONE_NAMES})") from None


def exists(moment: datetime) -> bool:
    """Whether a wall-clock time happens in its zone: not in the hour its
    clocks skip when they move forward (a repeated hour means its first time)."""
    try:
        there = moment.astimezone(timezone.utc).astimezone(moment.tzinfo)
    except OverflowError:  # at the ends of the years 1-9999, where no zone moves its clocks
        return True
    return there.replace(tzinfo=None) == moment.replace(tzinfo=None)


def hhmm(moment: datetime | None) -> str:
    return "not known" if moment is None else moment.astimezone(INDIA).strftime("%H:%M")


def iso(moment: datetime | None) -> str | None:
    return None if moment is None else moment.isoformat()


def windows(day_hours: hours.Hours, phase: str = hours.NORMAL) -> list[hours.Phase]:
    return [p for p in day_hours.phases if p.name == phase]


def span(phase: hours.Phase) -> str:
    if phase.start is None and phase.end is None:
        return "not known"
    return f"{hhmm(phase.start)}-{hhmm(phase.end)}"


def kind_label(found: hours.Hours) -> str:
    return KIND_LABELS[found.kind] if found.kind else "no trading"


def session_only(day: date) -> str | None:
    """'Muhurat session only, 18:00-19:00 IST' for a day whose one session is all its trading."""
    found = hours.hours(day)
    if found.kind not in SESSION_ONLY:
        return None
    normal = windows(found)
    if normal and all(p.known for p in normal):
        return f"{kind_label(found)} only, {', '.join(span(p) for p in normal)} IST"
    return f"{kind_label(found)} only, times not known"


def session_record(day: date) -> dict[str, Any]:
    """The kind of a day's session and its normal-market windows, for check's JSON."""
    found = hours.hours(day)
    return {
        "kind": found.kind,
        "hours": [{"start": iso(p.start), "end": iso(p.end)} for p in windows(found)],
    }


def muhurat_days(first: date, last: date) -> list[date]:
    """The days from first to last that trade in a Muhurat session."""
    return [d for d in trading_days_between(first, last) if hours.hours(d).kind == "muhurat"]


# ---- hours ---------------------------------------------------------------------------


def day_hours(args: argparse.Namespace) -> int:
    is_trading(args.date)  # an unreadable calendar ends here
    print_hours(hours.hours(args.date, args.segment), args.format)
    return fail_safe(ANSWERED, args.date, form=args.format)


def print_hours(found: hours.Hours, form: str) -> None:
    if form == "json":
        Output(form).value(
            {
                "date": found.day.isoformat(),
                "weekday": WEEKDAYS[found.day.weekday()],
                "segment": found.segment,
                "trading": found.trading,
                "kind": found.kind,
                "known": found.known,
                "phases": [{"name": p.name, "start": iso(p.start), "end": iso(p.end)} for p in found.phases],
                "covered": is_covered(found.day, found.day, stored_years()),
                "provisional": least_sure_class(found.day),
            },
            "",
        )
        return
    day = Day(found.day, found.trading)
    if not found.trading:
        print(f"{day.label}: no trading" + (f" ({day.why})" if day.why else ""))
        return
    if not found.phases:
        print(f"{day.label}: trading day, times not known ({found.segment})")
        return
    print(f"{day.label}: {kind_label(found)} ({found.segment})")
    for phase in found.phases:
        print(f"{phase.name:<16} {span(phase)}{' IST' if phase.known else ''}")


# ---- status ----------------------------------------------------------------------------

PHASE_LABELS = {
    "pre-open": "pre-open order entry",
    "normal": "normal market",
    "closing-auction": "closing auction",
    "closing-session": "closing session",
}
# In the cash segment only stocks with derivatives go to the closing auction;
# their continuous trading ends as it starts.
AUCTIONED = "stocks with derivatives"


def phase_label(name: str, kind: str | None) -> str:
    if kind == "muhurat":
        return "Muhurat session" if name == hours.NORMAL else f"Muhurat {PHASE_LABELS[name]}"
    return PHASE_LABELS[name] + (f" for {AUCTIONED}" if name == "closing-auction" else "")


def left(until: datetime, now: datetime) -> str:
    """The time left, its minutes rounded up: what is left of a minute is still a minute to act in."""
    minutes = math.ceil((until - now) / timedelta(minutes=1))
    whole, rest = divmod(minutes, 60)
    return " ".join(part for part in (f"{whole} h" if whole else "", f"{rest} min" if rest else "") if part)


def seconds(until: datetime | None, now: datetime) -> int | None:
    return None if until is None else math.ceil((until - now).total_seconds())


def on(moment: datetime) -> str:
    return named_day(moment.astimezone(INDIA).date())


def named_day(day: date) -> str:
    return f"{WEEKDAYS[day.weekday()]} {dd_mm_yyyy(day)}"


def until(phase_end: datetime | None, now: datetime) -> str:
    if phase_end is None:
        return "until a time not known"
    return f"until {hhmm(phase_end)} IST ({left(phase_end, now)} left)"


def pre_open_before(opening: datetime, segment: hours.Segment) -> hours.Phase | None:
    """The pre-open that leads into an opening of the normal market."""
    leading = [p for p in windows(hours.hours(opening, segment), "pre-open")
               if p.known and p.end is not None and p.end <= opening]
    return leading[-1] if leading else None


def auction_ahead(market: hours.Market) -> hours.Phase | None:
    """The day's closing auction still to come before the normal market's close."""
    if market.phase != hours.NORMAL or not market.open or market.next_close is None:
        return None
    found = [p for p in windows(hours.hours(market.at, market.segment), "closing-auction")
             if p.known and market.at < p.start < market.next_close]  # type: ignore[operator]
    return found[0] if found else None


def unknown_days(first: date, last: date, segment: hours.Segment, phase: str) -> list[date]:
    """The trading days from first to last on which a time of the phase is not known."""
    found = []
    for day in (first + timedelta(days=n) for n in range((last - first).days + 1)):
        day_hours = hours.hours(day, segment)
        if day_hours.trading and (not day_hours.phases or not all(p.known for p in windows(day_hours, phase))):
            found.append(day)
    return found


def unknown_day(after: datetime, segment: hours.Segment, phase: str) -> str:
    """The first day from an instant's whose times are not known, named with its session when that is all it has."""
    day = hours.first_unknown_day(after, segment, phase)
    if day is None:  # no edge is ahead only because the calendar ends
        raise OverflowError("no answer within the years 1-9999")
    found = hours.hours(day, segment)
    return named_day(day) + (f" ({kind_label(found)})" if found.kind in SESSION_ONLY else "")


def status_line(market: hours.Market, opening: datetime | None, closing: datetime | None,
                passed_over: list[date]) -> str:
    now, segment, phase = market.at, market.segment, market.phase
    label = phase_label(phase, market.kind)
    if market.open:
        line = f"open: {label} {until(closing, now)}"
        auction = auction_ahead(market)
        if auction is not None:
            line += (f"; for {AUCTIONED} {until(auction.start, now)}, "
                     f"then the closing auction to {hhmm(auction.end)}")
    elif market.open is None and not passed_over:
        line = f"not known: the times of {unknown_day(now, segment, phase)} are not known"
    else:
        subject = "" if phase == hours.NORMAL else f"{PHASE_LABELS[phase]} "
        state = "not known" if market.open is None else "closed"
        if opening is None and hours.first_unknown_day(now, segment, phase) is None:
            line = f"{state}: {subject}no opening follows within the years 1-9999"
        elif opening is None:
            line = f"{state}: {subject}opens {unknown_day(now, segment, phase)} at a time not known"
        else:
            line = f"{state}: {subject}opens {on(opening)} at {hhmm(opening)} IST"
            pre_open = pre_open_before(opening, segment) if phase == hours.NORMAL else None
            if pre_open is not None and not any(p.name == "pre-open" for p in market.in_force):
                line += f" (pre-open from {hhmm(pre_open.start)})"
        if passed_over:
            unknown = ", ".join(named_day(d) for d in passed_over)
            line += f", the first session whose times are known (not those of {unknown})"
    for other in market.in_force:
        if other.name != phase:
            line += f"; now {phase_label(other.name, market.kind)} {until(other.end, now)}"
    return line


def flagged(line: str, day: date) -> str:
    """A status line, which says first when the day it answers about is provisional."""
    if least_sure(day) is None:
        return line
    state, _, rest = line.partition(": ")
    return f"{state} (provisional): {rest}"


def asked_market(args: argparse.Namespace, now: datetime) -> hours.Market:
    try:
        return hours.market(now, args.segment, args.phase)
    except ValueError as e:  # a phase the segment does not have
        raise UsageError(f"argument --phase: {e}") from None


def status(args: argparse.Namespace) -> int:
    now = hours.india_time(converted(parse_instant, " ".join(args.at), "--at") if args.at else None)
    is_trading(now.date())  # an unreadable calendar ends here
    market = asked_market(args, now)
    opening, closing, through = market.next_open, market.next_close, market.through
    passed_over: list[date] = []
    if args.known and not market.open and opening is None:
        session = hours.next_known_open(now, args.segment, args.phase)
        opening, closing = session.start, session.end
        assert opening is not None  # a known session has a known start
        passed_over = unknown_days(now.date(), opening.date(), args.segment, args.phase)
        through = max(through, (closing or opening).date())
    if not args.quiet:
        output = Output(args.format)
        output.value(
            {
                "at": now.isoformat(),
                "segment": market.segment,
                "asked": market.phase,
                "open": market.open,
                "phase": market.phase if market.open else next((p.name for p in market.in_force), None),
                "in_force": [{"phase": p.name, "start": iso(p.start), "end": iso(p.end)} for p in market.in_force],
                "kind": market.kind,
                "seconds_left": seconds(closing, now) if market.open else None,
                "seconds_to_open": seconds(opening, now) if market.open is False or passed_over else None,
                "next_open": iso(opening),
                "next_close": iso(closing),
                # the days' records as check gives them
                "passed_over": [output.record(Day(d, True)) for d in passed_over],
                # whether the answer (open or not) rests on stored days; the next
                # open and close, which may lie in a later year, have their own flag
                "covered": is_covered(now.date(), now.date(), stored_years()),
                "provisional": least_sure_class(now.date()),
                "next_open_covered": is_covered(now.date(), through, stored_years()),
                "next_open_provisional": least_sure_class(now.date(), through),
            },
            flagged(status_line(market, opening, closing, passed_over), now.date()),
        )
    code = {True: ANSWERED, False: NO_TRADING, None: NOT_KNOWN}[market.open]
    # the line names the next open only when the market is not open
    named = max(now.date(), (closing or now).date()) if market.open else through
    return fail_safe(code, now.date(), form=args.format, quiet=args.quiet, shown=(now.date(), named))


def register(commands: Commands) -> None:
    segment_help = "CM (equity cash, the default) or FO (equity derivatives)"

    sub = commands.add("hours", day_hours, "The trading phases of DATE in India time, for a segment.",
                       "tradecal hours 01-11-2024 --segment FO")
    date_arg(sub)
    sub.add_argument("--segment", type=str.upper, choices=hours.SEGMENTS, default="CM", help=segment_help)

    sub = commands.add("status", status,
                       "Is the normal market (or the phase --phase names) open now (or at --at), and until when; "
                       "or when does it open? The phases under way are named too. Exit status 0 if open, 1 if "
                       "not, 9 if that hangs on a time not known, 4 if on a day outside the stored years.",
                       "tradecal status --quiet && place-orders")
    sub.usage = ("tradecal status [-h] [--format {text,json}] [--at [DATE] TIME [ZONE]] [--segment {CM,FO}] "
                 "[--phase NAME] [--known] [-q]")
    sub.add_argument("--at", nargs="+", metavar="TIME", help=f"instead of now: {INSTANT_FORMS}")
    sub.add_argument("--segment", type=str.upper, choices=hours.SEGMENTS, default="CM", help=segment_help)
    sub.add_argument("--phase", type=str.lower, choices=hours.PHASE_ORDER, default=hours.NORMAL, metavar="NAME",
                     help=f"the phase to ask about: {', '.join(hours.PHASE_ORDER)} (FO has only the first two); "
                     "default: normal")
    sub.add_argument("--known", action="store_true",
                     help="when the next opening is at a time not known, the first one whose time is known")
    sub.add_argument("-q", "--quiet", action="store_true", help="print nothing; answer by the exit status alone")
