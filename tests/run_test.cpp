// The command line end to end: the built binary in a directory of its own,
// checked on standard output, standard error, exit status and the files left.
#include "test_support.h"

#include <gtest/gtest.h>
#include <map>
#include <sys/stat.h>

namespace {

using test::index_bytes;
using test::transcript;

const std::string banner = "\nRAREVAD V2.0 Index Table Generator for KORVEN. \n"
                           "      Builds the search index of an EUC-JP dictionary file.\n";
const std::string help = "\nThere are two command-line options:\n"
                         "  -h  this display\n"
                         "  filename - file to be indexed\n\n";
const std::string cannot_open = "\nCannot open dictionary file\n";

std::string echo(const std::string &name) {
    return "Commandline request to use files " + name + " and " + name + ".kvin \n";
}

// Two kanji, a reading in three hiragana, and two ASCII glosses: 33 bytes
// whose words give the entries 1, 3, 7, 16 and 28.
const std::string worked_example = "\xBB\xEE\xB8\xB3 [\xA4\xB7\xA4\xB1\xA4\xF3] "
                                   "/examination/test/\n";

std::string blanks_and_punctuation(std::size_t size) {
    std::string text;
    while (text.size() < size)
        text += " ,;:!?()[]/\n"[text.size() % 12];
    return text;
}

struct cli_case {
    std::string name;
    std::vector<std::string> args;
    std::map<std::string, std::string> files;
    std::string out;
    int status;
    std::string index_name; // the index file that must exist afterwards
    std::string index;      // and its bytes
};

void PrintTo(const cli_case &c, std::ostream *os) {
    *os << c.name;
}

std::string long_name() {
    return std::string(90, 'n');
}

std::vector<cli_case> cli_cases() {
    std::string padded_1000 = blanks_and_punctuation(1000);
    std::string long_file = long_name();
    return {
        {"named_file",
         {"words"},
         {{"words", worked_example}},
         transcript("words", 34, 5),
         0,
         "words.kvin",
         index_bytes({48, 16, 28, 7, 3, 1})},
        {"default_vocab",
         {},
         {{"vocab", blanks_and_punctuation(100)}},
         transcript("", 101, 0),
         0,
         "vocab.kvin",
         index_bytes({115})},
        {"help", {"-h"}, {{"-h", worked_example}}, banner + help, 0, "", ""},
        {"help_with_more_arguments",
         {"-h", "words"},
         {{"words", worked_example}},
         banner + help,
         0,
         "",
         ""},
        {"name_then_help",
         {"words", "-h"},
         {{"words", worked_example}},
         transcript("words", 34, 5),
         0,
         "words.kvin",
         index_bytes({48, 16, 28, 7, 3, 1})},
        {"capital_h_is_a_name", {"-H"}, {}, banner + echo("-H") + cannot_open, 1, "", ""},
        {"long_help_is_a_name", {"-help"}, {}, banner + echo("-help") + cannot_open, 1, "", ""},
        {"empty_argument", {""}, {}, banner + echo("") + cannot_open, 1, "", ""},
        {"missing_vocab", {}, {}, banner + cannot_open, 1, "", ""},
        {"empty_dictionary",
         {"empty"},
         {{"empty", ""}},
         transcript("empty", 1, 0),
         0,
         "empty.kvin",
         index_bytes({15})},
        {"thousand_bytes",
         {"d"},
         {{"d", padded_1000}},
         transcript("d", 1001, 0),
         0,
         "d.kvin",
         index_bytes({1015})},
        {"name_longer_than_80_bytes",
         {long_file},
         {{long_file, worked_example}},
         transcript(long_file, 34, 5),
         0,
         long_file + ".kvin",
         index_bytes({48, 16, 28, 7, 3, 1})},
        {"name_with_directory",
         {"dict/words.txt"},
         {{"dict/words.txt", worked_example}},
         transcript("dict/words.txt", 34, 5),
         0,
         "dict/words.txt.kvin",
         index_bytes({48, 16, 28, 7, 3, 1})},
    };
}

class command_line : public testing::TestWithParam<cli_case> {};

TEST_P(command_line, prints_exits_and_writes_as_expected) {
    const cli_case &c = GetParam();
    test::temp_dir dir;
    std::filesystem::create_directory(dir.path() / "dict");
    for (const auto &[name, bytes] : c.files)
        test::write_file(dir.file(name), bytes);
    auto before = std::distance(std::filesystem::directory_iterator(dir.path()), {});

    test::run_result result = test::run_in(dir.path(), c.args);

    EXPECT_EQ(result.out, test::console(c.out));
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, c.status);
    auto after = std::distance(std::filesystem::directory_iterator(dir.path()), {});
    if (c.index_name.empty()) {
        EXPECT_EQ(after, before) << "no file may be created";
    } else {
        EXPECT_EQ(test::read_file(dir.file(c.index_name)), c.index);
        if (c.index_name.find('/') == std::string::npos) {
            EXPECT_EQ(after, before + 1) << "the index and nothing else";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(cases, command_line, testing::ValuesIn(cli_cases()),
                         [](const auto &info) { return info.param.name; });

// ---- Files that are not regular dictionaries ------------------------------

TEST(dictionary_file, directory_fifo_and_device_cannot_be_opened) {
    test::temp_dir dir;
    std::filesystem::create_directory(dir.path() / "folder");
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
    // Windows has no FIFOs or devices by such names; a directory it has.
    std::vector<std::string> names = {"folder"};
    if (!test::windows_target)
        names.insert(names.end(), {"fifo", "/dev/zero"});
    for (const std::string &name : names) {
        test::run_result result = test::run_in(dir.path(), {name});
        EXPECT_EQ(result.out, test::console(banner + echo(name) + cannot_open)) << name;
        EXPECT_EQ(result.status, 1) << name;
        EXPECT_FALSE(std::filesystem::exists(dir.file(name + ".kvin"))) << name;
    }
}

// ---- Replacing the index file ----------------------------------------------

test::run_result index_words_in(const test::temp_dir &dir) {
    return test::run_in(dir.path(), {"words"});
}

std::size_t file_count(const test::temp_dir &dir) {
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator(dir.path()), {}));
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
    EXPECT_EQ(file_count(dir), 2u);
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
    EXPECT_EQ(test::read_file(dir.file("sub/target.kvin")), index_bytes({48, 16, 28, 7, 3, 1}));

    // A second hard link is another name of the old file: it keeps the old
    // bytes, as it would if the index were written anew under another name.
    fs::create_hard_link(dir.path() / "sub/target.kvin", dir.path() / "hard.kvin");
    test::write_file(dir.file("words"), worked_example + "more\n");
    ASSERT_EQ(index_words_in(dir).status, 0);
    EXPECT_EQ(test::read_index(dir.file("sub/target.kvin")).front(), 38u + 15u);
    EXPECT_EQ(test::read_index(dir.file("hard.kvin")).front(), 48u);
    EXPECT_EQ(file_count(dir), 4u);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path() / "sub"), {}), 2);
}

} // namespace
