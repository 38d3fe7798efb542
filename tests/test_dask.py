"""tradecal.days inside Dask: a cluster of two worker processes answers as one process does."""

import numpy as np
import pandas as pd
import pytest

from tradecal import days

dd = pytest.importorskip("dask.dataframe")
distributed = pytest.importorskip("dask.distributed")


@pytest.mark.filterwarnings("ignore::tradecal.days.OutsideStoredYears")
def test_cluster_answers_as_one_process():
    rng = np.random.default_rng(4)
    frame = pd.DataFrame({"ts": pd.to_datetime("2009-06-01") + pd.to_timedelta(rng.integers(0, 6600, 4000), "D")})
    expected = frame.assign(trading=days.is_trading(frame.ts), t5=days.offset(frame.ts, 5))

    with distributed.LocalCluster(n_workers=2, processes=True, threads_per_worker=1, dashboard_address=None,
                                  death_timeout=60) as cluster, distributed.Client(cluster, timeout=60) as client:
        parts = dd.from_pandas(frame, npartitions=4)
        tagged = parts.assign(
            trading=parts.ts.map_partitions(days.is_trading, meta=("trading", bool)),
            t5=parts.ts.map_partitions(days.offset, 5, meta=("t5", frame.ts.dtype)),
        )
        answer = client.compute(tagged).result(timeout=120)
        workers = client.run(lambda: __import__("os").getpid())

    assert len(workers) == 2
    pd.testing.assert_frame_equal(answer, expected)
