#!/usr/bin/env python3
"""Summarises bench/scaling/run.sh's rounds, per route and core count: the
median requests/s, the scaling against linear rps_k / (k * rps_1) (from the
medians, and min/median/max of the per-round figures), the requests per
core the service used against those of the first core count (below 1: each
request cost more CPU; a scaling below this figure: the service did not get
or did not use all its cores), the CPU in cores of the service, the database
server, Redis and wrk, the service's wait for a CPU and what other
processes ran on the service's CPUs (in cores, medians), errors, and the 1-minute load averages of the
runs.

    summary.py results.tsv [TARGET=0.8]
"""
import csv
import statistics
import sys
from collections import defaultdict

rows = list(csv.DictReader(open(sys.argv[1]), delimiter="\t"))
target = float(sys.argv[2]) if len(sys.argv) > 2 else 0.8
by = defaultdict(list)
for r in rows:
    by[(r["route"], int(r["cores"]))].append(r)

for route in dict.fromkeys(r["route"] for r in rows):
    ks = sorted(k for (rt, k) in by if rt == route)
    loads = [float(r["load1"]) for k in ks for r in by[(route, k)]]
    print(f"\n== route {route}: {len(by[(route, ks[0])])} rounds; 1-min load during the runs "
          f"min {min(loads):.1f} median {statistics.median(loads):.1f} max {max(loads):.1f}")
    print(f"{'cores':>5}{'req/s':>10}{'scaling':>9}{'(rounds min/med/max)':>22}"
          f"{'per core':>9}{'svc cores':>11}{'db cores':>10}{'redis':>7}{'wrk':>6}{'waited':>8}{'others':>8}{'errors':>8}")
    base_k = ks[0]
    base = {r["round"]: float(r["rps"]) for r in by[(route, base_k)]}
    base_med = statistics.median(base.values())
    base_eff = statistics.median(float(r["rps"]) / float(r["svc_cores"]) for r in by[(route, base_k)])
    last = None
    for k in ks:
        rs = by[(route, k)]
        med = statistics.median(float(r["rps"]) for r in rs)
        scale = med / (k / base_k * base_med)
        per = sorted(float(r["rps"]) / (k / base_k * base[r["round"]]) for r in rs if r["round"] in base)
        spread = f"{per[0]:.2f}/{statistics.median(per):.2f}/{per[-1]:.2f}" if per else "-"
        svc = statistics.median(float(r["svc_cores"]) for r in rs)
        eff = statistics.median(float(r["rps"]) / float(r["svc_cores"]) for r in rs) / base_eff
        db = statistics.median(float(r["db_cores"]) for r in rs)
        rd = statistics.median(float(r["redis_cores"]) for r in rs)
        wk = statistics.median(float(r["wrk_cores"]) for r in rs)
        wt = statistics.median(float(r["svc_waited"]) for r in rs)
        ot = statistics.median(float(r["others"]) for r in rs)
        err = sum(int(r["errors"]) for r in rs)
        print(f"{k:>5}{med:>10.0f}{scale:>9.2f}{spread:>22}{eff:>9.2f}{svc:>11.2f}{db:>10.2f}{rd:>7.2f}{wk:>6.2f}{wt:>8.2f}{ot:>8.2f}{err:>8}")
        last = (k, scale)
    if last and last[0] != base_k:
        verdict = "met" if last[1] >= target else "missed"
        print(f"  scaling {base_k} -> {last[0]} cores: {last[1]:.3f} of linear (target >= {target}: {verdict})")
