#!/usr/bin/env python3
"""Whole-program benchmark: rarevad against the literal steps and the floor.

    python3 bench/run.py [--runs 5] [--corpora build/bench-corpora]
                         [--literal-timeout 3600] [--only CORPUS ...] [--plot FILE.svg]
                         [--model PATH]

Installs the corpus packages (as root), builds the release preset, builds the
corpora once, then times each program on each corpus, alternating, and prints
a Markdown table of medians. Every literal run's index must equal rarevad's.
The floor is the durable one: loading the dictionary and replacing an index
of the same size the way the tool does (new file, write, fsync, rename).
With --model, also times another indexer that writes the same index (given
by its path; it is run as PATH DICT in the corpus's directory) on the
real-text corpora, in turn with rarevad, run for run, and gives the median
of the ratios of those pairs on all, two and one cores; its index must be
rarevad's, byte for byte.
With --plot, also draws seconds against corpus size for the real-text
corpora: the tool on all cores, on two and on one, the floor and the literal
steps (matplotlib, Debian's python3-matplotlib).
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, "build", "release")
RAREVAD = os.path.join(BUILD, "rarevad")
LITERAL = os.path.join(BUILD, "bench", "rarevad_literal")
FLOOR = os.path.join(BUILD, "bench", "rarevad_floor")
PACKAGES = ["skkdic", "skkdic-extra", "dict-freedict-jpn-eng", "dict-freedict-jpn-deu",
            "dict-freedict-jpn-fra", "time", "python3-matplotlib"]
# The literal steps need hours on the worst cases; they run only here.
LITERAL_CORPORA = {"skk-l", "real-4m", "freedict-jpn-eng"}
CORPORA = ["skk-l", "real-4m", "freedict-jpn-eng", "mix-64m", "mix-256m", "skk-l-64m", "skk-l-256m",
           "same-word",
           "three-words", "sparse-larger", "sparse-smaller", "killer-1m", "killer-4m", "killer-4m-equal",
           "killer-4m-pairs", "killer-4m-largest-equal", "killer-4m-one-below", "killer-1m-equal", "killer-16m-equal"]
# Real text, drawn by --plot against its size.
REAL_TEXT = ["skk-l", "real-4m", "freedict-jpn-eng", "mix-64m", "mix-256m", "skk-l-64m",
             "skk-l-256m"]


def install_packages():
    missing = [p for p in PACKAGES
               if subprocess.run(["dpkg", "-s", p], capture_output=True).returncode != 0]
    if missing:
        subprocess.run(["apt-get", "install", "-y", "-qq", "--no-install-recommends"] + missing,
                       check=True)


def build():
    subprocess.run(["cmake", "--preset", "release"], cwd=ROOT, check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", "--preset", "release"], cwd=ROOT, check=True,
                   stdout=subprocess.DEVNULL)


def timed(command, cwd, timeout=None):
    start = time.perf_counter()
    subprocess.run(command, cwd=cwd, check=True, stdout=subprocess.DEVNULL, timeout=timeout)
    return time.perf_counter() - start


def peak_kb(command, cwd):
    result = subprocess.run(["/usr/bin/time", "-f", "%M"] + command, cwd=cwd, check=True,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    return int(result.stderr.strip().splitlines()[-1])


def one_core(command):
    return ["taskset", "-c", "0"] + command


def two_cores(command):
    return ["taskset", "-c", "0,1"] + command


def paired_ratio(mine, theirs):
    """The median of the ratios of runs taken in turn, pair by pair."""
    return statistics.median(a / b for a, b in zip(mine, theirs))


def measure(corpus, directory, runs, literal_timeout, model=None):
    name = os.path.basename(corpus)
    work = os.path.join(directory, "runs")
    os.makedirs(work, exist_ok=True)
    shutil.copyfile(corpus, os.path.join(work, name))
    subprocess.run([RAREVAD, name], cwd=work, check=True, stdout=subprocess.DEVNULL)
    entries = os.path.getsize(os.path.join(work, name + ".kvin")) // 4 - 1
    floor = [FLOOR, name, "floor.kvin", str(entries)]
    expected = open(os.path.join(work, name + ".kvin"), "rb").read()
    with_model = model is not None and name in REAL_TEXT
    times = {"all": [], "two": [], "one": [], "floor": [], "literal": []}
    model_times = {"all": [], "two": [], "one": []}
    cores = {"all": lambda c: c, "two": two_cores, "one": one_core}
    for _ in range(runs):
        for key, on in cores.items():
            times[key].append(timed(on([RAREVAD, name]), work))
            if with_model:
                model_times[key].append(timed(on([model, name]), work))
        times["floor"].append(timed(floor, work))
    row = {key: statistics.median(values) for key, values in times.items() if values}
    if with_model:
        if open(os.path.join(work, name + ".kvin"), "rb").read() != expected:
            sys.exit(f"{name}: the model wrote another index")
        row["model"] = statistics.median(model_times["all"])
        for key in cores:
            row["x_model_" + key] = paired_ratio(times[key], model_times[key])
    row["entries"] = entries
    row["size"] = os.path.getsize(corpus)
    row["peak_kb"] = peak_kb([RAREVAD, name], work)
    if name in LITERAL_CORPORA:
        literal_runs = []
        for _ in range(max(1, runs // 2)):
            try:
                literal_runs.append(timed(one_core([LITERAL, name]), work, literal_timeout))
            except subprocess.TimeoutExpired:
                literal_runs = None
                break
            if open(os.path.join(work, name + ".kvin"), "rb").read() != expected:
                sys.exit(f"{name}: the literal steps wrote another index")
        row["literal"] = statistics.median(literal_runs) if literal_runs else None
        row["identical"] = literal_runs is not None
    return row


def model_columns(r, model):
    if not model:
        return ""
    if "model" not in r:
        return " - | - |"
    return (f" {r['model']:.3f} | {r['x_model_all']:.2f} / {r['x_model_two']:.2f} "
            f"/ {r['x_model_one']:.2f} |")


def plot(rows, path):
    """Seconds against corpus size, both on logarithmic scales."""
    import matplotlib
    matplotlib.use("svg")
    import matplotlib.pyplot as plt
    real = sorted((r for r in rows if r["name"] in REAL_TEXT), key=lambda r: r["size"])
    mb = [r["size"] / (1 << 20) for r in real]
    figure, axes = plt.subplots(figsize=(7, 4.5))
    for key, label, style in (("all", "rarevad, all cores", "o-"), ("two", "rarevad, two cores", "s-"),
                              ("one", "rarevad, one core", "^-"), ("floor", "floor (load, write, fsync)", "k--")):
        axes.plot(mb, [r[key] for r in real], style, label=label)
    literal = [(m, r["literal"]) for m, r in zip(mb, real) if r.get("literal")]
    if literal:
        axes.plot(*zip(*literal), "x:", label="literal steps, one core")
    axes.set_xscale("log")
    axes.set_yscale("log")
    axes.set_xlabel("dictionary size (MB)")
    axes.set_ylabel("seconds (median)")
    axes.set_title("Real dictionary text: rarevad against the floor and the literal steps")
    axes.grid(True, which="both", alpha=0.3)
    axes.legend()
    figure.tight_layout()
    figure.savefig(path)


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--runs", type=int, default=5,
                        help="timed runs of each program on each corpus (default: 5)")
    parser.add_argument("--corpora", default=os.path.join(ROOT, "build", "bench-corpora"),
                        help="directory of the corpora, built there when missing "
                             "(default: build/bench-corpora)")
    parser.add_argument("--literal-timeout", type=float, default=3600,
                        help="seconds a run of the literal steps may take before it is "
                             "reported as longer (default: 3600)")
    parser.add_argument("--only", nargs="*", default=CORPORA, metavar="CORPUS",
                        help="the corpora to time, in this order (default: all: "
                             + " ".join(CORPORA) + ")")
    parser.add_argument("--model", metavar="PATH",
                        help="also time this indexer, in turn with rarevad, on the real-text "
                             "corpora, and give the paired ratios against it")
    parser.add_argument("--plot", metavar="FILE.svg",
                        help="also draw seconds against corpus size for real text into FILE.svg "
                             "(needs python3-matplotlib)")
    args = parser.parse_args()
    if os.geteuid() == 0:
        install_packages()
    build()
    if not os.path.exists(os.path.join(args.corpora, CORPORA[-1])):
        subprocess.run([sys.executable, os.path.join(ROOT, "bench", "corpora.py"), args.corpora],
                       check=True)
    cores = len(os.sched_getaffinity(0))
    print(f"{cores} cores, medians of {args.runs} runs, seconds\n")
    model = os.path.abspath(args.model) if args.model else None
    model_head = " model (all cores) | x model, all / two / one |" if model else ""
    print("| corpus | MB | entries | floor | all cores | x floor | two cores | one core | x floor "
          "| one / two | literal (one core) | literal / one core | peak MB | peak / size |"
          + model_head)
    print("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|" + ("---|---|" if model else ""))
    rows = []
    for name in args.only:
        r = measure(os.path.join(args.corpora, name), args.corpora, args.runs, args.literal_timeout,
                    model)
        r["name"] = name
        rows.append(r)
        literal = r.get("literal")
        literal_text = "-" if "literal" not in r else (
            f"{literal:.2f}" if literal is not None else f"> {args.literal_timeout:.0f}")
        ratio = f"{literal / r['one']:.0f} x" if literal else "-"
        mb = r["size"] / (1 << 20)
        print(f"| {name} | {mb:.1f} | {r['entries']} | {r['floor']:.3f} | {r['all']:.3f} "
              f"| {r['all'] / r['floor']:.1f} | {r['two']:.3f} | {r['one']:.3f} "
              f"| {r['one'] / r['floor']:.1f} | {r['one'] / r['two']:.2f} | {literal_text} | {ratio} "
              f"| {r['peak_kb'] / 1024:.0f} | {r['peak_kb'] * 1024 / r['size']:.2f} |"
              + model_columns(r, model), flush=True)
    if args.plot:
        plot(rows, args.plot)


if __name__ == "__main__":
    main()
