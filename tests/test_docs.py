"""The documentation site builds strictly (a broken link, a missing page or
any warning fails it), with its generated data pages, charts and reference;
skipped where the `docs` extra is not installed. Its examples run in
test_readme.py."""

from __future__ import annotations

import ast
import importlib
import os
import subprocess
import sys

import pytest

from helpers import REPO_DIR

pytest.importorskip("mkdocs", reason="the docs extra is not installed (pip install '.[docs]')")
pytest.importorskip("mkdocstrings_handlers.python", reason="the docs extra is not installed (pip install '.[docs]')")
pytest.importorskip("mkdocs_gen_files", reason="the docs extra is not installed (pip install '.[docs]')")


@pytest.fixture(scope="module")
def site(tmp_path_factory):
    out = tmp_path_factory.mktemp("site")
    env = {**os.environ, "DISABLE_MKDOCS_2_WARNING": "true", "NO_MKDOCS_2_WARNING": "1"}
    done = subprocess.run([sys.executable, "-m", "mkdocs", "build", "--strict", "--site-dir", str(out)],
                          cwd=REPO_DIR, capture_output=True, text=True, env=env, timeout=300)
    assert done.returncode == 0, done.stderr[-4000:]
    return out


def page(site, path: str) -> str:
    return (site / path).read_text(encoding="utf-8")


def public_names(module) -> list[str]:
    """Its `__all__`, else the names its stub (or its source, without a stub)
    defines without a leading underscore."""
    if hasattr(module, "__all__"):
        return list(module.__all__)
    source = REPO_DIR / "src" / "tradecal" / f"{module.__name__.rpartition('.')[2]}.pyi"
    source = source if source.is_file() else source.with_suffix(".py")
    names = []
    for node in ast.parse(source.read_text(encoding="utf-8")).body:
        if isinstance(node, ast.ImportFrom):  # `import X as X`: a re-export
            names += [alias.name for alias in node.names if alias.asname == alias.name]
            continue
        targets = node.targets if isinstance(node, ast.Assign) else [getattr(node, "target", node)]
        names += [getattr(target, "id", getattr(target, "name", "")) for target in targets]
    return [name for name in dict.fromkeys(names) if name and not name.startswith("_")]


@pytest.mark.parametrize("page_name, module_name, prefixes", [
    # the package's functions under its own name, the core's other globals under the core's
    ("tradecal", "tradecal", ["tradecal"]),
    ("tradecal", "tradecal.tradecal", ["tradecal", "tradecal.tradecal"]),
    ("days", "tradecal.days", ["tradecal.days"]),
    ("hours", "tradecal.hours", ["tradecal.hours"]),
    ("expiries", "tradecal.expiries", ["tradecal.expiries"]),
    ("settlement", "tradecal.settlement", ["tradecal.settlement"]),
    ("provisional", "tradecal.provisional", ["tradecal.provisional"]),
    ("polars", "tradecal.polars", ["tradecal.polars"]),
    ("table", "tradecal.table", ["tradecal.table"]),
])
def test_every_public_name_has_its_reference_entry(site, page_name, module_name, prefixes):
    text = page(site, f"reference/{page_name}/index.html")
    missing = [n for n in public_names(importlib.import_module(module_name))
               if not any(f'id="{prefix}.{n}"' in text for prefix in prefixes)]
    assert not missing


def test_signatures_come_from_the_stubs(site):
    text = page(site, "reference/tradecal/index.html")
    # the stub's types of the C++ core, and days.pyi's overloads
    assert "direction" in text and "Literal" in text and "Optional" in text
    assert page(site, "reference/days/index.html").count("roll</span>") >= 4


@pytest.mark.parametrize("path, facts", [
    ("data/holidays/index.html", ["Mahashivratri", "08-03-2024", "<h2 id=\"2010\"", "trading-days.svg"]),
    ("data/sessions/index.html", ["02-03-2024", "01-11-2024", "normal 18:00-19:00"]),
    ("data/expiries/index.html", ["NIFTYFPI", "expiry-weekdays.svg", "MIDCPNIFTY", "SENSEX", "BANKEX"]),
    ("data/settlement/index.html", ["Gudhi Padwa", "in-force"]),
    ("data/provisional/index.html", ["Republic Day", "uncertain"]),
    ("data/sources/SOURCES/index.html", ["sources and decisions"]),
])
def test_data_pages_are_made_from_the_shipped_files(site, path, facts):
    text = page(site, path)
    assert all(fact in text for fact in facts)


def test_charts_are_drawn(site):
    for chart in ("data/trading-days.svg", "data/expiry-weekdays.svg"):
        assert page(site, chart).lstrip().startswith("<?xml")
