#!/usr/bin/env python3
"""Splits the PSS that run.py --smaps kept by process and by mapping.

    smaps_split.py DIR OURS BASE [--top N] [--field Pss]

DIR holds the files run.py --smaps wrote (<program>-<round>-<process>-<pid>.smaps);
OURS and BASE are program names as run.py gives them (brisel, baseline-reply,
baseline-eval, installer). For each kind of process (the program itself, the
web process, the network process, others) it prints the field summed per
mapping (a library by its file name; the heap, the stacks and anonymous memory
by their kind), as the median over the rounds, for both programs, and the
mappings where they differ most. The warm-up round (0) is left out.
"""
import argparse
import collections
import os
import re
import statistics
import sys

HEAD = re.compile(r"^([0-9a-f]+)-([0-9a-f]+) (\S{4}) \S+ \S+ \d+\s*(.*)$")
NAME = re.compile(r"^(?P<prog>.+)-(?P<round>\d+)-(?P<comm>.+)-(?P<pid>\d+)\.smaps$")


def kind_of(comm):
    if comm.startswith("WebKitWebProces"):
        return "web"
    if comm.startswith("WebKitNetworkPr"):
        return "network"
    if comm.startswith("webview_"):
        return "program"
    return "other:" + comm


def mapping_label(perms, path):
    if path.startswith("[anon:"):
        return path
    if path in ("[heap]", "[stack]", "[vdso]", "[vvar]", "[vsyscall]"):
        return path
    if path.startswith("/memfd:") or path.startswith("/dev/shm"):
        return "shared memory " + path.split(" ")[0]
    if path:
        return os.path.basename(path)
    if "x" in perms:
        return "[anon executable]"
    if perms.startswith("---"):
        return "[anon reserved]"
    return "[anon]"


def read_smaps(path, field):
    """label -> KiB of `field` in one smaps file."""
    totals = collections.Counter()
    label = None
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            m = HEAD.match(line)
            if m:
                label = mapping_label(m.group(3), m.group(4).strip())
                continue
            name, _, rest = line.partition(":")
            if name == field and label is not None:
                totals[label] += int(rest.split()[0])
    return totals


def collect(directory, program, field):
    """kind -> list (one per round) of Counter(label -> KiB)."""
    per_round = collections.defaultdict(lambda: collections.defaultdict(collections.Counter))
    for entry in sorted(os.listdir(directory)):
        m = NAME.match(entry)
        if not m or m.group("prog") != program or m.group("round") == "0":
            continue
        kind = kind_of(m.group("comm"))
        per_round[kind][m.group("round")].update(read_smaps(os.path.join(directory, entry), field))
    return {kind: list(rounds.values()) for kind, rounds in per_round.items()}


def median_counter(rounds):
    labels = set().union(*rounds) if rounds else set()
    return {label: statistics.median(r.get(label, 0) for r in rounds) for label in labels}


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("dir")
    ap.add_argument("ours")
    ap.add_argument("base")
    ap.add_argument("--top", type=int, default=12, help="mappings shown per kind of process")
    ap.add_argument("--field", default="Pss", help="smaps field to sum (Pss, Rss, Private_Dirty, ...)")
    args = ap.parse_args()
    ours = collect(args.dir, args.ours, args.field)
    base = collect(args.dir, args.base, args.field)
    if not ours or not base:
        print(f"no smaps of {args.ours if not ours else args.base} in {args.dir}", file=sys.stderr)
        return 1
    print(f"{args.field} in KiB, median over the rounds: {args.ours} against {args.base}")
    for kind in sorted(set(ours) | set(base)):
        o = median_counter(ours.get(kind, []))
        b = median_counter(base.get(kind, []))
        to, tb = sum(o.values()), sum(b.values())
        print(f"\n{kind}: {to:,.0f} against {tb:,.0f} ({to - tb:+,.0f})")
        labels = sorted(set(o) | set(b), key=lambda l: -abs(o.get(l, 0) - b.get(l, 0)))
        for label in labels[:args.top]:
            d = o.get(label, 0) - b.get(label, 0)
            if d == 0:
                break
            print(f"  {label[:48]:48} {o.get(label, 0):>9,.0f} {b.get(label, 0):>9,.0f} {d:>+9,.0f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
