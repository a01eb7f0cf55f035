#!/usr/bin/env python3
"""Side-by-side web-view benchmark: our framework next to a bare WebKitGTK program.

Runs, in one X server and one session bus, each program several times:
  baseline/reply  bare WebKitGTK, script message handler with reply
  baseline/eval   bare WebKitGTK, postMessage answered by evaluating script
  brisel          the same page on our framework (when it was built)
  installer      the installer's window as the program builds it (its own page,
                 engine and hooks) with one bench-only script that reports the
                 load event; it makes no calls (when it was built)
  baseline/installer-page  the installer's page (its design mock, from the source
                 tree) on the bare WebKitGTK program, in a window of the
                 installer's size, reporting its load event the same way: what
                 the page costs without the framework (run beside the installer)
and reports, as the median over the runs:
  cold start  from spawn to the page's load event (both sides on CLOCK_REALTIME, ms)
  PSS         sum of Pss (/proc/<pid>/smaps_rollup) over the program and all its
              descendants (web process, network process, bwrap, xdg-dbus-proxy, ...),
              sampled --settle seconds after the load event, before any call (and,
              for up to --quiet-wait seconds, once no other program maps the web
              engine: it would share library pages with ours and lower PSS); the
              summed RSS beside it does not depend on other programs
  sequential  mean round trip of a trivial command over --seq sequential calls
  in flight   total time for --flight calls started at once (Promise.all)
with the ratio of ours to the faster baseline path (by sequential round trip) and
whether it is within its goal (start and sequential calls 1.25x, PSS 1.03x, calls
in flight 1.0x), the PSS of each kind of process (the program itself, the web
process, the network process) beside it, and the installer window's start and
PSS as ratios to the same baseline path (goals 1.0x start, 1.05x PSS), split
into the page's own share (its page on bare WebKitGTK) and the framework's
(the installer window over that). Both installer programs must report the
real page with its web fonts (title, canvases, font faces) or the run fails. The installer runs offline (VELTRANE_OFFLINE) in a
sandbox inside the run's fresh HOME: its page's boot sends nothing anywhere.

Each run gets a fresh HOME and XDG directories; one unmeasured warm-up round goes
first so that every measured start finds the libraries in the file cache.

The programs print one JSON line at the load event and hold the page until a line
arrives on their standard input; the driver samples memory in that pause, so the
sample never overlaps the timed calls.

With --smaps DIR, every memory sample also keeps /proc/<pid>/smaps of each
process of the tree in DIR (named <program>-<round>-<process>.smaps), for the
split of PSS by mapping (bench/webview/smaps_split.py).

Exit status: 0 when every run completed and every figure met its goal; 3 when every
run completed but a figure missed its goal (a finding, not a failure: scripts/bench
says "goal missed"); 1 when a program failed, timed out or answered wrongly; 2 on
bad usage.
"""
import argparse
import json
import os
import selectors
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

# The status of a run that completed with a goal missed (scripts/bench's
# "goal missed").
GOAL_MISSED = 3
# Ours over the faster baseline path, per figure (None: shown, no goal).
GOALS = {"cold_start_ms": 1.25, "pss_mib": 1.03, "rss_mib": None, "seq_mean_ms": 1.25,
         "flight_total_ms": 1.0}
INSTALLER_GOALS = {"cold_start_ms": 1.0, "pss_mib": 1.05}
INNER_ENV = "BENCH_WEBVIEW_INNER"
REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
OUT_FD_ENV = "BENCH_WEBVIEW_OUT_FD"


class RunFailed(Exception):
    pass


def load_average():
    try:
        with open("/proc/loadavg") as f:
            return float(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        return None


def realtime_ms():
    return time.clock_gettime_ns(time.CLOCK_REALTIME) / 1e6


# ---- processes -------------------------------------------------------------

def process_table():
    """pid -> (ppid, comm) for every process visible in /proc."""
    table = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat", "rb") as f:
                stat = f.read().decode("utf-8", "replace")
        except OSError:
            continue
        # comm is in parentheses and may hold spaces or parentheses itself.
        lpar, rpar = stat.find("("), stat.rfind(")")
        fields = stat[rpar + 2:].split()
        table[int(entry)] = (int(fields[1]), stat[lpar + 1:rpar])
    return table


def descendants(root):
    """The root and every process below it, with their names."""
    table = process_table()
    children = {}
    for pid, (ppid, _) in table.items():
        children.setdefault(ppid, []).append(pid)
    found, todo = [], [root]
    while todo:
        pid = todo.pop()
        if pid not in table:
            continue
        found.append((pid, table[pid][1]))
        todo.extend(children.get(pid, []))
    return found


def memory_kib(pid):
    """(Pss, Rss) of one process in KiB, or None once it is gone."""
    fields = {}
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                name, _, rest = line.partition(":")
                if name in ("Pss", "Rss"):
                    fields[name] = int(rest.split()[0])
    except (OSError, ValueError, IndexError):
        return None
    if "Pss" not in fields or "Rss" not in fields:
        return None
    return fields["Pss"], fields["Rss"]


def other_webkit_processes(tree_pids):
    """Processes outside the tree that map the web engine's libraries."""
    count = 0
    for pid in process_table():
        if pid in tree_pids or pid == os.getpid():
            continue
        try:
            with open(f"/proc/{pid}/maps") as f:
                maps = f.read()
        except OSError:
            continue
        if "libwebkit2gtk" in maps or "libjavascriptcoregtk" in maps:
            count += 1
    return count


def keep_smaps(tree, smaps_dir, prefix):
    """Copies /proc/<pid>/smaps of every process of the tree into smaps_dir."""
    os.makedirs(smaps_dir, exist_ok=True)
    for pid, comm in tree:
        try:
            with open(f"/proc/{pid}/smaps", "rb") as f:
                data = f.read()
        except OSError:
            continue
        name = f"{prefix}-{comm.replace('/', '_')}-{pid}.smaps"
        with open(os.path.join(smaps_dir, name), "wb") as out:
            out.write(data)


def sample_memory(root, quiet_wait, smaps_dir=None, prefix=""):
    """Sums Pss and Rss over the program's tree.

    Pss splits a page among every process that maps it, so another program
    on the machine that maps the web engine's libraries lowers our figure. The sample waits up to
    `quiet_wait` seconds for such programs to end and records how many were
    still there. Rss does not depend on them (it counts a page shared between
    our own processes once per process)."""
    deadline = time.monotonic() + quiet_wait
    while True:
        tree = descendants(root)
        others = other_webkit_processes({pid for pid, _ in tree})
        if others == 0 or time.monotonic() >= deadline:
            break
        time.sleep(0.25)
    pss_total, rss_total, procs = 0, 0, []
    for pid, comm in tree:
        mem = memory_kib(pid)
        if mem is None:
            continue
        pss_total += mem[0]
        rss_total += mem[1]
        procs.append({"pid": pid, "comm": comm, "kind": process_kind(root, pid, comm),
                      "pss_kib": mem[0], "rss_kib": mem[1]})
    if smaps_dir:
        keep_smaps(tree, smaps_dir, prefix)
    return pss_total, rss_total, procs, others


def end_leftovers(pids, grace=5.0):
    """Waits for the given processes to end, then kills the ones still there (by pid)."""
    deadline = time.monotonic() + grace
    alive = set(pids)
    while alive and time.monotonic() < deadline:
        alive = {p for p in alive if os.path.exists(f"/proc/{p}")}
        if alive:
            time.sleep(0.05)
    for pid in alive:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    return sorted(alive)


# ---- one run ---------------------------------------------------------------

class Program:
    def __init__(self, name, argv, calls=True, env=None, page_check=None):
        self.name = name
        self.argv = argv
        self.calls = calls      # False: start and memory only, no timed calls
        self.env = env or {}
        # Checks the "page" the program reports at its load event; returns
        # what is wrong with it, or None.
        self.page_check = page_check


def installer_page_problem(page):
    """The installer window must show the real page with its web fonts."""
    if not isinstance(page, dict):
        return "no page description at the load event"
    if page.get("title") != "Orvalis Setup" or page.get("canvases", 0) < 2:
        return f"not the installer's page: {page}"
    faces = page.get("faces") or []
    if len(faces) < 4:
        return f"the installer's web fonts are missing: {faces}"
    return None


class BenchLines:
    """Reads the {"bench": ...} lines a program prints on its standard output."""

    def __init__(self, proc):
        self.proc = proc
        self.buf = b""
        self.sel = selectors.DefaultSelector()
        self.sel.register(proc.stdout, selectors.EVENT_READ)

    def close(self):
        self.sel.close()

    def wait_for(self, want, deadline):
        """Returns the data of the next line of kind `want`; other lines are skipped."""
        while True:
            while b"\n" in self.buf:
                line, self.buf = self.buf.split(b"\n", 1)
                text = line.decode("utf-8", "replace").strip()
                if not text.startswith('{"bench"'):
                    continue
                try:
                    msg = json.loads(text)
                except ValueError:
                    continue
                if msg.get("bench") == want:
                    return msg.get("data") or {}
            left = deadline - time.monotonic()
            if left <= 0:
                raise RunFailed(f"no '{want}' line before the time-out")
            if not self.sel.select(timeout=left):
                continue
            chunk = os.read(self.proc.stdout.fileno(), 65536)
            if not chunk:
                raise RunFailed(f"program ended (status {self.proc.wait()}) before its '{want}' line")
            self.buf += chunk


def run_once(prog, args, log_path, label=""):
    home = tempfile.mkdtemp(prefix="webview-bench-home-")
    env = dict(os.environ)
    env.update({
        "HOME": home,
        "XDG_CONFIG_HOME": os.path.join(home, ".config"),
        "XDG_CACHE_HOME": os.path.join(home, ".cache"),
        "XDG_DATA_HOME": os.path.join(home, ".local/share"),
        "WEBKIT_DISABLE_DMABUF_RENDERER": "1",
        "NO_AT_BRIDGE": "1",
    })
    env.update(prog.env)
    # Every folder of the installer's engine inside the run's home.
    env["VELTRANE_SANDBOX"] = os.path.join(home, "sandbox")
    env.pop(INNER_ENV, None)
    env.pop(OUT_FD_ENV, None)
    argv = prog.argv + [f"--seq={args.seq}", f"--flight={args.flight}"]
    seen = set()
    log = open(log_path, "wb")
    t_spawn = realtime_ms()
    proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=log,
                            env=env, start_new_session=True)
    lines = BenchLines(proc)
    try:
        deadline = time.monotonic() + args.timeout
        loaded = lines.wait_for("loaded", deadline)
        cold_ms = float(loaded["t_load_ms"]) - t_spawn
        if prog.page_check:
            problem = prog.page_check(loaded.get("page"))
            if problem:
                raise RunFailed(problem)
        time.sleep(args.settle)
        pss, rss, procs, others = sample_memory(proc.pid, args.quiet_wait, args.smaps, label)
        seen.update(p["pid"] for p in procs)
        proc.stdin.write(b"go\n")
        proc.stdin.flush()
        report = lines.wait_for("report", deadline)
        seen.update(pid for pid, _ in descendants(proc.pid))
        try:
            status = proc.wait(timeout=max(1.0, deadline - time.monotonic()))
        except subprocess.TimeoutExpired:
            raise RunFailed("program did not exit after its report")
        if status != 0:
            raise RunFailed(f"program exited with status {status}")
        if report.get("error"):
            raise RunFailed(f"page error: {report['error']}")
        if report.get("wrong_answers"):
            raise RunFailed(f"{report['wrong_answers']} wrong answers")
        if prog.calls and (report.get("seq") != args.seq or report.get("flight") != args.flight):
            raise RunFailed(f"page ran {report.get('seq')}/{report.get('flight')} calls, "
                            f"asked {args.seq}/{args.flight}")
        return {
            "cold_start_ms": cold_ms,
            "pss_mib": pss / 1024.0,
            "rss_mib": rss / 1024.0,
            "other_webkit_processes": others,
            "seq_mean_ms": float(report["seq_mean_ms"]) if prog.calls else None,
            "flight_total_ms": float(report["flight_total_ms"]) if prog.calls else None,
            "processes": procs,
            "page": loaded.get("page"),
        }
    finally:
        if proc.poll() is None:
            seen.update(pid for pid, _ in descendants(proc.pid))
            proc.kill()
            proc.wait()
        lines.close()
        proc.stdout.close()
        proc.stdin.close()
        log.close()
        end_leftovers(seen - {proc.pid})
        shutil.rmtree(home, ignore_errors=True)


# ---- the report ------------------------------------------------------------

METRICS = [
    ("cold_start_ms", "cold start to load event (ms)", "{:.0f}"),
    ("pss_mib", "PSS after start (MiB)", "{:.1f}"),
    ("rss_mib", "RSS summed (MiB)", "{:.1f}"),
    ("seq_mean_ms", "sequential call (ms/call)", "{:.3f}"),
    ("flight_total_ms", "calls in flight, total (ms)", "{:.0f}"),
]

# The PSS of each kind of process, beside the sum: where a difference lies.
PROCESS_KINDS = [("program", "  the program itself"), ("web", "  web process"),
                 ("network", "  network process"), ("other", "  other processes")]


def process_kind(root, pid, comm):
    if pid == root:
        return "program"
    if comm.startswith("WebKitWebProces"):
        return "web"
    if comm.startswith("WebKitNetworkPr"):
        return "network"
    return "other"


def pss_of_kind(run, kind):
    return sum(p["pss_kib"] for p in run["processes"] if p["kind"] == kind) / 1024.0


def median_of(runs, key):
    values = [r[key] for r in runs if r[key] is not None]
    return statistics.median(values) if values else None


def paired_ratios(runs_a, runs_b, key):
    """a/b of `key` for the rounds in which both programs ran."""
    by_round = {r["round"]: r[key] for r in runs_b if r.get(key) is not None}
    return [r[key] / by_round[r["round"]] for r in runs_a
            if r.get(key) is not None and r["round"] in by_round and by_round[r["round"]]]


def shown(fmt, value):
    return "-" if value is None else fmt.format(value)


def verdict(met):
    return "yes" if met else "NO"


def print_table(args, results, order):
    base = [n for n in ("baseline/reply", "baseline/eval") if results.get(n)]
    faster = min(base, key=lambda n: median_of(results[n], "seq_mean_ms")) if base else None
    ours = "brisel" if results.get("brisel") else None

    print(f"web-view benchmark: median of {args.runs} runs; {args.seq} sequential calls, "
          f"{args.flight} in flight; PSS {args.settle:g} s after the load event"
          + ("; baseline with the web process sandbox on" if args.baseline_sandbox else ""))
    cols = [n for n in order if results.get(n)]
    if not cols:
        print("no figures: every run failed")
        return faster, {}
    head = f"{'':32}" + "".join(f"{c:>16}" for c in cols)
    if ours and faster:
        head += f"{'ours/faster':>13}{'goal':>8}{'met':>5}"
    print(head)
    summary = {}
    for key, label, fmt in METRICS:
        row = f"{label:32}"
        for c in cols:
            row += f"{shown(fmt, median_of(results[c], key)):>16}"
        if ours and faster:
            ratio = median_of(results[ours], key) / median_of(results[faster], key)
            goal = GOALS[key]
            row += f"{ratio:>12.2f}x"
            summary[key] = {"ratio": ratio, "goal": goal,
                            "meets_goal": (ratio <= goal) if goal is not None else None}
            if goal is not None:
                row += f"{'<=' + format(goal, '.2f') + 'x':>8}{verdict(summary[key]['meets_goal']):>5}"
        print(row)
        if key == "pss_mib":
            for kind, kind_label in PROCESS_KINDS:
                if not any(p["kind"] == kind for c in cols for r in results[c] for p in r["processes"]):
                    continue
                row = f"{kind_label:32}"
                for c in cols:
                    row += f"{statistics.median(pss_of_kind(r, kind) for r in results[c]):>16.1f}"
                if ours and faster:
                    ours_kind = statistics.median(pss_of_kind(r, kind) for r in results[ours])
                    base_kind = statistics.median(pss_of_kind(r, kind) for r in results[faster])
                    row += f"{ours_kind - base_kind:>+12.1f}M"
                print(row)
    print("range over the runs (min-max):")
    for key, label, fmt in METRICS:
        row = f"{label:32}"
        for c in cols:
            values = [r[key] for r in results[c] if r[key] is not None]
            span = fmt.format(min(values)) + '-' + fmt.format(max(values)) if values else "-"
            row += f"{span:>16}"
        print(row)
    if faster:
        print(f"faster baseline path: {faster}")
    if results.get("installer") and faster:
        parts = []
        for key, goal in INSTALLER_GOALS.items():
            ratio = median_of(results["installer"], key) / median_of(results[faster], key)
            figure = summary[f"installer_{key}"] = {"ratio": ratio, "goal": goal, "meets_goal": ratio <= goal}
            label = "cold start" if key == "cold_start_ms" else "PSS"
            parts.append(f"{label} {ratio:.2f}x (goal <= {goal:.2f}x: {verdict(figure['meets_goal'])})")
        print("installer window / faster baseline: " + ", ".join(parts))
        if results.get("baseline/installer-page"):
            parts = []
            for key in INSTALLER_GOALS:
                ratio = median_of(results["installer"], key) / median_of(results["baseline/installer-page"], key)
                summary[f"installer_over_same_page_{key}"] = {"ratio": ratio}
                label = "cold start" if key == "cold_start_ms" else "PSS"
                parts.append(f"{label} {ratio:.2f}x")
            page_cost = [median_of(results["baseline/installer-page"], key) / median_of(results[faster], key)
                         for key in INSTALLER_GOALS]
            print("installer window / its page on bare WebKitGTK (the framework's share): " + ", ".join(parts))
            print(f"its page on bare WebKitGTK / faster baseline (the page's own share): cold start "
                  f"{page_cost[0]:.2f}x, PSS {page_cost[1]:.2f}x")
            # The two started one after the other in every round: their ratio
            # round by round holds when the machine's speed drifts between
            # rounds, and its spread says how noisy the run was.
            pairs = paired_ratios(results["installer"], results["baseline/installer-page"], "cold_start_ms")
            if pairs:
                q = statistics.quantiles(pairs, n=4) if len(pairs) > 1 else [pairs[0]] * 3
                summary["installer_over_same_page_cold_start_pairs"] = {
                    "median": statistics.median(pairs), "quartiles": [q[0], q[2]], "min": min(pairs),
                    "max": max(pairs), "pairs": len(pairs)}
                print(f"installer window / its page, cold start round by round: median {statistics.median(pairs):.2f}x, "
                      f"quartiles {q[0]:.2f}x-{q[2]:.2f}x, range {min(pairs):.2f}x-{max(pairs):.2f}x "
                      f"over {len(pairs)} rounds")
        page = results["installer"][-1].get("page") or {}
        print(f"installer page: \"{page.get('title')}\", {page.get('canvases')} canvases; web fonts at the "
              f"load event: {', '.join(page.get('faces') or [])}")
    if "baseline/reply" in base and "baseline/eval" in base:
        r = median_of(results["baseline/eval"], "seq_mean_ms") / median_of(results["baseline/reply"], "seq_mean_ms")
        print(f"baseline eval/reply, sequential: {r:.2f}x")
    others = max((r["other_webkit_processes"] for rs in results.values() for r in rs), default=0)
    if others:
        print(f"note: up to {others} processes of other programs mapped the web engine at a memory sample; "
              "they share pages with ours and lower PSS (RSS does not move)")
    if not ours:
        print("ours: not measured (webview_brisel was not built: the brisel target is missing)")
    for name in cols:
        comms = sorted({p["comm"] for r in results[name] for p in r["processes"]})
        print(f"processes counted for {name}: {', '.join(comms)}")
    return faster, summary


def inner_main(args):
    # Our own output goes to the descriptor the outer driver reads, so that
    # services started on the session bus cannot mix their chatter into it.
    fd = os.environ.get(OUT_FD_ENV)
    if fd:
        sys.stdout = os.fdopen(int(fd), "w", buffering=1)
    here = os.path.join(args.build, "bench", "webview")
    baseline = os.path.join(here, "webview_baseline")
    ours = os.path.join(here, "webview_brisel")
    if not os.access(baseline, os.X_OK):
        print(f"[webview-bench] {baseline} is missing; build with -DVELTRANE_BUILD_BENCH=ON")
        return 1
    extra = ["--sandbox"] if args.baseline_sandbox else []
    programs = [Program("baseline/reply", [baseline, "--path=reply"] + extra),
                Program("baseline/eval", [baseline, "--path=eval"] + extra)]
    if os.access(ours, os.X_OK) and not args.baseline_only:
        programs.append(Program("brisel", [ours]))
    installer = os.path.join(here, "webview_installer")
    if os.access(installer, os.X_OK) and not args.baseline_only:
        # The installer's page on bare WebKitGTK (its design mock, served from
        # the source tree): what the page itself costs, without the framework.
        programs.append(Program("baseline/installer-page",
                                [baseline, f"--root={REPO}", "--start=installer/ui/index.html?platform=dgx",
                                 "--size=1180x720"],
                                calls=False, page_check=installer_page_problem))
        # Offline, with the feed on a closed loopback port: nothing leaves.
        programs.append(Program("installer", [installer], calls=False,
                                env={"VELTRANE_OFFLINE": "1",
                                     "VELTRANE_INSTALLERS_URL": "http://127.0.0.1:9/"},
                                page_check=installer_page_problem))
    if args.only:
        unknown = set(args.only) - {p.name for p in programs}
        if unknown:
            print(f"[webview-bench] not built or unknown: {', '.join(sorted(unknown))}")
            return 1
        programs = [p for p in programs if p.name in args.only]
    logs = os.path.join(here, "logs")
    os.makedirs(logs, exist_ok=True)

    results = {p.name: [] for p in programs}
    failed = False
    load_start = load_average()
    rounds = [("warm-up", 0)] * args.warmup + [("run", i + 1) for i in range(args.runs)]
    for i, (kind, number) in enumerate(rounds):
        for prog in programs:
            log_path = os.path.join(logs, f"{prog.name.replace('/', '-')}-{i}.log")
            try:
                r = run_once(prog, args, log_path, f"{prog.name.replace('/', '-')}-{i}")
            except (RunFailed, OSError, KeyError, ValueError) as e:
                print(f"[webview-bench] {prog.name} {kind} {number}: FAILED: {e} (log: {log_path})",
                      flush=True)
                failed = True
                continue
            calls = (f", sequential {r['seq_mean_ms']:.3f} ms/call, in flight {r['flight_total_ms']:.0f} ms"
                     if prog.calls else "")
            print(f"[webview-bench] {prog.name:15} {kind:7} {number}: start {r['cold_start_ms']:.0f} ms, "
                  f"PSS {r['pss_mib']:.1f} MiB (RSS {r['rss_mib']:.1f}; {len(r['processes'])} processes){calls}",
                  flush=True)
            if kind == "run":
                r["round"] = number
                results[prog.name].append(r)

    faster, summary = print_table(args, results, [p.name for p in programs])
    load_end = load_average()
    print(f"machine load average (1 min) at start / end: {load_start} / {load_end} on {os.cpu_count()} CPUs"
          " (a busy machine makes every figure noisier)")
    out = {
        "load_average": [load_start, load_end],
        "runs": args.runs, "seq": args.seq, "flight": args.flight, "settle_s": args.settle,
        "goals": GOALS, "installer_goals": INSTALLER_GOALS, "faster_baseline_path": faster, "ratios": summary,
        "medians": {n: {k: median_of(rs, k) for k, *_ in METRICS} for n, rs in results.items() if rs},
        "runs_detail": results,
    }
    with open(os.path.join(here, "results.json"), "w") as f:
        json.dump(out, f, indent=1)
    print(f"details: {os.path.join(here, 'results.json')}")
    if failed:
        return 1
    missed = sorted(key for key, figure in summary.items() if figure.get("meets_goal") is False)
    if missed:
        print(f"goal missed: {', '.join(missed)}")
        return GOAL_MISSED
    return 0


def relay_output(rfd, child):
    """Copies the inner driver's report to our standard output until it ends.

    A service of the session bus may hold the pipe open a moment longer than
    the driver lives, so the end of the driver also ends the copy."""
    sel = selectors.DefaultSelector()
    sel.register(rfd, selectors.EVENT_READ)
    done = False
    while True:
        if sel.select(timeout=0.2):
            chunk = os.read(rfd, 65536)
            if not chunk:
                break
            sys.stdout.buffer.write(chunk)
            sys.stdout.flush()
        elif done:
            break
        elif child.poll() is not None:
            done = True  # one more quiet look, then stop
    sel.close()
    os.close(rfd)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default="build-bench", help="benchmark build directory")
    ap.add_argument("--runs", type=int, default=5, help="measured runs per program (median)")
    ap.add_argument("--warmup", type=int, default=1, help="unmeasured rounds first (file cache)")
    ap.add_argument("--seq", type=int, default=10000, help="sequential calls")
    ap.add_argument("--flight", type=int, default=1000, help="calls in flight")
    ap.add_argument("--settle", type=float, default=1.0, help="seconds after the load event before PSS")
    ap.add_argument("--quiet-wait", type=float, default=10.0,
                    help="seconds a memory sample waits for other programs mapping the web engine to end")
    ap.add_argument("--timeout", type=float, default=120.0, help="seconds allowed per run")
    ap.add_argument("--baseline-sandbox", action="store_true",
                    help="run the baseline with WebKit's web process sandbox on")
    ap.add_argument("--baseline-only", action="store_true", help="skip our framework's program")
    ap.add_argument("--only", action="append", default=[],
                    help="run only this program (baseline/reply, baseline/eval, brisel, installer, "
                         "baseline/installer-page); repeatable")
    ap.add_argument("--smaps", metavar="DIR",
                    help="keep /proc/<pid>/smaps of every process at each memory sample in DIR")
    args = ap.parse_args()
    if args.runs < 1 or args.warmup < 0 or args.seq < 0 or args.flight < 0:
        ap.error("counts must be positive")
    args.build = os.path.abspath(args.build)
    if args.smaps:
        args.smaps = os.path.abspath(args.smaps)

    if os.environ.get(INNER_ENV) == "1":
        return inner_main(args)
    baseline = os.path.join(args.build, "bench", "webview", "webview_baseline")
    if not os.access(baseline, os.X_OK):
        print(f"[webview-bench] {baseline} is missing; build with -DVELTRANE_BUILD_BENCH=ON "
              "(needs GTK 3 and WebKitGTK 4.1)", file=sys.stderr)
        return 1
    # One X server and one session bus for every run, so that neither's start
    # is counted in a program's cold start.
    for tool in ("xvfb-run", "dbus-run-session"):
        if shutil.which(tool) is None:
            print(f"[webview-bench] {tool} is missing (packages xvfb, dbus)", file=sys.stderr)
            return 1
    env = dict(os.environ)
    env[INNER_ENV] = "1"
    cmd = ["xvfb-run", "-a", "-s", "-screen 0 1280x1024x24", "dbus-run-session", "--",
           sys.executable, os.path.abspath(__file__)] + sys.argv[1:]
    # The session bus, the services it starts and the X server talk on
    # standard output and error; that goes to a log, our report to a pipe.
    logs = os.path.join(args.build, "bench", "webview", "logs")
    os.makedirs(logs, exist_ok=True)
    session_log = os.path.join(logs, "session.log")
    rfd, wfd = os.pipe()
    env[OUT_FD_ENV] = str(wfd)
    with open(session_log, "wb") as err:
        child = subprocess.Popen(cmd, env=env, stdout=err, stderr=err, pass_fds=[wfd])
    os.close(wfd)
    relay_output(rfd, child)
    status = child.wait()
    if status not in (0, GOAL_MISSED):
        with open(session_log, "rb") as f:
            tail = f.read().decode("utf-8", "replace").splitlines()[-30:]
        print(f"[webview-bench] failed (status {status}); last lines of {session_log}:", file=sys.stderr)
        for line in tail:
            print("  " + line, file=sys.stderr)
    return status


if __name__ == "__main__":
    sys.exit(main())
