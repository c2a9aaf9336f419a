"""Search-box quality: does the right video come up while people type?

Simulated users type popular terms (drawn by their counts) letter by
letter; half of them make one realistic typo somewhere in the term (a
neighbouring key, a dropped or doubled letter, two neighbours swapped, a
capital letter, an accent left out). Every prefix of what they type, from
two characters on, is a query. A query succeeds when the term's most-clicked
video is among the first 10 results; its reciprocal rank is 1/rank then,
else 0.

Three ways of answering are compared on the same queries:

  raw          PrefixSearch.fuzzy_match_video(text, limit=10) on an index of
               the terms as logged (the extension's defaults)
  raw+prefix   the same with include_prefix_nodes=True
  autocomplete quillomar.Autocomplete over an index built with the default
               normalisation, with its defaults

on two logs: the sample log shipped with the package, and a log of at least
200,000 terms generated deterministically from Debian's wamerican-huge word
list (installed with apt-get when missing). It reports success@10 and mean
reciprocal rank per typed length, and the median and p99 time per query;
--write also writes docs/quality.md and docs/quality.png. With --explore it
compares candidate Autocomplete settings instead (how the defaults were
chosen). It asserts nothing.

With --recency it asks whether decayed counts find what people search for
now, on a year of log whose popularity shifts: 300 days of the generated
log, then 65 days (a quarter of the traffic) in which the terms' popularity
is reshuffled and, within each term, the least-clicked video becomes the
most-clicked. Autocomplete over an index of the all-time counts and over
one with --half-life decay (as-of: the newest row) answers users typing the
last week's terms; a query succeeds when that week's most-clicked video is
among the first 10.

Run:  PYTHONPATH=build/dev:python python bench/bench_quality.py [--write]
      PYTHONPATH=build/dev:python python bench/bench_quality.py --recency [--half-life 14d]
"""

from __future__ import annotations

import argparse
import bisect
import collections
import itertools
import random
import sys
import time
from pathlib import Path
from typing import Any, Callable, Dict, List, NamedTuple, Optional, Sequence, Tuple

import quillomar
from common import BUCKETS, aggregate, latency, load_words, mistype, per_call, popular
from common import with_typo as with_typo  # the typing model, for those who take it from here
from quillomar import Autocomplete, IndexBuilder

ROOT = Path(__file__).resolve().parent.parent
SEED = 1209
COLUMNS = ["all"] + [b for b, _, _ in BUCKETS]

Record = Tuple[str, int, int]

# -- logs -------------------------------------------------------------------


def generated_log(
    terms_wanted: int, seed: int = SEED, words: Optional[List[str]] = None
) -> List[Record]:
    """A search log of ``terms_wanted`` distinct terms (after normalisation).

    Terms are one to three words; the first word follows a Zipf law (a few
    subjects have many continuations, as in real logs), term popularity
    another one over a shuffled order. Each term's searches go to one to
    four videos of its first word's pool, Zipf-split, with the odd click on
    an unrelated video; one term in twenty is also logged capitalised, as
    people type it.
    """
    rng = random.Random(seed)
    words = load_words(drop_apostrophes=True) if words is None else list(words)
    rng.shuffle(words)
    split = min(20000, len(words) // 6)
    heads = words[:split]
    tails = words[split : split * 6]
    head_weights = list(itertools.accumulate(1.0 / (r + 1) ** 0.9 for r in range(len(heads))))
    terms: Dict[str, None] = {}
    while len(terms) < terms_wanted:
        head = heads[bisect.bisect(head_weights, rng.random() * head_weights[-1])]
        shape = rng.random()
        if shape < 0.3:
            term = head
        elif shape < 0.8:
            term = f"{head} {rng.choice(tails)}"
        else:
            term = f"{head} {rng.choice(tails)} {rng.choice(tails)}"
        terms.setdefault(term)
    order = list(terms)
    rng.shuffle(order)
    head_rank = {h: i for i, h in enumerate(heads)}
    records: List[Record] = []
    for rank, term in enumerate(order):
        searches = int(2_000_000 / (rank + 1) ** 1.05) + 1
        pool = 1 + head_rank[term.split(" ", 1)[0]] * 8
        videos = rng.randint(1, 4)
        share = searches
        for j in range(videos):
            part = share if j == videos - 1 else max(1, share * 2 // 3)
            share -= part
            video = pool + rng.randrange(8) if rng.random() > 0.05 else rng.randrange(200_000)
            if part > 0:
                records.append((term, video, part))
            if share <= 0:
                break
        if rng.random() < 0.05 and searches > 2:
            records.append((term.title(), pool, max(1, searches // 10)))
    return records


# -- typing -----------------------------------------------------------------


class Query(NamedTuple):
    text: str
    target: str  # the term's most-clicked video
    length: int


def simulate(records: Sequence[Record], users: int, seed: int = SEED) -> List[Query]:
    """Every prefix (two characters on) that ``users`` simulated users type."""
    terms = aggregate(records)
    rng = random.Random(seed)
    draw = popular(terms, [t for t in terms if len(t) >= 2], rng)
    queries: List[Query] = []
    for _ in range(users):
        term = draw()
        typed, best = mistype(term, rng), str(terms[term][1][0])
        queries += [Query(typed[:n], best, n) for n in range(2, len(typed) + 1)]
    return queries


# -- measuring --------------------------------------------------------------

Answer = Callable[[str], List[str]]


def evaluate(answer: Answer, queries: Sequence[Query], repeat: int = 3) -> Dict[str, object]:
    """success@10 and MRR per bucket and overall, and call times (us).

    After one untimed pass each query is timed ``repeat`` times and its
    fastest call kept: the machine is shared, and a scheduler pause is not
    the search's cost.
    """
    texts = [q.text for q in queries]
    times, answers, _ = per_call(answer, texts, warmup=len(texts), repeat=repeat)
    hits: Dict[str, List[float]] = collections.defaultdict(list)
    for q, videos in zip(queries, answers):
        rr = 1.0 / (videos.index(q.target) + 1) if q.target in videos[:10] else 0.0
        for name, lo, hi in BUCKETS:
            if lo <= q.length <= hi:
                hits[name].append(rr)
        hits["all"].append(rr)
    spent = latency(times)
    return {
        "success": {k: sum(1 for r in v if r > 0) / len(v) for k, v in hits.items()},
        "mrr": {k: sum(v) / len(v) for k, v in hits.items()},
        "count": {k: len(v) for k, v in hits.items()},
        "median_us": spent["median_us"],
        "p99_us": spent["p99_us"],
    }


def variants(records: Sequence[Record]) -> Dict[str, Answer]:
    raw_builder = IndexBuilder()
    raw_builder.add_records(records)
    raw = raw_builder.build()
    builder = IndexBuilder(normalization="default")
    builder.add_records(records)
    ac = Autocomplete(builder.build(), normalization=builder.normalization)
    return {
        "raw": lambda text: [v for v, _ in raw.fuzzy_match_video(text, 1, 10)],
        "raw+prefix": lambda text: [v for v, _ in raw.fuzzy_match_video(text, 1, 10, True)],
        "autocomplete": lambda text: [s.video for s in ac.complete(text).results],
        "_ac": ac,  # type: ignore[dict-item]
    }


def explore(name: str, records: Sequence[Record], queries: Sequence[Query]) -> None:
    """Candidate settings side by side (how the defaults were chosen)."""
    ac: Autocomplete = variants(records)["_ac"]  # type: ignore[assignment]
    steps = quillomar.autocomplete.typing_max_dist
    candidates: List[Tuple[str, Dict[str, object]]] = [
        (f"k1@{one} k2@{two}", {"max_dist": lambda n, s=((one, 1), (two, 2)): steps(n, s)})
        for one in (3, 4, 5)
        for two in (5, 6, 7, 8, 10, 99)
        if two > one
    ]
    candidates += [(f"min_score={s}", {"min_score": s}) for s in (0.01, 0.001, 0.0001, 0.0)]
    candidates += [("no prefix nodes", {"include_prefix_nodes": False}), ("one call, mixed", {})]
    print(f"\n{name}: {len(queries):,} queries")
    print(f"{'setting':22} " + " ".join(f"{b:>6}" for b in COLUMNS) + "   mrr    p99 us")
    for label, overrides in candidates:

        def answer(text: str, o=overrides, mixed=label == "one call, mixed") -> List[str]:
            if mixed:
                # Exact and edited matches scored together by the index, with
                # the same edits, prefix nodes and minimum score.
                q = ac.normalization(text)
                return [
                    v for v, _ in ac.index.fuzzy_match_video(q, ac.edits_for(q), 10, True, 0.001)
                ]
            return [s.video for s in ac.complete(text, **o).results]  # type: ignore[arg-type]

        r = evaluate(answer, queries, repeat=1)
        s, m = r["success"], r["mrr"]
        print(
            f"{label:22} "
            + " ".join(f"{s[b]:6.3f}" for b in COLUMNS)
            + f"  {m['all']:.3f}  {r['p99_us']:7.0f}"
        )  # type: ignore[index]


# -- recency ----------------------------------------------------------------

DAY, START = 86400, 1_735_689_600  # 2025-01-01T00:00:00Z
OLD_DAYS, NEW_DAYS = 300, 65
NEW_SHARE = 0.25  # the new era's traffic against the old era's


def shifting_log(terms: int, seed: int = SEED) -> Tuple[List[tuple], List[Record]]:
    """(every row as (term, video, count, Unix seconds), the last week's
    (term, video, count))."""
    rng = random.Random(seed)
    by_term: Dict[str, List[Tuple[int, int]]] = {}
    for term, video, count in generated_log(terms, seed):
        by_term.setdefault(term, []).append((video, count))
    totals = [sum(c for _, c in videos) for videos in by_term.values()]
    rng.shuffle(totals)
    rows: List[tuple] = []
    recent: List[Record] = []

    def spread(term: str, video: int, count: int, first_day: int, days: int) -> None:
        base, extra = divmod(count, 3)
        for part in [base + (i < extra) for i in range(3) if base or i < extra]:
            day = first_day + rng.randrange(days)
            rows.append((term, video, part, START + day * DAY + rng.randrange(DAY)))
            if day >= OLD_DAYS + NEW_DAYS - 7:
                recent.append((term, video, part))

    for (term, videos), new_total in zip(by_term.items(), totals):
        for video, count in videos:
            spread(term, video, count, 0, OLD_DAYS)
        # The new era: shares reversed, so the least-clicked video leads.
        counts = sorted((c for _, c in videos), reverse=True)
        order = sorted(videos, key=lambda vc: (vc[1], -vc[0]))
        scale = NEW_SHARE * new_total / max(1, sum(counts))
        for (video, _), share in zip(order, counts):
            spread(term, video, max(1, round(share * scale)), OLD_DAYS, NEW_DAYS)
    return rows, recent


def recency(terms: int, users: int, half_life: str) -> None:
    import pyarrow as pa

    rows, recent = shifting_log(terms)
    queries = simulate(recent, users)
    print(
        f"log: {len(rows):,} timestamped rows over {OLD_DAYS + NEW_DAYS} days, "
        f"{terms:,} terms; {len(queries):,} queries typed from the last week's traffic"
    )
    types = {"term": pa.string(), "video": pa.int64(), "count": pa.uint32(), "ts": pa.int64()}
    table = pa.table({n: pa.array(c, t) for (n, t), c in zip(types.items(), zip(*rows))})
    results: Dict[str, Any] = {}
    for name, decay in (("all-time counts", None), (f"decayed ({half_life})", half_life)):
        started = time.perf_counter()
        builder = IndexBuilder(normalization="default", half_life=decay)
        builder.add_arrow(table, time_column="ts" if decay else None)
        ac = Autocomplete(builder.build(), normalization=builder.normalization)
        print(f"built {name} in {time.perf_counter() - started:.1f} s")
        answer = lambda text, ac=ac: [s.video for s in ac.complete(text).results]  # noqa: E731
        results[name] = evaluate(answer, queries, repeat=1)
    columns = COLUMNS[1:] + ["all"]
    print("\nsuccess@10 by typed length (MRR in brackets)")
    print(f"{'':18}" + "".join(f"{c:>16}" for c in columns))
    for name, r in results.items():
        cells = "".join(f"{r['success'][c]:>9.3f} ({r['mrr'][c]:.3f})" for c in columns)
        print(f"{name:18}{cells}")
    print(f"{'queries':18}" + "".join(f"{r['count'][c]:>16,}" for c in columns))


# -- reporting --------------------------------------------------------------


def report(results: Dict[str, Dict[str, Dict[str, object]]]) -> str:
    out = []
    for log, by_variant in results.items():
        counts = next(iter(by_variant.values()))["count"]
        out.append(f"### {log}\n")
        out.append("| " + " | ".join(["", *COLUMNS]) + " | median | p99 |")
        out.append("|" + "---|" * (len(COLUMNS) + 3))
        out.append("| queries | " + " | ".join(f"{counts[k]:,}" for k in COLUMNS) + " | | |")  # type: ignore[index]
        for metric, label in (("success", "success@10"), ("mrr", "MRR")):
            for variant, r in by_variant.items():
                cells = " | ".join(f"{r[metric][k]:.3f}" for k in COLUMNS)  # type: ignore[index]
                timing = (
                    f"{r['median_us']:.0f} us | {r['p99_us']:.0f} us"
                    if metric == "success"
                    else " | "
                )
                out.append(f"| {label}, {variant} | {cells} | {timing} |")
        out.append("")
    return "\n".join(out)


def plot(results: Dict[str, Dict[str, Dict[str, object]]], path: Path) -> None:
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    names = COLUMNS[1:]
    fig, axes = plt.subplots(2, len(results), figsize=(5.5 * len(results), 7), squeeze=False)
    for col, (log, by_variant) in enumerate(results.items()):
        for row, (metric, label) in enumerate(
            (("success", "success@10"), ("mrr", "mean reciprocal rank"))
        ):
            ax = axes[row][col]
            for variant, r in by_variant.items():
                ax.plot(names, [r[metric][b] for b in names], marker="o", label=variant)  # type: ignore[index]
            ax.set(ylim=(0, 1), xlabel="characters typed", ylabel=label, title=log)
            ax.grid(alpha=0.3)
            if row == 0 and col == 0:
                ax.legend()
    fig.tight_layout()
    fig.savefig(path, dpi=110)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    add = parser.add_argument
    add("--terms", type=int, help="distinct terms of the generated log (200,000; 20,000 --recency)")
    add("--users", type=int, help="simulated users per log (3,000; 2,000 with --recency)")
    add("--explore", action="store_true", help="compare candidate Autocomplete settings")
    add("--write", action="store_true", help="write docs/quality.md and docs/quality.png")
    add("--recency", action="store_true", help="all-time against decayed counts")
    add("--half-life", default="14d", help="with --recency (default: %(default)s)")
    args = parser.parse_args()
    if args.recency:
        return recency(args.terms or 20_000, args.users or 2_000, args.half_life)
    args.terms, args.users = args.terms or 200_000, args.users or 3000
    started = time.monotonic()
    generated = generated_log(args.terms)
    took = time.monotonic() - started
    print(f"generated {len(generated):,} records in {took:.1f} s", file=sys.stderr)
    logs = {
        "sample log": list(quillomar.sample_records()),
        f"generated log ({args.terms:,} terms)": generated,
    }
    results: Dict[str, Dict[str, Dict[str, object]]] = {}
    for name, records in logs.items():
        queries = simulate(records, args.users)
        if args.explore:
            explore(name, records, queries)
            continue
        answers = variants(records)
        answers.pop("_ac")
        results[name] = {v: evaluate(a, queries) for v, a in answers.items()}
    if args.explore:
        return
    table = report(results)
    print(table)
    if args.write:
        plot(results, ROOT / "docs" / "quality.png")
        doc = ROOT / "docs" / "quality.md"
        text = doc.read_text(encoding="utf-8") if doc.exists() else ""
        marker = "<!-- results -->"
        head = text.split(marker)[0] if marker in text else "# Search-box quality\n\n"
        doc.write_text(head + marker + "\n\n" + table + "\n", encoding="utf-8")


if __name__ == "__main__":
    main()
