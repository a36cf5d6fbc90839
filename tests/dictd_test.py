#!/usr/bin/env python3
"""rarevad-dictd end to end, on a dictd database that the test writes itself:

    dictd_test.py RAREVAD RAREVAD-CHECK [EMULATOR...]

Each case runs the command in a directory of its own and compares standard
output, standard error and the exit status; the output is then indexed with
the built rarevad and a word looked up through the index with rarevad-check
(run by EMULATOR, when given, as a cross build's programs are)."""
import gzip
import os
import subprocess
import sys
import tempfile
import unittest

DICTD = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "dictd",
                     "rarevad-dictd")
PROGRAMS = {}
DIGITS = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"

# Entries as FreeDict's Japanese dictionaries write them: the forms, each with
# its pronunciation between slashes and some with tags, then the senses.
ENTRIES = [
    ("00-database-info", "A dictionary for the test\n"),
    ("00databaseurl", "https://dictionary.invalid/\n"),
    ("\u6771\u4eac", " [news1]  \u6771\u4eac /to\u02d0k\u02b2o\u02d0/,  [news1] "
     "\u3068\u3046\u304d\u3087\u3046 /to\u031e\u02d0k\u02b2o\u031e\u02d0/\n"
     "(noun (common) (futsuumeishi))\nTokyo\n"),
    ("\u90f5\u4fbf", "\u90f5\u4fbf /ju\u02d0bi\u0274/, \u3086\u3046\u3073\u3093 /ju\u02d0bi\u0274/\n"
     "1. (noun (common) (futsuumeishi))\nmail service, post\n2. {\u90f5\u4fbf\u7269}\n"
     "         Note: abbreviationmail/post items\n"),
    ("\u30d0\u30b9", "\u30d0\u30b9 /b\u00e4s\u026f/\n(noun (common) (futsuumeishi))\nbus\nbath\n"),
    # An emoji, which EUC-JP lacks, and an accented letter, which it holds as
    # its letter alone.
    ("\u7b11\u9854", "\u7b11\u9854 /e\u0261ao/, \u3048\u304c\u304a /e\u0261ao/\n"
     "(noun (common) (futsuumeishi))\nsmiling face \U0001F600\nthe caf\u00e9's smile\n"),
]
# The lines written, in the order of the text.
DICTIONARY = ("\u6771\u4eac [\u3068\u3046\u304d\u3087\u3046] /Tokyo/\n"
              "\u90f5\u4fbf [\u3086\u3046\u3073\u3093] /mail service, post/"
              "(abbreviation) mail|post items/\n"
              "\u30d0\u30b9 /bus/bath/\n"
              "\u7b11\u9854 [\u3048\u304c\u304a] /smiling face/the cafe's smile/\n").encode("euc_jp")
SUMMARY = ("rarevad-dictd: wrote 4 entries; left out 1 character that EUC-JP lacks, and wrote 1 in "
           "their nearest EUC-JP form\n")
USAGE = "usage: rarevad-dictd DATABASE > DICT\n"


def dictd_number(value):
    digits = ""
    while True:
        digits = DIGITS[value % 64] + digits
        value //= 64
        if not value:
            return digits


def database():
    """The text and the index of the database: each entry indexed under its
    headword, 東京 under its reading too, the index in another order than the
    text, as dictd sorts it."""
    text = b""
    rows = []
    for headword, entry in ENTRIES:
        data = entry.encode("utf-8")
        place = f"{dictd_number(len(text))}\t{dictd_number(len(data))}"
        rows.append(f"{headword}\t{place}\n")
        if headword == "\u6771\u4eac":
            rows.append(f"\u3068\u3046\u304d\u3087\u3046\t{place}\n")
        text += data
    return text, "".join(sorted(rows)).encode("utf-8")


def run(program, args, cwd):
    command = PROGRAMS.get(program, [sys.executable, DICTD]) + args
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LANG": "C.UTF-8", "HOME": cwd,
           "KORVEN": cwd}
    done = subprocess.run(command, cwd=cwd, env=env, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE)
    return done.stdout, done.stderr.decode("utf-8", "replace"), done.returncode


class DictdTest(unittest.TestCase):
    def setUp(self):
        scratch = tempfile.TemporaryDirectory(prefix="rarevad-dictd-test-")
        self.addCleanup(scratch.cleanup)
        self.dir = scratch.name
        self.text, self.index = database()

    def write(self, name, data):
        with open(os.path.join(self.dir, name), "wb") as f:
            f.write(data)

    def test_each_name_of_the_database_imports_it(self):
        self.write("jpn.dict.dz", gzip.compress(self.text))
        self.write("jpn.index", self.index)
        os.mkdir(os.path.join(self.dir, "plain"))
        self.write("plain/jpn.dict", self.text)
        self.write("plain/jpn.index", self.index)
        for name in ("jpn.dict.dz", "jpn.index", "jpn", "plain/jpn.dict", "plain/jpn",
                     os.path.join(self.dir, "jpn")):
            with self.subTest(name=name):
                self.assertEqual(run("dictd", [name], self.dir), (DICTIONARY, SUMMARY, 0))

    def test_the_output_indexes_and_its_words_are_found(self):
        self.write("jpn.dict.dz", gzip.compress(self.text))
        self.write("jpn.index", self.index)
        out, err, status = run("dictd", ["jpn"], self.dir)
        self.assertEqual((err, status), (SUMMARY, 0))
        self.write("jpn.dict", out)
        _, err, status = run("rarevad", ["jpn.dict"], self.dir)
        # No advice: the text is EUC-JP, and not dense enough to overflow.
        self.assertEqual((err, status), ("", 0))
        self.assertTrue(os.path.exists(os.path.join(self.dir, "jpn.dict.kvin")))
        self.assertEqual(run("check", ["jpn.dict"], self.dir)[2], 0)
        for word, line in (("\u6771\u4eac", "1:\u6771\u4eac [\u3068\u3046\u304d\u3087\u3046] /Tokyo/\n"),
                           ("cafe", "4:\u7b11\u9854 [\u3048\u304c\u304a] /smiling face/the cafe's smile/\n"),
                           ("items", "2:\u90f5\u4fbf [\u3086\u3046\u3073\u3093] /mail service, post/"
                                     "(abbreviation) mail|post items/\n")):
            # The dictionary's own bytes (-r), which need no conversion of the
            # C library's, as a static cross build lacks it.
            with self.subTest(word=word):
                self.assertEqual(run("check", ["-r", "-f", word.encode("euc_jp"), "jpn.dict"],
                                     self.dir), (line.encode("euc_jp"), "", 0))

    def test_failures_and_usage(self):
        whole = gzip.compress(self.text)
        bad_row = self.index + b"word\tB\n"
        past_end = self.index + f"word\tA\t{dictd_number(len(self.text) + 1)}\n".encode()
        cases = [
            # name, files, arguments, standard output, standard error, status
            ("help", {}, ["--help"], None, "", 0),
            ("no database named", {}, [], b"", "rarevad-dictd: name one database\n" + USAGE, 2),
            ("two databases", {}, ["a", "b"], b"",
             "rarevad-dictd: only one database at a time\n" + USAGE, 2),
            ("unknown option", {}, ["-x", "jpn"], b"", "rarevad-dictd: unknown option -x\n" + USAGE,
             2),
            ("no database", {"jpn.index": self.index}, ["jpn"], b"",
             "rarevad-dictd: no database jpn: neither jpn.dict.dz nor jpn.dict exists\n", 1),
            ("no index", {"jpn.dict.dz": whole}, ["jpn.dict.dz"], b"",
             "rarevad-dictd: no index beside jpn.dict.dz: jpn.index does not exist\n", 1),
            ("not gzip", {"jpn.dict.dz": self.text, "jpn.index": self.index}, ["jpn"], b"",
             "rarevad-dictd: cannot read jpn.dict.dz: it is not gzip data\n", 1),
            ("cut short", {"jpn.dict.dz": whole[:len(whole) // 2], "jpn.index": self.index},
             ["jpn"], b"", "rarevad-dictd: cannot read jpn.dict.dz: its gzip data ends too soon\n",
             1),
            ("a directory", {"jpn.dict/": b"", "jpn.index": self.index}, ["jpn.dict"], b"",
             "rarevad-dictd: cannot read jpn.dict: Is a directory\n", 1),
            ("a row without its length", {"jpn.dict.dz": whole, "jpn.index": bad_row}, ["jpn"],
             b"", "rarevad-dictd: jpn.index:8: not a dictd index line (headword, offset and "
             "length)\n", 1),
            ("an entry past the end", {"jpn.dict.dz": whole, "jpn.index": past_end}, ["jpn"], b"",
             "rarevad-dictd: jpn.index:8: the entry ends past the end of the database's text\n", 1),
        ]
        for name, files, args, out, err, status in cases:
            with self.subTest(case=name), tempfile.TemporaryDirectory() as case_dir:
                for file, data in files.items():
                    if file.endswith("/"):
                        os.mkdir(os.path.join(case_dir, file))
                    else:
                        with open(os.path.join(case_dir, file), "wb") as f:
                            f.write(data)
                got = run("dictd", args, case_dir)
                if out is None:
                    self.assertTrue(got[0].startswith(USAGE.encode()), got[0])
                    self.assertEqual(got[1:], (err, status))
                else:
                    self.assertEqual(got, (out, err, status))

    def test_a_full_disk_fails(self):
        if not os.path.exists("/dev/full"):
            self.skipTest("no /dev/full on this system")
        self.write("jpn.dict.dz", gzip.compress(self.text))
        self.write("jpn.index", self.index)
        # Buffered, as a user's shell runs it: the bytes that failed must not
        # be written again as the interpreter ends.
        quiet = {k: v for k, v in os.environ.items() if k != "PYTHONUNBUFFERED"}
        with open("/dev/full", "wb") as full:
            done = subprocess.run([sys.executable, DICTD, "jpn"], cwd=self.dir, stdout=full,
                                  stderr=subprocess.PIPE, env=quiet)
        self.assertEqual((done.stderr, done.returncode),
                         (b"rarevad-dictd: cannot write the dictionary: No space left on device\n", 1))


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    emulator = sys.argv[3:]
    PROGRAMS["rarevad"] = emulator + [os.path.abspath(sys.argv[1])]
    PROGRAMS["check"] = emulator + [os.path.abspath(sys.argv[2])]
    unittest.main(argv=sys.argv[:1])
