// The command line end to end: the built binary in a directory of its own,
// checked on standard output, standard error, exit status and the files left.
#include "check_run.h"
#include "literal_ordering.h"
#include "test_support.h"

#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <sys/stat.h>

namespace {

using test::banner;
using test::PrintTo;
using test::transcript;
using test::worked_example;
using test::worked_index;
using index_words = std::vector<std::uint32_t>;

const std::string help = "\nThere are two command-line options:\n"
                         "  -h  this display\n"
                         "  filename - file to be indexed\n\n";
const std::string cannot_open = "\nCannot open dictionary file\n";
const std::string no_such_file = "No such file or directory";
/// The advice after a failed open of a name that begins with "-".
std::string dash_advice(const std::string &name) {
    return "rarevad: cannot open " + name + ": " + no_such_file + "\nrarevad: " + name +
           " is taken as a file name (rarevad -h lists the options); name a file that begins "
           "with - as ./" +
           name + "\n";
}

/// The advice after the overflow of a file of a few lines: the entries it
/// gives against the room of its size, and the table that grows.
std::string small_file_advice(const std::string &name, int entries, int room, int size) {
    return "rarevad: " + name + " gives " + std::to_string(entries) +
           (entries == 1 ? " entry" : " entries") + ", more than the table's room of " +
           std::to_string(room) +
           "\nrarevad: its room is about 3 entries for every 16 bytes of the Dictionary size, " +
           std::to_string(size + 1) +
           " bytes\n"
           "rarevad: real dictionaries give far fewer: a headword, its reading and its glosses "
           "on each line\n"
           "rarevad: to index it in a table that grows as it needs: rarevad --grow " +
           name +
           "\nrarevad: a lookup program must read an index of any length to use that index\n";
}

/// The lines after the overflow of a text denser in entries than its room.
std::string dense_advice(const std::string &name, const std::string &gives, std::uint64_t room,
                         std::size_t size) {
    return "rarevad: " + name + " gives " + gives + " the table's room of " + std::to_string(room) +
           "\nrarevad: its room is about 3 entries for every 16 bytes of the Dictionary size, " +
           std::to_string(size + 1) +
           " bytes\n"
           "rarevad: its text is denser in entries than that: SKK dictionaries list many kanji "
           "for every byte\n"
           "rarevad: to index it in a table that grows as it needs: rarevad --grow " +
           name +
           "\nrarevad: a lookup program must read an index of any length to use that index\n";
}

std::string blanks_and_punctuation(std::size_t size) {
    std::string text;
    while (text.size() < size)
        text += " ,;:!?()[]/\n"[text.size() % 12];
    return text;
}

using cli_case = test::program_case;

/// The dictionary and configuration of the platform cases: 39 bytes whose
/// header word is 54; "the" is at 1, "then" at 5.
const std::string the_then = "the then\n" + std::string(30, ' ');

/// A run that indexes the_then with this configuration in conf/ and the
/// variable named, on this platform.
cli_case configured_the_then(std::string name, const std::string &variable,
                             const std::string &config, const index_words &posix_index,
                             const index_words &windows_index) {
    const index_words &index = test::windows_target ? windows_index : posix_index;
    return {.name = std::move(name),
            .args = {"words"},
            .files = {{"conf/.korvenrc", config}, {"words", the_then}},
            .env = {variable + "=conf"},
            .out = transcript("words", 40, static_cast<std::uint32_t>(index.size() - 1)),
            .index_name = "words.kvin",
            .index = index};
}

/// A run of rarevad with args that indexes the worked example in file.
cli_case worked_example_as(std::string name, const std::string &file,
                           std::vector<std::string> args) {
    return {.name = std::move(name),
            .args = std::move(args),
            .files = {{file, worked_example}},
            .out = transcript(file, 34, 5),
            .index_name = file + ".kvin",
            .index = worked_index};
}

std::vector<cli_case> rarevad_cases() {
    const std::string long_file(90, 'n');
    return {
        worked_example_as("named_file", "words", {"words"}),
        {.name = "default_vocab",
         .files = {{"vocab", blanks_and_punctuation(100)}},
         .out = transcript("", 101, 0),
         .index_name = "vocab.kvin",
         .index = {115}},
        {.name = "help", .args = {"-h"}, .files = {{"-h", worked_example}}, .out = banner + help},
        {.name = "help_with_more_arguments",
         .args = {"-h", "words"},
         .files = {{"words", worked_example}},
         .out = banner + help},
        [] {
            cli_case c = worked_example_as("name_then_help", "words", {"words", "-h"});
            c.err = "rarevad: only the first argument counts: -h is ignored; run rarevad once "
                    "for each dictionary\n";
            return c;
        }(),
        {.name = "capital_h_is_a_name",
         .args = {"-H"},
         .out = banner + test::file_names_line("-H") + cannot_open,
         .err = dash_advice("-H"),
         .status = 1},
        {.name = "long_help_is_a_name",
         .args = {"-help"},
         .out = banner + test::file_names_line("-help") + cannot_open,
         .err = dash_advice("-help"),
         .status = 1},
        {.name = "empty_argument",
         .args = {""},
         .out = banner + test::file_names_line("") + cannot_open,
         .err = "rarevad: cannot open \"\": " + no_such_file + "\n",
         .status = 1},
        {.name = "empty_dictionary",
         .args = {"empty"},
         .files = {{"empty", ""}},
         .out = transcript("empty", 1, 0),
         .index_name = "empty.kvin",
         .index = {15}},
        {.name = "thousand_bytes",
         .args = {"d"},
         .files = {{"d", blanks_and_punctuation(1000)}},
         .out = transcript("d", 1001, 0),
         .index_name = "d.kvin",
         .index = {1015}},
        worked_example_as("name_longer_than_80_bytes", long_file, {long_file}),
        worked_example_as("name_with_directory", "dict/words.txt", {"dict/words.txt"}),
    };
}

std::vector<cli_case> configuration_cases() {
    return {
        // "@the" keeps the entry at its "@" (18); "then" keeps its own (13).
        {.name = "listed_words_lose_their_entries",
         .args = {"words"},
         .files = {{"conf/.korvenrc", "exlist the\n"}, {"words", "the The THE then @the\n"}},
         .env = {"KORVEN=conf"},
         .out = transcript("words", 23, 2),
         .index_name = "words.kvin",
         .index = {37, 18, 13}},
        // Room for five entries, which the words before "the" take.
        {.name = "full_table_overflows_even_for_a_listed_word",
         .args = {"words"},
         .files = {{"conf/.korvenrc", "exlist the\n"}, {"words", test::full_table_example}},
         .env = {"KORVEN=conf"},
         .out = test::transcript_to_parsing("words", 36) + test::overflow_message,
         .err = small_file_advice("words", 6, 5, 35),
         .status = 1},
        // Where the two platforms read the configuration differently:
        // Windows matches environment names without regard to case and reads
        // the file in text mode, where a byte 0x1A ends the data; this build
        // reads bytes.
        configured_the_then("lower_case_variable_name", "korven", "exlist the\n", {54, 1, 5},
                            {54, 5}),
        configured_the_then("byte_0x1A", "KORVEN", "exlist then\x1A\nexlist the\n", {54, 5},
                            {54, 1}),
        // PWD, which a POSIX shell always sets, comes before HOME in the
        // search: the home's file is not read, and the run says so.
        {.name = "configuration_in_home_not_read",
         .args = {"words"},
         .files = {{"home/.korvenrc", "exlist the\n"}, {"words", the_then}},
         .env = {"HOME=home"},
         .out = transcript("words", 40, 2),
         .err = "rarevad: home/.korvenrc is not read: the search takes the directory in $PWD "
                "before $HOME\n"
                "rarevad: it found no .korvenrc there or in the current directory\n"
                "rarevad: to use it: KORVEN=$HOME rarevad words\n",
         .index_name = "words.kvin",
         .index = {54, 1, 5},
         .posix_only = true},
        configured_the_then("crlf_line_ends", "KORVEN", "exlist the\r\nexlist then\r\n", {54},
                            {54}),
    };
}

// ---- rarevad's advice on standard error -------------------------------------

/// Two lines of UTF-8: "ねこ /cat/" and "いぬ /dog/", 26 bytes. Read as
/// EUC-JP they give 5 entries (ねこ twice, since its second byte pair
/// begins above 0xA5), one more than a file of 26 bytes has room for.
const std::string utf8_lines = "\xE3\x81\xAD\xE3\x81\x93 /cat/\n\xE3\x81\x84\xE3\x81\xAC /dog/\n";

std::string utf8_advice(const std::string &name, const std::string &copy) {
    return "rarevad: convert it to EUC-JP and index the copy: iconv -f UTF-8 -t EUC-JP " + name +
           " > " + copy + " && rarevad " + copy +
           "\nrarevad: where iconv stops (illegal input sequence), iconv -c leaves out the "
           "characters EUC-JP lacks\n";
}

std::vector<cli_case> message_cases() {
    return {
        {.name = "no_argument_and_no_vocab",
         .out = banner + cannot_open,
         .err = "rarevad: cannot open vocab: " + no_such_file +
                "\nrarevad: with no argument the dictionary is vocab in the current "
                "directory; name another: rarevad DICTIONARY\n",
         .status = 1},
        {.name = "misspelt_name",
         .args = {"wrods"},
         .files = {{"words", worked_example}},
         .out = banner + test::file_names_line("wrods") + cannot_open,
         .err = "rarevad: cannot open wrods: " + no_such_file + "\n",
         .status = 1},
        {.name = "utf8_that_overflows",
         .args = {"cats.utf8"},
         .files = {{"cats.utf8", utf8_lines}},
         .out = test::transcript_to_parsing("cats.utf8", 27) + test::overflow_message,
         .err = "rarevad: cats.utf8 looks like UTF-8 (line 1, byte 1: UTF-8 character U+306D)\n"
                "rarevad: read as EUC-JP, its characters give entries where EUC-JP text has none, "
                "too many for the table\n" +
                utf8_advice("cats.utf8", "cats.euc") + small_file_advice("cats.utf8", 5, 4, 26),
         .status = 1},
        // Room enough with blanks after the lines: the index is written, and
        // the warning follows. Keys: cat, dog, then the high-bit runs.
        {.name = "utf8_that_fits",
         .args = {"my cats"},
         .files = {{"my cats", utf8_lines + std::string(40, ' ')}},
         .out = transcript("my cats", 67, 5),
         .err = "rarevad: warning: my cats looks like UTF-8 (line 1, byte 1: UTF-8 character "
                "U+306D)\nrarevad: its index is written, but Japanese words are not found in it\n" +
                utf8_advice("'my cats'", "'my cats.euc'"),
         .index_name = "my cats.kvin",
         .index = {81, 9, 22, 3, 14, 1}},
        // 猫 [ねこ] /cat/ gives 3 entries; 16 bytes have room for 2.
        {.name = "one_line_of_euc_jp",
         .args = {"cat"},
         .files = {{"cat", "\xC7\xAD [\xA4\xCD\xA4\xB3] /cat/\n"}},
         .out = test::transcript_to_parsing("cat", 17) + test::overflow_message,
         .err = small_file_advice("cat", 3, 2, 16),
         .status = 1},
        // A byte that no EUC-JP character begins so: named with the room.
        {.name = "stray_byte",
         .args = {"bad"},
         .files = {{"bad", "ab \xB0 cd\n"}},
         .out = test::transcript_to_parsing("bad", 9) + test::overflow_message,
         .err = "rarevad: bad is not EUC-JP text in 1 place\n"
                "rarevad: the first place is at line 1, byte 4: high-bit byte 0xB0 without its "
                "pair; rarevad-check -e bad lists them\n" +
                small_file_advice("bad", 1, 0, 8),
         .status = 1},
        // A gzip header: its byte 0x8B is a word of one high-bit byte.
        {.name = "compressed_file",
         .args = {"z.gz"},
         .files = {{"z.gz", std::string("\x1F\x8B\x08\0\0\0\0\0\0\x03", 10)}},
         .out = transcript("z.gz", 11, 1),
         .err = "rarevad: warning: z.gz is gzip-compressed data, not text\n"
                "rarevad: its index is written, but a lookup finds nothing in it\n"
                "rarevad: uncompress it and index the result: zcat z.gz > z && rarevad z\n",
         .index_name = "z.gz.kvin",
         .index = {25, 2}},
        // Only a byte after a word ends it: the last word of a file without a
        // final newline gets no entry, and the run says so.
        {.name = "no_final_newline",
         .args = {"words"},
         .files = {{"words", "abc def\n" + std::string(40, ' ') + "\nghi"}},
         .out = transcript("words", 53, 2),
         .err = "rarevad: words: its last word \"ghi\" is not indexed, for want of a newline "
                "after it\n"
                "rarevad: to add the newline and index the word: echo >> words && rarevad words\n",
         .index_name = "words.kvin",
         .index = {67, 1, 5}},
        // A last word that would get no entry is not named.
        {.name = "no_final_newline_after_a_short_word",
         .args = {"words"},
         .files = {{"words", "abc def\n" + std::string(40, ' ') + "\nx"}},
         .out = transcript("words", 51, 2),
         .index_name = "words.kvin",
         .index = {65, 1, 5}},
        // The UTF-8 text of a dictd database beside its index: sent to the
        // importer, before any word of its character set.
        {.name = "dictd_database",
         .args = {"jpn.dict"},
         .files = {{"jpn.dict", "東京 /tokyo/\nTokyo metropolitan government headquarters\n"},
                   {"jpn.index", "東京\tA\t6\n"}},
         .out = transcript("jpn.dict", 59, 8),
         .err = "rarevad: warning: its index is written, but jpn.dict is a dictd database "
                "(jpn.index beside it), not a dictionary\n"
                "rarevad: to import it as one and index that: rarevad-dictd jpn.dict -o "
                "jpn-euc.dict && rarevad jpn-euc.dict\n",
         .index_name = "jpn.dict.kvin",
         .index = {73, 35, 46, 22, 16, 9, 3, 5, 1}},
        // A name that begins with "-" is written ./-x in the commands.
        {.name = "utf8_named_like_an_option",
         .args = {"-x"},
         .files = {{"-x", utf8_lines + std::string(40, ' ')}},
         .out = transcript("-x", 67, 5),
         .err = "rarevad: warning: -x looks like UTF-8 (line 1, byte 1: UTF-8 character "
                "U+306D)\nrarevad: its index is written, but Japanese words are not found in it\n" +
                utf8_advice("./-x", "./-x.euc"),
         .index_name = "-x.kvin",
         .index = {81, 9, 22, 3, 14, 1}},
        // The index of the_then (its words 54, 1 and 5) where the dictionary
        // belongs: indexed as any file is, and named.
        {.name = "index_given_as_the_dictionary",
         .args = {"d.kvin"},
         .files = {{"d", the_then}, {"d.kvin", std::string("\x36\0\0\0\x01\0\0\0\x05\0\0\0", 12)}},
         .out = transcript("d.kvin", 13, 0),
         .err = "rarevad: warning: d.kvin is the index of d, not a dictionary: to index the "
                "dictionary, run rarevad d\n",
         .index_name = "d.kvin.kvin",
         .index = {27}},
        [] {
            cli_case c = worked_example_as("more_than_one_file", "words", {"words", "a", "b"});
            c.err = "rarevad: only the first argument counts: a and b are ignored; run rarevad "
                    "once for each dictionary\n";
            return c;
        }(),
        // The three lines of -h, and after them what they leave out.
        {.name = "long_help",
         .args = {"--help"},
         .files = {{"--help", worked_example}},
         .out = banner + help +
                "More options, each before the file:\n"
                "  --grow filename  index it in a table that grows as it needs, for a\n"
                "                   dictionary denser in entries than 3 for every 16 bytes\n"
                "                   (an SKK dictionary, say)\n"
                "  --version        print the version\n"
                "With no file named, the dictionary is vocab in the current directory.\n"
                "The index is written beside the dictionary, as filename.kvin.\n"
                "rarevad-check filename tests filename.kvin against it; -l lists the index,\n"
                "-f WORD looks a word up (rarevad-check --help).\n"},
        [] {
            cli_case c =
                worked_example_as("grow_after_the_file", "words", {"words", "--grow", "x"});
            c.err = "rarevad: --grow counts only before the file, and is ignored after it: "
                    "rarevad --grow words\n"
                    "rarevad: only the first argument counts: x is ignored; run rarevad once for "
                    "each dictionary\n";
            return c;
        }(),
        {.name = "version", .args = {"--version", "words"}, .out = "rarevad " RAREVAD_VERSION "\n"},
    };
}

std::vector<cli_case> cli_cases() {
    std::vector<cli_case> cases = rarevad_cases();
    for (auto more : {configuration_cases, message_cases}) {
        std::vector<cli_case> rows = more();
        cases.insert(cases.end(), rows.begin(), rows.end());
    }
    return cases;
}

class command_line : public testing::TestWithParam<cli_case> {};

TEST_P(command_line, prints_exits_and_writes_as_expected) {
    test::expect_program_case(GetParam());
}

INSTANTIATE_TEST_SUITE_P(cases, command_line, testing::ValuesIn(cli_cases()), test::by_name);

// ---- A dictionary denser in entries than the table's room ------------------

/// Lines of one to twelve kanji from a few, so that keys repeat, and an ASCII
/// gloss: some 7 entries for every 20 bytes, where the table has room for 3
/// in every 16.
std::string dense_dictionary(std::size_t lines) {
    std::mt19937 random(7);
    std::uniform_int_distribution<int> kanji(0, 7);
    std::uniform_int_distribution<int> length(1, 12);
    std::string text;
    for (std::size_t line = 0; line < lines; ++line) {
        for (int k = length(random); k > 0; --k) {
            int which = kanji(random);
            text += static_cast<char>(0xB0 + which);
            text += static_cast<char>(0xA1 + which % 3);
        }
        text += " /ab" + std::to_string(line % 10) + "/\n";
    }
    return text;
}

TEST(dense_dictionary, large_overflow_names_its_entries_where_they_were_all_counted) {
    // Scanned in parts where the machine has cores for it. A text denser than
    // the table by a third is given up once its entries pass the room; one
    // denser by a fifteenth is counted to its end, and named exactly.
    const bool in_parts = usable_cores() > 1;
    struct {
        const char *word; // with the blanks after it, one entry
        bool all_counted;
    } cases[] = {{"ab1 ", !in_parts}, {"abc  ", true}};
    for (const auto &c : cases) {
        std::string text;
        while (text.size() < (6u << 20))
            text += c.word;
        const std::uint64_t entries = text.size() / std::strlen(c.word);
        const std::uint64_t room = (std::uint64_t{text.size() + 1} * 3 / 4) / 4 - 1;
        ASSERT_GT(entries, room);
        test::temp_dir dir;
        test::write_file(dir.file("big"), text);
        test::run_result run = test::run_in(dir.path(), {"big"});
        const std::string gives = c.all_counted ? std::to_string(entries) + " entries, more than"
                                                : std::string("more entries than");
        EXPECT_EQ(run.err, test::console(dense_advice("big", gives, room, text.size()))) << c.word;
        EXPECT_EQ(run.status, 1) << c.word;
        EXPECT_FALSE(std::filesystem::exists(dir.path() / "big.kvin")) << c.word;
    }
}

TEST(dense_dictionary, overflows_without_grow_and_is_indexed_and_checked_with_it) {
    const std::string text = dense_dictionary(600);
    const auto length = static_cast<std::uint32_t>(text.size() + 1);
    // The entries in the literal steps' order, from the scan of a table of
    // room enough.
    test::use_text(text);
    table_grows = true;
    scan_words();
    table_grows = false;
    std::vector<std::uint32_t> index = test::entries();
    test::literal_sort(dict_text, index.data(), 0, static_cast<std::int64_t>(index.size()) - 1);
    const auto entries = static_cast<std::uint32_t>(index.size());
    const std::uint32_t room = fixed_table_capacity() - 1;
    ASSERT_GT(entries, room);
    index.insert(index.begin(), length + 14);

    test::temp_dir dir;
    test::write_file(dir.file("dense"), text);
    test::run_result fixed = test::run_in(dir.path(), {"dense"});
    EXPECT_EQ(fixed.out,
              test::console(test::transcript_to_parsing("dense", length) + test::overflow_message));
    EXPECT_EQ(fixed.err,
              test::console(dense_advice("dense", std::to_string(entries) + " entries, more than",
                                         room, text.size())));
    EXPECT_EQ(fixed.status, 1);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "dense.kvin"));

    test::run_result grown = test::run_in(dir.path(), {"--grow", "dense"});
    EXPECT_EQ(grown.out, test::console(transcript("dense", length, entries)));
    EXPECT_EQ(grown.err, "");
    EXPECT_EQ(grown.status, 0);
    EXPECT_PRED_FORMAT3(test::same_index, text, test::read_file(dir.file("dense.kvin")), index);

    test::run_result checked = test::run_check_in(dir, {"dense"});
    EXPECT_EQ(checked.out,
              test::console("dense.kvin matches dense: " + std::to_string(entries) + " entries\n"));
    EXPECT_EQ(checked.err, "");
    EXPECT_EQ(checked.status, 0);
    // The lines of the first line's word, through the index of any length.
    test::run_result found = test::run_check_in(dir, {"-f", "ab0", "dense"});
    EXPECT_EQ(found.status, 0) << found.err;
    EXPECT_NE(found.out.find(test::console(" /ab0/\n")), std::string::npos);
    EXPECT_EQ(found.out.find("/ab1/"), std::string::npos);
}

// ---- Files that are not regular dictionaries ------------------------------

TEST(dictionary_file, directory_fifo_and_device_cannot_be_opened) {
    test::temp_dir dir;
    std::filesystem::create_directory(dir.path() / "folder");
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
    // Windows has no FIFOs or devices by such names, and refuses to open a
    // directory.
    std::vector<std::pair<std::string, std::string>> names = {
        {"folder", test::windows_target ? "Permission denied" : "a directory, not a regular file"}};
    if (!test::windows_target) {
        names.insert(names.end(), {{"fifo", "a FIFO, not a regular file"},
                                   {"/dev/zero", "a device, not a regular file"}});
    }
    for (const auto &[name, reason] : names) {
        test::run_result result = test::run_in(dir.path(), {name});
        EXPECT_EQ(result.out, test::console(banner + test::file_names_line(name) + cannot_open))
            << name;
        EXPECT_EQ(result.err, test::console("rarevad: cannot open " + name + ": " + reason + "\n"))
            << name;
        EXPECT_EQ(result.status, 1) << name;
        EXPECT_FALSE(std::filesystem::exists(dir.file(name + ".kvin"))) << name;
    }
}

TEST(dictionary_file, name_with_a_newline_keeps_each_advice_on_one_line) {
    if (test::windows_target)
        GTEST_SKIP() << "Windows names hold no newline";
    test::temp_dir dir;

    test::run_result result = test::run_in(dir.path(), {"a\nb"});

    EXPECT_EQ(result.err, "rarevad: cannot open a\\x0Ab: No such file or directory\n");
    EXPECT_EQ(result.status, 1);
}

TEST(dictionary_file, name_with_a_c1_control_reaches_the_terminal_escaped) {
    if (test::windows_target)
        GTEST_SKIP() << "Windows names are UTF-16 text";
    test::temp_dir dir;

    // U+009B, CSI, in UTF-8.
    test::run_result result = test::run_in(dir.path(), {"a\xC2\x9B"
                                                        "2Jb"});

    EXPECT_EQ(result.err, "rarevad: cannot open a\\xC2\\x9B2Jb: No such file or directory\n");
    EXPECT_EQ(result.status, 1);
}

TEST(dictionary_file, too_large_for_32_bit_positions_names_its_size) {
    test::temp_dir dir;
    // Sparse: no disk is taken, and the run stops at the measurement.
    test::write_file(dir.file("huge"), "");
    std::filesystem::resize_file(dir.file("huge"), 4294967196);

    test::run_result result = test::run_in(dir.path(), {"huge"});

    EXPECT_EQ(result.out, test::console(banner + test::file_names_line("huge") +
                                        "\nDictionary file too large\n"));
    EXPECT_EQ(result.err, test::console("rarevad: huge has 4294967196 bytes; positions of 32 bits "
                                        "reach 4294967195: split it into smaller dictionaries\n"));
    EXPECT_EQ(result.status, 1);
}

// ---- Replacing the index file ----------------------------------------------

test::run_result index_words_in(const test::temp_dir &dir) {
    return test::run_in(dir.path(), {"words"});
}

TEST(index_file, index_name_naming_a_directory_cannot_be_replaced) {
    test::temp_dir dir;
    test::write_file(dir.file("words"), worked_example);
    std::filesystem::create_directory(dir.path() / "words.kvin");

    test::run_result result = index_words_in(dir);

    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(result.out.ends_with(test::console("\nCannot open words.kvin output file\n")))
        << result.out;
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "words.kvin"));
    EXPECT_EQ(test::file_count(dir), 2u);
}

TEST(index_file, index_held_open_by_another_program_is_named_as_such) {
    if (!test::windows_target)
        GTEST_SKIP() << "only Windows keeps a file that a program holds open from being replaced";
    test::temp_dir dir;
    test::write_file(dir.file("words"), worked_example);
    test::write_file(dir.file("words.kvin"), "old index");
    // cmd holds words.kvin open, as the run's standard input, for the whole run.
    std::string program = std::string("Z:") + RAREVAD_BINARY;
    std::replace(program.begin(), program.end(), '/', '\\');
    test::run_options options = test::in_dir(dir.path());
    options.program = "cmd";

    test::run_result result =
        test::run_rarevad_binary({"/c", program + " words < words.kvin"}, options);

    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(result.out.ends_with(test::console("\nCannot open words.kvin output file\n")))
        << result.out;
    EXPECT_EQ(result.err, test::console("rarevad: cannot rename a file to words.kvin: words.kvin "
                                        "is open in another program, which keeps it from being "
                                        "replaced; nothing was changed\nrarevad: close it in "
                                        "that program, then run again\n"));
    EXPECT_EQ(test::read_file(dir.file("words.kvin")), "old index");
    EXPECT_EQ(file_count(dir), 2u);
}

TEST(index_file, replaced_index_keeps_its_mode_and_new_one_follows_the_umask) {
    if (test::windows_target)
        GTEST_SKIP() << "Windows files have no mode bits";
    test::temp_dir dir;
    test::write_file(dir.file("words"), worked_example);

    ASSERT_EQ(index_words_in(dir).status, 0);
    struct stat status {};
    ASSERT_EQ(stat(dir.file("words.kvin").c_str(), &status), 0);
    mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(status.st_mode & 07777, 0666 & ~mask);

    ASSERT_EQ(chmod(dir.file("words.kvin").c_str(), 0640), 0);
    test::write_file(dir.file("words"), worked_example + "more\n");
    ASSERT_EQ(index_words_in(dir).status, 0);
    ASSERT_EQ(stat(dir.file("words.kvin").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640u);
    EXPECT_EQ(test::read_index(dir.file("words.kvin")).front(), 38u + 15u);
    EXPECT_EQ(test::file_count(dir), 2u);
}

TEST(index_file, link_is_kept_and_the_file_it_leads_to_replaced) {
    if (test::windows_target)
        GTEST_SKIP() << "Windows replaces the name itself";
    namespace fs = std::filesystem;
    test::temp_dir dir;
    fs::create_directory(dir.path() / "sub");
    test::write_file(dir.file("words"), worked_example);
    // Through two links; the file at their end is not there yet.
    fs::create_symlink("sub/link.kvin", dir.path() / "words.kvin");
    fs::create_symlink("target.kvin", dir.path() / "sub/link.kvin");

    ASSERT_EQ(index_words_in(dir).status, 0);
    EXPECT_EQ(fs::read_symlink(dir.path() / "words.kvin"), "sub/link.kvin");
    EXPECT_EQ(fs::read_symlink(dir.path() / "sub/link.kvin"), "target.kvin");
    EXPECT_EQ(test::read_file(dir.file("sub/target.kvin")), test::index_bytes(worked_index));

    // A second hard link is another name of the old file: it keeps the old
    // bytes, as it would if the index were written anew under another name.
    fs::create_hard_link(dir.path() / "sub/target.kvin", dir.path() / "hard.kvin");
    test::write_file(dir.file("words"), worked_example + "more\n");
    ASSERT_EQ(index_words_in(dir).status, 0);
    EXPECT_EQ(test::read_index(dir.file("sub/target.kvin")).front(), 38u + 15u);
    EXPECT_EQ(test::read_index(dir.file("hard.kvin")).front(), 48u);
    EXPECT_EQ(test::file_count(dir), 4u);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path() / "sub"), {}), 2);
}

} // namespace
