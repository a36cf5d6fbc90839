// Faults end to end: a full disk, a directory that cannot be written, too
// little memory, files that cannot be read. Each run must end with its
// message and status, leave no temporary file, and keep an old index intact.
#include "test_support.h"

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

/// A dictionary of a few thousand ASCII words: an index of about 8 KB.
std::string many_words() {
    std::string words;
    for (int i = 0; i < 2000; ++i)
        words += "word" + std::to_string(i) + "\n";
    return words;
}

std::vector<std::string> names_in(const fs::path &dir) {
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

/// Root may refuse nothing the test needs; in CI it must not be skipped.
void require_root() {
    if (geteuid() != 0) {
        if (std::getenv("CI") != nullptr)
            FAIL() << "CI must run these cases as root";
        GTEST_SKIP() << "needs root";
    }
}

struct small_filesystem {
    explicit small_filesystem(const fs::path &where) : path(where) {
        fs::create_directory(path);
        mounted = mount("tmpfs", path.c_str(), "tmpfs", 0, "size=16k") == 0;
    }
    ~small_filesystem() {
        if (mounted)
            umount(path.c_str());
    }
    fs::path path;
    bool mounted;
};

TEST(faults, full_file_system_keeps_the_old_index) {
    require_root();
    test::temp_dir dir;
    small_filesystem disk(dir.path() / "disk");
    ASSERT_TRUE(disk.mounted) << "cannot mount a tmpfs";
    test::write_file((disk.path / "words").string(), many_words().substr(0, 9000));
    test::write_file((disk.path / "words.kvin").string(), "old index");

    test::run_options options = test::in_dir(disk.path);
    test::run_result result = test::run_rarevad_binary({"words"}, options);

    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(result.out.ends_with("\nCannot write words.kvin output file\n")) << result.out;
    EXPECT_EQ(test::read_file((disk.path / "words.kvin").string()), "old index");
    EXPECT_EQ(names_in(disk.path), (std::vector<std::string>{"words", "words.kvin"}));
}

TEST(faults, file_size_limit_keeps_the_old_index) {
    test::temp_dir dir;
    test::write_file(dir.file("words"), many_words());
    test::write_file(dir.file("words.kvin"), "old index");

    test::run_options options = test::in_dir(dir.path());
    options.file_size_limit = 4096;
    test::run_result result = test::run_rarevad_binary({"words"}, options);

    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(result.out.ends_with("\nCannot write words.kvin output file\n")) << result.out;
    EXPECT_EQ(test::read_file(dir.file("words.kvin")), "old index");
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"words", "words.kvin"}));
}

TEST(faults, unprivileged_user_and_unwritable_or_unreadable_files) {
    require_root();
    test::temp_dir dir;
    fs::permissions(dir.path(), fs::perms::all); // nobody may enter and write
    fs::create_directory(dir.path() / "locked");
    const std::string words = "abc def\n" + std::string(100, ' ');
    test::write_file(dir.file("locked/words"), words);
    fs::permissions(dir.path() / "locked", fs::perms::owner_all | fs::perms::group_read |
                                               fs::perms::group_exec | fs::perms::others_read |
                                               fs::perms::others_exec);
    test::write_file(dir.file("secret"), words);
    fs::permissions(dir.path() / "secret", fs::perms::owner_read | fs::perms::owner_write);
    // A copy that nobody may run, wherever the build tree lies.
    const std::string program = dir.file("rarevad");
    fs::copy_file(RAREVAD_BINARY, program);
    fs::permissions(program, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
    struct {
        std::string name;
        std::string message;
    } cases[] = {
        {"locked/words", "\nCannot open locked/words.kvin output file\n"},
        {"secret", "\nCannot open dictionary file\n"},
    };
    for (const auto &c : cases) {
        test::run_options options = test::in_dir(dir.path());
        options.program = program;
        options.unprivileged = true;
        test::run_result result = test::run_rarevad_binary({c.name}, options);
        EXPECT_EQ(result.status, 1) << c.name;
        EXPECT_TRUE(result.out.ends_with(c.message)) << result.out;
    }
    EXPECT_EQ(names_in(dir.path() / "locked"), std::vector<std::string>{"words"});
    EXPECT_FALSE(fs::exists(dir.path() / "secret.kvin"));
}

TEST(faults, too_little_memory_for_the_text_or_the_table) {
    if (test::sanitized_build || test::emulated_build)
        GTEST_SKIP() << "AddressSanitizer and emulators cannot run under an address-space limit";
    test::temp_dir dir;
    // Sparse files: 256 MB of zero bytes cost no disk. The text needs its
    // size; the table three quarters of it more.
    const long megabyte = 1 << 20;
    for (const char *name : {"huge", "large"}) {
        int fd = open(dir.file(name).c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_EQ(ftruncate(fd, (name[0] == 'h' ? 256 : 128) * megabyte), 0);
        close(fd);
    }
    struct {
        const char *name;
        std::string err;
    } cases[] = {
        {"huge", "malloc() for dictionary failed.\n"},
        {"large", "malloc() for index table failed.\n"},
    };
    for (const auto &c : cases) {
        test::run_options options = test::in_dir(dir.path());
        options.memory_limit = 192 * megabyte;
        test::run_result result = test::run_rarevad_binary({c.name}, options);
        EXPECT_EQ(result.status, 1) << c.name;
        EXPECT_EQ(result.err, c.err) << c.name;
        EXPECT_FALSE(fs::exists(dir.path() / (std::string(c.name) + ".kvin")));
    }
}

/// About 4 MB of dictionary lines, enough for every core to sort a part.
std::string dictionary_of_4mb() {
    std::string text;
    for (unsigned i = 0; text.size() < (4u << 20); ++i) {
        text += "head" + std::to_string(i * 7919 % 100003) + " [\xA4\xA2\xA5\xA4] /gloss " +
                std::to_string(i % 977) + "/Tokyo/\n";
    }
    return text;
}

TEST(faults, any_address_space_limit_gives_the_index_or_a_malloc_message) {
    if (test::sanitized_build || test::emulated_build)
        GTEST_SKIP() << "AddressSanitizer and emulators cannot run under an address-space limit";
    test::temp_dir dir;
    test::write_file(dir.file("words"), dictionary_of_4mb());
    ASSERT_EQ(test::run_in(dir.path(), {"words"}).status, 0);
    const std::string expected = test::read_file(dir.file("words.kvin"));
    // Between too little for the text and the table and plenty lie limits
    // where only some threads, or their scratch memory, can be had.
    const long megabyte = 1 << 20;
    for (long limit = 8 * megabyte; limit <= 136 * megabyte; limit += 2 * megabyte) {
        std::filesystem::remove(dir.file("words.kvin"));
        test::run_options options = test::in_dir(dir.path());
        options.memory_limit = limit;
        test::run_result result = test::run_rarevad_binary({"words"}, options);
        if (result.status == 0) {
            EXPECT_EQ(test::read_file(dir.file("words.kvin")), expected) << limit;
        } else {
            EXPECT_EQ(result.status, 1) << limit << ": " << result.err;
            EXPECT_TRUE(result.err == "malloc() for dictionary failed.\n" ||
                        result.err == "malloc() for index table failed.\n")
                << limit << ": " << result.err;
        }
    }
}

} // namespace
