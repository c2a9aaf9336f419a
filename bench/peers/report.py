"""Writes the comparison as Markdown with PNG plots beside it; judges where
result sets differ."""

from __future__ import annotations

import os
import platform
import statistics
import subprocess
import time

from common import latency, levenshtein
from peers.adapters import BY_NAME

REFERENCE, OURS, TERMS = "rapidfuzz", "quillomar", "quillomar-terms"
TIMES = ("median_us", "p99_us", "mean_us", "cpu_us")
TIMED = "median us | p99 us | mean us | mean CPU us"

METHOD = (
    "- Method: each library is built and queried in its own child process, one after the other;"
    " every query is timed on its own with `time.perf_counter_ns` around the library call (and,"
    " where the library returns document numbers, the lookup of the words; turning answers into"
    " (word, distance) pairs for the comparison is not timed), with the garbage"
    " collector paused and 100 untimed warm-up queries first. Resident memory is the growth of the"
    " process's resident set from just before the build to just after it (with the collector run"
    " and `malloc_trim` called at both points), so it counts the built structure and nothing the"
    " build threw away. One thread everywhere."
)
AUTOCOMPLETE = (
    "Not the same question for every library, so only the time is comparable: quillomar ranks the"
    " videos of every node within distance 1 of the prefix (terminal nodes, falling back to prefix"
    " nodes); tantivy's prefix fuzzy query ranks the words that start with something within"
    " distance 1 of the prefix; marisa-trie lists the words that start with the exact prefix (so it"
    " finds nothing for a mistyped one). Top 10 everywhere."
)
BUSY = (
    " other work competed for the cores and caches, so times are inflated and noisy, and libraries"
    " measured at different moments may have met different load. The CPU-time column (process"
    " CPU time of the whole query loop divided by the number of queries) leaves out the time"
    " the process waited for a core."
)


def _run(*command: str) -> str:
    try:
        return subprocess.run(command, capture_output=True, text=True, check=False).stdout
    except OSError:
        return ""


def _first(path: str, prefix: str) -> str:
    try:
        with open(path) as f:
            return next((ln.split(":", 1)[1].strip() for ln in f if ln.startswith(prefix)), "")
    except OSError:
        return ""


def _us(value: float) -> str:
    return "n/a" if value != value else f"{value:,.1f}" if value < 100 else f"{value:,.0f}"


def _mb(n: int) -> str:
    return f"{n / 1e6:,.1f}"


def _table(header: str, rows) -> list:
    """A Markdown table: `header` names the columns with " | " between them."""
    lines = [f"| {header} |", "|" + "---|" * (header.count("|") + 1)]
    return lines + ["| " + " | ".join(map(str, row)) + " |" for row in rows] + [""]


def diff_results(queries, reference, other, k: int, max_examples: int = 5) -> dict:
    """Compares `other` with `reference` (lists of word -> distance dicts over
    the same leading queries). A differing word is judged by the plain
    distance: whoever is wrong about it is named."""
    n = min(len(reference), len(other))
    out = {"compared": n, "differing": 0, "distance_mismatches": 0, "examples": []}
    wrong = out["wrong_words"] = {"reference": 0, "other": 0}
    for query, ref, got in zip(queries[:n], reference, other):
        missing, extra = sorted(set(ref) - set(got)), sorted(set(got) - set(ref))
        bad = sorted(
            w for w in set(ref) & set(got) if None not in (ref[w], got[w]) and ref[w] != got[w]
        )
        out["distance_mismatches"] += bool(bad)
        if not (missing or extra or bad):
            continue
        out["differing"] += 1
        true = {w: levenshtein(query, w) for w in missing + extra + bad}
        # A side is wrong about a word it names beyond k or leaves out within
        # k, or whose distance it gets wrong.
        for w in missing + extra + bad:
            for side, found in (("reference", ref), ("other", got)):
                wrong[side] += found[w] != true[w] if w in bad else (w in found) != (true[w] <= k)
        if len(out["examples"]) < max_examples:
            out["examples"].append(
                {
                    "query": query,
                    "missing": [(w, true[w]) for w in missing],
                    "extra": [(w, true[w]) for w in extra],
                    "bad_distance": [(w, ref[w], got[w], true[w]) for w in bad[:6]],
                }
            )
    return out


def _figures(data: dict) -> dict:
    figures = latency(data["times_ns"])
    figures["cpu_us"] = data.get("cpu_ns", float("nan")) / 1000 / max(1, len(data["times_ns"]))
    return figures


def summarise(work, results: dict) -> dict:
    """Latency figures and result-set comparisons for every library and k."""
    reference = REFERENCE if REFERENCE in results else (OURS if OURS in results else None)
    summary = {"reference": reference, "search": {}, "complete": {}, "diffs": {}}
    for name, result in results.items():
        for k, data in result["search"].items():
            figures = summary["search"][(name, k)] = _figures(data)
            figures["matches"] = statistics.fmean(map(len, data["results"] or [()]))
            figures["queries"] = len(data["times_ns"])
            if reference and name != reference and k in results[reference]["search"]:
                theirs = results[reference]["search"][k]["results"]
                summary["diffs"][(name, k)] = diff_results(work.queries, theirs, data["results"], k)
        if result.get("complete"):
            figures = summary["complete"][name] = _figures(result["complete"])
            counts = result["complete"]["counts"]
            figures["results"] = statistics.fmean(counts or [0])
            figures["empty"] = counts.count(0)
    return summary


def _at(summary: dict, k: int) -> dict:
    """Library -> figures of the term searches at bound k."""
    return {n: f for (n, kk), f in summary["search"].items() if kk == k}


def targets(results: dict, summary: dict) -> list:
    """(target, figure, met) rows; empty when quillomar was not measured."""
    rows = []
    if OURS not in results:
        return rows
    for k in (1, 2):
        found = _at(summary, k)
        ours = found.pop(OURS, None)
        if ours and found:
            fastest, f = min(found.items(), key=lambda item: item[1]["median_us"])
            speedup, p99 = f["median_us"] / ours["median_us"], f["p99_us"] / ours["p99_us"]
            figure = f"{_us(ours['median_us'])} us vs {fastest} {_us(f['median_us'])} us"
            figure += f": {speedup:.2f}x (p99: {_us(ours['p99_us'])} vs {_us(f['p99_us'])} us"
            goal = "fuzzy_match at least 3x faster per query (median) than the fastest peer"
            rows.append((f"k = {k}: {goal}", f"{figure}, {p99:.2f}x)", speedup >= 3.0))
        diff = summary["diffs"].get((OURS, k))
        if diff is not None and summary["reference"] == REFERENCE:
            same = f"{diff['compared'] - diff['differing']:,} of {diff['compared']:,}"
            goal = f"k = {k}: result sets identical to rapidfuzz's brute force"
            rows.append(
                (goal, f"{same} queries identical (word and distance)", not diff["differing"])
            )
    theirs = results.get("symspellpy")
    # Like for like first: the terms-only index holds what symspellpy holds.
    for name in (n for n in (TERMS, OURS) if theirs and n in results):
        what = "terms only" if name == TERMS else "with video statistics"
        for key, label, show in (
            ("build_s", "build time", lambda v: f"{v:,.2f} s"),
            ("memory_bytes", "resident memory", lambda v: f"{_mb(v)} MB"),
        ):
            a, b = results[name][key], theirs[key]
            figure = f"{show(a)} vs {show(b)}" + (f": {a / b:.3f} of symspellpy's" if b else "")
            goal = f"{label} ({what}) at most a tenth of symspellpy's (k = 2)"
            rows.append((goal, figure, b and a <= b / 10))
    return rows


def _plot(path_prefix: str, results: dict, summary: dict) -> list:
    """Writes the PNG plots; returns their file names (none without matplotlib)."""
    try:
        import matplotlib

        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        return []
    colours = {name: plt.cm.tab10(i % 10) for i, name in enumerate(results)}

    def bars(ax, values, xlabel, title="", pale=None):
        """Horizontal bars of (name, value), smallest first, on a log scale;
        with `pale` (name -> value) a fainter second bar beside each."""
        values = sorted(values, key=lambda nv: nv[1])
        names, solid = [n for n, _ in values], [max(v, 1e-3) for _, v in values]
        at, colour = (
            [i + (0.2 if pale else 0.0) for i in range(len(values))],
            [colours[n] for n in names],
        )
        ax.barh(at, solid, height=0.4 if pale else 0.8, color=colour)
        if pale:
            ax.barh(
                [i - 0.4 for i in at],
                [pale[n] for n in names],
                height=0.4,
                color=colour,
                alpha=0.45,
            )
        for i, v in zip(at, solid):
            ax.text(v, i, f" {_us(v) if pale else f'{v:,.2f}'}", va="center", fontsize=8)
        ax.set_yticks(range(len(values)), names)
        ax.invert_yaxis()
        ax.set(xscale="log", xlabel=xlabel, title=title)
        ax.grid(axis="x", which="both", alpha=0.3)

    latency_fig, axes = plt.subplots(1, 3, figsize=(15, 4.8))
    panels = [("k = 1", _at(summary, 1)), ("k = 2", _at(summary, 2))]
    panels.append(("autocomplete (prefixes, top 10)", summary["complete"]))
    for ax, (title, found) in zip(axes, panels):
        median = [(n, found[n]["median_us"]) for n in results if n in found]
        p99 = {n: f["p99_us"] for n, f in found.items()}
        bars(ax, median, "microseconds per query (log scale)", title, p99)
    build_fig, axes = plt.subplots(1, 2, figsize=(12, 4))
    bars(axes[0], [(n, r["build_s"]) for n, r in results.items()], "build time (s), log scale")
    memory = [(n, r["memory_bytes"] / 1e6) for n, r in results.items()]
    bars(axes[1], memory, "resident memory (MB), log scale")
    written = []
    for fig, suffix, title in (
        (latency_fig, "-latency.png", "Time per query: median (solid) and 99th percentile (pale)"),
        (build_fig, "-build.png", "Building the structure from the word list"),
    ):
        fig.suptitle(title)
        fig.tight_layout()
        fig.savefig(path_prefix + suffix, dpi=110)
        plt.close(fig)
        written.append(os.path.basename(path_prefix + suffix))
    return written


def _differences(summary: dict, results: dict, work) -> list:
    base, lines = summary["reference"], []
    for (name, k), diff in sorted(summary["diffs"].items()):
        if not diff["differing"]:
            continue
        wrong, mismatches = diff["wrong_words"], diff["distance_mismatches"]
        lines += [
            f"**{name}, k = {k}**: {diff['differing']:,} of {diff['compared']:,} queries differ from"
            f" {base}. Judged by the plain edit distance (computed here in Python), {wrong['other']:,}"
            f" words (missing, extra or with a wrong distance) are {name}'s error and"
            f" {wrong['reference']:,} are {base}'s."
            + (f" {mismatches:,} queries report a different distance." if mismatches else "")
            + " Examples (word, true distance):",
            "",
        ]
        for ex in diff["examples"]:
            parts = [
                f"{side} {len(ex[side])}: " + ", ".join(f"`{w}` ({d})" for w, d in ex[side][:6])
                for side in ("missing", "extra")
                if ex[side]
            ]
            shown = (f"`{w}` {base} {a}, {name} {b}, true {t}" for w, a, b, t in ex["bad_distance"])
            parts += ["distance: " + ", ".join(shown)] if ex["bad_distance"] else []
            lines.append(f"- `{ex['query']}`: " + "; ".join(parts))
        lines.append("")
    for name, result in results.items():
        for k, data in result["search"].items():
            if data.get("repeats"):
                shown = ", ".join(f"`{work.queries[i]}`" for i in data["repeats"][:5])
                lines += [
                    f"**{name}, k = {k}**: {len(data['repeats']):,} answers name a word more than"
                    f" once (the sets above count it once), for example for {shown}.",
                    "",
                ]
    none = (
        "None: every library that answered returned the same set as the reference for every query."
    )
    return lines or [none, ""]


def _head(work, results: dict, run_info: dict, extra) -> list:
    """The report's title, machine, versions and workload."""
    memory, cores = _first("/proc/meminfo", "MemTotal:"), os.cpu_count()
    caches = ", ".join(
        f"{name.strip().replace(' cache', '')} {value.strip().split(' (')[0]}"
        for name, value in (line.split(":", 1) for line in _run("lscpu").splitlines())
        if name.strip().startswith(("L1d", "L2", "L3"))
    )
    cpu = _first("/proc/cpuinfo", "model name") or platform.processor() or platform.machine()
    ls, le = run_info["load_start"], run_info["load_end"]
    busiest = max(ls[0], le[0])
    started = time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime(run_info["started"]))
    minutes = (run_info["finished"] - run_info["started"]) / 60
    package = _run("dpkg", "-S", work.source).split(":", 1)[0].strip()
    origin = f"{package} {_run('dpkg-query', '-W', '-f=${Version}', package)}" if package else ""
    lines = [
        "# Benchmarks: quillomar beside the libraries users would pick instead",
        "",
        f"Generated by `python bench/compare_peers.py` (`make bench-peers`) on {started}, {minutes:.1f}"
        " minutes. Every figure below comes from this one run on this one machine; rerun the command"
        " to reproduce it.",
        "",
        "## Machine",
        "",
        f"- CPU: {cpu}, {cores} logical cores" + (f" ({caches})" if caches else ""),
        "- Memory: " + (f"{int(memory.split()[0]) / 1024 / 1024:.1f} GiB" if memory else "unknown"),
        f"- {platform.system()} {platform.release()},"
        f" {platform.python_implementation()} {platform.python_version()}",
        f"- Load average (1, 5, 15 min): {ls[0]:.2f} {ls[1]:.2f} {ls[2]:.2f} at the start,"
        f" {le[0]:.2f} {le[1]:.2f} {le[2]:.2f} at the end",
    ]
    if cores and busiest > 0.5 * cores:
        lines.append(
            f"- **The machine was busy** (load up to {busiest:.1f} on {cores} cores):" + BUSY
        )
    versions = [(n, r["version"]) for n, r in results.items()]
    versions += [(n, "not installed: skipped") for n in run_info["missing"]]
    mean_query, mean_prefix = (statistics.fmean(map(len, q)) for q in (work.queries, work.prefixes))
    return (
        lines
        + ["", "## Versions", "", *_table("library | version", versions)]
        + [
            "## Workload",
            "",
            f"- Words: every word of `{work.source}`"
            + (f" ({origin.strip()})" if origin else "")
            + ", lower-cased, possessive `'s` forms dropped, duplicates removed:"
            f" **{len(work.words):,} words**"
            + (f", {extra['nodes']:,} trie nodes." if extra else "."),
            f"- Term queries: {len(work.queries):,} random indexed words with 0, 1 or 2 random edits"
            " (the number of edits uniform; each edit an insertion, deletion or substitution of a letter"
            f" a-z), {mean_query:.1f} characters on average.",
            f"- Prefixes: {len(work.prefixes):,} random prefixes of 2 to 6 characters of indexed words"
            f" with 0 or 1 random edit, {mean_prefix:.1f} characters on average.",
            "- Video statistics for `fuzzy_match_video`: per word a heavy-tailed count spread over 1 to"
            f" 3 of {work.videos:,} videos, `video_top_n` {work.video_top_n}.",
            f"- Seed {work.seed} (`random.Random`), so every run asks the same questions.",
            METHOD,
            "",
            "How each library is asked:",
            "",
            *(f"- **{n}**: {BY_NAME[n].asked}." for n in results if n in BY_NAME),
            "",
        ]
    )


def write_report(out: str, work, results: dict, run_info: dict) -> dict:
    summary = summarise(work, results)
    os.makedirs(os.path.dirname(os.path.abspath(out)), exist_ok=True)
    plots = _plot(os.path.splitext(os.path.abspath(out))[0], results, summary)
    extra = results.get(OURS, {}).get("extra")
    reference = summary["reference"]
    rows = []
    for k in (1, 2):
        for name, f in sorted(_at(summary, k).items(), key=lambda item: item[1]["median_us"]):
            diff = summary["diffs"].get((name, k))
            equal = "(reference)" if name == reference else "n/a"
            if diff is not None:
                equal = f"{diff['compared'] - diff['differing']:,} / {diff['compared']:,}"
            times = [_us(f[key]) for key in TIMES]
            rows.append((name, k, f"{f['queries']:,}", *times, f"{f['matches']:.1f}", equal))
    by_build = sorted(results.items(), key=lambda item: item[1]["build_s"])
    lines = _head(work, results, run_info, extra) + [
        "## Fuzzy term search: every indexed word within k edits",
        "",
        f"Result sets are compared query by query with {reference}'s"
        + (" brute force" if reference == REFERENCE else "")
        + " (words and, where the library reports them, distances).",
        "",
        *_table(
            f"library | k | queries timed | {TIMED} | matches per query | result sets equal", rows
        ),
        "## Building",
        "",
        *_table(
            "library | build s | resident MB of the built structure",
            [(n, f"{r['build_s']:,.3f}", _mb(r["memory_bytes"])) for n, r in by_build],
        ),
    ]
    if extra:
        lines += [
            f"quillomar's build splits into {extra['python_arrays_s']:.2f} s in Python (records to"
            f" trie arrays, `quillomar.IndexBuilder`) and {extra['native_build_s']:.3f} s in"
            " `from_internal_data_v2` (conversion, validation, top-N propagation). The stored form"
            f" (`to_bytes`) is {_mb(extra['bytes_len'])} MB, written in {extra['to_bytes_s']:.3f} s;"
            f" `from_bytes` loads it in {extra['from_bytes_s']:.3f} s into"
            f" {_mb(extra['from_bytes_memory_bytes'])} MB resident"
            + ("" if extra["round_trip_same"] else " (**its answers differ from the built index**)")
            + ". The rapidfuzz row is the Python list of words it scans: it builds nothing.",
            "",
        ]
    if summary["complete"]:
        by_time = sorted(summary["complete"].items(), key=lambda i: i[1]["median_us"])
        rows = [
            (n, *(_us(f[key]) for key in TIMES), f"{f['results']:.1f}", f"{f['empty']:,}")
            for n, f in by_time
        ]
        lines += ["## Autocomplete: a half-typed prefix, 0 or 1 typo", "", AUTOCOMPLETE, ""]
        lines += _table(f"library | {TIMED} | results per prefix | prefixes with no result", rows)
    goals = targets(results, summary)
    if goals:
        met = [(t, f, "yes" if m else "**no**") for t, f, m in goals]
        lines += ["## Targets", "", *_table("target | this run | met", met)]
    lines += ["## Differences in result sets", "", *_differences(summary, results, work)]
    if plots:
        lines += ["## Plots", ""] + [f"![{p}]({p})\n" for p in plots]
    lines += ["## Notes", ""]
    lines += [f"- {name} is not installed here, so it was skipped." for name in run_info["missing"]]
    lines.append(
        "- Where quillomar's query time goes: `bench/peers/hot_loop.py` runs the same queries in a"
        " bare loop for `perf record` or `valgrind --tool=callgrind`."
    )
    if run_info.get("sample"):
        lines.append(
            f"- Every library timed at most {run_info['sample']:,} term queries in this run."
        )
    with open(out, "w", encoding="utf-8") as f:
        f.write("\n".join(lines).rstrip() + "\n")
    summary["plots"], summary["targets"] = plots, goals
    return summary
