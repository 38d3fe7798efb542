"""The documentation site's data pages and charts, made while `mkdocs build`
runs (mkdocs-gen-files runs this file) from the shipped data files and the
installed package, so that they cannot drift from either.

Pages: the holidays by year, the weekend and Muhurat sessions with their
hours, the expiry eras, the settlement holidays, the provisional year (when
its file is shipped) and one sources page per `data/*.md`. Charts (SVG): the
trading days per year and the expiry weekday of each product's eras.
"""

from __future__ import annotations

import csv
import io
import shutil
import sys
from collections import defaultdict
from datetime import date, datetime
from pathlib import Path

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402  (after the backend is chosen)
import mkdocs_gen_files  # noqa: E402

from tradecal import days, expiries, hours, settlement  # noqa: E402

ROOT = Path(__file__).resolve().parent.parent
DATA = ROOT / "data"
sys.path.insert(0, str(ROOT / "tools"))
import expiry_table  # noqa: E402

DATE_FORMAT = "%d-%m-%Y"
# a page's sources file, by the data file it documents
SOURCES = {"holidays": "SOURCES", "sessions": "HOURS", "expiries": "EXPIRY", "settlement": "SETTLEMENT",
           "provisional": "PROVISIONAL"}
PROVISIONAL_FILE = "nse_2027_provisional.csv"
WEEKDAYS = ("Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday")
# one colour per expiry weekday, the same in every chart
WEEKDAY_COLOURS = dict(zip(WEEKDAYS, ("#4c72b0", "#dd8452", "#55a868", "#c44e52", "#8172b3", "#937860", "#da8bc3")))


def rows(name: str) -> list[dict[str, str]]:
    with open(DATA / name, newline="", encoding="utf-8") as fh:
        return list(csv.DictReader(fh))


def day_of(text: str) -> date:
    return datetime.strptime(text, DATE_FORMAT).date()


def cell(text: str) -> str:
    """Text made safe inside a Markdown table cell."""
    return text.replace("|", "\\|").replace("\n", " ")


def table(header: list[str], lines: list[list[str]]) -> str:
    out = ["| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
    out += ["| " + " | ".join(cell(value) for value in line) + " |" for line in lines]
    return "\n".join(out) + "\n"


def sources_line(page: str) -> str:
    name = SOURCES[page]
    return f"Where every row comes from, and how conflicts between sources were settled: [{name}.md](sources/{name}.md).\n"


def write(path: str, text: str) -> None:
    with mkdocs_gen_files.open(path, "w") as fh:
        fh.write(text)


def svg(figure: plt.Figure) -> str:
    out = io.StringIO()
    figure.savefig(out, format="svg", bbox_inches="tight", metadata={"Date": None})
    plt.close(figure)
    return out.getvalue()


# ---- holidays ----------------------------------------------------------------------


def stored_years() -> range:
    return range(min(day_of(r["date"]).year for r in rows("nse_holidays.csv")),
                 max(day_of(r["date"]).year for r in rows("nse_holidays.csv")) + 1)


def trading_days_chart(years: range) -> str:
    counts = [days.count(date(year, 1, 1), date(year, 12, 31)) for year in years]
    figure, axes = plt.subplots(figsize=(9, 3.6))
    bars = axes.bar([str(year) for year in years], counts, color="#4c72b0")
    axes.bar_label(bars, fontsize=7)
    axes.set_ylim(min(counts) - 15, max(counts) + 8)
    axes.set_ylabel("trading days")
    axes.set_title("Trading days per year (weekend sessions included)")
    axes.tick_params(axis="x", labelrotation=60, labelsize=8)
    axes.spines[["top", "right"]].set_visible(False)
    return svg(figure)


def holidays_page() -> str:
    by_year: dict[int, list[dict[str, str]]] = defaultdict(list)
    for row in rows("nse_holidays.csv"):
        by_year[day_of(row["date"]).year].append(row)
    years = stored_years()
    write("data/trading-days.svg", trading_days_chart(years))
    parts = [
        "# Holidays by year\n",
        f"The weekday trading holidays of {years[0]}-{years[-1]}, from `data/nse_holidays.csv`, the list the "
        "package's stored calendar is made from. Saturdays and Sundays do not trade unless they hold a "
        "[weekend session](sessions.md); a weekday Diwali with a Muhurat evening trades, so it is not "
        "listed here. " + sources_line("holidays"),
        "![Trading days per year, a bar per year](trading-days.svg)\n",
        "The chart counts each year's trading days as `tradecal.days.count` answers them.\n",
    ]
    for year in years:
        listed = by_year.get(year, [])
        parts.append(f"## {year}\n\n{len(listed)} holidays on weekdays, "
                     f"{days.count(date(year, 1, 1), date(year, 12, 31))} trading days.\n")
        parts.append(table(["Date", "Weekday", "Holiday"], [[r["date"], r["weekday"], r["description"]] for r in listed]))
    return "\n".join(parts)


# ---- sessions ----------------------------------------------------------------------


def phases_text(day: date, segment: hours.Segment) -> str:
    def clock(moment: datetime | None) -> str:
        return "?" if moment is None else f"{moment:%H:%M}"

    return ", ".join(f"{p.name} {clock(p.start)}-{clock(p.end)}" for p in hours.hours(day, segment).phases) or "none"


def sessions_page() -> str:
    weekend = rows("nse_weekend_sessions.csv")
    weekend_days = {day_of(r["date"]) for r in weekend}
    muhurat = sorted({day_of(r["date"]) for r in rows("nse_special_hours.csv")
                      if r["kind"] == "muhurat" and day_of(r["date"]) not in weekend_days})
    parts = [
        "# Weekend and Muhurat sessions\n",
        "The days whose hours are their own: the Saturday and Sunday sessions of `data/nse_weekend_sessions.csv` "
        "and the weekday Muhurat evenings of `data/nse_special_hours.csv`, each with its phases as "
        "`tradecal.hours.hours` gives them (India time; `?` where no source gives a time). "
        + sources_line("sessions") + "See [Trading hours](../guides/hours.md) for the regular hours of each era.\n",
        "## Weekend sessions\n",
        table(["Date", "Weekday", "Kind", "Cash market (CM)", "Derivatives (FO)", "Session"],
              [[r["date"], r["weekday"], str(hours.hours(day_of(r["date"])).kind),
                phases_text(day_of(r["date"]), "CM"), phases_text(day_of(r["date"]), "FO"), r["description"]]
               for r in weekend]),
        "## Muhurat sessions on weekdays\n",
        "These days trade only in the Muhurat evening: they are trading days, but not clearing days "
        "([settlement](settlement.md)).\n",
        table(["Date", "Weekday", "Cash market (CM)", "Derivatives (FO)"],
              [[f"{d:%d-%m-%Y}", WEEKDAYS[d.weekday()], phases_text(d, "CM"), phases_text(d, "FO")] for d in muhurat]),
        "## Regular hours by era\n",
        "From `data/nse_trading_hours.csv`: the phases of a regular day in each era (an empty last day: in force).\n",
        table(["Segment", "From", "To", "Phase", "Start", "End"],
              [[r["segment"], r["from"], r["to"] or "in force", r["phase"], r["start"] or "?", r["end"] or "?"]
               for r in rows("nse_trading_hours.csv")]),
    ]
    return "\n".join(parts)


# ---- expiries ----------------------------------------------------------------------


def expiry_chart() -> str:
    eras = expiries.eras()
    products = list(dict.fromkeys(era.product for era in eras))
    lanes = sorted(dict.fromkeys((era.product, era.cycle) for era in eras),
                   key=lambda lane: (products.index(lane[0]), expiry_table.CYCLE_ORDER.index(lane[1])))
    end = max(max(era.first for era in eras), date.today()).replace(month=12, day=31)
    figure, axes = plt.subplots(figsize=(10, 0.42 * len(lanes) + 1.4))
    for lane, (product, cycle) in enumerate(lanes):
        for era in (e for e in eras if (e.product, e.cycle) == (product, cycle)):
            first = matplotlib.dates.date2num(era.first)
            last = matplotlib.dates.date2num(era.last or end)
            axes.broken_barh([(first, last - first)], (lane - 0.38, 0.76), color=WEEKDAY_COLOURS[era.weekday])
    axes.set_yticks(range(len(lanes)), [f"{product} {cycle}" for product, cycle in lanes], fontsize=8)
    axes.invert_yaxis()
    axes.xaxis_date()
    axes.set_title("Expiry weekday of each product's eras (bars run from the first to the last expiry)")
    used = [name for name in WEEKDAYS if any(era.weekday == name for era in eras)]
    axes.legend(handles=[matplotlib.patches.Patch(color=WEEKDAY_COLOURS[name], label=name) for name in used],
                loc="upper center", bbox_to_anchor=(0.5, -0.06), fontsize=8, ncols=len(used), frameon=False)
    axes.spines[["top", "right"]].set_visible(False)
    return svg(figure)


def expiries_page() -> str:
    write("data/expiry-weekdays.svg", expiry_chart())
    changes = rows("nse_expiry_changes.csv")
    return "\n".join([
        "# Expiry eras\n",
        "The expiry weekday of every NSE equity derivative, era by era, from `data/nse_expiry_rules.csv` "
        "(an era with no last expiry is in force; `python tools/expiry_table.py` prints the same table). "
        + sources_line("expiries") + "How the rules are applied: [Expiries](../guides/expiries.md).\n",
        "![Expiry weekday by era, one row per product and cycle](expiry-weekdays.svg)\n",
        "## The eras\n",
        expiry_table.table(),
        "## Contracts re-dated and late holidays\n",
        "From `data/nse_expiry_changes.csv`: the contracts whose expiry is not the one their rule and the "
        "holiday convention give.\n",
        table(["Product", "Scheduled", "Expired", "Class", "Why", "Sources", "Confidence"],
              [[r["product"], r["scheduled"], r["actual"], r["class"], r["reason"], r["sources"].replace(";", ", "),
                r["confidence"]] for r in changes]),
    ])


# ---- settlement --------------------------------------------------------------------


def settlement_page() -> str:
    holidays = rows("nse_settlement_holidays.csv")
    known = settlement.KNOWN_YEARS
    years = sorted({day_of(r["date"]).year for r in holidays})
    parts = [
        "# Settlement holidays\n",
        "The weekdays on which the exchange trades but NSE Clearing does not settle, from "
        "`data/nse_settlement_holidays.csv`, with each row's confidence and status (`in-force`, `withdrawn`, "
        "or become a trading holiday). " + sources_line("settlement"),
        f"They are known completely, or nearly so, for {known[0]}-{known[-1]} (`tradecal.settlement.KNOWN_YEARS`); "
        f"of the other years: {settlement.unknown_text(y for y in range(stored_years()[0], known[0]))}. "
        "How they are used: [Settlement](../guides/settlement.md).\n",
    ]
    for year in reversed(years):
        parts.append(f"## {year}\n")
        parts.append(table(["Date", "Weekday", "Segment", "Description", "Confidence", "Status"],
                           [[r["date"], r["weekday"], r["segment"], r["description"], r["confidence"], r["status"]]
                            for r in holidays if day_of(r["date"]).year == year]))
    parts.append("## When the trades of weekend and Muhurat sessions settled\n")
    parts.append("From `data/nse_special_session_settlement.csv`.\n")
    parts.append(table(["Date", "Weekday", "Session", "Settlement holiday that day", "Trades settle on", "Confidence"],
                       [[r["date"], r["weekday"], r["session"], r["settlement_holiday_on_that_day"],
                         r["trades_settle_on"], r["confidence"]] for r in rows("nse_special_session_settlement.csv")]))
    return "\n".join(parts)


# ---- the provisional year ------------------------------------------------------------


def provisional_page() -> str:
    listed = sorted(rows(PROVISIONAL_FILE), key=lambda r: day_of(r["date"]))
    year = day_of(listed[0]["date"]).year
    return "\n".join([
        f"# The provisional year {year}\n",
        f"Until the exchange's own list of {year} is stored, `data/{PROVISIONAL_FILE}` holds what the year is "
        "expected to hold, from public sources: each day with its kind (`holiday`, `muhurat`, "
        "`settlement-holiday`), how sure it is (`fixed`, `festival`, `uncertain`) and, where the exchange might "
        "choose another day, that day. It is not the exchange's list, and nothing in it is stored as if it were. "
        + sources_line("provisional") + "How to store the year once the exchange publishes it: "
        "[The year ahead](../guides/maintenance.md).\n",
        table(["Date", "Weekday", "Kind", "Name", "Class", "Alternative", "Sources"],
              [[r["date"], r["weekday"], r["kind"], r["name"], r["class"], r["alternative"],
                r["sources"].replace(";", ", ")] for r in listed]),
    ])


def main() -> None:
    write("data/holidays.md", holidays_page())
    write("data/sessions.md", sessions_page())
    write("data/expiries.md", expiries_page())
    write("data/settlement.md", settlement_page())
    if (DATA / PROVISIONAL_FILE).is_file():
        write("data/provisional.md", provisional_page())
    for source in sorted(DATA.glob("*.md")):
        write(f"data/sources/{source.name}", source.read_text(encoding="utf-8"))
    for chart in ("results.png", "results-columns.png"):
        with mkdocs_gen_files.open(f"guides/{chart}", "wb") as out, open(ROOT / "benchmarks" / chart, "rb") as src:
            shutil.copyfileobj(src, out)


main()
