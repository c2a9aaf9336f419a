"""Load on `quillomar serve`: keystroke queries from many connections.

Serves a synthetic index on 127.0.0.1 with 1 and then 2 workers and drives
it with wrk (installed with apt-get when missing) from 64 connections for
30 s of the prefixes a person types, a third with a typo; the index file is
replaced halfway through. Reports requests per second, latency, errors, the
reload time and Rss/Pss per process (Pss shares each shared page among the
processes mapping it, so forked workers show their own cost).
"""

from __future__ import annotations

import argparse
import json
import os
import random
import re
import tempfile
import threading
import time
import urllib.parse
import urllib.request
from pathlib import Path

import quillomar
from common import Server, keystrokes, mistype, smaps, wrk
from quillomar.sample import sample_records


def synthetic_records(terms: int, seed: int):
    words = sorted({w for t, _, _ in sample_records() for w in t.split()})
    rng = random.Random(seed)
    chosen: set[str] = set()
    while len(chosen) < terms:
        chosen.add(" ".join(rng.choice(words) for _ in range(rng.randint(2, 4))))
    ordered = sorted(chosen)
    return ordered, [
        (t, rng.randrange(1, 10**6), rng.randint(1, 50)) for t in ordered for _ in range(3)
    ]


def keystroke_paths(terms, count: int, seed: int):
    """What a box sends while people type: every prefix of a term, a third
    of the terms typed with a typo."""
    rng = random.Random(seed)
    typed = []
    while sum(map(len, typed)) < count:
        typed.append(mistype(rng.choice(terms), rng, 1 / 3))
    return ["/complete?q=" + urllib.parse.quote(t) for t in keystrokes(typed)][:count]


def memory_table(pids, label):
    lines = [f"  memory {label} (MiB):  pid      Rss      Pss  shared  private"]
    for pid in pids:
        m = smaps(pid)
        shared = m.get("Shared_Clean", 0) + m.get("Shared_Dirty", 0)
        private = m.get("Private_Clean", 0) + m.get("Private_Dirty", 0)
        role = "parent" if pid == pids[0] and len(pids) > 1 else "worker"
        lines.append(
            f"    {role:>20} {pid:>6} {m['Rss'] / 1024:8.1f} "
            f"{m['Pss'] / 1024:8.1f} {shared / 1024:7.1f} {private / 1024:8.1f}"
        )
    return "\n".join(lines)


def generations(url: str, tries: int = 40):
    seen = set()
    for _ in range(tries):
        with urllib.request.urlopen(url + "health", timeout=10) as r:
            seen.add(json.loads(r.read())["index"]["generation"])
    return sorted(seen)


def run(workers: int, rate: int, args, index: Path, replacement: bytes, paths) -> None:
    options = ["--workers", str(workers), "--reload-on-change", "--poll-interval", "0.2"]
    server = Server([str(index), *options, "--log-level", "info"], keep_log=True)
    time.sleep(1.0)  # the workers' own start-up
    before = memory_table([server.proc.pid, *server.workers()], "before the swap")

    def swap():
        time.sleep(args.duration / 2)
        if not args.no_swap:
            index.with_suffix(".new").write_bytes(replacement)
            os.replace(index.with_suffix(".new"), index)

    swapper = threading.Thread(target=swap)
    swapper.start()
    # Less the ~1.5 ms an answer takes, so the rate is about as offered.
    delay = max(args.connections * 1000 / rate - 1.5, 0.0) if rate else 0.0
    r = wrk(server.url, paths, args.duration, args.connections, None, args.max_requests // 2, delay)
    swapper.join()
    after = memory_table([server.proc.pid, *server.workers()], "after the swap")
    seen = generations(server.url)
    server.stop()
    loads = [float(x) for x in re.findall(r"loaded in (\d+) ms", "".join(server.log))]
    offered = f"paced at about {rate:,} rps" if rate else "as fast as it answers"
    print(
        f"\n{workers} worker{'s' if workers > 1 else ''}, {args.connections} "
        f"connections {offered}, {r['duration_us'] / 1e6:.1f} s:"
    )
    print(f"  {r['requests']:,} requests, {r['rps']:,.0f} rps")
    print(
        f"  latency p50 {r['p50_us'] / 1000:.2f} ms, p99 {r['p99_us'] / 1000:.2f} ms, "
        f"max {r['max_us'] / 1000:.1f} ms"
    )
    print(
        f"  errors {r['errors']} (connect {r['connect']}, read {r['read']}, write "
        f"{r['write']}, timeout {r['timeout']}, non-2xx {r['status']})"
    )
    print(
        f"  index swapped: generations answering after the run {seen}; "
        f"index loaded by the parent in {', '.join(f'{x:.0f} ms' for x in loads) or 'none'}"
    )
    print(before)
    print(after)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    add = parser.add_argument
    add("--workers", type=int, nargs="+", default=[1, 2])
    add("--duration", type=int, default=30, help="seconds per run")
    add("--connections", type=int, default=64)
    add("--terms", type=int, default=100_000, help="terms in the synthetic index")
    add("--queries", type=int, default=20_000, help="distinct keystroke queries cycled through")
    add("--max-requests", type=int, default=2_000_000, help="answers per wrk thread, at most")
    add("--rates", type=int, nargs="+", default=[0, 2000], help="offered rps, 0: all it takes")
    add("--no-swap", action="store_true", help="leave the index alone, to compare")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        started = time.monotonic()
        terms, records = synthetic_records(args.terms, seed=1)
        index = Path(tmp) / "bench.idx"
        quillomar.save(quillomar.build_index(records), index)
        # The replacement: the same terms, other videos and counts.
        replacement = quillomar.build_index(synthetic_records(args.terms, seed=2)[1]).to_bytes()
        print(
            f"index: {len(terms):,} terms, {index.stat().st_size / 2**20:.1f} MiB "
            f"on disk (built in {time.monotonic() - started:.1f} s)"
        )
        paths = keystroke_paths(terms, args.queries, seed=3)
        shown = ", ".join(urllib.parse.unquote(p[12:]) for p in paths[5:12])
        print(f"queries: {len(paths):,} keystroke prefixes, e.g. {shown}")
        for workers in args.workers:
            for rate in args.rates:
                run(workers, rate, args, index, replacement, paths)


if __name__ == "__main__":
    main()
