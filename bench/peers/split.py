#!/usr/bin/env python3
"""Where a recorded profile's CPU goes, by part of the request path.

    perf script -F comm,tid,period,ip,sym,dso -i perf.data | split.py [US_PER_REQUEST]

Each sample (every thread of the process, kernel time included) goes to the
part of the first frame of its stack, from the innermost one out, that
belongs to a part: a send(2) called from the answer's writing counts there, a
malloc called by the request's parsing counts there. With the service's CPU
time per request given, each part is also shown in microseconds per request.
"""
import re
import sys
from collections import Counter

# In the order they are tried on each frame.
PARTS = [
    ("database call", r"libmariadb|platform::orm::\(anonymous namespace\)::(Complete|RealQuery|StoreResult)"),
    ("redis call", r"libhiredis|kelmoadmin::redislib::"),
    ("fibers", r"kelmoadmin::platform::fiber::|boost::context::|make_fcontext|jump_fcontext|ontop_fcontext"),
    ("log lines", r"kelmoadmin::log::|AccessLog|StatementLog|platform::orm::.*LogWriter|AppendLogSafe|DurationText"),
    ("data layer", r"kelmoadmin::platform::orm::|kelmoadmin::model::|record_json"),
    ("answer", r"Connection::(Write|AfterHead|OnWrite|RunHandler|SendFile)|beast::http::serializer|"
               r"beast::http::detail::write|reactive_socket_send_op|Context::(JSON|String|Data|BeginAnswer|SetHeader|"
               r"SetStatus)|platform::json::|kelmoadmin::pkg::|HttpDate"),
    ("request", r"Connection::(ReadHeader|OnHeader|ReadBody|OnBody|Dispatch)|Reader|basic_parser|"
                r"reactive_socket_recv_op|read_some_op|read_op|Context::(Start|Reset|Query|GetQuery|QueryValues|"
                r"Header|PostForm|ParseForm|FormValue)|platform::http::(ParseQuery|Unescape|PathUnescape|CleanPath)|"
                r"platform::http::Values|platform::http::Form"),
    ("filter and routing", r"controller::router::|platform::http::Engine::|platform::http::Mux::|"
                           r"Context::(Next|Run)|Recovery|IsCleanPath|PlacedHandler"),
    ("handler", r"kelmoadmin::controller::handler::|kelmoadmin::handler::|kelmoadmin::dao::|kelmoadmin::redis::|"
                r"kelmoadmin::api::"),
    ("worker pool", r"WorkerPool"),
    ("I/O loop", r"boost::asio::detail::(scheduler|epoll_reactor)|io_context::run"),
]
COMPILED = [(name, re.compile(rx)) for name, rx in PARTS]


def part_of(frames):
    for f in frames:
        for name, rx in COMPILED:
            if rx.search(f):
                return name
    return "other"


def samples(lines):
    frames, weight = [], 0
    for line in lines:
        if not line.strip():
            if frames:
                yield weight, frames
            frames, weight = [], 0
            continue
        if not line.startswith(("\t", " ")):
            fields = line.split()
            weight = int(fields[-1]) if fields and fields[-1].isdigit() else 1
            continue
        frames.append(line.strip())
    if frames:
        yield weight, frames


def main():
    per_request = float(sys.argv[1]) if len(sys.argv) > 1 else None
    totals = Counter()
    for weight, frames in samples(sys.stdin):
        totals[part_of(frames)] += weight
    all_weight = sum(totals.values()) or 1
    print("part                  share" + ("   us/request" if per_request else ""))
    for name, w in totals.most_common():
        share = w / all_weight
        line = f"{name:<20} {share * 100:6.1f}%"
        if per_request:
            line += f"   {share * per_request:10.1f}"
        print(line)


if __name__ == "__main__":
    main()
