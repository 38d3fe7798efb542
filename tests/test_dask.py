"""tradecal.days inside Dask: a cluster of two worker processes answers as one process does."""

import numpy as np
import pandas as pd
import pytest

from tradecal import days

dd = pytest.importorskip("dask.dataframe")
distributed = pytest.importorskip("dask.distributed")
make_meta = pytest.importorskip("dask.dataframe.utils").make_meta


@pytest.mark.filterwarnings("ignore::tradecal.days.OutsideStoredYears")
def test_cluster_answers_as_one_process():
    rng = np.random.default_rng(4)
    naive = pd.to_datetime("2009-06-01") + pd.to_timedelta(rng.integers(0, 6600 * 24, 4000), "h")
    frame = pd.DataFrame({"ts": naive, "aware": naive.tz_localize("UTC"), "keep": np.arange(4000) >= 1000})

    def tagged(f):
        f = f[f.keep]  # empties the first partition
        return f.assign(
            trading=f.aware.map_partitions(days.is_trading, meta=days.is_trading(make_meta(f.aware))),
            t5=f.ts.map_partitions(days.offset, 5, meta=days.offset(make_meta(f.ts), 5)),
            aware_t1=f.aware.map_partitions(days.offset, 1, meta=days.offset(make_meta(f.aware), 1)),
        )

    expected = frame[frame.keep].assign(trading=days.is_trading(frame.aware[frame.keep]),
                                        t5=days.offset(frame.ts[frame.keep], 5),
                                        aware_t1=days.offset(frame.aware[frame.keep], 1))

    with distributed.LocalCluster(n_workers=2, processes=True, threads_per_worker=1, dashboard_address=None,
                                  death_timeout=60) as cluster, distributed.Client(cluster, timeout=60) as client:
        parts = tagged(dd.from_pandas(frame, npartitions=4))
        assert parts.partitions[0].compute().empty
        answer = client.compute(parts).result(timeout=120)
        later = client.compute((parts.aware_t1 > parts.ts).all()).result(timeout=120)
        workers = client.run(lambda: __import__("os").getpid())

    assert len(workers) == 2 and later
    assert dict(parts.dtypes) == dict(answer.dtypes)  # the meta is the answer's
    assert answer.aware_t1.dtype == answer.ts.dtype  # naive days in the column's unit
    pd.testing.assert_frame_equal(answer, expected)
