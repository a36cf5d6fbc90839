#!/usr/bin/env python3
"""rarevad-dictd end to end, on a dictd database that the test writes itself:

    dictd_test.py RAREVAD-DICTD RAREVAD RAREVAD-CHECK [EMULATOR...]

Each case runs the command in a directory of its own and compares standard
output, standard error, the exit status and the files left; the output is
then indexed with the built rarevad and a word looked up through the index
with rarevad-check (run by EMULATOR, when given, as a cross build's programs
are)."""
import gzip
import os
import pty
import resource
import shlex
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import zlib

PROGRAMS = {}
DIGITS = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"

# Entries as FreeDict's Japanese dictionaries write them: the forms, each with
# its pronunciation between slashes and some with tags and notes, then the
# senses; with the headwords the index keeps for each, as dictd folds them.
ENTRIES = [
    (["00-database-info"], "A dictionary for the test\n"),
    (["00databaseurl"], "https://dictionary.invalid/\n"),
    (["\u6771\u4eac", "\u3068\u3046\u304d\u3087\u3046"],
     " [news1]  \u6771\u4eac /to\u02d0k\u02b2o\u02d0/,  [news1] "
     "\u3068\u3046\u304d\u3087\u3046 /to\u031e\u02d0k\u02b2o\u031e\u02d0/\n"
     "(noun (common) (futsuumeishi))\nTokyo\n"),
    (["\u90f5\u4fbf", "\u3086\u3046\u3073\u3093"],
     "\u90f5\u4fbf /ju\u02d0bi\u0274/, \u3086\u3046\u3073\u3093 /ju\u02d0bi\u0274/\n"
     "1. (noun (common) (futsuumeishi))\nmail service, post\n2. {\u90f5\u4fbf\u7269}\n"
     "         Note: abbreviationmail/post items\n"),
    (["\u30d0\u30b9"], "\u30d0\u30b9 /b\u00e4s\u026f/\n(noun (common) (futsuumeishi))\nbus\nbath\n"),
    # An emoji, which EUC-JP lacks, and an accented letter, which it holds as
    # its letter alone.
    (["\u7b11\u9854", "\u3048\u304c\u304a"], "\u7b11\u9854 /e\u0261ao/, \u3048\u304c\u304a /e\u0261ao/\n"
     "(noun (common) (futsuumeishi))\nsmiling face \U0001F600\nthe caf\u00e9's smile\n"),
    # Notes nested in the forms and the pronunciations (屹度, きっと), and a
    # gloss that begins with a group of its own.
    (["\u5c79\u5ea6", "\u304d\u3063\u3068", "\u30ad\u30c3\u3068"],
     " (ateji (phonetic) reading)  [ichi1]  \u5c79\u5ea6 /(en)t\u0283(ja)l\u02c8e/,  [ichi1]  "
     "\u304d\u3063\u3068 /k\u02c8itto/,  () \u30ad\u30c3\u3068 /k\u02c8itto/\n"
     "1. (adverb (fukushi))\n (adverb taking the `to' particle)\n(a) touch of certainty\n"),
    # Brackets that do not match (急度, きゅうど), on the first line and in a
    # gloss.
    (["\u6025\u5ea6", "\u304d\u3085\u3046\u3069"],
     "(ateji reading]  \u6025\u5ea6 /k\u02b2\u026fdo/, \u304d\u3085\u3046\u3069) /k\u02b2\u026fdo/\n"
     "sternly)\n"),
]
# The lines written, in the order of the text.
DICTIONARY = ("\u6771\u4eac [\u3068\u3046\u304d\u3087\u3046] /Tokyo/\n"
              "\u90f5\u4fbf [\u3086\u3046\u3073\u3093] /mail service, post/"
              "(abbreviation) mail|post items/\n"
              "\u30d0\u30b9 /bus/bath/\n"
              "\u7b11\u9854 [\u3048\u304c\u304a] /smiling face/the cafe's smile/\n"
              "\u5c79\u5ea6 [\u304d\u3063\u3068] /(a) touch of certainty/\n"
              "\u6025\u5ea6 [\u304d\u3085\u3046\u3069] /sternly)/\n").encode("euc_jp")
SUMMARY = ("rarevad-dictd: wrote 6 entries\n"
           "rarevad-dictd: left out 1 character that EUC-JP lacks, and wrote 1 in their nearest "
           "EUC-JP form\n")
USAGE = "usage: rarevad-dictd DATABASE -o DICT  (or: rarevad-dictd DATABASE > DICT)\n"
PAST_THE_END = "rarevad-dictd: jpn.index:{}: the entry ends past the end of the database's text\n"


def dictd_number(value):
    digits = ""
    while True:
        digits = DIGITS[value % 64] + digits
        value //= 64
        if not value:
            return digits


def database():
    """The text and the index of the database: each entry indexed under its
    headwords, the index in another order than the text, as dictd sorts it."""
    text = b""
    rows = []
    for headwords, entry in ENTRIES:
        data = entry.encode("utf-8")
        rows += [f"{h}\t{dictd_number(len(text))}\t{dictd_number(len(data))}\n" for h in headwords]
        text += data
    return text, "".join(sorted(rows)).encode("utf-8")


def environment(cwd):
    return {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LANG": "C.UTF-8", "HOME": cwd,
            "KORVEN": cwd}


def run(program, args, cwd, limits=()):
    def limited():
        for limit, value in limits:
            resource.setrlimit(limit, (value, value))

    done = subprocess.run(PROGRAMS[program] + args, cwd=cwd, env=environment(cwd),
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, preexec_fn=limited)
    return done.stdout, done.stderr.decode("utf-8", "replace"), done.returncode


def write_files(directory, files):
    for name, data in files.items():
        if name.endswith("/"):
            os.mkdir(os.path.join(directory, name))
        else:
            with open(os.path.join(directory, name), "wb") as f:
                f.write(data)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def zeros_gzip(size):
    """A gzip member of SIZE zero bytes, which takes about a thousandth of it."""
    deflate = zlib.compressobj(9, zlib.DEFLATED, zlib.MAX_WBITS | 16)
    block = bytes(1 << 20)
    return b"".join(deflate.compress(block) for _ in range(size >> 20)) + deflate.flush()


class DictdTest(unittest.TestCase):
    def setUp(self):
        scratch = tempfile.TemporaryDirectory(prefix="rarevad-dictd-test-")
        self.addCleanup(scratch.cleanup)
        self.dir = scratch.name
        self.text, self.index = database()

    def write(self, name, data):
        write_files(self.dir, {name: data})

    def assert_files(self, names):
        self.assertEqual(sorted(os.listdir(self.dir)), sorted(names))

    def test_each_name_of_the_database_imports_it(self):
        self.write("jpn.dict.dz", gzip.compress(self.text))
        self.write("jpn.index", self.index)
        os.mkdir(os.path.join(self.dir, "plain"))
        self.write("plain/jpn.dict", self.text)
        self.write("plain/jpn.index", self.index)
        # A text of two gzip members reads as one.
        os.mkdir(os.path.join(self.dir, "members"))
        half = len(self.text) // 2
        self.write("members/jpn.dict.dz",
                   gzip.compress(self.text[:half]) + gzip.compress(self.text[half:]))
        self.write("members/jpn.index", self.index)
        for name in ("jpn.dict.dz", "jpn.index", "jpn", "plain/jpn.dict", "plain/jpn",
                     "members/jpn", os.path.join(self.dir, "jpn")):
            with self.subTest(name=name):
                self.assertEqual(run("dictd", [name], self.dir), (DICTIONARY, SUMMARY, 0))

    def test_the_output_indexes_and_its_words_are_found(self):
        self.write("jpn.dict.dz", gzip.compress(self.text))
        self.write("jpn.index", self.index)
        self.assertEqual(run("dictd", ["jpn", "-o", "jpn.dict"], self.dir), (b"", SUMMARY, 0))
        self.assertEqual(read(os.path.join(self.dir, "jpn.dict")), DICTIONARY)
        _, err, status = run("rarevad", ["jpn.dict"], self.dir)
        # No advice: the text is EUC-JP, and not dense enough to overflow.
        self.assertEqual((err, status), ("", 0))
        self.assertTrue(os.path.exists(os.path.join(self.dir, "jpn.dict.kvin")))
        self.assertEqual(run("check", ["jpn.dict"], self.dir)[2], 0)
        for word, line in (("\u6771\u4eac", "1:\u6771\u4eac [\u3068\u3046\u304d\u3087\u3046] /Tokyo/\n"),
                           ("cafe", "4:\u7b11\u9854 [\u3048\u304c\u304a] /smiling face/the cafe's smile/\n"),
                           ("\u5c79\u5ea6", "5:\u5c79\u5ea6 [\u304d\u3063\u3068] /(a) touch of certainty/\n"),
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
        bad_number = self.index + b"word\tA\tB*\n"
        past_end = self.index + f"word\tA\t{dictd_number(len(self.text) + 1)}\n".encode()
        too_large = self.index + f"word\tA\t{dictd_number(1 << 30)}\n".encode()
        database_files = {"jpn.dict.dz": whole, "jpn.index": self.index}
        cases = [
            # name, files, arguments, standard output, standard error, status
            ("help", {}, ["--help"], None, "", 0),
            ("no database named", {}, [], b"", "rarevad-dictd: name one database\n" + USAGE, 2),
            ("two databases", {}, ["a", "b"], b"",
             "rarevad-dictd: only one database at a time\n" + USAGE, 2),
            ("unknown option", {}, ["-x", "jpn"], b"", "rarevad-dictd: unknown option -x\n" + USAGE,
             2),
            ("-o without a file", {}, ["jpn", "-o"], b"",
             "rarevad-dictd: -o needs the file to write\n" + USAGE, 2),
            ("no database", {"jpn.index": self.index}, ["jpn"], b"",
             "rarevad-dictd: no database jpn: neither jpn.dict.dz nor jpn.dict exists\n", 1),
            ("no index", {"jpn.dict.dz": whole}, ["jpn.dict.dz"], b"",
             "rarevad-dictd: no index beside jpn.dict.dz: jpn.index does not exist\n", 1),
            ("not gzip", {"jpn.dict.dz": self.text, "jpn.index": self.index}, ["jpn"], b"",
             "rarevad-dictd: cannot read jpn.dict.dz: it is not gzip data\n", 1),
            ("damaged", {"jpn.dict.dz": whole[:10] + bytes(len(whole) - 10),
                         "jpn.index": self.index}, ["jpn"], b"",
             "rarevad-dictd: cannot read jpn.dict.dz: its gzip data is damaged\n", 1),
            ("a directory", {"jpn.dict/": b"", "jpn.index": self.index}, ["jpn.dict"], b"",
             "rarevad-dictd: cannot read jpn.dict: Is a directory\n", 1),
            ("a row without its length", {"jpn.dict.dz": whole, "jpn.index": bad_row}, ["jpn"],
             b"", "rarevad-dictd: jpn.index:15: not a dictd index line (headword, offset and "
             "length)\n", 1),
            ("a number outside dictd's digits", {"jpn.dict.dz": whole, "jpn.index": bad_number},
             ["jpn"], b"", "rarevad-dictd: jpn.index:15: \"B*\" is not a dictd number\n", 1),
            ("an entry larger than any", {"jpn.dict.dz": whole, "jpn.index": too_large}, ["jpn"],
             b"", "rarevad-dictd: jpn.index:15: an entry of 1073741824 bytes, more than the "
             "1048576 that any dictionary entry takes\n", 1),
            # Written whole or not at all: the entries before it are not.
            ("an entry past the end", {"jpn.dict.dz": whole, "jpn.index": past_end},
             ["jpn", "-o", "jpn-euc.dict"], b"", PAST_THE_END.format(15), 1),
            ("cut short", {"jpn.dict.dz": whole[:len(whole) // 2], "jpn.index": self.index},
             ["-ojpn-euc.dict", "jpn"], b"",
             "rarevad-dictd: cannot read jpn.dict.dz: its gzip data ends too soon\n", 1),
            ("the text itself as the output", {"jpn.dict": self.text, "jpn.index": self.index},
             ["--output=jpn.dict", "jpn"], b"",
             "rarevad-dictd: jpn.dict is the database's text: write the dictionary to another file\n",
             1),
            ("a directory as the output", dict(database_files, **{"out/": b""}),
             ["jpn", "-o", "out/"], b"", "rarevad-dictd: cannot write out/: it is a directory\n", 1),
        ]
        for name, files, args, out, err, status in cases:
            with self.subTest(case=name), tempfile.TemporaryDirectory() as case_dir:
                write_files(case_dir, files)
                got = run("dictd", args, case_dir)
                if out is None:
                    self.assertTrue(got[0].startswith(USAGE.encode()), got[0])
                    self.assertEqual(got[1:], (err, status))
                else:
                    self.assertEqual(got, (out, err, status))
                self.assertEqual(sorted(os.listdir(case_dir)), sorted(f.rstrip("/") for f in files))

    def test_a_terminal_is_refused_with_the_command_that_writes_a_file(self):
        # The file suggested is named for the database, unless that is the
        # name of its own text.
        for text_file, data, written in (("jpn.dict.dz", gzip.compress(self.text), "jpn.dict"),
                                         ("jpn.dict", self.text, "jpn-euc.dict")):
            with self.subTest(text=text_file), tempfile.TemporaryDirectory() as case_dir:
                write_files(case_dir, {text_file: data, "jpn.index": self.index})
                controller, terminal = pty.openpty()
                try:
                    done = subprocess.run(PROGRAMS["dictd"] + ["jpn.index"], cwd=case_dir,
                                          env=environment(case_dir), stdout=terminal,
                                          stderr=subprocess.PIPE)
                finally:
                    os.close(terminal)
                    os.close(controller)
                command = shlex.join(PROGRAMS["dictd"][1:] + ["jpn.index", "-o", written])
                self.assertEqual((done.stderr.decode(), done.returncode),
                                 ("rarevad-dictd: will not write EUC-JP to a terminal; write a "
                                  f"file: {command} (or > {written})\n", 1))
                self.assertEqual(sorted(os.listdir(case_dir)), sorted([text_file, "jpn.index"]))
                # The command, run as printed, writes the dictionary.
                done = subprocess.run(command, shell=True, cwd=case_dir, env=environment(case_dir),
                                      stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                self.assertEqual((done.stdout, done.stderr.decode(), done.returncode),
                                 (b"", SUMMARY, 0))
                self.assertEqual(read(os.path.join(case_dir, written)), DICTIONARY)

    def test_the_output_file_is_written_whole_or_left_as_it_was(self):
        self.write("jpn.dict.dz", gzip.compress(self.text))
        self.write("jpn.index", self.index)
        self.write("jpn-euc.dict", b"an earlier dictionary\n")
        # A write that fails part way: the file as it was, and no temporary.
        too_small = [(resource.RLIMIT_FSIZE, len(DICTIONARY) // 2)]
        self.assertEqual(run("dictd", ["jpn", "-o", "jpn-euc.dict"], self.dir, too_small),
                         (b"", "rarevad-dictd: cannot write jpn-euc.dict: File too large\n", 1))
        self.assert_files(["jpn.dict.dz", "jpn.index", "jpn-euc.dict"])
        self.assertEqual(read(os.path.join(self.dir, "jpn-euc.dict")), b"an earlier dictionary\n")
        # Whole, with the mode of a file the umask leaves.
        self.assertEqual(run("dictd", ["jpn", "-o", "jpn-euc.dict"], self.dir), (b"", SUMMARY, 0))
        self.assert_files(["jpn.dict.dz", "jpn.index", "jpn-euc.dict"])
        self.assertEqual(read(os.path.join(self.dir, "jpn-euc.dict")), DICTIONARY)
        umask = os.umask(0)
        os.umask(umask)
        self.assertEqual(os.stat(os.path.join(self.dir, "jpn-euc.dict")).st_mode & 0o777,
                         0o666 & ~umask)

    def test_a_signal_while_writing_leaves_no_file(self):
        # A text that nothing writes to holds the run while its output is open.
        os.mkfifo(os.path.join(self.dir, "jpn.dict"))
        self.write("jpn.index", self.index)
        process = subprocess.Popen(PROGRAMS["dictd"] + ["jpn.dict", "-o", "out.dict"],
                                   cwd=self.dir, env=environment(self.dir),
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        deadline = time.monotonic() + 30
        while len(os.listdir(self.dir)) < 3 and time.monotonic() < deadline:
            time.sleep(0.01)
        process.send_signal(signal.SIGTERM)
        _, err = process.communicate()
        self.assertEqual((err, process.returncode), (b"", -signal.SIGTERM))
        self.assert_files(["jpn.dict", "jpn.index"])

    def test_a_bomb_under_a_memory_limit(self):
        # 1 GiB of text in about a megabyte, whose index names an entry past
        # its end: the run inflates it in pieces and ends on one line.
        size = 1 << 30
        self.write("jpn.dict.dz", zeros_gzip(size))
        self.write("jpn.index", f"zero\tA\tB\nword\t{dictd_number(size)}\tB\n".encode())
        limit = [(resource.RLIMIT_AS, 256 << 20)]
        self.assertEqual(run("dictd", ["jpn", "-o", "jpn-euc.dict"], self.dir, limit),
                         (b"", PAST_THE_END.format(2), 1))
        self.assert_files(["jpn.dict.dz", "jpn.index"])

    def test_a_full_disk_fails(self):
        if not os.path.exists("/dev/full"):
            self.skipTest("no /dev/full on this system")
        self.write("jpn.dict.dz", gzip.compress(self.text))
        self.write("jpn.index", self.index)
        # Buffered, as a user's shell runs it: the bytes that failed must not
        # be written again as the interpreter ends.
        quiet = {k: v for k, v in os.environ.items() if k != "PYTHONUNBUFFERED"}
        with open("/dev/full", "wb") as full:
            done = subprocess.run(PROGRAMS["dictd"] + ["jpn"], cwd=self.dir, stdout=full,
                                  stderr=subprocess.PIPE, env=quiet)
        self.assertEqual((done.stderr, done.returncode),
                         (b"rarevad-dictd: cannot write the dictionary: No space left on device\n", 1))

    def test_the_version_is_that_of_rarevad(self):
        out, err, status = run("rarevad", ["--version"], self.dir)
        self.assertEqual((err, status), ("", 0))
        name, number = out.split()
        self.assertEqual(name, b"rarevad")
        self.assertEqual(run("dictd", ["--version"], self.dir),
                         (b"rarevad-dictd " + number + b"\n", "", 0))


if __name__ == "__main__":
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    emulator = sys.argv[4:]
    PROGRAMS["dictd"] = [sys.executable, os.path.abspath(sys.argv[1])]
    PROGRAMS["rarevad"] = emulator + [os.path.abspath(sys.argv[2])]
    PROGRAMS["check"] = emulator + [os.path.abspath(sys.argv[3])]
    unittest.main(argv=sys.argv[:1])
