"""The questions about trading hours: hours, status and expiry; and what check
and cal say about a day that trades only in a Muhurat or special session."""

from __future__ import annotations

import argparse
import re
from datetime import date, datetime, timedelta, timezone
from typing import Any

from tradecal import hours
from tradecal.cli.answers import (
    WEEKDAYS,
    Day,
    dd_mm_yyyy,
    is_covered,
    is_trading,
    stored_years,
    today,
    trading_days_between,
)
from tradecal.cli.args import Commands, converted, date_arg, parse_date, parse_month, parse_year
from tradecal.cli.output import Output, fail_safe
from tradecal.cli.status import ANSWERED, NO_TRADING, NOT_KNOWN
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
    r"(?P<zone>Z|[+-][0-9]{2}:?[0-9]{2})?"
)
INSTANT_FORMS = "HH:MM, or DATE HH:MM; India time unless an offset such as +00:00 or Z follows"


def parse_instant(text: str) -> datetime:
    """An instant: India time unless it carries an offset."""
    match = INSTANT.fullmatch(text.strip())
    if not match:
        raise argparse.ArgumentTypeError(f"{text!r} is not a time ({INSTANT_FORMS})")
    day = parse_date(match["date"]) if match["date"] else today()
    try:
        return datetime(day.year, day.month, day.day, int(match["hour"]), int(match["minute"]),
                        int(match["second"] or 0), tzinfo=offset(match["zone"]))
    except ValueError as e:
        raise argparse.ArgumentTypeError(f"{text!r} is not a time: {e}") from None


def offset(zone: str | None) -> timezone:
    """The zone of an offset written after a time: India's when there is none."""
    if zone is None:
        return INDIA
    if zone == "Z":
        return timezone.utc
    digits = zone[1:].replace(":", "")
    whole_hours, minutes = int(digits[:2]), int(digits[2:])
    if whole_hours > 23 or minutes > 59:
        raise ValueError(f"offset {zone} is not within -23:59..+23:59")
    sign = -1 if zone[0] == "-" else 1
    return timezone(sign * timedelta(hours=whole_hours, minutes=minutes))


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


def left(until: datetime, now: datetime) -> str:
    minutes = int((until - now).total_seconds() // 60)
    if minutes < 1:
        return "under 1 min"
    whole, rest = divmod(minutes, 60)
    return " ".join(part for part in (f"{whole} h" if whole else "", f"{rest} min" if rest else "") if part)


def on(moment: datetime) -> str:
    day = moment.astimezone(INDIA).date()
    return f"{WEEKDAYS[day.weekday()]} {dd_mm_yyyy(day)}"


def pre_open_before(opening: datetime, segment: hours.Segment) -> hours.Phase | None:
    """The pre-open that leads into an opening of the normal market."""
    leading = [p for p in windows(hours.hours(opening, segment), "pre-open")
               if p.known and p.end is not None and p.end <= opening]
    return leading[-1] if leading else None


def first_unknown_day(after: datetime, segment: hours.Segment) -> date:
    """The first trading day from an instant's day whose normal market has a time not known."""
    day = after.astimezone(INDIA).date()
    while True:
        found = hours.hours(day, segment)
        if found.trading and (not found.phases or not all(p.known for p in windows(found))):
            return day
        day += timedelta(days=1)


def status(args: argparse.Namespace) -> int:
    now = hours.india_time(converted(parse_instant, " ".join(args.at), "--at") if args.at else None)
    segment = args.segment
    is_trading(now.date())  # an unreadable calendar ends here
    is_open = hours.is_open(now, segment)
    opening = hours.next_open(now, segment)
    closing = hours.next_close(now, segment)
    if is_open:
        if closing is None:
            line = "open: normal market until a time not known"
        else:
            line = f"open: normal market until {hhmm(closing)} IST ({left(closing, now)} left)"
    elif is_open is None:
        day = first_unknown_day(now, segment)
        line = f"not known: the times of {WEEKDAYS[day.weekday()]} {dd_mm_yyyy(day)} are not known"
    elif opening is None:
        day = first_unknown_day(now, segment)
        line = f"closed: opens {WEEKDAYS[day.weekday()]} {dd_mm_yyyy(day)} at a time not known"
    else:
        line = f"closed: opens {on(opening)} at {hhmm(opening)} IST"
        pre_open = pre_open_before(opening, segment)
        if pre_open is not None:
            line += f" (pre-open from {hhmm(pre_open.start)})"
    if not args.quiet:
        Output(args.format).value(
            {
                "at": now.isoformat(),
                "segment": segment,
                "open": is_open,
                "next_open": iso(opening),
                "next_close": iso(closing),
                "covered": is_covered(now.date(), now.date(), stored_years()),
            },
            line,
        )
    return 0 if is_open else NO_TRADING


# ---- expiry ------------------------------------------------------------------------------


def expiry_day(found: hours.Expiry) -> Day:
    if not found.moved:
        return Day(found.day, True)
    scheduled = found.scheduled
    return Day(found.day, True, Day(scheduled, is_trading(scheduled)))


def expiry(args: argparse.Namespace) -> int:
    text = args.when
    if text is None:
        months = [(today().year, today().month)]
    elif re.fullmatch(r"[0-9]{4}", text):
        year = converted(parse_year, text, "MONTH | YEAR")
        months = [(year, month) for month in range(1, 13)]
    else:
        months = [converted(parse_month, text, "MONTH | YEAR")]
    is_trading(date(*months[0], 1))  # an unreadable calendar ends here
    days = [expiry_day(hours.monthly_expiry(year, month)) for year, month in months]
    out = Output(args.format, with_moved=True)
    if args.format == "text":
        for day in days:
            print(expiry_line(day))
    elif len(days) == 1:
        out.day(days[0])
    else:
        out.days(days)
    return 0


def expiry_line(day: Day) -> str:
    if day.moved_from is None:
        return day.label
    skipped = session_only(day.moved_from.day) if day.moved_from.trading else None
    why = skipped or day.moved_from.why
    return f"{day.label:<20} moved back from {day.moved_from.label}" + (f" ({why})" if why else "")


def register(commands: Commands) -> None:
    segment_help = "CM (equity cash, the default) or FO (equity derivatives)"

    sub = commands.add("hours", day_hours, "The trading phases of DATE in India time, for a segment.",
                       "tradecal hours 01-11-2024 --segment FO")
    date_arg(sub)
    sub.add_argument("--segment", type=str.upper, choices=hours.SEGMENTS, default="CM", help=segment_help)

    sub = commands.add("status", status,
                       "Is the normal market open now (or at --at), and until when; or when does it open? "
                       "Exit status 0 if open, 1 if not.",
                       "tradecal status --quiet && place-orders")
    sub.usage = "tradecal status [-h] [--format {text,json}] [--at [DATE] TIME] [--segment {CM,FO}] [-q]"
    sub.add_argument("--at", nargs="+", metavar="TIME", help=f"instead of now: {INSTANT_FORMS}")
    sub.add_argument("--segment", type=str.upper, choices=hours.SEGMENTS, default="CM", help=segment_help)
    sub.add_argument("-q", "--quiet", action="store_true", help="print nothing; answer by the exit status alone")

    sub = commands.add("expiry", expiry,
                       "The monthly expiry of equity derivatives: the last Thursday of MONTH (to August 2025) or "
                       "Tuesday (from September 2025), moved back to the trading day before it when it does not "
                       "trade or trades only in a Muhurat session; the twelve of a YEAR.",
                       "tradecal expiry 03-2026")
    sub.add_argument("when", metavar="MONTH | YEAR", nargs="?", help="default: this month")
