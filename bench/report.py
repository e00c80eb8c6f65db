#!/usr/bin/python3
"""Prints the goal table from the samples of one run of bench/run.sh.

  report.py SAMPLES.jsonl [--manifest M] [--scaling SCALING.jsonl] [--other OTHER.jsonl]
            [--markdown] [--dll]

SAMPLES holds every timed iteration of targa_bench (memcpy, rows, stb, wuffs, host, plugin) and
peers.py (pillow, imagemagick), one JSON object per line: {"round", "case", "who", "size",
"pixels", "seconds": [...]}. For every case and every one of them it prints the Mpix/s of
the fastest iteration and of the median one over all rounds ("fastest / median"), the
plug-in's ratio to the fastest peer that handles the case and to the memory limit (the
memcpy of the same byte counts), and whether the goals are met. "host calls alone" is
targa_bench's "host": the host calls of a plug-in run made again without the plug-in, the
most any plug-in can reach under them; the plug-in's fraction of it is beside it, and a
goal that asks for more than it is marked "above host ceiling" (unreachable whatever the
plug-in does). Samples without "host" (older runs) leave those cells empty. Ratios are of the fastest
figures, with the ratio of the medians beside them; a goal is judged on the fastest
figures, and "(median ...)" says where the medians judge otherwise. "two row copies" is
targa_bench's "rows": per row, the file's share copied out and the image's share copied in,
the plain form of the contract's limit. The goals: 1.5 x the fastest peer, or 0.75 x the
memory limit where 1.5 x the peer is beyond that, and never below the peer; raw 24- and
32-bit import 0.6 x the limit, export 0.5 x; 8-bit dithered export 300 Mpix/s; run-length
imports 0.5 x the host calls alone, run-length exports 0.3 x. No goal asks for more than
0.9 x the host calls alone (the contract's limit); one against a peer never for less than
the peer. --dll (the 32-bit Windows run, whose only peers are stb and Wuffs): 1.5 x the
fastest peer, or 0.9 x the host calls alone where that is lower, never below the peer.

"packets" (run-length imports) is "host" with a walk along the packet headers in the bytes
read: the least time a decoder needs under those calls, since each header's position follows
from the one before. The run-length import table sets the 0.5 x goal beside it.

--manifest (targa_bench --write-inputs) adds which in-process peers decode to exactly
the plug-in's bytes. --scaling adds the cost per megapixel at every size of the scaling
run. --other (the samples of a second run) adds how far apart the two runs are.
"""
import argparse
import json
import statistics
from collections import defaultdict

PEERS = [("stb", "stb"), ("wuffs", "Wuffs"), ("pillow", "Pillow"), ("imagemagick", "IM")]
PEER_GOAL = 1.5          # x the fastest peer that handles the case ...
PEER_LIMIT_CAP = 0.75    # ... or this x the memory limit where 1.5 x the peer is beyond it
RAW_IMPORT_LIMIT = 0.6   # raw 24- and 32-bit import, x the memory limit
RAW_EXPORT_LIMIT = 0.5   # raw 24- and 32-bit export
DITHER_GOAL = 300.0      # Mpix/s, 8-bit dithered export
CONTRACT_SHARE = 0.9     # no goal asks for more than this x the host calls alone
RLE_IMPORT_CONTRACT = 0.5  # run-length imports, x the host calls alone
RLE_EXPORT_CONTRACT = 0.3  # run-length exports


def load(path):
    """{case: {who: [seconds]}} and {case: pixels} of a samples file."""
    seconds = defaultdict(lambda: defaultdict(list))
    pixels = {}
    with open(path) as f:
        for line in f:
            if not line.strip():
                continue
            s = json.loads(line)
            seconds[s["case"]][s["who"]].extend(s["seconds"])
            pixels[s["case"]] = s["pixels"]
    return seconds, pixels


def load_by_size(path):
    """{(case, size): {who: [seconds]}} of a scaling samples file."""
    seconds = defaultdict(lambda: defaultdict(list))
    with open(path) as f:
        for line in f:
            if line.strip():
                s = json.loads(line)
                seconds[(s["case"], s["size"])][s["who"]].extend(s["seconds"])
    return seconds


def rates(times, pixels):
    """(fastest, median) Mpix/s of a list of seconds; a time below the clock's resolution
    (0) counts as the least one measured above it."""
    timed = [t for t in times if t > 0]
    if not timed:
        return None
    times = [t if t > 0 else min(timed) for t in times]
    return pixels / min(times) / 1e6, pixels / statistics.median(times) / 1e6


def fmt(v, digits=0):
    return "-" if v is None else f"{v:.{digits}f}"


def pair(r, digits=0):
    return "-" if r is None else f"{fmt(r[0], digits)} / {fmt(r[1], digits)}"


def ceiling_note(need, host):
    """" [above host ceiling]" when a goal asks for more than the host calls alone give."""
    return " [above host ceiling]" if host is not None and need > host else ""


def needed(case, peer, limit, host, dll):
    """The goals of a case: [(label, Mpix/s needed)] given the fastest peer's, the memory
    limit's and the host calls' Mpix/s (any may be None). A goal that asks for more than
    CONTRACT_SHARE x the host calls alone (the contract's limit) asks for that instead, and
    one against a peer never for less than the peer."""
    goals = []
    if peer is not None:
        need = PEER_GOAL * peer
        if not dll and limit is not None and need > PEER_LIMIT_CAP * limit:
            # 1.5 x the peer is beyond reach: 0.75 x the limit, and never below the peer.
            goals.append((f"{PEER_LIMIT_CAP}x limit, not below peer",
                          max(PEER_LIMIT_CAP * limit, peer), peer))
        else:
            goals.append((f"{PEER_GOAL}x peer", need, peer))
    parts = case.split("/")
    if not dll and parts[1] in ("24", "32") and parts[2] == "raw" and limit is not None:
        share = RAW_IMPORT_LIMIT if parts[0] == "import" else RAW_EXPORT_LIMIT
        goals.append((f"{share}x limit", share * limit, None))
    if not dll and parts[0] == "export" and parts[1] == "8dither":
        goals.append((f"{DITHER_GOAL:.0f} Mpix/s", DITHER_GOAL, None))
    if not dll and parts[2] == "rle" and host is not None:
        share = RLE_IMPORT_CONTRACT if parts[0] == "import" else RLE_EXPORT_CONTRACT
        goals.append((f"{share}x contract", share * host, None))
    capped = []
    for label, need, floor in goals:
        if host is not None and need > CONTRACT_SHARE * host:
            need = max(CONTRACT_SHARE * host, floor or 0)
            label += f" -> {CONTRACT_SHARE}x contract" + (", not below peer" if floor else "")
        capped.append((label, need))
    return capped


class Row:
    def __init__(self, case, by_who, pixels, dll=False):
        self.case = case
        self.r = {who: rates(times, pixels) for who, times in by_who.items()}
        self.ours = self.r.get("plugin")
        self.limit = self.r.get("memcpy")
        self.host = self.r.get("host")
        self.rows = self.r.get("rows")
        handled = [(self.r[who], who) for who, _ in PEERS if self.r.get(who)]
        # The fastest peer by its fastest figure, and by its median one.
        self.peer = max(handled, key=lambda x: x[0][0], default=None)
        self.peer_median = max((r[1] for r, _ in handled), default=None)
        self.goals = []
        if self.ours:
            for stat in (0, 1):
                peer = None
                if self.peer:
                    peer = self.peer[0][0] if stat == 0 else self.peer_median
                limit = self.limit[stat] if self.limit else None
                host = self.host[stat] if self.host else None
                met = [(label, self.ours[stat] >= need, need)
                       for label, need in needed(case, peer, limit, host, dll)]
                self.goals.append(met)

    def ratio(self, other, stat):
        return self.ours[stat] / other[stat] if self.ours and other else None

    def goal_text(self):
        if not self.goals or not self.goals[0]:
            return "none (no peer)"
        texts = []
        for (label, fast_ok, need), (_, median_ok, _) in zip(self.goals[0], self.goals[1]):
            text = f"{label} {'ok' if fast_ok else 'MISS'}"
            if fast_ok != median_ok:
                text += f" (median {'ok' if median_ok else 'MISS'})"
            texts.append(text + ceiling_note(need, self.host[0] if self.host else None))
        return "; ".join(texts)

    def met(self):
        """True when every goal is met on the fastest figures."""
        return bool(self.goals) and all(ok for _, ok, _ in self.goals[0])

    def above_ceiling(self):
        """The goals (label, Mpix/s needed) that ask for more than the host calls alone
        give, on the fastest figures."""
        if not self.host or not self.goals:
            return []
        return [(label, need) for label, _, need in self.goals[0] if need > self.host[0]]

    def cells(self, peers):
        peer_name = dict(PEERS)[self.peer[1]] if self.peer else None
        cells = [self.case, pair(self.ours)]
        cells += [pair(self.r.get(who)) for who, _ in peers]
        vs_peer = (None if not self.peer else
                   (self.ratio(self.peer[0], 0),
                    self.ours[1] / self.peer_median if self.ours else None))
        cells += [f"{pair(vs_peer, 2)} ({peer_name})" if vs_peer else "-",
                  pair(self.host),
                  pair((self.ratio(self.host, 0), self.ratio(self.host, 1)), 2)
                  if self.host else "-",
                  pair(self.rows),
                  pair(self.limit),
                  pair((self.ratio(self.limit, 0), self.ratio(self.limit, 1)), 2)
                  if self.limit else "-",
                  self.goal_text()]
        return cells


def header(peers):
    return (["case", "plug-in"] + [name for _, name in peers] +
            ["x fastest peer", "host calls alone", "x host", "two row copies", "memory limit",
             "x limit", "goal"])


def show(title, header, rows, markdown):
    print(f"\n{title}\n")
    if markdown:
        print("| " + " | ".join(header) + " |")
        print("|" + "---|" * len(header))
        for cells in rows:
            print("| " + " | ".join(cells) + " |")
        return
    widths = [max(len(str(r[i])) for r in rows + [header]) for i in range(len(header))]
    for cells in [header] + rows:
        print("  ".join(str(c).rjust(w) if i else str(c).ljust(w)
                        for i, (c, w) in enumerate(zip(cells, widths))).rstrip())


def spread(seconds, pixels, other_seconds, other_pixels, markdown):
    """How far apart two runs are: the plug-in's and every peer's figures of each case."""
    diffs = defaultdict(lambda: ([], []))  # who -> (fastest diffs %, median diffs %)
    rows = []
    for case in seconds:
        if case not in other_seconds:
            continue
        cells = [case]
        for who in ["plugin"] + [w for w, _ in PEERS] + ["host", "memcpy"]:
            a = rates(seconds[case].get(who, []), pixels[case])
            b = rates(other_seconds[case].get(who, []), other_pixels[case])
            if not a or not b:
                if who in ("plugin", "memcpy"):
                    cells.append("-")
                continue
            d = [100.0 * (a[k] - b[k]) / b[k] for k in (0, 1)]
            diffs[who][0].append(d[0])
            diffs[who][1].append(d[1])
            if who in ("plugin", "memcpy"):
                cells.append(f"{a[0]:.0f} / {b[0]:.0f} ({d[0]:+.0f} %); "
                             f"median {a[1]:.0f} / {b[1]:.0f} ({d[1]:+.0f} %)")
        rows.append(cells)
    show("Plug-in and memory limit, this run / the other run (Mpix/s, fastest; median)",
         ["case", "plug-in", "memory limit"], rows, markdown)
    summary = []
    for who in ["plugin"] + [w for w, _ in PEERS] + ["host", "memcpy"]:
        if who not in diffs:
            continue
        fast, med = diffs[who]
        name = {"plugin": "plug-in", "memcpy": "memory limit", "host": "host calls alone",
                **dict(PEERS)}[who]
        summary.append([name, str(len(fast)),
                        f"{statistics.median(abs(d) for d in fast):.1f} %",
                        f"{max(abs(d) for d in fast):.1f} %",
                        f"{statistics.median(abs(d) for d in med):.1f} %",
                        f"{max(abs(d) for d in med):.1f} %"])
    show("Run-to-run spread: |this run - other run| / other run, over the cases",
         ["who", "cases", "fastest: median", "fastest: largest", "median: median",
          "median: largest"], summary, markdown)


def packet_walk_table(rows, markdown):
    """Run-length imports against the host calls alone and the walk along the packets."""
    table = []
    for r in rows:
        walk = r.r.get("packets")
        if not (r.ours and r.host and walk):
            continue
        goal = RLE_IMPORT_CONTRACT * r.host[0]
        table.append([r.case, pair(r.ours), pair(r.host), pair(walk),
                      fmt(r.ours[0] / r.host[0], 2), fmt(walk[0] / r.host[0], 2),
                      fmt(r.ours[0] / walk[0], 2),
                      f"{goal:.0f} {'ok' if r.ours[0] >= goal else 'MISS'}" +
                      (" [above packet walk]" if goal > walk[0] else "")])
    if table:
        show("Run-length imports and the walk along the packets (Mpix/s, fastest / median)",
             ["case", "plug-in", "host calls alone", "host calls + packet walk", "x host",
              "walk x host", "x walk", f"goal ({RLE_IMPORT_CONTRACT} x host)"], table, markdown)


def scaling_table(path, markdown):
    seconds = load_by_size(path)
    cases = sorted({case for case, _ in seconds})
    sizes = sorted({size for _, size in seconds})
    rows = []
    for case in cases:
        for who in ("plugin", "memcpy"):
            cells = [case, who]
            for size in sizes:
                times = seconds.get((case, size), {}).get(who)
                if not times:
                    cells.append("-")
                    continue
                mpix = size * size / 1e6
                cells.append(f"{min(times) / mpix * 1e3:.2f} / "
                             f"{statistics.median(times) / mpix * 1e3:.2f}")
            rows.append(cells)
    show("Cost per megapixel as the image grows (ms per Mpix, fastest / median)",
         ["case", "who"] + [f"{s} x {s}" for s in sizes], rows, markdown)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("samples")
    parser.add_argument("--manifest")
    parser.add_argument("--scaling")
    parser.add_argument("--other")
    parser.add_argument("--markdown", action="store_true")
    parser.add_argument("--dll", action="store_true",
                        help="the 32-bit DLL's goals: 1.5 x the fastest peer, or 0.9 x the "
                             "host calls alone where that is lower, never below the peer")
    args = parser.parse_args()
    seconds, pixels = load(args.samples)

    rows = [Row(case, seconds[case], pixels[case], args.dll) for case in seconds]
    order = {"import": 0, "export": 1}
    rows.sort(key=lambda r: order[r.case.split("/")[0]])
    # The peers of this run only (the DLL's run has no Pillow or ImageMagick).
    peers = [(who, name) for who, name in PEERS if any(who in seconds[c] for c in seconds)]
    for direction in ("import", "export"):
        show(f"{direction.capitalize()} (Mpix/s, fastest / median)", header(peers),
             [r.cells(peers) for r in rows if r.case.startswith(direction)], args.markdown)

    packet_walk_table(rows, args.markdown)

    with_goal = [r for r in rows if r.goals and r.goals[0]]
    met = [r for r in with_goal if r.met()]
    print(f"\nEvery goal met on the fastest figures: {len(met)} of {len(with_goal)} "
          f"configurations with a goal")
    missed = [r.case for r in with_goal if not r.met()]
    if missed:
        print("Not met: " + ", ".join(missed))
    above = [f"{r.case} ({'; '.join(f'{label}: {need:.0f} > {r.host[0]:.0f}' for label, need in goals)})"
             for r in rows for goals in [r.above_ceiling()] if goals]
    if any(r.host for r in rows):
        print("Goals above the host calls alone (unreachable under the host's calls, "
              "Mpix/s needed > host ceiling): " + (", ".join(above) if above else "none"))

    if args.manifest:
        with open(args.manifest) as f:
            manifest = json.load(f)
        notes = []
        for c in manifest:
            for who in ("stb", "wuffs"):
                verdict = c.get(f"{who}_output")
                if verdict and verdict != "same":
                    notes.append(f"{c['name']}: {who} {verdict} from the plug-in's bytes")
        wuffs = sorted({f"{c['depth']}-bit{' grey' if c['grey'] else ''} from {c['wuffs_source']}"
                        for c in manifest if c.get("wuffs_source")})
        print("\nIn-process peers' output against the plug-in's: " +
              ("; ".join(notes) if notes else "the same bytes in every import case"))
        if wuffs:
            print("Wuffs decodes through: " + ", ".join(wuffs))

    if args.scaling:
        scaling_table(args.scaling, args.markdown)
    if args.other:
        other_seconds, other_pixels = load(args.other)
        spread(seconds, pixels, other_seconds, other_pixels, args.markdown)


if __name__ == "__main__":
    main()
