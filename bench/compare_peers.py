#!/usr/bin/env python3
"""Runs quillomar side by side with the libraries users would pick instead and
writes docs/benchmarks.md with a results table and plots.

    python bench/compare_peers.py            # the whole comparison (minutes)
    python bench/compare_peers.py --help     # smaller runs, other paths
    python bench/compare_peers.py --turns [--lists huge,phrases] [--blocks 100,1]
    python bench/compare_peers.py --turns --builds OLD_BUILD_DIR NEW_BUILD_DIR

Each library is built and queried in its own child process (so that resident
memory is its own), one after the other, on the same workload. Libraries that
are not installed are skipped and named in the report.

--turns instead runs two searchers in one process, taking turns on the same
queries (bench/peers/turns.py): quillomar and the C++ delete-neighbourhood
peer on several Debian word lists, or with --builds two builds of the
extension; it prints figures and writes no report.
"""

from __future__ import annotations

import argparse
import dataclasses
import os
import pickle
import random
import sys
import tempfile
import time

from common import LISTS, list_path, load_words, per_call, random_edit, resident_bytes, run_child
from peers import adapters, report, turns

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# -- the workload: a word list and its queries, reproducible from one seed ------


@dataclasses.dataclass
class Workload:
    source: str
    seed: int
    words: list
    queries: list  # indexed words with 0, 1 or 2 random edits (chosen uniformly)
    prefixes: list  # prefixes of 2 to 6 characters of indexed words, with 0 or 1 random edit
    # Synthetic video statistics for the ranking comparison: per word, a
    # total count and a few (video number, count) pairs.
    videos: int = 0
    payloads: list = dataclasses.field(default_factory=list)
    video_top_n: int = 10


def build_workload(words, source, seed=20240601, queries=10_000, prefixes=10_000, videos=50_000):
    rng = random.Random(seed)
    asked = []
    for _ in range(queries):
        query = rng.choice(words)
        for _ in range(rng.randrange(3)):
            query = random_edit(query, rng)
        asked.append(query)
    long_enough, typed = [w for w in words if len(w) >= 2], []
    for _ in range(prefixes):
        length, word = rng.randint(2, 6), rng.choice(long_enough)
        while len(word) < length:
            word = rng.choice(long_enough)
        typed.append(random_edit(word[:length], rng) if rng.randrange(2) else word[:length])
    # Per word, one to three random videos sharing a heavy-tailed count.
    payloads = []
    for _ in words:
        ids = rng.sample(range(videos), rng.randint(1, 3))
        each = max(1, int(rng.paretovariate(1.2) * 3) // len(ids))
        payloads.append((each * len(ids), ids, [each] * len(ids)))
    return Workload(source, seed, words, asked, typed, videos, payloads)


# -- one library, in the current process ------------------------------------------


def measure(peer, work, *, autocomplete_limit: int = 10, warmup: int = 100, sample=None) -> dict:
    """Build time, resident memory of the built structure, per-query times and
    result sets of one library. Run once per library in a fresh child
    process, so that what one leaves in the heap does not count against the next."""
    peer.setup(work)
    # A throw-away build on a few words first: lazy imports and first-call
    # set-up land outside the measured build.
    peer.build(dataclasses.replace(work, words=work.words[:40], payloads=work.payloads[:40]))
    before = resident_bytes()
    start = time.perf_counter()
    state = peer.build(work)
    build_s = time.perf_counter() - start
    memory = max(0, resident_bytes() - before)
    limit = sample if sample is not None else peer.sample
    queries = work.queries if limit is None else work.queries[:limit]
    result = {"name": peer.name, "version": peer.version(), "build_s": build_s}
    result.update(memory_bytes=memory, queries=len(queries), search={}, complete=None)
    for k in peer.ks:
        times, found, cpu_ns = per_call(lambda q: peer.search(state, q, k), queries, warmup)
        pairs = [peer.pairs(f) for f in found]
        # Word -> distance (None where the library gives no distance).
        sets = [dict(e if isinstance(e, tuple) else (e, None) for e in p) for p in pairs]
        # Queries whose answer named a word more than once.
        repeats = [i for i, (p, s) in enumerate(zip(pairs, sets)) if len(p) != len(s)]
        result["search"][k] = dict(times_ns=times, cpu_ns=cpu_ns, results=sets, repeats=repeats)
    if peer.autocomplete:
        complete = lambda p: peer.complete(state, p, autocomplete_limit)  # noqa: E731
        times, found, cpu_ns = per_call(complete, work.prefixes, warmup)
        result["complete"] = dict(times_ns=times, cpu_ns=cpu_ns, counts=[len(r) for r in found])
    if getattr(peer, "extra_measurements", None) is not None:
        result["extra"] = peer.extra_measurements(state, work)
    return result


def run(words, source, *, out, peers=None, sample=None, in_process=False, log=print, **sizes):
    """Runs the comparison and writes the report to `out` (plots beside it).

    `peers` names the libraries to run (default: every installed one);
    `sample` caps the number of timed queries for every library; `sizes`
    (queries, prefixes, seed, videos) go to build_workload. Returns the
    collected figures.
    """
    wanted = [adapters.BY_NAME[name] for name in peers] if peers else adapters.PEERS
    work = build_workload(words, source, **sizes)
    load_start, started = os.getloadavg(), time.time()
    results = {}
    with tempfile.TemporaryDirectory(prefix="quillomar-peers-") as tmp:
        workload_path = os.path.join(tmp, "workload.pickle")
        with open(workload_path, "wb") as f:
            pickle.dump(work, f, protocol=pickle.HIGHEST_PROTOCOL)
        for peer in (p for p in wanted if p.available()):
            log(f"[{time.strftime('%H:%M:%S')}] {peer.name}: building and querying")
            begin = time.perf_counter()
            if in_process:
                results[peer.name] = measure(
                    peer(), work, sample=sample, warmup=min(100, len(work.queries))
                )
            else:
                result_path = os.path.join(tmp, f"{peer.name}.pickle")
                command = [sys.executable, __file__, "--worker", peer.name, "--workload"]
                command += [workload_path, "--result", result_path]
                run_child(command + ["--sample", str(sample)] * (sample is not None))
                with open(result_path, "rb") as f:
                    results[peer.name] = pickle.load(f)
            log(f"    done in {time.perf_counter() - begin:.1f} s")
    run_info = {
        "started": started,
        "finished": time.time(),
        "load_start": load_start,
        "load_end": os.getloadavg(),
        "missing": [peer.name for peer in wanted if not peer.available()],
        "sample": sample,
    }
    summary = report.write_report(out, work, results, run_info)
    log(f"wrote {out}")
    return summary


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(
        description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter
    )
    add = parser.add_argument
    add("--words", help="word list file (default: Debian's wamerican-huge, installed if missing)")
    add("--out", default=os.path.join(ROOT, "docs", "benchmarks.md"), help="report path")
    add("--peers", help="comma-separated libraries to run: " + ", ".join(adapters.BY_NAME))
    add("--queries", type=int, help="per bound (default 10,000; 2,000 with --turns)")
    add("--prefixes", type=int, default=10_000)
    add("--seed", type=int, help="default 20240601; 20261209 with --turns")
    add("--sample", type=int, help="time at most this many term queries per library")
    add("--turns", action="store_true", help="two searchers in one process")
    add("--lists", default=",".join(LISTS), help="with --turns: " + ", ".join(LISTS))
    add("--builds", nargs=2, metavar=("OLD", "NEW"), help="with --turns")
    add("--blocks", default="100,1", help="with --turns, comma-separated turn lengths")
    for hidden in ("--worker", "--workload", "--result"):
        add(hidden, help=argparse.SUPPRESS)
    args = parser.parse_args(argv)
    if args.worker:
        with open(args.workload, "rb") as f:
            work = pickle.load(f)
        result = measure(adapters.BY_NAME[args.worker](), work, sample=args.sample)
        with open(args.result, "wb") as f:
            pickle.dump(result, f, protocol=pickle.HIGHEST_PROTOCOL)
    elif args.turns:
        blocks = [int(b) for b in args.blocks.split(",")]
        seed = 20261209 if args.seed is None else args.seed
        turns.run(args.lists.split(","), args.builds, args.queries or 2000, seed, blocks)
    else:
        source = list_path(args.words or "huge")
        peers = args.peers.split(",") if args.peers else None
        seed = 20240601 if args.seed is None else args.seed
        sizes = {"queries": args.queries or 10_000, "prefixes": args.prefixes, "seed": seed}
        run(load_words(source), source, out=args.out, peers=peers, sample=args.sample, **sizes)
    return 0


if __name__ == "__main__":
    sys.exit(main())
