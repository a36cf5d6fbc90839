// The configuration file: where it is found and which words it lists.
#include "test_support.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using test::PrintTo;
using words = std::vector<std::string>;

// Tests read_config by its effects: a test writes .korvenrc files into a temporary directory, and
// config_run::read_with sets the variables and the current directory, empties exclusion_list,
// makes the call and returns the words through listed(). Environment, current directory and
// exclusion_list belong to the whole process, so the fixture restores the first two after a test
// and empties the third. config_file_holding reuses that fixture for a table of file contents. The
// copy made here takes last_index as the index of the last word: -1 gives an empty range.
words listed() {
    return {exclusion_list.words.begin(),
            exclusion_list.words.begin() + exclusion_list.last_index + 1};
}

/// Runs read_config with exactly the given variables set and dir as the
/// current directory; restores both afterwards.
class config_run : public testing::Test {
  protected:
    void SetUp() override {
        for (const char *name : names) {
            const char *value = std::getenv(name);
            // The text is copied because a later setenv may invalidate the pointer from getenv.
            // Unset is kept apart from empty, so that TearDown can restore either.
            saved.push_back(value ? std::optional<std::string>(value) : std::nullopt);
        }
        char here[4096];
        ASSERT_NE(getcwd(here, sizeof here), nullptr);
        saved_cwd = here;
    }
    void TearDown() override {
        for (std::size_t i = 0; i < names.size(); ++i)
            set(names[i], saved[i]);
        // The process still stands in dir, which is destroyed with the fixture after this step, so
        // it has to leave first.
        EXPECT_EQ(chdir(saved_cwd.c_str()), 0);
        exclusion_list = {};
    }
    static void set(const char *name, const std::optional<std::string> &value) {
        // No value removes the variable, while an empty string leaves it set but empty; the search
        // table uses both for KORVEN.
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
    words read_with(std::optional<std::string> korven, std::optional<std::string> pwd,
                    std::optional<std::string> home) {
        set("KORVEN", korven);
        set("PWD", pwd);
        set("HOME", home);
        // chdir does not touch PWD in the environment, so a row can give PWD a value that differs
        // from the real current directory.
        EXPECT_EQ(chdir(dir.path().c_str()), 0);
        exclusion_list = {};
        read_config();
        return listed();
    }
    /// A directory named name inside dir whose .korvenrc lists its own name.
    std::string config_in(const std::string &name) {
        std::filesystem::create_directories(dir.path() / name);
        // The word equals the directory's name, so the resulting list tells which file was read.
        test::write_file(dir.file(name + "/.korvenrc"), "exlist " + name + "\n");
        return dir.file(name);
    }

    // saved is filled in this order, and TearDown pairs the two by index.
    const std::vector<const char *> names = {"KORVEN", "PWD", "HOME"};
    std::vector<std::optional<std::string>> saved;
    std::string saved_cwd;
    test::temp_dir dir;
};

TEST_F(config_run, search_follows_korven_pwd_home_then_the_current_directory) {
    std::string korven = config_in("korven");
    std::string pwd = config_in("pwd");
    std::string home = config_in("home");
    test::write_file(dir.file(".korvenrc"), "exlist here\n");
    std::nullopt_t unset = std::nullopt;
    struct {
        std::optional<std::string> korven, pwd, home;
        std::string config_dir;
        words found;
    } rows[] = {
        {korven, pwd, home, korven, {"korven"}},
        {unset, pwd, home, pwd, {"pwd"}},
        {"D:", pwd, home, pwd, {"pwd"}},
        {"", "ab", home, "ab", {"home"}},
        {"x", "ab", unset, "ab", {"here"}}, // "./.korvenrc"
        {unset, unset, home, ".", {"home"}},
        {unset, unset, unset, ".", {"here"}},
        {korven + "/", unset, unset, korven + "/", {"korven"}},             // a doubled separator
        {dir.file("nowhere"), unset, unset, dir.file("nowhere"), {"here"}}, // second try
    };
    for (const auto &row : rows) {
        EXPECT_EQ(read_with(row.korven, row.pwd, row.home), row.found)
            << row.korven.value_or("(unset)") << " " << row.pwd.value_or("(unset)");
        EXPECT_EQ(chosen_config_directory(), row.config_dir);
    }
}

TEST_F(config_run, missing_file_leaves_the_list_empty) {
    // Both tries must miss: KORVEN and HOME name a directory that does not exist, and dir itself
    // holds no .korvenrc.
    EXPECT_EQ(read_with(dir.file("nowhere"), std::nullopt, dir.file("nowhere")), words{});
    EXPECT_EQ(exclusion_list.last_index, -1);
}

TEST_F(config_run, file_in_the_first_path_that_is_not_regular_opens_and_leaves_no_second_try) {
    // Read, a FIFO would wait for a writer forever, and /dev/zero never end.
    std::filesystem::create_directories(dir.path() / "k" / ".korvenrc");
    std::filesystem::create_directories(dir.path() / "f");
    ASSERT_EQ(mkfifo(dir.file("f/.korvenrc").c_str(), 0600), 0);
    std::filesystem::create_directories(dir.path() / "z");
    std::filesystem::create_symlink("/dev/zero", dir.path() / "z" / ".korvenrc");
    // With HOME unset, a second try would reach this regular file and list "here"; an empty list
    // therefore shows that the search ended at the first path.
    test::write_file(dir.file(".korvenrc"), "exlist here\n");
    for (const char *name : {"k", "f", "z"})
        EXPECT_EQ(read_with(dir.file(name), std::nullopt, std::nullopt), words{}) << name;
}

TEST_F(config_run, very_long_directory_is_used_whole) {
    // Each name stays below the usual limit of 255 bytes while the path grows past 140. A path cut
    // short would lead to no file and give an empty list.
    std::string deep = dir.file(std::string(70, 'd') + "/" + std::string(70, 'e'));
    std::filesystem::create_directories(deep);
    test::write_file(deep + "/.korvenrc", "exlist deep\n");
    EXPECT_EQ(read_with(deep, std::nullopt, std::nullopt), words{"deep"});
}

struct file_case {
    const char *name;
    std::string text;
    words expected;
};

class config_file_holding : public config_run, public testing::WithParamInterface<file_case> {};

TEST_P(config_file_holding, lists_these_words) {
    test::write_file(dir.file(".korvenrc"), GetParam().text);
    // With KORVEN and PWD unset, the file is reached through HOME.
    words found = read_with(std::nullopt, std::nullopt, dir.path().string());
    EXPECT_EQ(found, GetParam().expected);
    EXPECT_EQ(exclusion_list.last_index, static_cast<std::int32_t>(found.size()) - 1);
}

std::string eleven_lines_of_ten() {
    std::string text;
    // Words w0 to w109, ten more than the list takes. The longest line has 6 + 10 * 5 = 56 bytes,
    // so reading in pieces of 78 plays no part here.
    for (int line = 0; line < 11; ++line) {
        text += "exlist";
        for (int w = 0; w < 10; ++w)
            text += " w" + std::to_string(line * 10 + w);
        text += "\n";
    }
    return text;
}

words first_hundred() {
    words w;
    for (int i = 0; i < 100; ++i)
        w.push_back(std::string(1, 'w').append(std::to_string(i)));
    return w;
}

// The keyword matches in either case as the start of the first token, and that whole token is
// dropped: "exlists a" gives "a", and "exlist\fa b" gives "b", although a form feed does separate
// later words. The zero byte case needs its explicit length of 22, or the text would end at the
// zero.
INSTANTIATE_TEST_SUITE_P(
    lines, config_file_holding,
    testing::Values(
        file_case{"three_words", "exlist the of and\n", {"the", "of", "and"}},
        file_case{"capitals_and_a_tab", "EXLIST\tthe\n", {"the"}},
        file_case{"leading_blanks", "   \t EXLIST\tthe\n", {"the"}},
        file_case{"keyword_prefixes",
                  "exlists a\nExlist: b\nexlisting c\nexlis d\nex-list e\n#exlist f\n# exlist g\n",
                  {"a", "b", "c"}},
        file_case{"keyword_alone", "exlist\nexlist   \nexlist \t \n", {}},
        file_case{"form_feed_inside_the_first_token", "exlist\fa b\n", {"b"}},
        file_case{"form_feed_between_words", "exlist a\fb\n", {"a", "b"}},
        file_case{"vertical_tab_is_part_of_a_word", "exlist a\vb\n", {"a\vb"}},
        file_case{"lines_add_up",
                  "exlist a b c\nother line\nexlist\nexlist d e\nexlist\n",
                  {"a", "b", "c", "d", "e"}},
        file_case{"at_most_a_hundred_words", eleven_lines_of_ten(), first_hundred()},
        file_case{"zero_byte_hides_the_rest_of_its_piece",
                  std::string("exlist a\0b c\nexlist d\n", 22),
                  {"a", "d"}},
        file_case{"crlf_line_ends", "exlist the of\r\nexlist and\r\n", {"the", "of", "and"}},
        file_case{"words_keep_their_bytes",
                  "exlist The the it's \xB0\xA1\n",
                  {"The", "the", "it's", "\xB0\xA1"}},
        file_case{
            "long_words_are_kept_whole", "exlist internationalization\n", {"internationalization"}},
        file_case{"last_line_without_newline", "exlist a b", {"a", "b"}}),
    test::by_name);

TEST_F(config_run, line_longer_than_78_bytes_is_read_in_pieces) {
    // 78 bytes: the keyword, eight words, blanks and "cut" cut to "cu"; the
    // rest of the line is a piece whose first token is "t". A piece that
    // begins with the keyword counts, even in the middle of a line.
    std::string head = "exlist";
    words expected;
    for (int i = 0; i < 8; ++i) {
        std::string word = "word" + std::to_string(i) + "xy";
        head += " " + word;
        expected.push_back(word);
    }
    // The keyword's 6 bytes and eight times 8 for a blank and a word make 70; 6 blanks and "cu"
    // bring the piece to 78.
    head += std::string(76 - head.size(), ' ') + "cu";
    ASSERT_EQ(head.size(), 78u);
    expected.push_back("cu");
    // The 78 x fill one piece, so the next piece of the same line begins at "exlist" and "tail" is
    // listed.
    test::write_file(dir.file(".korvenrc"),
                     head + "t more\n" + std::string(78, 'x') + "exlist tail\nexlist last\n");
    expected.push_back("tail");
    expected.push_back("last");
    EXPECT_EQ(read_with(std::nullopt, std::nullopt, dir.path().string()), expected);
}

} // namespace
