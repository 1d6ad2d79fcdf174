#!/usr/bin/env python3
"""CPU per request of each contender of the peers' rounds, in microseconds:
its own processes' (user + system), the database server's and Redis's
during its runs, and their sum; all requests of all rounds together. Beside
them the service's own CPU per request against each contender's own (below
1: the service spends less).

    cpu.py results.tsv [CONNS|all]

For the anchors the own figure is the client program's (redis-benchmark,
bench_db_bench), the server's share is what the server spent on the
anchor's requests. nginx and h2o answer the exempt route's body whatever
the route of the round.
"""
import csv
import sys
from collections import defaultdict

ORDER = ["svc", "go", "go64", "gofast", "node1", "nodeN", "nginx", "h2o", "redis-benchmark", "raw-select"]

path = sys.argv[1]
conns = sys.argv[2] if len(sys.argv) > 2 and sys.argv[2] != "all" else None
tot = defaultdict(lambda: [0.0, 0.0, 0.0, 0.0])  # requests, own, database server, Redis (CPU seconds)
for r in csv.DictReader(open(path), delimiter="\t"):
    if conns is not None and r["conns"] != conns:
        continue
    t = tot[(r["route"], r["conns"], r["contender"])]
    for i, key in enumerate(["requests", "cpu_s", "db_cpu_s", "redis_cpu_s"]):
        try:
            t[i] += float(r[key])
        except ValueError:
            pass


def per_request(t):
    return [x / t[0] * 1e6 for x in t[1:]] if t[0] else [float("nan")] * 3


for route in ["exempt", "token", "db"]:
    for c in sorted({k[1] for k in tot if k[0] == route}, key=int):
        names = sorted({k[2] for k in tot if k[:2] == (route, c)},
                       key=lambda n: ORDER.index(n) if n in ORDER else len(ORDER))
        svc = per_request(tot[(route, c, "svc")])[0] if (route, c, "svc") in tot else float("nan")
        print(f"== CPU per request (us), route {route}, -c{c}")
        print(f"{'contender':<16}{'own':>8}{'+db':>8}{'+redis':>8}{'= all':>8}{'svc/own':>9}")
        for n in names:
            own, db, rd = per_request(tot[(route, c, n)])
            ratio = f"{svc / own:>9.2f}" if n != "svc" and own > 0 else ""
            print(f"{n:<16}{own:>8.1f}{db:>8.1f}{rd:>8.1f}{own + db + rd:>8.1f}{ratio}")
