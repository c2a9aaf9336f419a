"""`quillomar serve` under hostile clients and failing workers.

Starts `quillomar serve` (the sample index, or a synthetic one for the
soak) on 127.0.0.1 with 2 workers and measures, from a probe client that
sends one keep-alive request every 5 ms:

* ``hostile``: the probe's p50/p99/max with nobody else, while one client
  sends a 128 MB header over and over, and while 2,000 connections each
  hold half a request (reopened as the server closes them);
* ``kill``: failed requests and the time until the worker set is whole
  again when one worker is killed with SIGKILL under steady load;
* ``soak`` (with --soak SECONDS): a paced load (--rate requests/s) with a
  worker killed every 60 s and the index file swapped every 30 s;
  each failure with its time since the last kill and swap, whether its
  connection was open on the killed worker, and the
  resident memory of the parent and workers every 10 s. With
  ``--files A B`` it serves two built files in turn (a swap renames a
  hard link of the other over the served name) and also reports the
  server processes' summed Pss at each swap and its peak until the next.

Loopback only, bounded by the durations given; every process it starts
is stopped. Reports figures and asserts nothing.
"""

from __future__ import annotations

import argparse
import contextlib
import functools
import http.client
import multiprocessing
import os
import resource
import signal
import socket
import statistics
import tempfile
import threading
import time
from pathlib import Path
from typing import Any, Dict, List, NamedTuple, Optional

from common import Server, percentile, smaps


class Failure(NamedTuple):
    opened: float  # when its connection was opened
    started: float
    ended: float
    kind: str

    def on_killed_worker(self, kills: List[float]) -> bool:
        """Whether its connection was open when a worker was killed and it
        failed soon after: a request in flight on the killed worker, or
        the next one on a connection the killed worker held."""
        return any(self.opened <= k <= self.ended < k + 1.0 for k in kills)


class Probe(threading.Thread):
    """Paced keep-alive requests; latencies and failures with times."""

    def __init__(self, port: int, interval: float, stop: threading.Event, path: str) -> None:
        super().__init__(daemon=True)
        self.port, self.interval, self.stop_event, self.path = port, interval, stop, path
        self.latencies: List[float] = []
        self.failures: List[Failure] = []

    def run(self) -> None:
        conn: Optional[http.client.HTTPConnection] = None
        next_at = opened = time.monotonic()
        while not self.stop_event.is_set():
            if conn is None:
                conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
                opened = time.monotonic()
            started = time.monotonic()
            try:
                conn.request("GET", self.path)
                r = conn.getresponse()
                r.read()
                if r.status != 200:
                    self.failures.append(
                        Failure(opened, started, time.monotonic(), f"status {r.status}")
                    )
                if r.getheader("connection", "").lower() == "close":
                    conn.close()
                    conn = None
                self.latencies.append(time.monotonic() - started)
            except (OSError, http.client.HTTPException) as err:
                kind = f"{type(err).__name__}: {err}"[:40]
                self.failures.append(Failure(opened, started, time.monotonic(), kind))
                conn.close()
                conn = None
            next_at = max(next_at + self.interval, time.monotonic() - 1.0)
            self.stop_event.wait(max(0.0, next_at - time.monotonic()))
        if conn is not None:
            conn.close()


@contextlib.contextmanager
def probing(port: int, clients: int, interval: float, path: str = "/complete?q=gutiar"):
    """`clients` probes running for the `with` block; then their failures
    (sorted) and latencies."""
    stop = threading.Event()
    probes = [Probe(port, interval, stop, path) for _ in range(clients)]
    for p in probes:
        p.start()
    found: Dict[str, list] = {}
    try:
        yield found
    finally:
        stop.set()
        for p in probes:
            p.join()
        found["failures"] = sorted(f for p in probes for f in p.failures)
        found["latencies"] = [x for p in probes for x in p.latencies]


def quantiles(values: List[float]) -> str:
    if not values:
        return "no answers"
    v = sorted(values)
    at = lambda q: percentile(v, q) * 1000  # noqa: E731
    return f"n={len(v)} p50={at(0.5):.2f} ms p99={at(0.99):.2f} ms max={v[-1] * 1000:.2f} ms"


def probe_during(port: int, seconds: float, attack=None) -> Dict[str, list]:
    # The attacker runs in its own process, so it takes no time from the
    # probe's interpreter.
    halt = multiprocessing.Event()
    attacker = None
    if attack is not None:
        attacker = multiprocessing.Process(target=attack, args=(halt,), daemon=True)
        attacker.start()
        time.sleep(0.5)  # the attack under way before measuring
    with probing(port, 1, 0.005) as found:
        time.sleep(seconds)
    halt.set()
    if attacker is not None:
        attacker.join(timeout=60)
        if attacker.is_alive():
            attacker.kill()
    return found


def huge_header(port: int, stop: Any) -> None:
    chunk = b"a" * (1 << 20)
    while not stop.is_set():
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
                s.sendall(b"GET /health HTTP/1.1\r\nHost: x\r\nX: ")
                for _ in range(128):  # 128 MB unless refused first
                    if stop.is_set():
                        break
                    s.sendall(chunk)
        except OSError:
            pass


def half_sent(port: int, count: int, stop: Any) -> None:
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, max(soft, count + 256)), hard))
    held: List[socket.socket] = []
    while not stop.is_set():
        alive = []
        for s in held:  # drop the ones the server closed
            try:
                s.setblocking(False)
                if s.recv(1) == b"":
                    s.close()
                    continue
            except BlockingIOError:
                pass
            except OSError:
                s.close()
                continue
            alive.append(s)
        held = alive
        while len(held) < count and not stop.is_set():
            try:
                s = socket.create_connection(("127.0.0.1", port), timeout=5)
                s.sendall(b"GET /health HTTP/1.1\r\nHost: x\r\n")
                held.append(s)
            except OSError:
                break
        stop.wait(0.2)
    for s in held:
        s.close()


def run_hostile(env: Dict[str, str], seconds: float, rounds: int) -> None:
    server = Server(["--workers", "2"], env)
    conditions = {
        "alone": None,
        "128 MB header client": functools.partial(huge_header, server.port),
        "2,000 half-sent held": functools.partial(half_sent, server.port, 2000),
    }
    latencies: Dict[str, List[List[float]]] = {name: [] for name in conditions}
    failed = dict.fromkeys(conditions, 0)
    try:
        server.wait_workers(2)
        print(
            f"hostile clients (probe: one keep-alive request every 5 ms; "
            f"{rounds} rounds of {seconds:g} s per condition, conditions alternated)"
        )
        for round_ in range(rounds):
            for name, attack in conditions.items():
                found = probe_during(server.port, seconds, attack)
                latencies[name].append(sorted(found["latencies"]))
                failed[name] += len(found["failures"])
                print(f"  round {round_ + 1} {name + ':':22} {quantiles(found['latencies'])}")

        def median_ms(name: str, q: float) -> float:
            return statistics.median(percentile(v, q) * 1000 for v in latencies[name])

        base = median_ms("alone", 0.99)
        for name in conditions:
            median = median_ms(name, 0.99)
            print(
                f"  median p99 {name + ':':22} {median:.2f} ms "
                f"({median - base:+.2f} ms against alone), "
                f"median p50 {median_ms(name, 0.5):.2f} ms, failed={failed[name]}"
            )
    finally:
        server.stop()


def run_kill(env: Dict[str, str], seconds: float) -> None:
    server = Server(["--workers", "2"], env)
    try:
        server.wait_workers(2)
        with probing(server.port, 4, 0.002, "/complete?q=yoga") as found:
            time.sleep(seconds / 2)
            victim = server.workers()[0]
            killed_at = time.monotonic()
            os.kill(victim, signal.SIGKILL)
            while len(set(server.workers()) - {victim}) != 2:
                time.sleep(0.001)
            whole = time.monotonic() - killed_at
            time.sleep(seconds / 2)
        kinds = ", ".join(sorted({f.kind for f in found["failures"]})) or "none"
        print("a worker killed under steady load (4 keep-alive clients, 2 workers)")
        print(
            f"  answered={len(found['latencies'])} failed={len(found['failures'])} ({kinds}); "
            f"worker set whole again {whole * 1000:.0f} ms after the kill"
        )
    finally:
        server.stop()


def live_index(prefix: str):
    """(a file of the sample index in a new temporary folder, the records)."""
    import quillomar
    from quillomar.sample import sample_records

    index = Path(tempfile.mkdtemp(prefix=prefix)) / "live.idx"
    records = list(sample_records())
    quillomar.save(quillomar.build_index(records), index)
    return index, records


def swap_index(index: Path, records, n: int) -> None:
    """Replaces the index file, as a deployment does, with the nth of seven variants."""
    import quillomar

    new = str(index) + ".new"
    quillomar.save(quillomar.build_index(records[n % 7 :]), new)
    os.replace(new, index)


def linked_index(files: List[str]) -> Path:
    """A new name for the first of two built files, in their folder, which
    swaps replace by the other one in turn (hard links: no copy)."""
    live = Path(files[0]).with_name(f"live-{os.getpid()}.idx")
    os.link(files[0], live)
    return live


def swap_link(live: Path, files: List[str], n: int) -> None:
    new = Path(str(live) + ".new")
    os.link(files[(n + 1) % 2], new)
    os.replace(new, live)


def pss_of(server: Server) -> int:
    """The server processes' proportional share, summed (KiB): every page
    counted once however many of them map it."""
    return sum(smaps(p).get("Pss", 0) for p in [server.proc.pid, *server.workers()])


def run_soak(
    env: Dict[str, str],
    seconds: float,
    rate: float,
    kill_every: float,
    swap_every: float,
    files: Optional[List[str]] = None,
) -> None:
    if files:
        index, records = linked_index(files), None
    else:
        index, records = live_index("quillomar-soak-")
    server = Server(
        [str(index), "--workers", "2", "--reload-on-change", "--poll-interval", "0.5"], env
    )
    peaks: List[str] = []
    never = float("inf")
    try:
        server.wait_workers(2)
        kills: List[float] = []
        swaps: List[float] = []
        memory: List[str] = []
        with probing(server.port, 8, 8 / rate) as found:
            started = next_rss = time.monotonic()
            pss_before, pss_peak = pss_of(server), 0
            next_kill = started + kill_every if kill_every else never
            next_swap = started + swap_every if swap_every else never
            while time.monotonic() - started < seconds:
                now = time.monotonic()
                if now >= next_rss:
                    rss = [smaps(p).get("Rss", 0) for p in [server.proc.pid, *server.workers()]]
                    memory.append(f"{now - started:.0f}s " + "/".join(str(k // 1024) for k in rss))
                    next_rss += 10
                if files:
                    pss_peak = max(pss_peak, pss_of(server))
                if now >= next_swap:
                    if files:
                        peaks.append(f"{pss_before // 1024}->{pss_peak // 1024}")
                        pss_before, pss_peak = pss_of(server), 0
                        swap_link(index, files, len(swaps))
                    else:
                        swap_index(index, records, len(swaps))
                    swaps.append(time.monotonic())
                    next_swap += swap_every
                if now >= next_kill:
                    workers = server.workers()
                    if workers:
                        kills.append(time.monotonic())
                        os.kill(workers[0], signal.SIGKILL)
                    next_kill += kill_every
                time.sleep(0.05)
        failures, answered = found["failures"], len(found["latencies"])
        print(f"soak: {seconds:.0f} s at {rate:.0f} requests/s asked")
        for f in failures:

            def since(events: List[float]) -> str:
                before = [f.ended - e for e in events if e <= f.ended]
                return f"{min(before):.3f} s" if before else "-"

            print(
                f"  failure ended at {f.ended - started:8.3f} s "
                f"({(f.ended - f.started) * 1000:.1f} ms): {f.kind:40} "
                f"since kill {since(kills):>9}, since swap {since(swaps):>9}"
                f"{'' if f.on_killed_worker(kills) else '  (not on a killed worker)'}"
            )
        print(
            f"  answered={answered} ({answered / seconds:.0f}/s) kills={len(kills)} "
            f"swaps={len(swaps)} failed={len(failures)} (on a killed worker's connections: "
            f"{sum(f.on_killed_worker(kills) for f in failures)})"
        )
        print(f"  latency {quantiles(found['latencies'])}")
        print("  RSS MB parent/workers: " + "; ".join(memory))
        if files:
            peaks.append(f"{pss_before // 1024}->{pss_peak // 1024}")
            size = os.path.getsize(files[0]) >> 20
            print(
                f"  Pss MB of the server processes summed, at each swap's start -> peak until the"
                f" next (file {size} MB): " + "; ".join(peaks)
            )
    finally:
        server.stop()
        if files:
            index.unlink(missing_ok=True)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    add = parser.add_argument
    add("--seconds", type=float, default=5.0, help="per measured phase")
    add("--soak", type=float, default=0.0, metavar="SECONDS")
    add("--rate", type=float, default=1000.0, help="soak requests/s")
    add("--kill-every", type=float, default=60.0, help="soak; 0: never")
    add("--swap-every", type=float, default=30.0, help="soak; 0: never")
    add("--rounds", type=int, default=3, help="hostile rounds")
    add("--only", choices=["hostile", "kill"], help="one of the short runs")
    add("--files", nargs=2, metavar="INDEX", help="soak: serve and swap these two built files")
    args = parser.parse_args()
    env = dict(os.environ)
    if args.soak:
        run_soak(env, args.soak, args.rate, args.kill_every, args.swap_every, args.files)
        return
    if args.only in (None, "hostile"):
        run_hostile(env, args.seconds, args.rounds)
    if args.only in (None, "kill"):
        run_kill(env, args.seconds * 2)


if __name__ == "__main__":
    main()
