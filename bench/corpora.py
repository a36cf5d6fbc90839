#!/usr/bin/env python3
"""Builds the benchmark corpora in a directory (default build/bench-corpora).

Real EUC-JP dictionary text from Debian packages (SKK-JISYO files, and the
FreeDict Japanese dictionaries imported by dictd/rarevad-dictd as lines of
headword, reading in brackets and glosses between slashes), their mixes of about 64 and 256 MB,
SKK-JISYO.L repeated to about 64 and 256 MB (dense text), and generated worst cases of about 4 MB (equal-pair killers also of 1 and
16 MB)."""
import os
import random
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FREEDICT = "/usr/share/dictd/freedict-jpn-{}.dict.dz"
MB = 1 << 20


def freedict_lines(language):
    """A FreeDict Japanese dictionary as the package's importer writes it."""
    return subprocess.run([sys.executable, os.path.join(ROOT, "dictd", "rarevad-dictd"),
                           FREEDICT.format(language)],
                          stdout=subprocess.PIPE, check=True).stdout


def repeat_to(parts, size):
    out = bytearray()
    while len(out) < size:
        for part in parts:
            out += part
            if len(out) >= size:
                break
    return bytes(out[:out.rfind(b"\n", 0, size) + 1])


def killer(n, smallest):
    """Ranks that make every middle pivot the smallest or largest of its range."""
    rank = [0] * n
    occupant = list(range(n))
    low, high, left, right = 0, n, 0, n - 1
    while left < right:
        mid = (left + right) // 2
        occupant[left], occupant[mid] = occupant[mid], occupant[left]
        if smallest:
            rank[occupant[left]] = low
            low += 1
            left += 1
        else:
            high -= 1
            rank[occupant[left]] = high
            occupant[left], occupant[right] = occupant[right], occupant[left]
            right -= 1
    if left == right:
        rank[occupant[left]] = low if smallest else high - 1
    return rank


def one_below_killer(n):
    """Ranks that leave one entry below every middle pivot, found by following
    the steps: the second slot after the pivot's first one holds it, so each
    pass turns its queue once."""
    rank = [0] * n
    occupant = list(range(n))
    low, left, right = 0, 0, n - 1
    while right - left >= 4:
        mid = (left + right) // 2
        occupant[left], occupant[mid] = occupant[mid], occupant[left]
        rank[occupant[left + 2]] = low
        rank[occupant[left]] = low + 1
        low += 2
        occupant[left + 1], occupant[left + 2] = occupant[left + 2], occupant[left + 1]
        occupant[left], occupant[left + 1] = occupant[left + 1], occupant[left]
        left += 2
    for slot in range(left, right + 1):
        rank[occupant[slot]] = low + slot - left
    return rank


def worst_cases(size):
    rnd = random.Random(1)
    n = size // 6
    yield "same-word", b"words\n" * n
    yield "three-words", b"".join(rnd.choice([b"apple\n", b"berry\n", b"melon\n"]) for _ in range(n))
    yield "sparse-larger", b"".join(b"wordz\n" if rnd.random() < 0.01 else b"words\n" for _ in range(n))
    yield "sparse-smaller", b"".join(b"worda\n" if rnd.random() < 0.01 else b"words\n" for _ in range(n))
    for label, words in (("killer-1m", MB // 8), ("killer-4m", size // 8)):
        yield label, b"".join(b"w%06d\n" % r for r in killer(words, True))
    yield "killer-4m-equal", equal_pair_killer(size, 1000, True)
    yield "killer-4m-pairs", equal_pair_killer(size, 2, True)
    yield "killer-4m-largest-equal", equal_pair_killer(size, 10, False)
    # Its pivots have odd ranks; an even rank may equal the one before it
    # without changing a comparison of the steps.
    ranks = one_below_killer(size // 20)
    yield "killer-4m-one-below", b"".join(b"w%06d%12s\n" % (r - (r > 0 and r % 1000 == 0), b"")
                                          for r in ranks)
    yield "killer-1m-equal", equal_pair_killer(MB, 1000, True)
    yield "killer-16m-equal", equal_pair_killer(16 * MB, 1000, True)


def equal_pair_killer(size, period, smallest):
    """A killer in lines of 20 bytes, each holding a whole key, where every
    period-th rank repeats the one before it: pairs of keys are equal."""
    ranks = killer(size // 20, smallest)
    return b"".join(b"w%06d%12s\n" % (r - (r % period == 1), b"") for r in ranks)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "build/bench-corpora"
    os.makedirs(out, exist_ok=True)
    real = {
        "skk-l": open("/usr/share/skk/SKK-JISYO.L", "rb").read(),
        "skk-extra": b"".join(open("/usr/share/skk/" + n, "rb").read()
                              for n in ("SKK-JISYO.jinmei", "SKK-JISYO.geo", "SKK-JISYO.propernoun")
                              if os.path.exists("/usr/share/skk/" + n)),
        "freedict-jpn-eng": freedict_lines("eng"),
        "freedict-jpn-deu": freedict_lines("deu"),
        "freedict-jpn-fra": freedict_lines("fra"),
    }
    corpora = dict(real)
    corpora["real-4m"] = repeat_to([real["freedict-jpn-eng"][:4 * MB]], 4 * MB)
    mix = [real["skk-l"], real["freedict-jpn-eng"], real["freedict-jpn-deu"], real["freedict-jpn-fra"]]
    corpora["mix-64m"] = repeat_to(mix, 64 * MB)
    corpora["mix-256m"] = repeat_to(mix, 256 * MB)
    # Dense text: an entry every few bytes, most of them two-byte characters
    # of candidate lists, so that many keys share their first eight bytes.
    corpora["skk-l-64m"] = repeat_to([real["skk-l"]], 64 * MB)
    corpora["skk-l-256m"] = repeat_to([real["skk-l"]], 256 * MB)
    corpora.update(worst_cases(4 * MB))
    for name, data in corpora.items():
        if os.path.exists(os.path.join(out, name)):
            continue
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)
        print(f"{name}: {len(data)} bytes")


if __name__ == "__main__":
    main()
