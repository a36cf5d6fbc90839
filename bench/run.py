#!/usr/bin/env python3
"""Whole-program benchmark: rarevad against the literal steps and the floor.

    python3 bench/run.py [--runs 5] [--corpora build/bench-corpora]
                         [--literal-timeout 3600] [--only CORPUS ...]

Installs the corpus packages (as root), builds the release preset, builds the
corpora once, then times each program on each corpus, alternating, and prints
a Markdown table of medians. Every literal run's index must equal rarevad's.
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
            "dict-freedict-jpn-fra", "time"]
# The literal steps need hours on the worst cases; they run only here.
LITERAL_CORPORA = {"skk-l", "real-4m", "freedict-jpn-eng"}
CORPORA = ["skk-l", "real-4m", "freedict-jpn-eng", "mix-64m", "mix-256m", "same-word",
           "three-words", "sparse-larger", "sparse-smaller", "killer-1m", "killer-4m", "killer-4m-equal",
           "killer-4m-pairs", "killer-4m-largest-equal", "killer-4m-one-below", "killer-1m-equal", "killer-16m-equal"]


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


def measure(corpus, directory, runs, literal_timeout):
    name = os.path.basename(corpus)
    work = os.path.join(directory, "runs")
    os.makedirs(work, exist_ok=True)
    shutil.copyfile(corpus, os.path.join(work, name))
    subprocess.run([RAREVAD, name], cwd=work, check=True, stdout=subprocess.DEVNULL)
    entries = os.path.getsize(os.path.join(work, name + ".kvin")) // 4 - 1
    floor = [FLOOR, name, "floor.kvin", str(entries)]
    times = {"all": [], "one": [], "floor": [], "literal": []}
    for _ in range(runs):
        times["all"].append(timed([RAREVAD, name], work))
        times["one"].append(timed(one_core([RAREVAD, name]), work))
        times["floor"].append(timed(floor, work))
    row = {key: statistics.median(values) for key, values in times.items() if values}
    row["entries"] = entries
    row["size"] = os.path.getsize(corpus)
    row["peak_kb"] = peak_kb([RAREVAD, name], work)
    if name in LITERAL_CORPORA:
        expected = open(os.path.join(work, name + ".kvin"), "rb").read()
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
    args = parser.parse_args()
    if os.geteuid() == 0:
        install_packages()
    build()
    if not os.path.exists(os.path.join(args.corpora, CORPORA[-1])):
        subprocess.run([sys.executable, os.path.join(ROOT, "bench", "corpora.py"), args.corpora],
                       check=True)
    cores = len(os.sched_getaffinity(0))
    print(f"{cores} cores, medians of {args.runs} runs, seconds\n")
    print("| corpus | MB | entries | floor | all cores | x floor | one core | x floor "
          "| literal (one core) | literal / one core | peak MB | peak / size |")
    print("|---|---|---|---|---|---|---|---|---|---|---|---|")
    for name in args.only:
        r = measure(os.path.join(args.corpora, name), args.corpora, args.runs, args.literal_timeout)
        literal = r.get("literal")
        literal_text = "-" if "literal" not in r else (
            f"{literal:.2f}" if literal is not None else f"> {args.literal_timeout:.0f}")
        ratio = f"{literal / r['one']:.0f} x" if literal else "-"
        mb = r["size"] / (1 << 20)
        print(f"| {name} | {mb:.1f} | {r['entries']} | {r['floor']:.3f} | {r['all']:.3f} "
              f"| {r['all'] / r['floor']:.1f} | {r['one']:.3f} | {r['one'] / r['floor']:.1f} "
              f"| {literal_text} | {ratio} | {r['peak_kb'] / 1024:.0f} "
              f"| {r['peak_kb'] * 1024 / r['size']:.2f} |", flush=True)


if __name__ == "__main__":
    main()
