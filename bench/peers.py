#!/usr/bin/python3
"""Times Pillow and ImageMagick on the benchmark's own inputs (targa_bench --write-inputs).

Pillow runs in this process: import is Image.open on a BytesIO holding the file, load(),
and a convert to the host's pixels (RGB, or RGBA for 32-bit files) when the decoder gives
another mode; export is save() from an image made beforehand (mode P for indexed pixels;
the 3-3-2 dithered export also times quantize() to the 3-3-2 palette with Floyd-Steinberg
dithering) into a BytesIO whose buffer is kept from run to run. Pillow keeps the
memory blocks of freed images for new ones (Image.core.set_blocks_max), as the plug-in's
host keeps its image and output buffers: no run pays the kernel's page faults for fresh
memory. Each is run several times; every run's time is kept.

ImageMagick's convert is a process per call, so its start-up and the reading of the
export input are cancelled out: an import is timed as (time of reading the file K times
in one process - time of reading it once) / (K - 1), an export as (time of reading the
raw pixels and writing the Targa file K times - time of reading the pixels alone) / K,
with the output on /dev/shm. One thread (MAGICK_THREAD_LIMIT=1); --magick-rounds such
measurements (default 1: run.sh repeats the whole in rounds).

Prints the fastest run of each and, with --samples FILE, appends every run's time to FILE as
targa_bench does ({"round", "case", "who", "size", "pixels", "seconds"}, one a line).
A peer that cannot do a case (16-bit export, for both) is left out.
"""
import argparse
import io
import json
import os
import subprocess
import sys
import tempfile
import time

from PIL import Image

CONVERT = "/usr/bin/convert"
K_IMPORT = 3
K_EXPORT = 3


def runs_of(fn, repeats, min_seconds):
    """Times of at least `repeats` runs, repeating until `min_seconds` have passed."""
    times = []
    start = time.perf_counter()
    while len(times) < repeats or time.perf_counter() - start < min_seconds:
        t0 = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t0)
        if len(times) >= 50:
            break
    return times


def palette_332():
    pal = []
    for i in range(256):
        r, g, b = (i >> 5) & 7, (i >> 2) & 7, i & 3
        pal += [(r << 5) | (r << 2) | (r >> 1), (g << 5) | (g << 2) | (g >> 1), b * 85]
    return pal


def host_image(case, palette_rgb):
    w, h = case["width"], case["height"]
    with open(case["input"], "rb") as f:
        data = f.read()
    kind = case["host_kind"]
    if kind == "P":
        im = Image.frombytes("P", (w, h), data)
        im.putpalette(palette_rgb)
        return im
    return Image.frombytes(kind, (w, h), data)


def pillow_case(case, palette_rgb, repeats, min_seconds):
    if case["direction"] == "import":
        with open(case["input"], "rb") as f:
            data = f.read()
        target = "RGBA" if case["depth"] == 32 else "RGB"

        def run():
            im = Image.open(io.BytesIO(data))
            im.load()
            if im.mode != target:
                im = im.convert(target)
            return im

        run()  # fails here when Pillow cannot read the file
        return runs_of(run, repeats, min_seconds)

    if case["depth"] == 16:
        return None  # Pillow writes no 16-bit Targa files
    im = host_image(case, palette_rgb)
    compression = "tga_rle" if case["rle"] else None
    dither = case["name"].startswith("export/8dither")
    pal_image = None
    if dither:
        pal_image = Image.new("P", (1, 1))
        pal_image.putpalette(palette_332())

    # A BytesIO grown once to more than any output: each run writes over it from the start.
    out = io.BytesIO()
    out.write(bytes(case["width"] * case["height"] * 4 + 65536))

    def run():
        out.seek(0)
        src = im.quantize(palette=pal_image, dither=Image.Dither.FLOYDSTEINBERG) if dither else im
        src.save(out, "TGA", compression=compression)
        return out

    run()
    return runs_of(run, repeats, min_seconds)


def timed(cmd, env):
    t0 = time.perf_counter()
    subprocess.run(cmd, check=True, env=env, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    return time.perf_counter() - t0


def magick_case(case, palette_file, scratch, env, rounds):
    if not os.path.exists(CONVERT):
        return None
    w, h = case["width"], case["height"]
    if case["direction"] == "import":
        one = [CONVERT, case["input"], "null:"]
        many = [CONVERT] + [case["input"]] * K_IMPORT + ["null:"]
        return [max((timed(many, env) - timed(one, env)) / (K_IMPORT - 1), 1e-9)
                for _ in range(rounds)]

    kind = case["host_kind"]
    if case["depth"] == 16 or kind == "P":
        return None  # no 16-bit Targa writer; indexed input has no raw form it reads
    source = ["-size", f"{w}x{h}", "-depth", "8", f"{kind.lower()}:{case['input']}"]
    out = os.path.join(scratch, "magick-out.tga")
    step = ["-compress", "RLE" if case["rle"] else "None"]
    if case["name"].startswith("export/8dither"):
        step = ["-dither", "FloydSteinberg", "-remap", palette_file, "-type", "Palette"] + step
    writes = []
    for _ in range(K_EXPORT):
        writes += ["(", "+clone"] + step + ["-write", out, "+delete", ")"]
    base = [CONVERT] + source + ["null:"]
    full = [CONVERT] + source + writes + ["null:"]
    return [max((timed(full, env) - timed(base, env)) / K_EXPORT, 1e-9) for _ in range(rounds)]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("inputs", help="folder written by targa_bench --write-inputs")
    parser.add_argument("--samples", help="file to append every run's time to (JSON lines)")
    parser.add_argument("--round", type=int, default=1, help="round number for --samples")
    parser.add_argument("--only", action="append", default=[],
                        help="case names to run (default: all); may be repeated")
    parser.add_argument("--repeats", type=int, default=3, help="Pillow: at least this many runs")
    parser.add_argument("--min-seconds", type=float, default=0.4,
                        help="Pillow: runs go on until this long has passed")
    parser.add_argument("--magick-rounds", type=int, default=1)
    parser.add_argument("--no-magick", action="store_true")
    parser.add_argument("--quiet", action="store_true", help="print no table")
    args = parser.parse_args()

    with open(os.path.join(args.inputs, "manifest.json")) as f:
        cases = json.load(f)
    with open(os.path.join(args.inputs, "palette.rgb"), "rb") as f:
        palette_rgb = list(f.read())
    env = dict(os.environ, MAGICK_THREAD_LIMIT="1", OMP_NUM_THREADS="1")
    scratch = tempfile.mkdtemp(prefix="targa-peers-", dir="/dev/shm" if os.path.isdir("/dev/shm") else None)
    palette_file = os.path.join(scratch, "palette332.ppm")
    with open(palette_file, "wb") as f:
        f.write(b"P6\n256 1\n255\n" + bytes(palette_332()))

    Image.core.set_blocks_max(64)  # up to 64 freed 16 MB blocks kept for new images
    lines = []
    if not args.quiet:
        print(f"{'case':32} {'Pillow Mpix/s':>14} {'ImageMagick Mpix/s':>19}")
    for case in cases:
        if args.only and case["name"] not in args.only:
            continue
        pixels = case["width"] * case["height"]
        row = {}
        try:
            times = pillow_case(case, palette_rgb, args.repeats, args.min_seconds)
            if times:
                row["pillow"] = times
        except Exception as e:  # a peer that cannot read a file simply has no figure
            print(f"  Pillow cannot do {case['name']}: {e}", file=sys.stderr)
        if not args.no_magick:
            try:
                times = magick_case(case, palette_file, scratch, env, args.magick_rounds)
                if times:
                    row["imagemagick"] = times
            except subprocess.CalledProcessError as e:
                print(f"  ImageMagick cannot do {case['name']}: {e}", file=sys.stderr)
        for who, times in row.items():
            lines.append(json.dumps({"round": args.round, "case": case["name"], "who": who,
                                     "size": case["width"], "pixels": pixels,
                                     "seconds": times}))
        if not args.quiet:
            fmt = lambda who: f"{pixels / min(row[who]) / 1e6:.0f}" if who in row else "-"
            print(f"{case['name']:32} {fmt('pillow'):>14} {fmt('imagemagick'):>19}", flush=True)
    if args.samples:
        with open(args.samples, "a") as f:
            f.write("".join(line + "\n" for line in lines))
    for name in os.listdir(scratch):
        os.remove(os.path.join(scratch, name))
    os.rmdir(scratch)


if __name__ == "__main__":
    main()
