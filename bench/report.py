#!/usr/bin/python3
"""Prints the goal table from targa_bench's JSON output and peers.py's results.

  report.py BENCH.json PEERS.json [--before BEFORE.json] [--markdown]

For every case: the plug-in's Mpix/s, stb's (same binary), Pillow's and ImageMagick's
(peers.py, same inputs), the plug-in's ratio to the fastest peer that handles the case,
and its ratio to the memory limit (a memcpy of the same byte counts, same binary).
With --before, the plug-in's figure from an earlier run is shown beside it.
"""
import argparse
import json

# The configurations the goal names, with the case that measures each.
GOAL_ROWS = [
    ("import 24-bit raw", "import/24/raw/photo"),
    ("import 24-bit RLE, photo-like", "import/24/rle/photo"),
    ("import 32-bit RLE, photo-like", "import/32/rle/photo"),
    ("import 16-bit raw", "import/16/raw/photo"),
    ("import 8-bit mapped raw (to RGB)", "import/8mapped/raw/photo"),
    ("import 24-bit RLE, flat (UI-like)", "import/24/rle/flat"),
    ("export 24-bit raw", "export/24/raw/photo"),
    ("export 24-bit RLE, photo-like", "export/24/rle/photo"),
    ("export 32-bit RLE, flat", "export/32/rle/flat"),
    ("export 8-bit 3-3-2 dithered", "export/8dither/raw/photo"),
]
# Cases with a goal against the memory limit, and the fraction asked for.
LIMIT_GOALS = {
    "import/24/raw/photo": 0.5, "import/32/raw/photo": 0.5,
    "import/24/raw/flat": 0.5, "import/32/raw/flat": 0.5,
    "export/24/raw/photo": 0.4, "export/32/raw/photo": 0.4,
    "export/24/raw/flat": 0.4, "export/32/raw/flat": 0.4,
}
DITHER_GOAL = 200.0
PEER_GOAL = 1.5


def load_bench(path):
    with open(path) as f:
        data = json.load(f)
    rates = {}
    for b in data["benchmarks"]:
        if b.get("run_type") == "aggregate" or "Mpix/s" not in b:
            continue
        name = b["name"].replace("/manual_time", "")
        case, who = name.rsplit("/", 1)
        # With repetitions, the fastest one counts, as within each run.
        mine = rates.setdefault(case, {})
        mine[who] = max(mine.get(who, 0.0), b["Mpix/s"])
    return rates


def fmt(v, digits=0):
    return "-" if v is None else f"{v:.{digits}f}"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("bench")
    parser.add_argument("peers")
    parser.add_argument("--before")
    parser.add_argument("--markdown", action="store_true")
    args = parser.parse_args()
    bench = load_bench(args.bench)
    before = load_bench(args.before) if args.before else {}
    with open(args.peers) as f:
        peers = json.load(f)

    header = ["case", "plug-in"]
    if before:
        header.append("before")
    header += ["stb", "Pillow", "IM", "x fastest peer", "memory limit", "x limit", "goal"]

    def row_for(label, case):
        ours = bench.get(case, {}).get("plugin")
        stb = bench.get(case, {}).get("stb")
        pil = peers.get(case, {}).get("pillow")
        im = peers.get(case, {}).get("imagemagick")
        limit = bench.get(case, {}).get("memcpy")
        fastest = max([v for v in (stb, pil, im) if v is not None], default=None)
        vs_peer = ours / fastest if ours and fastest else None
        vs_limit = ours / limit if ours and limit else None
        goals = []
        if vs_peer is not None:
            goals.append(("ok" if vs_peer >= PEER_GOAL else "MISS") + f" >={PEER_GOAL}x peer")
        if case in LIMIT_GOALS and vs_limit is not None:
            need = LIMIT_GOALS[case]
            goals.append(("ok" if vs_limit >= need else "MISS") + f" >={need}x limit")
        if case.startswith("export/8dither/raw") and ours is not None:
            goals.append(("ok" if ours >= DITHER_GOAL else "MISS") + f" >={DITHER_GOAL:.0f}")
        cells = [label, fmt(ours)]
        if before:
            cells.append(fmt(before.get(case, {}).get("plugin")))
        cells += [fmt(stb), fmt(pil), fmt(im), fmt(vs_peer, 2), fmt(limit), fmt(vs_limit, 2),
                  ", ".join(goals) or "-"]
        return cells

    def show(title, rows):
        print(f"\n{title} (Mpix/s)\n")
        if args.markdown:
            print("| " + " | ".join(header) + " |")
            print("|" + "---|" * len(header))
            for cells in rows:
                print("| " + " | ".join(cells) + " |")
        else:
            widths = [max(len(str(r[i])) for r in rows + [header]) for i in range(len(header))]
            for cells in [header] + rows:
                print("  ".join(str(c).rjust(w) if i else str(c).ljust(w)
                                for i, (c, w) in enumerate(zip(cells, widths))))

    show("Goal table", [row_for(label, case) for label, case in GOAL_ROWS])
    show("Every configuration", [row_for(case, case) for case in bench])


if __name__ == "__main__":
    main()
