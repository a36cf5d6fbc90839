// rarevad-check end to end: an index that matches, and each way one can be
// wrong, reported on standard error with status 1; then every message of the
// check in one table, with the command line that draws it.
#include "check_run.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <map>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using test::PrintTo;
using test::worked_example;
using test::worked_index;
// The worked example fills its table; sixteen blanks more give it room for
// three entries more, and the same entries under another header.
const std::string roomy_example = worked_example + std::string(16, ' ');
// The header word is the dictionary's length plus 15: 49 bytes give 64 here, as the 33 bytes of
// the worked example give 48. The slots after it hold text positions in the order of the keys they
// point at, so the added blanks leave them as they were.
const std::vector<std::uint32_t> roomy_index = {64, 16, 28, 7, 3, 1};
// A refused command line prints this after its reason, and the help text begins with it, so a
// change to the program's usage line has to be made here too.
const std::string usage = "usage: rarevad-check [-l | -e | -f WORD [-n N]] [-r] [DICT]\n";

using message_case = test::program_case;

/// The advice after a difference from an index written after its dictionary
/// and no configuration: no file is newer, and the command that rebuilds it.
std::string mismatch_advice(const std::string &dictionary, const std::string &command) {
    // The index name is the whole dictionary name with the suffix added, not put in place of an
    // extension.
    std::string index = dictionary + ".kvin";
    // Three lines, each with the program's name before it: the verdict, the comparison of the
    // files' ages, then the command. The command comes from the caller because it names no
    // dictionary when the default one is used.
    return "rarevad-check: " + index + " no longer matches " + dictionary +
           " and the configuration as they are now\nrarevad-check: neither " + dictionary +
           " nor the configuration is newer than " + index +
           ": it was built from other files, or changed since\nrarevad-check: run " + command +
           " again to build it anew\n";
}

/// A run of rarevad-check on the dictionary words and an index of words.kvin
/// that is wrong in one way, which the check names. A file of whole words
/// differs from the index it should be, and the advice after it says so; a
/// file of none is no index at all.
message_case wrong(const char *name, const std::string &dictionary, const std::string &index,
                   const std::string &err) {
    // The test for an empty index is needed because 0 % 4 is 0 as well. Lengths 0, 3 and 22 get no
    // advice, since the check stops at the length, while 136 bytes are 34 whole words and do get
    // it.
    bool whole_words = !index.empty() && index.size() % 4 == 0;
    // The caller gives only the message itself; the program's name before it, the newline and the
    // advice are added here. An index that is wrong in any of these ways ends with status 1, while
    // 2 is kept for command lines that are refused.
    return {.name = name,
            .program = RAREVAD_CHECK_BINARY,
            .args = {"words"},
            .files = {{"words", dictionary}, {"words.kvin", index}},
            .err = "rarevad-check: " + err + "\n" +
                   (whole_words ? mismatch_advice("words", "rarevad words") : ""),
            .status = 1};
}

// Takes the words by value, so the shared example index stays as it is for the other cases. A slot
// equal to the size appends: slot 6 of the six-word roomy index becomes a seventh word. A slot
// beyond that would write outside the vector.
std::vector<std::uint32_t> with(std::vector<std::uint32_t> words, std::size_t slot,
                                std::uint32_t value) {
    if (slot == words.size())
        words.push_back(value);
    else
        words[slot] = value;
    return words;
}

// Slot 0 is the header, so a and b count from 1 for entries. Both must be below the size. The set
// of positions stays the same and only their order changes, which leaves the order of the keys as
// the one thing to find wrong.
std::vector<std::uint32_t> swapped(std::vector<std::uint32_t> words, std::size_t a, std::size_t b) {
    std::swap(words[a], words[b]);
    return words;
}

// Drops the entry in the last slot, position 1 in the worked index. The header stays and the
// length is still a multiple of 4, so only a comparison with the text can tell. The index must not
// be empty.
std::vector<std::uint32_t> without_last(std::vector<std::uint32_t> words) {
    words.pop_back();
    return words;
}

// A suite of its own for damaged index files, so that they can be run by a filter apart from the
// messages tested further down.
class wrong_index : public testing::TestWithParam<message_case> {};

TEST_P(wrong_index, is_reported) {
    test::expect_program_case(GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    cases, wrong_index,
    testing::Values(
        wrong("empty", worked_example, "", "words.kvin: length 0 is not a positive multiple of 4"),
        wrong("three_bytes", worked_example, "abc",
              "words.kvin: length 3 is not a positive multiple of 4"),
        wrong("truncated_last_word", worked_example, test::index_bytes(worked_index).substr(0, 22),
              "words.kvin: length 22 is not a positive multiple of 4"),
        wrong("stale", worked_example + "x", test::index_bytes(worked_index),
              "stale index: words.kvin was built for a dictionary of 33 bytes, and words has "
              "34"),
        wrong("entry_zero", worked_example, test::index_bytes(with(worked_index, 2, 0)),
              "slot 2 holds text position 0, outside the text (1 to 32)"),
        wrong("entry_past_the_end", worked_example, test::index_bytes(with(worked_index, 5, 40)),
              "slot 5 holds text position 40, outside the text (1 to 32)"),
        wrong("entry_removed", worked_example, test::index_bytes(without_last(worked_index)),
              "words:1:1 (text position 1), word \"\\xBB\\xEE\\xB8\\xB3\", is missing from "
              "the index"),
        wrong("entry_added", roomy_example, test::index_bytes(with(roomy_index, 6, 17)),
              "words:1:17 (text position 17), word \"xamination\", is in the index but is "
              "not indexed"),
        wrong("entry_doubled", roomy_example, test::index_bytes(with(roomy_index, 6, 7)),
              "words:1:7 (text position 7) appears twice in the index (again in slot 6)"),
        wrong("entry_doubled_in_place_of_another", worked_example,
              test::index_bytes(with(worked_index, 4, 28)),
              "words:1:28 (text position 28) appears twice in the index (again in slot "
              "4)"),
        // No text gives more entries than its positions: 32 here.
        wrong("longer_than_any_index_of_the_text", worked_example,
              test::index_bytes(std::vector<std::uint32_t>(34, 48)),
              "words.kvin: length 136 is more than an index of words can have (at most "
              "132)"),
        wrong("entry_at_the_top_of_32_bits", worked_example,
              test::index_bytes(with(worked_index, 3, 0xFFFFFFFF)),
              "slot 3 holds text position 4294967295, outside the text (1 to 32)"),
        wrong("entry_wrapping_past_32_bits", worked_example,
              test::index_bytes(with(worked_index, 1, 0xFFFFFFFE)),
              "slot 1 holds text position 4294967294, outside the text (1 to 32)"),
        wrong("header_below_any_dictionary", worked_example,
              test::index_bytes(with(worked_index, 0, 3)),
              "stale index: words.kvin begins with the header word 3, where words needs 48"),
        wrong("two_entries_swapped", worked_example, test::index_bytes(swapped(worked_index, 1, 2)),
              "slot 1 holds words:1:28 (text position 28) \"test/\\x0A\\x0A\\x00\\x00\\x00"
              "\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\" where the index should "
              "hold words:1:16 (text position 16) \"examination/test/\\x0A\\x0A\\x00\"")),
    test::by_name);

// Ties the two programs together: the index comes from rarevad itself, not from the words written
// out in the tests, so a disagreement between builder and check shows here.
TEST(check, fresh_index_matches) {
    test::temp_dir dir;
    test::write_file(dir.file("words"), worked_example);
    // An assertion rather than an expectation, since without an index the check would fail for
    // another reason and hide the real one.
    ASSERT_EQ(test::run_in(dir.path(), {"words"}).status, 0);
    test::run_result result = test::run_check_in(dir, {"words"});
    EXPECT_EQ(result.out, test::console("words.kvin matches words: 5 entries\n"));
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
}

TEST(check, index_built_with_another_exclusion_list) {
    test::temp_dir dir;
    test::write_file(dir.file("vocab"), worked_example);
    test::write_file(dir.file(".korvenrc"), "exlist test\n");
    ASSERT_EQ(test::run_in(dir.path(), {}).status, 0);
    std::filesystem::remove(dir.path() / ".korvenrc");
    test::run_result result = test::run_check_in(dir, {});
    EXPECT_EQ(result.err, test::console("rarevad-check: vocab:1:28 (text position 28), word "
                                        "\"test\", is missing from the index\n" +
                                        mismatch_advice("vocab", "rarevad")));
    EXPECT_EQ(result.status, 1);
}

TEST(check, help_goes_to_standard_output) {
    test::temp_dir dir;
    for (const char *help : {"-h", "--help"}) {
        test::run_result result = test::run_check_in(dir, {help, "-x"});
        EXPECT_EQ(result.out.rfind(test::console(usage), 0), 0u) << help;
        for (const char *option : {"  -l ", "  -f WORD ", "  -n N ", "  -r ", "  -e ",
                                   "  -h, --help ", "  --version ", "  -- "})
            EXPECT_NE(result.out.find(option), std::string::npos) << help << option;
        EXPECT_EQ(result.err, "") << help;
        EXPECT_EQ(result.status, 0) << help;
    }
}

// The named dictionary does not exist. Were it looked for, the run would end with status 1 and a
// message on standard error.
TEST(check, version_goes_to_standard_output_and_reads_no_file) {
    test::temp_dir dir;
    test::run_result result = test::run_check_in(dir, {"--version", "nosuch"});
    EXPECT_EQ(result.out, test::console("rarevad-check " RAREVAD_VERSION "\n"));
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
}

// The listing shows what the index holds without judging it, so an index full of wrong positions
// still gives status 0. Someone can then look at a file that the check has refused.
TEST(check, lists_positions_outside_the_text_as_such) {
    test::temp_dir dir;
    test::write_file(dir.file("words"), worked_example);
    // The header is right for the dictionary, and the positions lie on both sides of the limits: 0
    // and 33 are just outside the text, 32 is its last position, and the two largest would wrap
    // round if an offset were added to them in 32 bits.
    test::write_file(dir.file("words.kvin"),
                     test::index_bytes({48, 0xFFFFFFFF, 0xFFFFFFFE, 0, 33, 32}));
    test::run_result result = test::run_check_in(dir, {"-l", "words"});
    // Position 32 is byte offset 31, the last slash. After it come the file's own newline, one
    // more newline and zeros, up to the 20 bytes that a key shows: 3 + 17.
    std::string last_key = "/\\x0A\\x0A";
    for (int i = 0; i < 17; ++i)
        last_key += "\\x00";
    EXPECT_EQ(result.out, test::console("1 4294967295 (outside the text)\n"
                                        "2 4294967294 (outside the text)\n"
                                        "3 0 (outside the text)\n"
                                        "4 33 (outside the text)\n"
                                        "5 32 " +
                                        last_key + "\n"));
    EXPECT_EQ(result.status, 0);
}

TEST(check, index_too_long_for_the_dictionary_is_not_read) {
    // 64 GB of nothing: reading it, or holding it, would take minutes and
    // more memory than there is.
    test::temp_dir dir;
    test::write_file(dir.file("words"), worked_example);
    test::write_file(dir.file("words.kvin"), test::index_bytes(worked_index));
    // The cast comes before the shift because 64 << 30 does not fit in an int. The result,
    // 68719476736, is a multiple of 4, so the file passes the first test of its length and reaches
    // the one for the upper limit.
    const std::uintmax_t length = std::uintmax_t{64} << 30;
    // Growing the file keeps the valid index at its start, so the header matches and only the
    // length is wrong. The limit of 132 is one header and 32 positions, 33 words of 4 bytes.
    std::filesystem::resize_file(dir.path() / "words.kvin", length);
    test::run_result result = test::run_check_in(dir, {"words"});
    EXPECT_EQ(result.err, test::console("rarevad-check: words.kvin: length 68719476736 is more "
                                        "than an index of words can have (at most 132)\n" +
                                        mismatch_advice("words", "rarevad words")));
    EXPECT_EQ(result.status, 1);
}

TEST(check, progress_line_is_cleared_when_a_signal_ends_the_check) {
    if (test::windows_target || test::emulated_build)
        GTEST_SKIP() << "needs a POSIX terminal for standard error";
    // 128 MB of NUL bytes, large enough for the progress line, quick to index.
    test::temp_dir dir;
    test::write_file(dir.file("words"), "");
    std::filesystem::resize_file(dir.path() / "words", std::uintmax_t{128} << 20);
    ASSERT_EQ(test::run_in(dir.path(), {"words"}).status, 0);
    test::terminal_run run = test::start_on_terminal(dir.path(), {"words"}, 2);
    ASSERT_GE(run.terminal, 0);
    const int terminal = run.terminal;
    const pid_t pid = run.pid;
    // End the check as soon as its first phase shows.
    std::string shown;
    char buffer[256];
    ssize_t got = 0;
    while (shown.find("loading") == std::string::npos &&
           (got = read(terminal, buffer, sizeof buffer)) > 0)
        shown.append(buffer, static_cast<std::size_t>(got));
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    // Once the check has ended, the terminal reads what it wrote, then fails.
    shown += test::read_terminal(terminal);
    if (!WIFSIGNALED(status))
        GTEST_SKIP() << "the check ended before the signal came";
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_TRUE(shown.ends_with("\r" + std::string(46, ' ') + "\r")) << shown;
}

// /dev/full accepts an open and fails each write for want of space. The listing and the plain
// check are both tried: a matching index would give status 0, but a result that nobody received
// must not count as success.
TEST(check, output_that_cannot_be_written_is_a_failure) {
    if (test::windows_target || test::emulated_build)
        GTEST_SKIP() << "needs /dev/full and a shell that runs the program itself";
    test::temp_dir dir;
    test::write_file(dir.file("words"), worked_example);
    test::write_file(dir.file("words.kvin"), test::index_bytes(worked_index));
    for (const char *option : {"-l", "--"}) {
        test::run_options options = test::in_dir(dir.path());
        options.program = "/bin/sh";
        // The shell takes the word after the command as $0 and the next as $1, so the program's
        // path needs no quoting inside the command. exec puts the check in the shell's place,
        // which makes the status its own. Only standard output is redirected, so the message still
        // reaches the captured standard error.
        test::run_result result = test::run_rarevad_binary(
            {"-c", "exec \"$0\" $1 words >/dev/full", RAREVAD_CHECK_BINARY, option}, options);
        EXPECT_EQ(result.err, "rarevad-check: cannot write the output\n") << option;
        EXPECT_EQ(result.status, 1) << option;
    }
}

// ---- Every message of the check --------------------------------------------

// Four lines; "a" begins anzu, apple, apricot and avocado, on three of them.
const std::string fruit = "apple /ringo/\napricot /anzu/\n"
                          "\xBB\xEE\xB8\xB3 [\xA4\xB7\xA4\xB1\xA4\xF3] /test/\navocado /fruit/\n";
// One line, more entries than a file of its size has room for.
const std::string one_line = "\xC7\xAD [\xA4\xCD\xA4\xB3] /cat/\n";

// Holds the rows in which the command line, the environment or the state of the files decides the
// message, and also some that succeed, whose output is fixed in the same way.
class check_message : public testing::TestWithParam<message_case> {};

TEST_P(check_message, goes_to_standard_error_with_its_status) {
    test::expect_program_case(GetParam());
}

// Command lines refused before any file matters: the rows create none, and still get status 2
// instead of a complaint about the dictionary. Letters may be grouped and values attached, so -lq
// is refused for its q alone and -n0 for the value 0.
std::vector<message_case> usage_cases() {
    // No program is set here; message_cases fills it in for all rows at the end.
    auto refused = [](const char *name, std::vector<std::string> args, const std::string &why) {
        return message_case{.name = name,
                            .args = std::move(args),
                            .err = "rarevad-check: " + why + "\n" + usage,
                            .status = 2};
    };
    return {
        refused("unknown_option", {"-x"}, "unknown option -x"),
        refused("unknown_long_option", {"--list"}, "unknown option --list"),
        refused("unknown_letter_among_others", {"-lq", "words"}, "unknown option -q"),
        refused("two_names", {"a", "b"}, "one dictionary at a time: a and b are named"),
        refused("two_names_after_a_double_dash", {"-l", "--", "a", "b"},
                "one dictionary at a time: a and b are named"),
        refused("find_without_a_word", {"-f"}, "-f needs the word to look up"),
        refused("lines_without_a_number", {"-f", "a", "-n"}, "-n needs the number of lines"),
        refused("lines_not_a_number", {"-n", "2x", "-f", "a"},
                "-n takes a number of lines from 1 on, not \"2x\""),
        refused("no_lines", {"-n0", "-f", "a"}, "-n takes a number of lines from 1 on, not \"0\""),
        refused("lines_without_find", {"-n", "2", "words"}, "-n goes with -f"),
        refused("raw_without_find_or_list", {"-r", "words"}, "-r goes with -f or -l"),
        refused("list_and_find", {"-l", "-f", "word"}, "-l and -f cannot be given together"),
        refused("find_and_encoding", {"-f", "word", "-e"}, "-f and -e cannot be given together"),
    };
}

std::vector<message_case> word_cases() {
    auto refused = [](const char *name, std::vector<std::string> args, const std::string &why) {
        return message_case{.name = name,
                            .args = std::move(args),
                            .files = {{"words", fruit}},
                            .err = "rarevad-check: " + why + "\n",
                            .status = 2,
                            .indexed_first = "words"};
    };
    const std::string in_utf8 = "\nrarevad-check: to read it as UTF-8: LC_ALL=C.UTF-8 "
                                "rarevad-check -f '試験' words\n"
                                "rarevad-check: -r takes the word as EUC-JP bytes instead";
    message_case c_locale = refused("word_in_a_terminal_that_is_not_utf8", {"-f", "試験", "words"},
                                    "the word cannot be read in the terminal's character set "
                                    "ANSI_X3.4-1968, which is not UTF-8" +
                                        in_utf8);
    c_locale.posix_only = true;
    message_case missing_locale =
        refused("word_in_a_locale_not_installed", {"-f", "試験", "words"},
                "the word cannot be read: the locale that the environment names is not "
                "installed\nrarevad-check: so the terminal's character set is taken as "
                "ANSI_X3.4-1968" +
                    in_utf8);
    missing_locale.env = {"LANG=xx_XX.UTF-8"};
    missing_locale.posix_only = true;
    return {
        refused("empty_word", {"-f", "", "words"},
                "-f needs a word that is not empty: an empty one begins every line"),
        refused("word_across_lines", {"-f", "ringo/\napricot", "words"},
                "the word holds a newline: a lookup matches within one line"),
        refused("raw_word_with_a_control_byte", {"-r", "-f", "apple\t", "words"},
                "the word holds the control byte 0x09: a lookup takes printable text"),
        c_locale,
        missing_locale,
    };
}

std::vector<message_case> file_cases() {
    auto failed = [](const char *name, std::vector<std::string> args,
                     std::map<std::string, std::string> files, const std::string &why) {
        return message_case{.name = name,
                            .args = std::move(args),
                            .files = std::move(files),
                            .err = "rarevad-check: " + why + "\n",
                            .status = 1};
    };
    message_case dictionary_directory =
        failed("dictionary_is_a_directory", {"folder"}, {{"folder/", ""}},
               "cannot open the dictionary folder: a directory, not a regular file");
    dictionary_directory.posix_only = true;
    // A name's escape and newline stay text on the message's one line.
    message_case hostile_name = failed("name_with_an_escape_and_a_newline", {"evil\x1B[31m\nnext"},
                                       {}, "no such dictionary: evil\\x1B[31m\\x0Anext");
    hostile_name.posix_only = true;
    message_case index_directory =
        failed("index_is_a_directory", {"words"}, {{"words", fruit}, {"words.kvin/", ""}},
               "cannot open words.kvin: a directory, not a regular file");
    index_directory.posix_only = true;
    return {
        failed("no_dictionary_named_and_no_vocab", {}, {},
               "no such dictionary: vocab (the dictionary when none is named)"),
        failed("no_such_dictionary", {"nosuch.dict"}, {}, "no such dictionary: nosuch.dict"),
        failed("no_such_dictionary_for_a_lookup", {"-f", "apple", "nosuch.dict"}, {},
               "no such dictionary: nosuch.dict"),
        failed("no_such_dictionary_for_the_encoding", {"-e", "nosuch.dict"}, {},
               "no such dictionary: nosuch.dict"),
        failed("index_without_its_dictionary", {"lonely"},
               {{"lonely.kvin", test::index_bytes(worked_index)}}, "no such dictionary: lonely"),
        failed("options_end_at_a_double_dash", {"--", "-x"}, {}, "no such dictionary: -x"),
        failed("no_index_yet", {"words"}, {{"words", fruit}},
               "no index yet: run rarevad words to build words.kvin"),
        failed("no_index_yet_for_a_lookup", {"-f", "apple", "words"}, {{"words", fruit}},
               "no index yet: run rarevad words to build words.kvin"),
        failed("no_index_yet_for_the_listing", {"-l", "a dict"}, {{"a dict", fruit}},
               "no index yet: run rarevad 'a dict' to build a dict.kvin"),
        failed("no_index_yet_for_vocab", {}, {{"vocab", fruit}},
               "no index yet: run rarevad to build vocab.kvin"),
        // The index given where the dictionary belongs is named, not judged
        // as text of some encoding.
        {.name = "index_given_to_the_encoding_check",
         .args = {"-e", "words.kvin"},
         .files = {{"words", worked_example}, {"words.kvin", test::index_bytes(worked_index)}},
         .err = "words.kvin is the index of words, not a dictionary: rarevad-check words checks "
                "it\n",
         .status = 1},
        failed("no_index_yet_for_a_name_like_an_option", {"--", "-h"}, {{"-h", fruit}},
               "no index yet: run rarevad ./-h to build -h.kvin"),
        dictionary_directory,
        index_directory,
        hostile_name,
        {.name = "dictionary_named_like_an_option",
         .args = {"--", "-l"},
         .files = {{"-l", worked_example}, {"-l.kvin", test::index_bytes(worked_index)}},
         .out = "-l.kvin matches -l: 5 entries\n"},
        // The index named where its dictionary belongs: the same command, with
        // the dictionary in its place.
        {.name = "index_named_for_a_lookup",
         .args = {"-n1", "-f", "apple", "words.kvin"},
         .files = {{"words", fruit}},
         .err = "rarevad-check: words.kvin is the index of words, not a dictionary; to look the "
                "word up: rarevad-check -n1 -f apple words\n",
         .status = 1,
         .indexed_first = "words"},
        {.name = "index_named_for_the_listing",
         .args = {"-l", "words.kvin"},
         .files = {{"words", fruit}},
         .err = "rarevad-check: words.kvin is the index of words, not a dictionary; to list it: "
                "rarevad-check -l words\n",
         .status = 1,
         .indexed_first = "words"},
        // Three entries where the table of 16 bytes holds two.
        failed("no_index_yet_for_a_dense_dictionary", {"words"}, {{"words", one_line}},
               "no index yet: run rarevad --grow words to build words.kvin"),
    };
}

/// After lines that the C locale cannot show, of the check of command.
std::string ascii_terminal_advice(const std::string &command) {
    return "rarevad-check: the terminal's character set ANSI_X3.4-1968 cannot show some "
           "characters, written as \\xHH\n"
           "rarevad-check: to see them in UTF-8: LC_ALL=C.UTF-8 rarevad-check " +
           command + "\nrarevad-check: -r writes the dictionary's bytes instead\n";
}

std::vector<message_case> lookup_cases() {
    auto looked_up = [](const char *name, std::vector<std::string> args, const std::string &out,
                        const std::string &err = "") {
        return message_case{.name = name,
                            .args = std::move(args),
                            .files = {{"words", fruit}},
                            .out = out,
                            .err = err,
                            .status = out.empty() ? 1 : 0,
                            .indexed_first = "words"};
    };
    message_case excluded = looked_up(
        "excluded_word", {"-f", "APPLE pie", "words"}, "",
        "rarevad-check: no entry begins with \"APPLE pie\"\n"
        "rarevad-check: \"APPLE\" is not indexed: an exlist line of {dir}{sep}.korvenrc keeps "
        "it out\n");
    excluded.files[".korvenrc"] = "exlist apple\n";
    excluded.env = {"KORVEN={dir}"};
    message_case edited = looked_up("dictionary_changed_after_its_index", {"-f", "apple", "words"},
                                    "1:apple /ringo/\n",
                                    "rarevad-check: warning: words was changed after words.kvin "
                                    "was built: run rarevad words again\n");
    edited.edited_after = true;
    message_case kanji =
        looked_up("kanji_in_a_utf8_terminal", {"-f", "試験", "words"}, "3:試験 [しけん] /test/\n");
    kanji.env = {"LANG=C.UTF-8"};
    kanji.converts = true;
    message_case utf8 = looked_up("dictionary_in_utf8", {"-f", "試験", "words"}, "",
                                  "rarevad-check: no entry begins with \"試験\"\n"
                                  "rarevad-check: words looks like UTF-8: convert it with iconv -f "
                                  "UTF-8 -t EUC-JP\n");
    utf8.files["words"] = "試験 [しけん] /test/\n" + std::string(32, '\n');
    utf8.env = {"LANG=C.UTF-8"};
    utf8.converts = true;
    message_case raw_utf8 =
        looked_up("raw_word_in_a_utf8_terminal", {"-r", "-f", "試験", "words"}, "",
                  "rarevad-check: no entry begins with \"試験\"\n"
                  "rarevad-check: -r took the word's bytes as they are, and "
                  "they are UTF-8 text, not the dictionary's EUC-JP: without "
                  "-r the word is converted\n");
    raw_utf8.env = {"LANG=C.UTF-8"};
    raw_utf8.converts = true;
    // The headword 東京 sorts after 東京 in the readings' order of the longer
    // words 在東京 and 至東京, which hold it; 東京都 begins with it.
    auto tokyo = [&looked_up](const char *name, std::vector<std::string> args,
                              const std::string &out, const std::string &err = "") {
        message_case c = looked_up(name, std::move(args), out, err);
        c.files = {{"words", "\xC5\xEC\xB5\xFE [\xA4\xC8\xA4\xA6\xA4\xAD\xA4\xE7\xA4\xA6] /Tokyo/\n"
                             "\xBB\xEA\xC5\xEC\xB5\xFE [\xA4\xB7\xA4\xC8\xA4\xA6] /to Tokyo/\n"
                             "\xC5\xEC\xB5\xFE\xC5\xD4 [\xA4\xC8\xA4\xA6\xA4\xAD\xA4\xE7\xA4\xA6"
                             "\xA4\xC8] /Tokyo Metropolis/\n"
                             "\xBA\xDF\xC5\xEC\xB5\xFE [\xA4\xB6\xA4\xA4] /in Tokyo/\n"}};
        c.env = {"LANG=C.UTF-8"};
        c.converts = true;
        return c;
    };
    const std::string tokyo_line = "1:東京 [とうきょう] /Tokyo/\n";
    const std::string metropolis_line = "3:東京都 [とうきょうと] /Tokyo Metropolis/\n";
    return {
        tokyo("headword_first", {"-f", "東京", "words"},
              tokyo_line + metropolis_line +
                  "4:在東京 [ざい] /in Tokyo/\n2:至東京 [しとう] /to Tokyo/\n"),
        tokyo("headword_alone", {"-n", "1", "-f", "東京", "words"}, tokyo_line),
        // ﾄｳｷｮｳ as トウキョウ, which folds to the readings' hiragana.
        tokyo("half_width_kana", {"-f", "ﾄｳｷｮｳ", "words"}, tokyo_line + metropolis_line),
        tokyo("half_width_kana_found_neither_way", {"-f", "ﾄﾞｳ", "words"}, "",
              "rarevad-check: no entry begins with \"ﾄﾞｳ\" nor with its full-width form "
              "\"ドウ\"\n"),
        looked_up("no_match", {"-f", "zebra", "words"}, "",
                  "rarevad-check: no entry begins with \"zebra\"\n"),
        // A long word is quoted cut, with its length.
        // (Within the 32,767 characters of a Windows command line.)
        looked_up("no_match_for_a_long_word", {"-f", std::string(20000, 'z'), "words"}, "",
                  "rarevad-check: no entry begins with \"" + std::string(60, 'z') +
                      "\"... (20000 bytes)\n"),
        raw_utf8,
        utf8,
        looked_up("japanese_in_an_ascii_terminal", {"-f", "test", "words"},
                  "3:\\xBB\\xEE\\xB8\\xB3 [\\xA4\\xB7\\xA4\\xB1\\xA4\\xF3] /test/\n",
                  test::windows_target ? "" : ascii_terminal_advice("-f test words")),
        looked_up("every_line_once", {"-f", "a", "words"},
                  "2:apricot /anzu/\n1:apple /ringo/\n4:avocado /fruit/\n"),
        looked_up("at_most_n_lines", {"-f", "a", "-n", "2", "words"},
                  "2:apricot /anzu/\n1:apple /ringo/\n"),
        looked_up("letters_and_values_together", {"-n1", "-rfap", "words"}, "1:apple /ringo/\n"),
        excluded,
        edited,
        kanji,
    };
}

std::vector<message_case> listing_cases() {
    const std::map<std::string, std::string> files = {
        {"words", worked_example}, {"words.kvin", test::index_bytes(worked_index)}};
    const std::string ascii_lines =
        "1 16 examination/test/\\x0A\\x0A\\x00\n"
        "2 28 test/\\x0A\\x0A\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\n";
    message_case utf8 = {.name = "listing_in_a_utf8_terminal",
                         .args = {"-l", "words"},
                         .files = files,
                         .env = {"LANG=C.UTF-8"},
                         .out = ascii_lines + "3 7 しけん] /examination\n"
                                              "4 3 験 [しけん] /examina\n"
                                              "5 1 試験 [しけん] /exami\n",
                         .converts = true};
    return {
        {.name = "listing_in_bytes",
         .args = {"-l", "-r", "words"},
         .files = files,
         .out = ascii_lines + "3 7 \xA4\xB7\xA4\xB1\xA4\xF3] /examination\n"
                              "4 3 \xB8\xB3 [\xA4\xB7\xA4\xB1\xA4\xF3] /examina\n"
                              "5 1 \xBB\xEE\xB8\xB3 [\xA4\xB7\xA4\xB1\xA4\xF3] /exami\n"},
        {.name = "listing_in_an_ascii_terminal",
         .args = {"-l", "words"},
         .files = files,
         .out = ascii_lines + "3 7 \\xA4\\xB7\\xA4\\xB1\\xA4\\xF3] /examination\n"
                              "4 3 \\xB8\\xB3 [\\xA4\\xB7\\xA4\\xB1\\xA4\\xF3] /examina\n"
                              "5 1 \\xBB\\xEE\\xB8\\xB3 [\\xA4\\xB7\\xA4\\xB1\\xA4\\xF3] /exami\n",
         // A Windows program's code page is the console's business, not LANG's.
         .err = test::windows_target ? "" : ascii_terminal_advice("-l words")},
        utf8,
    };
}

/// What the check says of an index that no longer matches what it was built
/// from, and of the configuration it does not read.
std::vector<message_case> verdict_cases() {
    const std::string no_longer = "rarevad-check: words.kvin no longer matches words and the "
                                  "configuration as they are now\n";
    const std::string rebuild = "rarevad-check: run rarevad words again to build it anew\n";
    std::string edited_fruit = fruit;
    edited_fruit.replace(edited_fruit.find("ringo"), 5, "ri go");
    message_case same_size = {
        .name = "same_size_edit",
        .args = {"words"},
        .files = {{"words", fruit}},
        .err = "rarevad-check: words:1:8 (text position 8), word \"ri\", is in the index but "
               "is not indexed\n" +
               no_longer + "rarevad-check: words was changed after words.kvin was built\n" +
               rebuild,
        .status = 1,
        .indexed_first = "words",
        .written_after = {{"words", edited_fruit}}};
    message_case new_config = {
        .name = "configuration_added_after_the_index",
        .args = {"words"},
        .files = {{"words", fruit}},
        .err = "rarevad-check: words:1:8 (text position 8), word \"ringo\", is in the index "
               "but is not indexed\n" +
               no_longer +
               "rarevad-check: {dir}{sep}.korvenrc, whose exlist lines the indexing reads, was "
               "changed after "
               "words.kvin was built\n" +
               rebuild,
        .status = 1,
        .indexed_first = "words",
        .written_after = {{".korvenrc", "exlist ringo\n"}},
        // Found through $PWD, which a POSIX shell sets.
        .posix_only = true};
    message_case home_config = {
        .name = "configuration_in_home_not_read",
        .args = {"words"},
        .files = {{"words", fruit}, {"home/", ""}, {"home/.korvenrc", "exlist apple\n"}},
        .env = {"HOME={dir}{sep}home"},
        .out = "words.kvin matches words: 10 entries\n",
        .err = "rarevad-check: {dir}{sep}home{sep}.korvenrc is not read: the search takes the "
               "directory in $PWD before $HOME\n"
               "rarevad-check: it found no .korvenrc there or in the current directory\n"
               "rarevad-check: to use it: KORVEN=$HOME rarevad-check words\n",
        .indexed_first = "words",
        .posix_only = true};
    // The command given again keeps the lookup's options.
    message_case home_config_lookup = home_config;
    home_config_lookup.name = "configuration_in_home_not_read_by_a_lookup";
    home_config_lookup.args = {"-f", "zzz", "words"};
    home_config_lookup.out = "";
    home_config_lookup.err =
        "rarevad-check: no entry begins with \"zzz\"\n"
        "rarevad-check: {dir}{sep}home{sep}.korvenrc is not read: the search takes the "
        "directory in $PWD before $HOME\n"
        "rarevad-check: it found no .korvenrc there or in the current directory\n"
        "rarevad-check: to use it: KORVEN=$HOME rarevad-check -f zzz words\n";
    home_config_lookup.status = 1;
    // The keys quoted in the terminal's character set.
    message_case converted_keys = {
        .name = "keys_of_a_wrong_order_in_a_utf8_terminal",
        .args = {"words"},
        .files = {{"words", worked_example},
                  {"words.kvin", test::index_bytes({48, 16, 28, 1, 3, 7})}},
        .env = {"LANG=C.UTF-8"},
        .err = "rarevad-check: slot 3 holds words:1:1 (text position 1) \"試験 [しけん] "
               "/exami\" where the index should hold words:1:7 (text position 7) "
               "\"しけん] /examination\"\n" +
               no_longer +
               "rarevad-check: neither words nor the configuration is newer than words.kvin: "
               "it was built from other files, or changed since\n" +
               rebuild,
        .status = 1,
        .converts = true};
    // On the fourth line, whose place the verdict names: "avo" keeps the
    // entry of "avocado", "ado" is new.
    message_case later_line = same_size;
    later_line.name = "same_size_edit_on_a_later_line";
    std::string edited_avocado = fruit;
    edited_avocado.replace(edited_avocado.find("avocado"), 7, "avo ado");
    later_line.written_after = {{"words", edited_avocado}};
    later_line.err = "rarevad-check: words:4:5 (text position 55), word \"ado\", is missing from "
                     "the index\n" +
                     no_longer + "rarevad-check: words was changed after words.kvin was built\n" +
                     rebuild;
    // Built with an exlist line that the configuration read has no longer, and
    // that the one in $HOME has: the index is that one's.
    message_case home_explains = {
        .name = "difference_explained_by_the_configuration_in_home",
        .args = {"words"},
        .files = {{"words", fruit},
                  {".korvenrc", "exlist apple\n"},
                  {"home/", ""},
                  {"home/.korvenrc", "exlist apple\n"}},
        .env = {"HOME={dir}{sep}home"},
        .err = "rarevad-check: {dir}{sep}home{sep}.korvenrc is not read: the search takes the "
               "directory in $PWD before $HOME\n"
               "rarevad-check: it read {dir}{sep}.korvenrc instead\n"
               "rarevad-check: to use it: KORVEN=$HOME rarevad-check words\n"
               "rarevad-check: words:1:1 (text position 1), word \"apple\", is missing from the "
               "index\n"
               "rarevad-check: words.kvin matches words indexed with the exlist lines of "
               "{dir}{sep}home{sep}.korvenrc, which this check did not read\n"
               "rarevad-check: to check it with them: KORVEN=$HOME rarevad-check words\n"
               "rarevad-check: to build it anew with them: KORVEN=$HOME rarevad words\n",
        .status = 1,
        .indexed_first = "words",
        .written_after = {{".korvenrc", ""}},
        .posix_only = true};
    return {same_size,     later_line,         new_config,    home_config,
            home_explains, home_config_lookup, converted_keys};
}

// Gathers the tables into one list for the suite. A new table takes part only once its function is
// added to the loop here.
std::vector<message_case> message_cases() {
    std::vector<message_case> cases;
    for (auto more :
         {usage_cases, word_cases, file_cases, lookup_cases, listing_cases, verdict_cases}) {
        // Kept in a variable because begin and end must belong to the same vector, and two calls
        // would make two.
        std::vector<message_case> rows = more();
        cases.insert(cases.end(), rows.begin(), rows.end());
    }
    // Set for every row in one place, after the tables are joined, so that no table has to repeat
    // it.
    for (message_case &c : cases)
        c.program = RAREVAD_CHECK_BINARY;
    return cases;
}

// GoogleTest requires the names of the cases to be unique within the suite and made of letters,
// digits and underscores, across all six tables together.
INSTANTIATE_TEST_SUITE_P(cases, check_message, testing::ValuesIn(message_cases()), test::by_name);

} // namespace
