#!/usr/bin/env python3
"""The database route's composite ceiling with the faster HTTP anchor of each
round (-c64 rows of the peers' rounds).

Per round r: http_r = max(nginx_r, h2o_r), each taken from the db route's
round r when it ran in the db rounds, else from the exempt route's round r
(where nginx is the anchor); raw_r from the db route's round r;

    ceiling_r = 1 / (1/http_r + 1/raw_r)

and the figure is the median over the rounds of svc_r / ceiling_r. The CPU
form takes the anchor with the smaller CPU per request (over all its runs)
as the HTTP part of a perfect service: its CPU + the raw client's per
SELECT + the database server's per raw SELECT, against the service's own +
the database server's.

    best_ceiling.py results.tsv
"""
import csv
import statistics
import sys
from collections import defaultdict

rows = [r for r in csv.DictReader(open(sys.argv[1]), delimiter="\t") if r["conns"] == "64"]
rate = defaultdict(dict)
tot = defaultdict(lambda: [0.0, 0.0, 0.0])  # requests, own CPU, database server CPU
for r in rows:
    rate[(r["route"], r["contender"])][r["round"]] = float(r["rps"])
    t = tot[(r["route"], r["contender"])]
    t[0] += float(r["requests"])
    t[1] += float(r["cpu_s"])
    t[2] += float(r["db_cpu_s"])


def anchor_rates(name):
    return rate[("db", name)] or rate[("exempt", name)]


def us(key, i):
    t = tot[key]
    return t[i] / t[0] * 1e6 if t[0] else float("nan")


raw, svc = rate[("db", "raw-select")], rate[("db", "svc")]
anchors = {n: anchor_rates(n) for n in ["nginx", "h2o"] if anchor_rates(n)}
if not raw or not svc or not anchors:
    sys.exit("best_ceiling.py: needs the db route's svc and raw-select rounds and nginx or h2o")

print("db route's ceiling with the faster of " + " and ".join(anchors) +
      " each round: round, the faster, its rate, raw, ceiling, service, service/ceiling")
shares, ceilings = [], []
for k in sorted(raw, key=int):
    have = {n: a[k] for n, a in anchors.items() if k in a}
    if not have or k not in svc:
        continue
    best = max(have, key=have.get)
    ceil = 1 / (1 / have[best] + 1 / raw[k])
    shares.append(svc[k] / ceil)
    ceilings.append(ceil)
    print(f"  round {k}: {best} {have[best]:.0f} {raw[k]:.0f} {ceil:.0f} {svc[k]:.0f} {svc[k] / ceil:.2f}")
if shares:
    print(f"  service/ceiling(faster): min {min(shares):.2f} median {statistics.median(shares):.2f} "
          f"max {max(shares):.2f}; ceiling median {statistics.median(ceilings):.0f} req/s")


def anchor_cpu(name):
    key = ("db", name) if tot[("db", name)][0] else ("exempt", name)
    return us(key, 1)


cheaper = min(anchors, key=anchor_cpu)
r_own, r_db = us(("db", "raw-select"), 1), us(("db", "raw-select"), 2)
s_own, s_db = us(("db", "svc"), 1), us(("db", "svc"), 2)
perfect = anchor_cpu(cheaper) + r_own + r_db
print(f"CPU form with the cheaper anchor ({cheaper}), microseconds per request:")
print(f"  {cheaper} {anchor_cpu(cheaper):.1f} + raw client {r_own:.1f} + server per PK SELECT {r_db:.1f} = perfect {perfect:.1f}")
print(f"  service {s_own:.1f} + server {s_db:.1f} = {s_own + s_db:.1f}; perfect/service {perfect / (s_own + s_db):.2f}")
