"""tradecal.days in Spark's pandas UDFs, the columns guide's recipe run on a local
session of two threads; skipped without pyspark (the `spark` extra) or Java."""

from __future__ import annotations

import re
import shutil

import numpy as np
import pandas as pd
import pytest

from helpers import REPO_DIR
from tradecal import days

pyspark_sql = pytest.importorskip("pyspark.sql", reason="pyspark is not installed (pip install '.[spark]')")
if shutil.which("java") is None:
    pytest.skip("Spark needs Java, which is not on PATH", allow_module_level=True)


GUIDE = REPO_DIR / "docs" / "guides" / "columns.md"


def guide_recipe() -> str:
    text = GUIDE.read_text(encoding="utf-8")
    (recipe,) = [b for b in re.findall(r"^```python\n(.*?)^```", text, re.S | re.M) if "pandas_udf" in b]
    return recipe


@pytest.fixture(scope="module")
def spark():
    session = (pyspark_sql.SparkSession.builder.master("local[2]").appName("tradecal")
               .config("spark.ui.enabled", "false").config("spark.sql.shuffle.partitions", "2")
               .config("spark.sql.session.timeZone", "UTC")  # Spark's usual default, which the recipe must set right
               .getOrCreate())
    yield session
    session.stop()


@pytest.mark.filterwarnings("ignore::tradecal.days.OutsideStoredYears")
@pytest.mark.filterwarnings("ignore:The copy keyword is deprecated")  # pyspark's own calls into pandas 3
@pytest.mark.filterwarnings("ignore:PySpark does not yet fully support pandas")
def test_the_guides_recipe_answers_as_pandas_does(spark):
    rng = np.random.default_rng(9)
    instants = pd.to_datetime("2023-12-01", utc=True) + pd.to_timedelta(rng.integers(0, 800 * 24 * 60, 2000), "min")
    frame = pd.DataFrame({"ts": instants, "lag_days": rng.integers(0, 4, instants.size)})
    namespace = {"trades": spark.createDataFrame(frame)}
    exec(compile(guide_recipe(), str(GUIDE), "exec"), namespace)
    assert spark.conf.get("spark.sql.session.timeZone") == "Asia/Kolkata"

    answer = namespace["trades"].toPandas()
    expected_trading = days.is_trading(frame.ts)
    expected_settles = days.offset(frame.ts, frame.lag_days.to_numpy()).dt.date
    assert answer.trading.tolist() == expected_trading.tolist()
    assert answer.settles.tolist() == expected_settles.tolist()
    # The instants after 18:30 UTC are where a UTC session would have gone wrong.
    assert (frame.ts.dt.hour * 60 + frame.ts.dt.minute >= 18 * 60 + 30).sum() > 100
