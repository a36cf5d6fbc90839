// Advice taken at its word: each mistake a new user makes, the line of
// advice it draws, and the command in that line run as printed, by the same
// user in the same directory, through a shell. The end state is checked as
// the user would check it: rarevad-check says the index matches.
#include "test_support.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using test::PrintTo;

constexpr uid_t nobody = 65534;

/// SKK-like lines of kanji: about 7 entries for every 20 bytes, more than
/// the fixed table's 3 for every 16, so that only --grow indexes them.
std::string dense_lines() {
    std::string text;
    for (int line = 0; line < 40; ++line) {
        for (int k = 0; k < 6; ++k) {
            text += static_cast<char>(0xB0 + (line + k) % 8);
            text += static_cast<char>(0xA1 + k % 3);
        }
        text += " /ab" + std::to_string(line % 10) + "/\n";
    }
    return text;
}

struct followed_case {
    std::string name;
    std::map<std::string, std::string> files;
    /// The mistaken command, run in the directory: a program of bin/ and its
    /// arguments, as a shell would split them.
    std::vector<std::string> mistake;
    /// The text before the suggested command in its line of standard error.
    std::string advice;
    /// The dictionary whose index rarevad-check must then find matching, and
    /// that check's command where the advice suggested the check itself.
    std::string dictionary;
    std::vector<std::string> env{};
    bool unprivileged = false; // run everything as nobody (needs root)
    std::string setup{};       // a command run first, to make the files
};

/// The programs under test in dir/bin (or another directory of dir), for a
/// PATH that finds them, and that nobody may run.
void install_programs(const test::temp_dir &dir, const std::string &bin = "bin") {
    fs::create_directory(dir.path() / bin);
    for (const auto &[program, name] :
         {std::pair{RAREVAD_BINARY, "rarevad"}, std::pair{RAREVAD_CHECK_BINARY, "rarevad-check"},
          std::pair{RAREVAD_DICTD_SCRIPT, "rarevad-dictd"}})
        fs::copy_file(program, dir.path() / bin / name);
    fs::permissions(dir.path(), fs::perms::all);
    fs::permissions(dir.path() / bin, fs::perms::all);
}

/// text with each "{dir}" in it replaced by dir.
std::string in_place(std::string text, const std::string &dir) {
    for (std::size_t at = text.find("{dir}"); at != std::string::npos; at = text.find("{dir}", at))
        text.replace(at, 5, dir);
    return text;
}

/// The rest of the line of text that follows marker; "" where none does.
std::string after(const std::string &text, const std::string &marker) {
    std::size_t at = text.find(marker);
    if (at == std::string::npos)
        return "";
    at += marker.size();
    return text.substr(at, text.find('\n', at) - at);
}

/// command run through a shell with options, as the user types it.
test::run_result shell(const test::run_options &options, const std::string &command) {
    test::run_options in_shell = options;
    in_shell.program = "/bin/sh";
    return test::run_rarevad_binary({"-c", command}, in_shell);
}

/// Runs suggested as printed, which must succeed, and then check, the
/// rarevad-check that must find the index matching.
void expect_followed(const test::run_options &options, const std::string &suggested,
                     const std::string &check) {
    test::run_result followed = shell(options, suggested);
    EXPECT_EQ(followed.status, 0) << suggested << "\n" << followed.out << followed.err;
    test::run_result checked = shell(options, check);
    EXPECT_EQ(checked.status, 0) << suggested << "\n" << checked.err;
    EXPECT_NE(checked.out.find(" matches "), std::string::npos) << suggested << "\n" << checked.err;
}

class followed_advice : public testing::TestWithParam<followed_case> {};

TEST_P(followed_advice, leads_to_an_index_that_matches) {
    const followed_case &c = GetParam();
    if (test::windows_target || test::emulated_build)
        GTEST_SKIP() << "runs the suggested commands in a POSIX shell";
    if (c.unprivileged && geteuid() != 0)
        GTEST_SKIP() << "needs root, to run the programs as nobody";
    test::temp_dir dir;
    install_programs(dir);
    test::create_files(dir, c.files);
    test::run_options options = test::in_dir(dir.path());
    test::put_env(options.env, "PATH=" + dir.file("bin") + ":/usr/bin:/bin");
    for (const std::string &entry : c.env)
        test::put_env(options.env, in_place(entry, dir.path().string()));
    if (c.unprivileged) {
        // A home that nobody may write, and nothing else.
        fs::create_directory(dir.path() / "home");
        ASSERT_EQ(chown(dir.file("home").c_str(), nobody, nobody), 0);
        for (const auto &[name, bytes] : c.files)
            fs::permissions(dir.path() / fs::path(name).parent_path(),
                            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
        test::put_env(options.env, "HOME=" + dir.file("home"));
        options.unprivileged = true;
    }

    if (!c.setup.empty()) {
        ASSERT_EQ(shell(options, c.setup).status, 0) << c.setup;
    }
    std::string mistake;
    for (const std::string &word : c.mistake)
        mistake += (mistake.empty() ? "" : " ") + word;
    test::run_result first = shell(options, mistake);
    const std::string suggested = after(first.err, c.advice);
    ASSERT_FALSE(suggested.empty()) << "no advice \"" << c.advice << "\" in:\n" << first.err;

    expect_followed(options, suggested,
                    c.dictionary.find("rarevad-check") == std::string::npos
                        ? "rarevad-check " + c.dictionary
                        : c.dictionary);
}

/// A dictd database of one entry, as FreeDict writes its Japanese ones: the
/// text in UTF-8, the index's offset and length (58 bytes) in base 64.
const std::map<std::string, std::string> dictd_database = {
    {"jpn.dict", "東京 /tokyo/\nTokyo metropolitan government headquarters\n"},
    {"jpn.index", "東京\tA\t6\n"}};

/// A plain check of an index built with the exlist of $HOME/.korvenrc, which
/// the check does not read ($PWD comes first), and the command of advice.
followed_case home_configuration(std::string name, std::string advice) {
    return {.name = std::move(name),
            .files = {{"words", test::worked_example}, {"home/.korvenrc", "exlist test\n"}},
            .mistake = {"rarevad-check", "words"},
            .advice = std::move(advice),
            .dictionary = "KORVEN=$HOME rarevad-check words",
            .env = {"HOME={dir}/home"},
            .setup = "KORVEN=$HOME rarevad words"};
}

std::vector<followed_case> followed_cases() {
    const std::string words = test::worked_example;
    return {
        {.name = "dictd_text_beside_its_index",
         .files = dictd_database,
         .mistake = {"rarevad", "jpn.dict"},
         .advice = "rarevad: to import it as one and index that: ",
         .dictionary = "jpn-euc.dict"},
        {.name = "compressed_dictd_text",
         .files = dictd_database,
         .mistake = {"rarevad", "jpn.dict.dz"},
         .advice = "rarevad: to import it as one and index that: ",
         .dictionary = "jpn.dict",
         .setup = "gzip -S .dz jpn.dict"},
        // In the C locale, which has no form for the word.
        {.name = "japanese_word_in_an_ascii_terminal",
         .files = {{"words", words}},
         .mistake = {"rarevad-check", "-f", "試験", "words"},
         .advice = "rarevad-check: to read it as UTF-8: ",
         .dictionary = "words",
         .setup = "rarevad words"},
        {.name = "check_given_the_index",
         .files = {{"words", words}, {"words.kvin", test::index_bytes(test::worked_index)}},
         .mistake = {"rarevad-check", "words.kvin"},
         .advice =
             "rarevad-check: words.kvin is the index of words, not a dictionary; to check it: ",
         .dictionary = "rarevad-check words"},
        {.name = "grow_after_the_file",
         .files = {{"skk", dense_lines()}},
         .mistake = {"rarevad", "skk", "--grow"},
         .advice = "rarevad: --grow counts only before the file, and is ignored after it: ",
         .dictionary = "skk"},
        {.name = "no_final_newline",
         .files = {{"skk", dense_lines() + "\xC5\xEC\xB5\xFE"}},
         .mistake = {"rarevad", "--grow", "skk"},
         .advice = "rarevad: to add the newline and index the word: ",
         .dictionary = "skk"},
        // A run given --grow gets --grow in each command that indexes again.
        {.name = "grow_with_the_configuration_in_home",
         .files = {{"skk", dense_lines()}, {"home/.korvenrc", "exlist ab1\n"}},
         .mistake = {"rarevad", "--grow", "skk"},
         .advice = "rarevad: to use it: ",
         .dictionary = "KORVEN=$HOME rarevad-check skk",
         .env = {"HOME={dir}/home"}},
        {.name = "grow_on_utf8_text",
         .files = {{"skk", dense_lines()}},
         .mistake = {"rarevad", "--grow", "skk.utf8"},
         .advice = "rarevad: convert it to EUC-JP and index the copy: ",
         .dictionary = "skk.euc",
         .setup = "iconv -f EUC-JP -t UTF-8 skk > skk.utf8 && rm skk"},
        {.name = "grow_on_compressed_text",
         .files = {{"skk", dense_lines()}},
         .mistake = {"rarevad", "--grow", "skk.gz"},
         .advice = "rarevad: uncompress it and index the result: ",
         .dictionary = "skk",
         .setup = "gzip skk"},
        home_configuration("check_of_an_index_built_with_the_home_configuration",
                           "rarevad-check: to check it with them: "),
        home_configuration("rebuild_of_an_index_built_with_the_home_configuration",
                           "rarevad-check: to build it anew with them: "),
        {.name = "grow_where_the_index_cannot_be_written",
         .files = {{"ro/skk", dense_lines()}},
         .mistake = {"rarevad", "--grow", "ro/skk"},
         .advice = "copy it first: ",
         .dictionary = "home/skk",
         .unprivileged = true},
    };
}

INSTANTIATE_TEST_SUITE_P(cases, followed_advice, testing::ValuesIn(followed_cases()),
                         test::by_name);

/// Programs run by a path, where PATH does not find them (as before they are
/// installed): the advice names them by the path they were run by, quoted
/// for the shell, and the command works as printed where the mistake was made.
struct named_as_run_case {
    std::string name;
    std::map<std::string, std::string> files;
    /// The directory of dir where the user works, and the mistaken command.
    std::string cwd;
    std::string mistake;
    /// The text before the suggested command in its line, and the command.
    std::string advice;
    std::string command;
    /// The command that checks the end state, run where the mistake was.
    std::string check;
    std::string path = "/usr/bin:/bin";
    std::string setup{};
};

class named_as_run : public testing::TestWithParam<named_as_run_case> {};

TEST_P(named_as_run, suggests_the_programs_by_their_paths) {
    const named_as_run_case &c = GetParam();
    if (test::windows_target || test::emulated_build)
        GTEST_SKIP() << "runs the suggested commands in a POSIX shell";
    test::temp_dir dir;
    // A directory whose name the shell must be given in quotes.
    install_programs(dir, "the programs");
    test::create_files(dir, c.files);
    test::run_options options = test::in_dir(dir.path() / c.cwd);
    test::put_env(options.env, "PATH=" + in_place(c.path, dir.path().string()));
    if (!c.setup.empty()) {
        ASSERT_EQ(shell(options, c.setup).status, 0) << c.setup;
    }
    test::run_result first = shell(options, in_place(c.mistake, dir.path().string()));
    const std::string suggested = in_place(c.command, dir.path().string());
    ASSERT_TRUE(after(first.err, c.advice).starts_with(suggested)) << first.err;

    expect_followed(options, suggested, in_place(c.check, dir.path().string()));
}

std::vector<named_as_run_case> named_as_run_cases() {
    return {
        {.name = "relative_path_from_another_directory",
         .files = {{"work/skk", dense_lines()}},
         .cwd = "work",
         .mistake = "'../the programs/rarevad' skk",
         .advice = "rarevad: to index it in a table that grows as it needs: ",
         .command = "'../the programs/rarevad' --grow skk",
         .check = "'../the programs/rarevad-check' skk"},
        // PATH finds another rarevad, not the one that ran.
        {.name = "another_program_of_the_name_on_path",
         .files = {{"work/skk", dense_lines()}, {"other/rarevad", "#!/bin/sh\nexit 1\n"}},
         .cwd = "work",
         .mistake = "'{dir}/the programs/rarevad' skk",
         .advice = "rarevad: to index it in a table that grows as it needs: ",
         .command = "'{dir}/the programs/rarevad' --grow skk",
         .check = "'{dir}/the programs/rarevad-check' skk",
         .path = "{dir}/other:/usr/bin:/bin",
         .setup = "chmod +x ../other/rarevad"},
        {.name = "importer_beside_the_indexer",
         .files = dictd_database,
         .cwd = "",
         .mistake = "'./the programs/rarevad' jpn.dict",
         .advice = "rarevad: to import it as one and index that: ",
         .command = "'./the programs/rarevad-dictd' jpn.dict -o jpn-euc.dict && "
                    "'./the programs/rarevad' jpn-euc.dict",
         .check = "'./the programs/rarevad-check' jpn-euc.dict"},
        {.name = "indexer_beside_the_check",
         .files = {{"work/skk", dense_lines()}},
         .cwd = "work",
         .mistake = "'../the programs/rarevad-check' skk",
         .advice = "rarevad-check: no index yet: run ",
         .command = "'../the programs/rarevad' --grow skk",
         .check = "'../the programs/rarevad-check' skk"},
    };
}

INSTANTIATE_TEST_SUITE_P(cases, named_as_run, testing::ValuesIn(named_as_run_cases()),
                         test::by_name);

} // namespace
