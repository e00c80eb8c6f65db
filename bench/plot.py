#!/usr/bin/python3
"""Draws the results of bench/run.sh as pictures (needs matplotlib).

  plot.py SAMPLES.jsonl [--scaling SCALING.jsonl] --out DIR [--dll]

Writes DIR/bench-import.png and DIR/bench-export.png: Mpix/s of every case for the
plug-in and each peer that handles it (bars: the fastest iteration; dots: the median one),
with the memory limit of the case (a memcpy of the same byte counts), the host calls
alone (targa_bench's "host": the plug-in's host calls without the plug-in, the most it can
reach under them) and the figure the plug-in's goals ask for (report.py's goals, on the
fastest figures) marked on the plug-in's bar; and, with
--scaling, DIR/bench-scaling.png: the cost per megapixel of the scaling cases as the
image grows, flat where the cost is linear in the pixels. --dll (run-win32.sh): the 32-bit
DLL's goals, in DIR/bench-win32-import.png and DIR/bench-win32-export.png.
"""
import argparse
import os
import statistics

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

from report import PEERS, load, load_by_size, needed  # noqa: E402

WHO = [("plugin", "plug-in", "#d62728"), ("stb", "stb_image(_write)", "#1f77b4"),
       ("wuffs", "Wuffs", "#2ca02c"), ("pillow", "Pillow", "#9467bd"),
       ("imagemagick", "ImageMagick", "#8c564b")]


def per_case(path, direction, out, dll):
    seconds, pixels = load(path)
    cases = [c for c in seconds if c.startswith(direction + "/")]
    who = [w for w in WHO if any(seconds[c].get(w[0]) for c in cases)]
    bar = 0.8 / len(who)
    fig, ax = plt.subplots(figsize=(11, 0.62 * len(cases) + 1.6))
    for i, case in enumerate(cases):
        y = len(cases) - 1 - i
        for j, (key, label, colour) in enumerate(who):
            times = seconds[case].get(key)
            if not times:
                continue
            pos = y + 0.4 - (j + 0.5) * bar
            fastest = pixels[case] / min(times) / 1e6
            median = pixels[case] / statistics.median(times) / 1e6
            ax.barh(pos, fastest, height=bar * 0.9, color=colour, label=label)
            ax.plot([median], [pos], "o", color="black", markersize=2.5)
        limit = seconds[case].get("memcpy")
        limit_rate = pixels[case] / min(limit) / 1e6 if limit else None
        if limit_rate:
            ax.plot([limit_rate] * 2, [y - 0.45, y + 0.45], color="black", linewidth=2.2,
                    label="memory limit (memcpy)")
        # What the plug-in's goals ask of it here, on its own bar.
        peer_rates = [pixels[case] / min(seconds[case][key]) / 1e6 for key, _ in PEERS
                      if seconds[case].get(key)]
        host = seconds[case].get("host")
        host_rate = pixels[case] / min(host) / 1e6 if host else None
        goals = needed(case, max(peer_rates, default=None), limit_rate, host_rate, dll)
        if host and seconds[case].get("plugin"):
            ax.plot([host_rate], [y + 0.4 - 0.5 * bar], "|",
                    color="#ff7f0e", markersize=12, markeredgewidth=2.5,
                    label="host calls alone (ceiling)")
        if goals and seconds[case].get("plugin"):
            ax.plot([max(need for _, need in goals)], [y + 0.4 - 0.5 * bar], "D",
                    markerfacecolor="white", markeredgecolor="#d62728", markersize=5,
                    label="goal of the plug-in")
    ax.plot([], [], "o", color="black", markersize=2.5, label="median iteration")
    ax.set_yticks(range(len(cases)))
    ax.set_yticklabels([c[len(direction) + 1:] for c in reversed(cases)], fontsize=9)
    ax.set_ylim(-0.6, len(cases) - 0.4)
    ax.set_xscale("log")
    ax.set_xlabel("Mpix/s (log scale; bars: fastest iteration, dots: median)")
    size = int(round(next(iter(pixels.values())) ** 0.5))
    ax.set_title(f"{direction.capitalize()}{', 32-bit DLL under Wine' if dll else ''}, "
                 f"{size} x {size} pixels, one thread, files in memory")
    ax.grid(axis="x", which="both", alpha=0.3)
    handles, labels = ax.get_legend_handles_labels()
    unique = dict(zip(labels, handles))
    order = [label for _, label, _ in who] + ["memory limit (memcpy)", "median iteration",
                                              "host calls alone (ceiling)",
                                              "goal of the plug-in"]
    unique = {label: unique[label] for label in order if label in unique}
    columns = (len(unique) + 1) // 2
    fig.legend(unique.values(), unique.keys(), loc="upper center", ncol=columns,
               fontsize=8, frameon=False, bbox_to_anchor=(0.5, 1.0))
    fig.tight_layout(rect=(0, 0, 1, 1 - 0.55 / fig.get_figheight()))
    name = f"bench-win32-{direction}.png" if dll else f"bench-{direction}.png"
    fig.savefig(os.path.join(out, name), dpi=90)
    plt.close(fig)


def points(seconds, sizes, case, who):
    """Image megapixels and median ms per megapixel of one case at every size."""
    xs, ys = [], []
    for size in sizes:
        times = seconds.get((case, size), {}).get(who)
        if times:
            mpix = size * size / 1e6
            xs.append(mpix)
            ys.append(statistics.median(times) / mpix * 1e3)
    return xs, ys


def scaling(path, out):
    seconds = load_by_size(path)
    cases = sorted({case for case, _ in seconds})
    sizes = sorted({size for _, size in seconds})
    fig, ax = plt.subplots(figsize=(9, 6))
    colours = ["#d62728", "#ff7f0e", "#1f77b4", "#2ca02c"]
    for case, colour in zip(cases, colours):
        xs, ys = points(seconds, sizes, case, "plugin")
        ax.plot(xs, ys, "-o", color=colour, label=case)
    # The memory limit of a raw case of each direction (the run-length ones differ little).
    for case, style in (("import/24/raw/photo", ":"), ("export/24/raw/photo", "--")):
        xs, ys = points(seconds, sizes, case, "memcpy")
        if xs:
            ax.plot(xs, ys, style, color="grey", label=f"memory limit of {case}")
    ax.set_xscale("log")
    ax.set_xticks([s * s / 1e6 for s in sizes])
    ax.set_xticklabels([f"{s}²\n{s * s / 1e6:.2g} Mpix" for s in sizes])
    ax.minorticks_off()
    ax.set_ylim(bottom=0)
    ax.set_ylabel("ms per megapixel (median iteration)")
    ax.set_xlabel("image size")
    ax.set_title("Cost per megapixel as the image grows (flat = linear)")
    ax.grid(alpha=0.3)
    ax.legend(fontsize=8, loc="upper center", bbox_to_anchor=(0.5, -0.16), ncol=3,
              frameon=False)
    fig.tight_layout()
    fig.savefig(os.path.join(out, "bench-scaling.png"), dpi=90)
    plt.close(fig)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("samples")
    parser.add_argument("--scaling")
    parser.add_argument("--out", required=True)
    parser.add_argument("--dll", action="store_true",
                        help="the 32-bit DLL's run: its goals, bench-win32-*.png")
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    for direction in ("import", "export"):
        per_case(args.samples, direction, args.out, args.dll)
    if args.scaling:
        scaling(args.scaling, args.out)
    print("pictures in " + args.out)


if __name__ == "__main__":
    main()
