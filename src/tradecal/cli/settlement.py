"""The question about settlement: settle, the day on which the trades of a day
settle; and what check and cal say about a trading day that does not clear."""

from __future__ import annotations

import argparse
import csv
import json
import sys
import warnings
from datetime import date, datetime, timedelta
from typing import Any

from tradecal import settlement
from tradecal.cli import status
from tradecal.cli.answers import Day, is_covered, is_trading, least_sure_class, stored_years
from tradecal.cli.args import Commands, parse_date
from tradecal.cli.dates import WEEKDAYS
from tradecal.cli.output import Output, csv_value, fail_safe


def parse_count(text: str) -> int:
    try:
        n = int(text)
    except ValueError:
        n = 0
    if n < 1:
        raise argparse.ArgumentTypeError(f"{text!r} is not a number of clearing days (1 or more)")
    return n


def settlement_note(caught: list[warnings.WarningMessage]) -> str | None:
    """The one note of a command about the years whose settlement holidays are not known."""
    years = {y for w in caught if isinstance(w.message, settlement.UnknownSettlementHolidays) for y in w.message.years}
    if not years:
        return None
    return (f"tradecal: note: {settlement.unknown_text(years)}; the answer uses those that are known (all are "
            f"known for {settlement.KNOWN_YEARS[0]}-{settlement.KNOWN_YEARS[-1]})")


def is_settlement_warning(caught: warnings.WarningMessage) -> bool:
    return issubclass(caught.category, settlement.UnknownSettlementHolidays)


def why_not_clearing(day: date) -> str:
    """Why the clearing house does not settle on a weekday."""
    if not is_trading(day):
        return Day(day, False).why
    name = settlement.settlement_holiday(day)
    if name == settlement.MUHURAT:
        return "Muhurat session"
    return f"settlement holiday: {name}" if name else "no settlement"


# The levels of the days the settlement facts list that are below high; the
# inferred and unknown years are named by the notes of their own.
LISTED_BELOW_HIGH = ("medium", "low")


def clearing_note(day: date) -> tuple[bool | None, str | None]:
    """For check: whether a trading day clears (None: its year's settlement
    holidays are not known and none is known on it), and what to add to its
    line when it does not."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        clears = settlement.is_clearing_day(day)
    level = settlement.confidence(day)
    unsure = f" (confidence: {level})" if level in LISTED_BELOW_HIGH else ""
    if clears:
        known = True if day.year in settlement.KNOWN_YEARS else None
        return known, (f"settlement not certain{unsure}" if unsure else None)
    name = settlement.settlement_holiday(day)
    if day.weekday() < 5 and name and name != settlement.MUHURAT:
        return False, f"no settlement (settlement holiday: {name}){unsure}"
    return False, f"no settlement{unsure}"


def confidence_line(first: date, last: date) -> str | None:
    """The line naming the least sure day an answer rests on, where it is below high."""
    level, day = settlement.least_confident(first, last)
    if level not in LISTED_BELOW_HIGH:
        return None
    return f"confidence: {level} ({day:%d-%m-%Y}, as the settlement facts give it)"


def settle(args: argparse.Namespace) -> int:
    if args.date == "-":
        return batch(args)
    if args.due:
        return due(args)
    trade: date = args.date
    n = args.n if args.n is not None else settlement.cycle(trade, args.segment)
    traded = Day(trade, is_trading(trade))
    out = Output(args.format)
    if not traded.trading:
        out.value({"trade_date": trade.isoformat(), "segment": args.segment, "trading": False,
                   "reason": traded.reason, "name": traded.name, "n": n, "date": None,
                   "covered": is_covered(trade, trade, stored_years()), "provisional": least_sure_class(trade)},
                  f"{traded.label}: no trading ({traded.why}), so no trades to settle")
        return fail_safe(status.NO_TRADING, trade, form=args.format)
    cycles = [n] if n is not None else [1, 2]  # the phase-in: each security settled on one of them
    answers = [_answer(trade, traded, k, args.segment) for k in cycles]
    unknown = sorted({y for _, _, _, years in answers for y in years})
    settled = max(day for _, _, day, _ in answers)
    records = [record for record, _, _, _ in answers]
    text = "\n".join(line for _, line, _, _ in answers)
    numbered = _number(trade, args.segment)
    if args.segment == "CM" and trade.year in settlement.numbered_years():
        text += f"\nsettlement number: {numbered['number'] or 'not known'}"
        text += f" ({numbered['number_missing']})" if numbered["number_missing"] else ""
    if n is None:
        both = {k: records[0][k] for k in ("trade_date", "segment", "trading")}
        out.value({**both, "n": None, "date": None, "cycle": settlement.PHASE_IN_REASON, "dates": records,
                   **numbered}, text)
    else:
        out.value({**records[0], **numbered}, text)
    if unknown and args.format == "text":
        print(f"not certain: {settlement.unknown_text(unknown)}")
    unsure = confidence_line(trade, settled)
    if unsure and args.format == "text":
        print(unsure)
    if n is None and args.format == "text":
        print(f"not certain: cash trades of {settlement.PHASE_IN[0]:%d-%m-%Y} to {settlement.PHASE_IN[1]:%d-%m-%Y} "
              f"settled {settlement.PHASE_IN_REASON} (-n 1 or -n 2 answers one)")
    # an answer that may be early is no answer for a script
    code = fail_safe(status.ANSWERED, trade, settled, form=args.format)
    return status.NOT_COVERED if unknown or n is None else code


# A far T+n names the days it passes over within this span only: a list of
# every day of years is no answer.
LISTED_SPAN = 366
BATCH_FIELDS = ["line", "trade_date", "n", "date", "number", "note"]


def batch(args: argparse.Namespace) -> int:
    """settle -: the settlement of each trade date read from standard input
    (one a line, or a CSV with a date column), in one process."""
    lines = sys.stdin.read().splitlines()
    head = [c.strip().lower() for c in lines[0].split(",")] if lines else []
    if "date" in head and len(lines[0].split(",")) > 1 or head == ["date"]:
        where = head.index("date")
        texts = [(i + 2, next(csv.reader([line]), [""])) for i, line in enumerate(lines[1:])]
        given = [(no, cells[where] if where < len(cells) else "") for no, cells in texts]
    else:
        given = [(i + 1, line) for i, line in enumerate(lines)]
    trades: list[tuple[int, date]] = []
    bad = 0
    read: dict[str, date] = {}  # a blotter names the same days again and again
    for no, text in given:
        text = text.strip()
        if not text:
            continue
        try:
            trades.append((no, read[text] if text in read else read.setdefault(text, parse_date(text))))
        except argparse.ArgumentTypeError as error:
            bad += 1
            print(f"tradecal: line {no}: {error}", file=sys.stderr)
    days = _column([day for _, day in trades])
    cycles = _listed([args.n] * len(trades) if args.n is not None else settlement.cycle(days, args.segment))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", settlement.UnknownSettlementNumbers)
        numbers = _listed(settlement.number(days)) if args.segment == "CM" else [None] * len(trades)
    steps = _column([k or 1 for k in cycles], "int64")
    settled = _listed(settlement.settlement_date(days, steps, segment=args.segment, roll="missing"))
    rows = []
    for (no, trade), k, answer, number in zip(trades, cycles, settled, numbers):
        note = "no trading" if answer is None else settlement.PHASE_IN_REASON if k is None else None
        rows.append({"line": no, "trade_date": trade, "n": k, "date": None if note else _day(answer),
                     "number": number, "note": note})
    days = [trade for _, trade in trades]
    _write_batch(rows, args.format)
    answered = [r["date"] for r in rows if r["date"] is not None]
    if bad:
        return status.USAGE
    if any(r["note"] == settlement.PHASE_IN_REASON for r in rows):
        return status.NOT_COVERED
    if answered and not is_covered(min(days), max(answered), stored_years()):
        return status.NOT_COVERED
    return status.NO_TRADING if any(r["note"] for r in rows) else status.ANSWERED


def _column(values: list[Any], kind: str = "M8[D]") -> Any:
    """A numpy column of the values where numpy is installed (answered a
    column at a time), else the list."""
    try:
        import numpy as np
    except ImportError:
        return values
    return np.array(values, dtype=kind)


def _listed(answers: Any) -> list[Any]:
    return answers.tolist() if hasattr(answers, "tolist") else list(answers)


def _day(answer: Any) -> date:
    return answer.date() if isinstance(answer, datetime) else answer


def _write_batch(rows: list[dict[str, Any]], form: str) -> None:
    if form == "json":
        json.dump([{k: v.isoformat() if isinstance(v, date) else v for k, v in r.items()} for r in rows], sys.stdout,
                  indent=1)
        print()
    elif form == "csv":
        writer = csv.DictWriter(sys.stdout, BATCH_FIELDS, lineterminator="\n")
        writer.writeheader()
        writer.writerows({k: csv_value(v.isoformat() if isinstance(v, date) else v) for k, v in r.items()}
                         for r in rows)
    else:
        written: dict[date, str] = {}

        def text(day: date) -> str:
            return written[day] if day in written else written.setdefault(day, f"{day:%d-%m-%Y}")

        sys.stdout.writelines(
            f"{text(r['trade_date'])} " + (f"T+{r['n']} {text(r['date'])}" if r["date"] else r["note"])
            + (f" {r['number']}" if r["number"] else "") + "\n" for r in rows)


def due(args: argparse.Namespace) -> int:
    """settle --due: the trade dates whose settlement falls on DATE."""
    day: date = args.date
    out = Output(args.format)
    label = Day(day, is_trading(day)).label
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            trades = settlement.trades_settling_on(day, args.n, args.segment)
        except ValueError as error:  # the phase-in: by security
            out.value({"date": day.isoformat(), "segment": args.segment, "trades": None, "reason": str(error)},
                      f"{label}: not certain: {error}")
            return status.NOT_COVERED
    for w in caught:
        warnings.warn_explicit(w.message, w.category, w.filename, w.lineno)
    unknown = sorted({y for w in caught if isinstance(w.message, settlement.UnknownSettlementHolidays)
                      for y in w.message.years})
    record: dict[str, Any] = {"date": day.isoformat(), "segment": args.segment, "clearing": bool(trades),
                              "trades": [], "known": not unknown}
    if not trades:
        why = why_not_clearing(day) if day.weekday() < 5 else Day(day, is_trading(day)).why
        out.value({**record, "reason": why, "covered": is_covered(day, day, stored_years()),
                   "provisional": least_sure_class(day)}, f"{label}: no settlement ({why})")
        return fail_safe(status.NO_TRADING, day, form=args.format)
    lines = []
    for trade in trades:
        k = args.n or settlement.cycle(trade, args.segment)
        numbered = _number(trade, args.segment)
        record["trades"].append({"trade_date": trade.isoformat(), "weekday": WEEKDAYS[trade.weekday()], "n": k,
                                 **numbered})
        lines.append(f"{Day(trade, True).label:<20} T+{k}" + (f", settlement {numbered['number']}"
                                                               if numbered["number"] else ""))
    record.update(covered=is_covered(trades[0], day, stored_years()), provisional=least_sure_class(trades[0], day))
    out.value(record, "\n".join(lines))
    if unknown and args.format == "text":
        print(f"not certain: {settlement.unknown_text(unknown)}")
    code = fail_safe(status.ANSWERED, trades[0], day, form=args.format)
    return status.NOT_COVERED if unknown else code


def _number(trade: date, segment: str) -> dict[str, Any]:
    """The cash settlement number of the trades of `trade`, or why there is none."""
    if segment != "CM":
        return {"number": None, "number_missing": "settlement numbers are the cash market's"}
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", settlement.UnknownSettlementNumbers)
        return {"number": settlement.number(trade), "number_missing": settlement.unnumbered(trade)}


def _answer(trade: date, traded: Day, n: int, segment: str) -> tuple[dict[str, Any], str, date, list[int]]:
    """The settlement of the trades of `trade` at T+n: its record, its line,
    the day, and the years whose settlement holidays it rests on are not known."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        settled = settlement.settlement_date(trade, n, segment=segment).date()
        listed = (settled - trade).days <= LISTED_SPAN
        between = [trade + timedelta(days=i) for i in range(1, (settled - trade).days)] if listed else []
        weekdays = [d for d in between if d.weekday() < 5]
        clears = settlement.is_clearing_day(weekdays) if weekdays else []
    for w in caught:  # the notes of the run, once each
        warnings.warn_explicit(w.message, w.category, w.filename, w.lineno)
    passed = [(Day(d, is_trading(d)), why_not_clearing(d)) for d, c in zip(weekdays, clears) if not c]
    unknown = sorted({y for w in caught if isinstance(w.message, settlement.UnknownSettlementHolidays)
                      for y in w.message.years})
    text = f"{Day(settled, True).label:<20} T+{n} of {traded.label}"
    if passed:
        text += ", past " + ", ".join(f"{d.label} ({why})" for d, why in passed)
    if not listed:
        text += f" (the days passed over are listed within {LISTED_SPAN} days only)"
    record: dict[str, Any] = {
        "trade_date": trade.isoformat(), "segment": segment, "trading": True, "n": n, "date": settled.isoformat(),
        "weekday": WEEKDAYS[settled.weekday()],
        "passed": [{"date": d.day.isoformat(), "weekday": WEEKDAYS[d.day.weekday()], "why": why} for d, why in passed]
        if listed else None,
        "known": not unknown, "covered": is_covered(trade, settled, stored_years()),
        "provisional": least_sure_class(trade, settled), "confidence": settlement.least_confident(trade, settled)[0],
    }
    return record, text, settled, unknown


def _date_or_stdin(text: str) -> date | str:
    return text if text == "-" else parse_date(text)


def register(commands: Commands) -> None:
    sub = commands.add("settle", settle,
                       "The day on which the trades of DATE settle: the N-th day after it on which the clearing "
                       "house settles (a weekday that trades, not a settlement holiday or a Muhurat day), with the "
                       "days passed over. Exit status 0, 1 if DATE does not trade, 4 if the answer rests on "
                       "settlement holidays or years that are not known, or if the cycle depended on the security "
                       "(both dates shown).",
                       "tradecal settle 18-03-2026", formats=("text", "json", "csv"))
    sub.add_argument("date", metavar="DATE", type=_date_or_stdin, nargs="?", default="today",
                     help="default: today (India time); - reads trade dates from standard input, one a line or a "
                          "CSV with a date column, and answers each on a line (exit 2 when a line is not a date)")
    sub.add_argument("-n", type=parse_count, default=None, metavar="N",
                     help=f"T+N (default: the trade date's cycle: CM 2, then 1 from "
                          f"{settlement.T_PLUS_ONE_SINCE:%d-%m-%Y}, both dates for the phase-in from "
                          f"{settlement.PHASE_IN[0]:%d-%m-%Y}; FO 1)")
    sub.add_argument("--due", action="store_true",
                     help="DATE is the settlement day: list the trade dates that settle on it (with -n: at T+N)")
    sub.add_argument("--segment", choices=settlement.SEGMENTS, default="CM",
                     help="CM: cash equity (default); FO: equity derivatives")
