// Faults end to end: a full disk, a directory that cannot be written, too
// little memory, files that cannot be read. Each run must end with its
// message and status, leave no temporary file, and keep an old index intact.
#include "test_support.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <sched.h>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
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

/// True under CI (CI=true), where a case must run: a machine that cannot
/// give it what it needs is a broken CI machine, not a reason to skip.
bool must_run() {
    const char *ci = std::getenv("CI");
    return ci != nullptr && std::string_view(ci) == "true";
}

/// Skips the case with its reason when condition fails, or fails it under CI.
/// A macro, because GTEST_SKIP() and FAIL() return only from the function
/// they are written in.
#define REQUIRE_OR_SKIP(condition, reason)                                                         \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            if (must_run())                                                                        \
                FAIL() << (reason) << " (CI=true: this case must run)";                            \
            GTEST_SKIP() << (reason);                                                              \
        }                                                                                          \
    } while (false)

/// A tmpfs of 16 KB, mounted for the object's lifetime; only root with
/// CAP_SYS_ADMIN may mount one.
struct small_filesystem {
    explicit small_filesystem(const fs::path &where) : path(where) {
        fs::create_directory(path);
        mounted = mount("tmpfs", path.c_str(), "tmpfs", 0, "size=16k") == 0;
        if (!mounted)
            failure = std::string("cannot mount a tmpfs: ") + std::strerror(errno) +
                      " (needs root with CAP_SYS_ADMIN)";
    }
    ~small_filesystem() {
        if (mounted)
            umount(path.c_str());
    }
    fs::path path;
    bool mounted;
    std::string failure;
};

/// The user that files of another owner are given to.
constexpr uid_t nobody = 65534;

/// Runs rarevad on name with options; the run must end with status 1.
test::run_result failed_run(const std::string &name, const test::run_options &options) {
    test::run_result result = test::run_rarevad_binary({name}, options);
    EXPECT_EQ(result.status, 1) << name;
    return result;
}

/// Runs rarevad on where/words, whose index cannot be written whole, for
/// the system's reason: the old index must be left as it was, and no other
/// file.
void expect_old_index_kept(const fs::path &where, const test::run_options &options,
                           const std::string &reason) {
    test::run_result result = failed_run("words", options);
    EXPECT_TRUE(result.out.ends_with("\nCannot write words.kvin output file\n")) << result.out;
    EXPECT_EQ(result.err,
              "rarevad: cannot write words.kvin: " + reason + "; the old index, if any, is kept\n");
    EXPECT_EQ(test::read_file((where / "words.kvin").string()), "old index");
    EXPECT_EQ(names_in(where), (std::vector<std::string>{"words", "words.kvin"}));
}

TEST(faults, full_file_system_keeps_the_old_index) {
    test::temp_dir dir;
    small_filesystem disk(dir.path() / "disk");
    REQUIRE_OR_SKIP(disk.mounted, disk.failure);
    test::write_file((disk.path / "words").string(), many_words().substr(0, 9000));
    test::write_file((disk.path / "words.kvin").string(), "old index");

    expect_old_index_kept(disk.path, test::in_dir(disk.path), std::strerror(ENOSPC));
}

TEST(faults, file_size_limit_keeps_the_old_index) {
    test::temp_dir dir;
    test::write_file(dir.file("words"), many_words());
    test::write_file(dir.file("words.kvin"), "old index");

    test::run_options options = test::in_dir(dir.path());
    options.file_size_limit = 4096;
    expect_old_index_kept(dir.path(), options, std::strerror(EFBIG));
}

/// text with each "{dir}" in it replaced by the real path of dir, as the
/// program names the places it stopped at.
std::string with_dir(std::string text, const fs::path &dir) {
    const std::string marker = "{dir}";
    for (std::size_t at; (at = text.find(marker)) != std::string::npos;)
        text.replace(at, marker.size(), fs::canonical(dir).string());
    return text;
}

/// A copy of the program that nobody may run, wherever the build tree lies.
std::string program_anyone_may_run(const test::temp_dir &dir) {
    const std::string program = dir.file("rarevad");
    fs::copy_file(RAREVAD_BINARY, program);
    fs::permissions(program, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
    return program;
}

TEST(faults, unprivileged_user_and_unwritable_or_unreadable_files) {
    REQUIRE_OR_SKIP(geteuid() == 0, "needs root, to run the program as nobody");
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
    // Indexes that nobody may not write, or not replace: nobody's own made
    // read-only, root's, and root's in a sticky directory that all may write.
    for (const char *sub : {"own", "theirs", "shared"}) {
        fs::create_directory(dir.path() / sub);
        test::write_file(dir.file(std::string(sub) + "/words"), words);
        test::write_file(dir.file(std::string(sub) + "/words.kvin"), "old index");
    }
    ASSERT_EQ(chown(dir.file("own").c_str(), nobody, nobody), 0);
    ASSERT_EQ(chown(dir.file("own/words.kvin").c_str(), nobody, nobody), 0);
    ASSERT_EQ(chmod(dir.file("own/words.kvin").c_str(), 0444), 0);
    ASSERT_EQ(chown(dir.file("theirs").c_str(), nobody, nobody), 0);
    ASSERT_EQ(chmod(dir.file("shared").c_str(), 01777), 0);
    ASSERT_EQ(chmod(dir.file("shared/words.kvin").c_str(), 0666), 0);
    const std::string program = program_anyone_may_run(dir);
    const std::string copy_advice = ": Permission denied\nrarevad: the index is written beside the "
                                    "dictionary, where you may not write\nrarevad: copy it "
                                    "first: cp locked/words ";
    struct {
        std::string name;
        std::string message;
        std::string last_advice;
        std::string home;
    } cases[] = {
        {"locked/words", "\nCannot open locked/words.kvin output file\n",
         copy_advice + dir.path().string() + "/ && rarevad " + dir.file("words") + "\n",
         dir.path().string()},
        // A home the user may not write is no place for the copy.
        {"locked/words", "\nCannot open locked/words.kvin output file\n",
         copy_advice + "/tmp/ && rarevad /tmp/words\n", "/"},
        {"secret", "\nCannot open dictionary file\n",
         "rarevad: cannot open secret: Permission denied\n", dir.path().string()},
        {"own/words", "\nCannot open own/words.kvin output file\n",
         "rarevad: own/words.kvin is read-only: a run replaces only an index it may write; "
         "nothing was changed\nrarevad: chmod u+w own/words.kvin lets a run replace it; then run "
         "again\n",
         dir.path().string()},
        {"theirs/words", "\nCannot open theirs/words.kvin output file\n",
         "rarevad: theirs/words.kvin is another user's file, which you may not write; nothing was "
         "changed\nrarevad: ask its owner to let you write it, then run again\n",
         dir.path().string()},
        {"shared/words", "\nCannot open shared/words.kvin output file\n",
         ": it is another user's, in a directory where only a file's owner may replace it "
         "(sticky, as /tmp is); nothing was changed\nrarevad: ask its owner to remove it, or "
         "index a copy of the dictionary in a directory of your own\n",
         dir.path().string()},
    };
    for (const auto &c : cases) {
        test::run_options options = test::in_dir(dir.path());
        options.program = program;
        options.unprivileged = true;
        test::put_env(options.env, "HOME=" + c.home);
        // The copy is the rarevad that PATH finds, which the advice names bare.
        test::put_env(options.env, "PATH=" + dir.path().string() + ":/usr/bin:/bin");
        test::run_result result = failed_run(c.name, options);
        EXPECT_TRUE(result.out.ends_with(c.message)) << result.out;
        EXPECT_TRUE(result.err.ends_with(c.last_advice)) << result.err;
        // The new index is made before the sort, and a failure to make it
        // is told in the write phase all the same, after every line of the
        // run before it.
        if (c.name != "secret") {
            EXPECT_EQ(result.out,
                      test::transcript(c.name, static_cast<std::uint32_t>(words.size()) + 1, 2) +
                          c.message);
        }
    }
    EXPECT_EQ(names_in(dir.path() / "locked"), std::vector<std::string>{"words"});
    EXPECT_FALSE(fs::exists(dir.path() / "secret.kvin"));
    for (const char *sub : {"own", "theirs", "shared"}) {
        EXPECT_EQ(names_in(dir.path() / sub), (std::vector<std::string>{"words", "words.kvin"}));
        EXPECT_EQ(test::read_file(dir.file(std::string(sub) + "/words.kvin")), "old index");
    }
}

TEST(faults, too_little_memory_for_the_text_or_the_table) {
    if (test::sanitized_build || test::emulated_build)
        GTEST_SKIP() << "AddressSanitizer and emulators cannot run under an address-space limit";
    test::temp_dir dir;
    // Sparse files: 256 MB of zero bytes cost no disk. The text needs its
    // size; the table three quarters of it more.
    const long megabyte = 1 << 20;
    struct {
        const char *name;
        long megabytes;
        std::string err;
    } cases[] = {
        {"huge", 256, "malloc() for dictionary failed.\n"},
        {"large", 128, "malloc() for index table failed.\n"},
    };
    for (const auto &c : cases) {
        int fd = open(dir.file(c.name).c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_EQ(ftruncate(fd, c.megabytes * megabyte), 0);
        close(fd);
        test::run_options options = test::in_dir(dir.path());
        options.memory_limit = 192 * megabyte;
        EXPECT_EQ(failed_run(c.name, options).err, c.err) << c.name;
        EXPECT_FALSE(fs::exists(dir.path() / (std::string(c.name) + ".kvin")));
    }
}

TEST(faults, replaced_index_keeps_owner_and_group_where_it_may_and_no_setuid_bit) {
    REQUIRE_OR_SKIP(geteuid() == 0, "needs root, to give an index to another owner");
    const gid_t nogroup = 65534;
    struct {
        const char *name;
        uid_t owner;
        gid_t group;
        mode_t mode;
        bool unprivileged;
        gid_t group_after;
        mode_t mode_after;
    } cases[] = {
        {"root rebuilds the index of nobody", nobody, nogroup, 06640, false, nogroup, 0640},
        {"nobody keeps a group of its own", 0, nogroup, 0664, true, nogroup, 0664},
        {"nobody cannot keep root's group", 0, 0, 0646, true, nogroup, 0606},
    };
    for (const auto &c : cases) {
        test::temp_dir dir;
        fs::permissions(dir.path(), fs::perms::all);
        test::write_file(dir.file("words"), many_words());
        test::write_file(dir.file("words.kvin"), "old index");
        ASSERT_EQ(chown(dir.file("words.kvin").c_str(), c.owner, c.group), 0);
        ASSERT_EQ(chmod(dir.file("words.kvin").c_str(), c.mode), 0);

        test::run_options options = test::in_dir(dir.path());
        options.program = program_anyone_may_run(dir);
        options.unprivileged = c.unprivileged;
        test::run_result result = test::run_rarevad_binary({"words"}, options);

        EXPECT_EQ(result.status, 0) << c.name;
        struct stat status {};
        ASSERT_EQ(stat(dir.file("words.kvin").c_str(), &status), 0);
        EXPECT_EQ(status.st_uid, c.unprivileged ? nobody : c.owner) << c.name;
        EXPECT_EQ(status.st_gid, c.group_after) << c.name;
        EXPECT_EQ(status.st_mode & 07777, c.mode_after) << c.name;
        EXPECT_NE(test::read_file(dir.file("words.kvin")), "old index") << c.name;
    }
}

/// Gives a signal the disposition handler in this process, and so in the
/// runs it starts, while the object lives.
struct signal_disposition {
    signal_disposition(int signal, void (*handler)(int))
        : signal(signal), saved(std::signal(signal, handler)) {}
    ~signal_disposition() { std::signal(signal, saved); }
    int signal;
    void (*saved)(int);
};

/// Options for a run in dir with the preloaded library of
/// write_phase_shim.cpp and its settings, with or without unnamed files.
test::run_options shimmed_in(const fs::path &dir, const std::vector<std::string> &settings,
                             bool unnamed) {
    test::run_options options = test::in_dir(dir);
    options.env.insert(options.env.end(), {std::string("LD_PRELOAD=") + RAREVAD_WRITE_PHASE_SHIM,
                                           "ASAN_OPTIONS=verify_asan_link_order=0"});
    options.env.insert(options.env.end(), settings.begin(), settings.end());
    if (!unnamed)
        options.env.emplace_back("RAREVAD_TEST_NO_TMPFILE=1");
    return options;
}

/// Options for a run in dir that raises signal in its write phase, at the
/// call at, with or without unnamed files.
test::run_options signalled_in(const fs::path &dir, const char *at, int signal, bool unnamed) {
    return shimmed_in(
        dir,
        {std::string("RAREVAD_TEST_AT=") + at, "RAREVAD_TEST_SIGNAL=" + std::to_string(signal)},
        unnamed);
}

TEST(faults, write_that_fails_or_does_not_last_ends_with_its_reason) {
    if (test::emulated_build)
        GTEST_SKIP() << "the emulator would take the preloaded library for its own";
    const std::string kept = "; the old index, if any, is kept\n";
    struct {
        const char *name;
        const char *fail;
        bool unnamed;
        bool replaced; // the new index is in place all the same
        std::string err;
    } cases[] = {
        {"write that takes no byte", "write 0", true, false,
         "rarevad: cannot write words.kvin: the system took none of 8000 bytes, and gave no "
         "reason" +
             kept},
        {"directory not synced after the new file's naming", "fsync-directory 5", true, false,
         "rarevad: cannot write words.kvin: Input/output error" + kept},
        // Named from the start, the new file goes with the run as it exits.
        {"file named from the start not synced", "fsync 5", false, false,
         "rarevad: cannot write words.kvin: Input/output error" + kept},
        {"directory not synced after the rename", "fsync-directory 5", false, true,
         "rarevad: cannot sync the directory of {dir}/words.kvin: Input/output error; the new "
         "index is in place, but a crash may yet bring back the old one\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        test::temp_dir dir;
        test::write_file(dir.file("words"), many_words());
        test::write_file(dir.file("words.kvin"), "old index");

        test::run_result result = test::run_rarevad_binary(
            {"words"},
            shimmed_in(dir.path(), {std::string("RAREVAD_TEST_FAIL=") + c.fail}, c.unnamed));

        EXPECT_EQ(result.status, 1);
        EXPECT_TRUE(result.out.ends_with("\nCannot write words.kvin output file\n")) << result.out;
        EXPECT_EQ(result.err, with_dir(c.err, dir.path()));
        EXPECT_EQ(test::read_file(dir.file("words.kvin")) != "old index", c.replaced);
        EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"words", "words.kvin"}));
    }
}

TEST(faults, directory_is_synced_after_the_new_file_is_named_and_after_the_rename) {
    if (test::emulated_build)
        GTEST_SKIP() << "the emulator would take the preloaded library for its own";
    for (bool unnamed : {true, false}) {
        test::temp_dir dir;
        test::write_file(dir.file("words"), many_words());
        const std::string log = dir.file("calls");

        test::run_result result = test::run_rarevad_binary(
            {"words"}, shimmed_in(dir.path(), {"RAREVAD_TEST_CALLS=" + log}, unnamed));

        EXPECT_EQ(result.status, 0) << result.err;
        // Unnamed, the file is synced, named, and its name synced before it
        // is closed and renamed; named from the start, it is synced, closed
        // and renamed. The rename is synced last. (The run counts its cores
        // after the read, before the scan.)
        EXPECT_EQ(test::read_file(log),
                  unnamed
                      ? "cores\nfsync\nlinkat\nfsync-directory\nclose\nrename\nfsync-directory\n"
                      : "cores\nfsync\nclose\nrename\nfsync-directory\n")
            << (unnamed ? "unnamed" : "named");
    }
}

/// The path of the system tool name in one of the usual directories; ""
/// where none holds it.
std::string system_tool(const std::string &name) {
    for (const char *directory : {"/usr/sbin", "/sbin", "/usr/bin", "/bin"}) {
        std::string path = std::string(directory) + "/" + name;
        if (access(path.c_str(), X_OK) == 0)
            return path;
    }
    return "";
}

struct tool_run {
    bool succeeded;
    std::string output; // standard output and standard error
};

/// Runs a system tool with args, which hold no quote, through the shell.
tool_run run_tool(const std::vector<std::string> &args) {
    std::string command;
    for (const std::string &arg : args)
        command += "'" + arg + "' ";
    command += "</dev/null 2>&1";
    std::FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return {false, std::string("cannot start ") + args[0] + ": " + std::strerror(errno)};
    std::string output;
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        output.append(buffer, got);
    return {pclose(pipe) == 0, output};
}

/// A file system of a type made in an image file in dir, on a loop device
/// of its own, and mounted at dir/disk while the object lives; only root
/// may. Whatever happens, the object unmounts it, detaches the device and
/// removes the image. The image is sparse: the 300 MB that xfs needs at
/// least cost no disk until they are written.
///
/// A process that copied the mounts (as unshare -m does, in a test beside
/// this one) would keep the file system alive past its unmount, and the
/// mount after it would give back the one shut down: the process first
/// takes mounts of its own, which no other process copies, for the rest of
/// its life.
class loop_mounted_image {
  public:
    loop_mounted_image(const fs::path &dir, const std::string &type)
        : image_(dir / "image"), path_(dir / "disk"), type_(type),
          losetup_(system_tool("losetup")) {
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            failure_ = std::string("cannot take mounts of its own: ") + std::strerror(errno);
            return;
        }
        const std::string make = system_tool("mkfs." + type);
        if (make.empty() || losetup_.empty()) {
            failure_ = "needs mkfs." + type + " and losetup (tools/install-deps crash)";
            return;
        }
        test::write_file(image_.string(), "");
        fs::resize_file(image_, std::uintmax_t{320} << 20);
        tool_run made = run_tool({make, type == "xfs" ? "-f" : "-F", "-q", image_.string()});
        tool_run attached =
            made.succeeded ? run_tool({losetup_, "--find", "--show", image_.string()}) : made;
        if (!attached.succeeded) {
            failure_ = "cannot make a loop-mounted " + type + " image: " + attached.output;
            return;
        }
        device_ = attached.output.substr(0, attached.output.find('\n'));
        fs::create_directory(path_);
        mount_image();
    }
    ~loop_mounted_image() {
        if (mounted_)
            umount(path_.c_str());
        if (!device_.empty())
            run_tool({losetup_, "--detach", device_});
        std::error_code ignored;
        fs::remove(image_, ignored);
    }
    loop_mounted_image(const loop_mounted_image &) = delete;
    loop_mounted_image &operator=(const loop_mounted_image &) = delete;

    /// Unmounts the file system and mounts it again, as after a reboot.
    bool remount() {
        if (umount(path_.c_str()) != 0) {
            failure_ = std::string("cannot unmount the image: ") + std::strerror(errno);
            return false;
        }
        mounted_ = false;
        return mount_image();
    }
    bool mounted() const { return mounted_; }
    const fs::path &path() const { return path_; }
    const std::string &failure() const { return failure_; }

  private:
    bool mount_image() {
        mounted_ = mount(device_.c_str(), path_.c_str(), type_.c_str(), 0, nullptr) == 0;
        if (!mounted_)
            failure_ = "cannot mount the " + type_ + " image: " + std::strerror(errno);
        return mounted_;
    }

    fs::path image_;
    fs::path path_;
    std::string type_;
    std::string losetup_;
    std::string device_;
    bool mounted_ = false;
    std::string failure_;
};

/// Calls call with a descriptor of the directory path; false where either
/// fails, with errno of the failure.
template <typename Call> bool on_directory(const fs::path &path, Call call) {
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    bool done = fd >= 0 && call(fd) == 0;
    int saved = errno;
    if (fd >= 0)
        close(fd);
    errno = saved;
    return done;
}

/// Stops the file system that holds path at once, as a power cut would:
/// what is not yet in its journal on the disk is lost. This is xfs's
/// request to go down, which ext4 takes too, without a flush of the
/// journal (as `xfs_io -x -c shutdown` makes it).
bool shut_down(const fs::path &path) {
    constexpr unsigned long going_down = _IOR('X', 125, std::uint32_t);
    std::uint32_t without_journal_flush = 2;
    return on_directory(path,
                        [&](int fd) { return ioctl(fd, going_down, &without_journal_flush); });
}

/// Builds an index in a file system of type, changes the dictionary, builds
/// the index again and shuts the file system down right after that run's
/// status 0: mounted again, the file system must hold the new index, whole,
/// and no temporary beside it. The rename is in memory until the directory
/// is synced after it; without that sync the old index and the named
/// temporary came back every time, on ext4 and on xfs alike.
void expect_new_index_after_a_crash(const std::string &type) {
    REQUIRE_OR_SKIP(geteuid() == 0, "needs root, to mount a file system image");
    if (test::emulated_build)
        GTEST_SKIP() << "the emulator does not pass the file system's shutdown request on";
    const std::string words = many_words();
    const std::string changed = words + "and another word\n";
    std::string new_index;
    {
        test::temp_dir reference;
        test::write_file(reference.file("words"), changed);
        ASSERT_EQ(test::run_in(reference.path(), {"words"}).status, 0);
        new_index = test::read_file(reference.file("words.kvin"));
    }
    for (bool unnamed : {true, false}) {
        SCOPED_TRACE(type + (unnamed ? ", unnamed" : ", named"));
        test::temp_dir dir;
        loop_mounted_image disk(dir.path(), type);
        REQUIRE_OR_SKIP(disk.mounted(), disk.failure());
        const fs::path dictionary = disk.path() / "words";
        test::write_file(dictionary.string(), words);
        ASSERT_EQ(test::run_in(disk.path(), {"words"}).status, 0);
        test::write_file(dictionary.string(), changed);
        ASSERT_TRUE(on_directory(disk.path(), [](int fd) { return syncfs(fd); }));

        test::run_result result = test::run_rarevad_binary(
            {"words"}, unnamed ? test::in_dir(disk.path()) : shimmed_in(disk.path(), {}, false));
        bool crashed = shut_down(disk.path());

        ASSERT_TRUE(crashed) << "cannot shut the file system down: " << std::strerror(errno);
        EXPECT_EQ(result.status, 0) << result.err;
        ASSERT_TRUE(disk.remount()) << disk.failure();
        std::vector<std::string> names = names_in(disk.path());
        std::erase(names, "lost+found"); // ext4's own
        EXPECT_EQ(names, (std::vector<std::string>{"words", "words.kvin"}));
        EXPECT_TRUE(test::read_file((disk.path() / "words.kvin").string()) == new_index)
            << "the index is not the new one";
    }
}

TEST(faults, new_index_on_ext4_survives_a_crash_right_after_the_run) {
    expect_new_index_after_a_crash("ext4");
}

TEST(faults, new_index_on_xfs_survives_a_crash_right_after_the_run) {
    expect_new_index_after_a_crash("xfs");
}

TEST(faults, index_goes_beside_the_dictionary_that_was_read_or_nowhere) {
    if (test::emulated_build)
        GTEST_SKIP() << "the emulator would take the preloaded library for its own";
    // A: the dictionary read; B: what a name leads to once the run has read it.
    const std::string words = many_words();
    const std::string other = "other words\n" + std::string(200, ' ');
    // An edit of a byte that keeps the size, with both times put back after it.
    const std::string hidden_edit = "touch -r A/words times && printf X | dd of=A/words bs=1 "
                                    "seek=3 conv=notrunc status=none && touch -r times A/words";
    enum class outcome { indexed, refused, stale_in_place };
    struct {
        const char *name;
        const char *dictionary;
        const char *at;   // the call of the run that the swap comes at
        std::string swap; // a shell command
        outcome expected;
    } cases[] = {
        {"directory on the way swapped after the read", "cur/words", "cores", "ln -sfn B cur",
         outcome::indexed},
        {"dictionary replaced after the read", "A/words", "cores", "mv B/words A/words",
         outcome::refused},
        {"dictionary replaced while the index is synced", "A/words", "fsync", "mv B/words A/words",
         outcome::refused},
        {"dictionary changed in place", "A/words", "fsync", "echo more >> A/words",
         outcome::refused},
        {"same-size edit with its times put back", "A/words", "fsync", hidden_edit,
         outcome::refused},
        {"dictionary replaced at the rename", "A/words", "rename", "mv B/words A/words",
         outcome::stale_in_place},
        {"dictionary changed in place at the rename", "A/words", "rename", "echo more >> A/words",
         outcome::stale_in_place},
        {"same-size edit at the rename", "A/words", "rename", hidden_edit, outcome::stale_in_place},
    };
    test::temp_dir reference;
    test::write_file(reference.file("words"), words);
    ASSERT_EQ(test::run_in(reference.path(), {"words"}).status, 0);
    const std::string index_of_words = test::read_file(reference.file("words.kvin"));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        test::temp_dir dir;
        fs::create_directories(dir.path() / "A");
        fs::create_directories(dir.path() / "B");
        test::write_file(dir.file("A/words"), words);
        test::write_file(dir.file("A/words.kvin"), "old index");
        test::write_file(dir.file("B/words"), other);
        fs::create_directory_symlink("A", dir.path() / "cur");

        test::run_result result = test::run_rarevad_binary(
            {c.dictionary}, shimmed_in(dir.path(),
                                       {std::string("RAREVAD_TEST_AT=") + c.at,
                                        std::string("RAREVAD_TEST_RUN=") + c.swap},
                                       true));

        EXPECT_FALSE(fs::exists(dir.path() / "B/words.kvin"));
        EXPECT_EQ(names_in(dir.path() / "A"), (std::vector<std::string>{"words", "words.kvin"}));
        const std::string index = test::read_file(dir.file("A/words.kvin"));
        if (c.expected == outcome::indexed) {
            EXPECT_EQ(result.status, 0) << result.err;
            EXPECT_EQ(index, index_of_words);
            continue;
        }
        EXPECT_EQ(result.status, 1);
        EXPECT_TRUE(result.out.ends_with("\nCannot write A/words.kvin output file\n"))
            << result.out;
        if (c.expected == outcome::refused) {
            EXPECT_EQ(result.err,
                      "rarevad: cannot write A/words.kvin: A/words changed while its index "
                      "was made, and the index would not be its own; the old index, if "
                      "any, is kept\nrarevad: run again to index A/words as it is now\n");
            EXPECT_EQ(index, "old index");
        } else {
            EXPECT_EQ(result.err, "rarevad: A/words changed as A/words.kvin was put in place: the "
                                  "index now in place is of the text that was read, not of "
                                  "A/words as it is now\nrarevad: run again to index A/words as "
                                  "it is now\n");
            EXPECT_EQ(index, index_of_words);
        }
    }
}

TEST(faults, signal_in_the_write_phase_leaves_no_file_and_an_index_whole) {
    if (test::emulated_build)
        GTEST_SKIP() << "the emulator would take the preloaded library for its own";
    struct {
        const char *at;
        int signal;
        bool unnamed;
        bool replaced;    // the signal waits for the rename under way
        std::size_t left; // temporary files that stay behind
    } cases[] = {
        {"fsync", SIGTERM, true, false, 0},
        {"fsync", SIGINT, false, false, 0},
        {"fsync", SIGHUP, false, false, 0},
        {"close", SIGINT, true, false, 0},
        {"close", SIGHUP, false, false, 0},
        {"rename", SIGTERM, true, true, 0},
        {"rename", SIGINT, false, true, 0},
        // Nothing can catch SIGKILL: only a file without a name goes with it.
        {"fsync", SIGKILL, true, false, 0},
        {"fsync", SIGKILL, false, false, 1},
    };
    for (const auto &c : cases) {
        test::temp_dir dir;
        test::write_file(dir.file("words"), many_words());
        test::write_file(dir.file("words.kvin"), "old index");
        signal_disposition caught(c.signal, SIG_DFL);

        test::run_result result = test::run_rarevad_binary(
            {"words"}, signalled_in(dir.path(), c.at, c.signal, c.unnamed));

        std::string name =
            std::string(c.at) + " " + strsignal(c.signal) + (c.unnamed ? ", unnamed" : ", named");
        EXPECT_EQ(result.status, 128 + c.signal) << name;
        std::vector<std::uint32_t> index = test::read_index(dir.file("words.kvin"));
        EXPECT_EQ(index.size() > 1000, c.replaced) << name; // else "old index" as it was
        EXPECT_EQ(names_in(dir.path()).size(), 2 + c.left) << name;
    }
}

TEST(faults, standard_output_that_fails_leaves_the_index_and_the_status) {
    if (test::windows_target || test::emulated_build)
        GTEST_SKIP() << "a shell of this system runs the program, with the preloaded library";
    // Through a FIFO whose reader (in gone once it has closed) reads all,
    // a few lines, or nothing before the run writes its first line.
    const std::string reader_gone = "while [ ! -e gone ]; do sleep 0.01; done";
    const std::string broken = "rarevad: the transcript could not be written whole to standard "
                               "output: Broken pipe; the run went on to its end\n";
    struct {
        const char *name;
        std::string reader;   // of the FIFO out, or "" for none
        std::string at_cores; // a command run once the dictionary is read
        std::string output;   // the run's redirections
        std::string err;
    } cases[] = {
        {"reader gone before the first line", "exec 0<&-", "", ">&3", broken},
        {"reader gone after a few lines", "head -n 2 >seen", reader_gone, ">&3", broken},
        {"reader gone and standard error closed", "exec 0<&-", "", ">&3 2>&-", ""},
        {"a full disk", "", "", ">/dev/full",
         "rarevad: the transcript could not be written "
         "whole to standard output: No space left on "
         "device; the run went on to its end\n"},
        {"a closed descriptor", "", "", ">&-",
         "rarevad: the transcript could not be written "
         "whole to standard output: Bad file descriptor; "
         "the run went on to its end\n"},
    };
    test::temp_dir reference;
    test::write_file(reference.file("words"), many_words());
    ASSERT_EQ(test::run_in(reference.path(), {"words"}).status, 0);
    signal_disposition broken_pipe(SIGPIPE, SIG_DFL);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        test::temp_dir dir;
        test::write_file(dir.file("words"), many_words());
        std::string script;
        if (!c.reader.empty()) {
            script = "mkfifo out; ( " + c.reader + "; exec 0<&-; : >gone ) <out & exec 3>out; ";
            if (c.at_cores.empty())
                script += reader_gone + "; ";
        }
        script += "'" RAREVAD_BINARY "' words " + c.output + " 3>&-; echo $? >status";
        test::run_options options =
            c.at_cores.empty()
                ? test::in_dir(dir.path())
                : shimmed_in(dir.path(),
                             {"RAREVAD_TEST_AT=cores", "RAREVAD_TEST_RUN=" + c.at_cores}, true);
        options.program = "/bin/sh";

        test::run_result result = test::run_rarevad_binary({"-c", script}, options);

        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(test::read_file(dir.file("status")), "0\n");
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(test::read_file(dir.file("words.kvin")),
                  test::read_file(reference.file("words.kvin")));
    }
}

TEST(faults, ignored_signal_stays_ignored_in_the_write_phase) {
    if (test::emulated_build)
        GTEST_SKIP() << "the emulator would take the preloaded library for its own";
    test::temp_dir dir;
    test::write_file(dir.file("words"), many_words());
    signal_disposition ignored(SIGHUP, SIG_IGN); // as under nohup

    test::run_result result =
        test::run_rarevad_binary({"words"}, signalled_in(dir.path(), "fsync", SIGHUP, false));

    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"words", "words.kvin"}));
}

/// A run in dir that is killed just before its new index takes its place,
/// and so leaves its temporary behind; that file's name.
std::string temporary_of_a_killed_run(const fs::path &dir) {
    signal_disposition caught(SIGKILL, SIG_DFL);
    std::vector<std::string> before = names_in(dir);
    test::run_result killed =
        test::run_rarevad_binary({"words"}, signalled_in(dir, "rename", SIGKILL, true));
    EXPECT_EQ(killed.status, 128 + SIGKILL);
    for (const std::string &name : names_in(dir)) {
        if (std::find(before.begin(), before.end(), name) == before.end())
            return name;
    }
    ADD_FAILURE() << "the killed run left no temporary";
    return "";
}

/// The type and permission bits of a file, its device, and a digest of its
/// bytes where it is a regular file: what a run that refuses to replace it
/// must not change.
std::string state_of(const fs::path &path) {
    struct stat status {};
    if (lstat(path.c_str(), &status) != 0)
        return "missing";
    std::string state = std::to_string(status.st_mode) + " " + std::to_string(status.st_rdev);
    if (S_ISREG(status.st_mode))
        state += " " + std::to_string(std::hash<std::string>{}(test::read_file(path)));
    return state;
}

struct write_case {
    const char *name;
    bool needs_root;
    bool sticky; // the directory is sticky and writable by all, as /tmp is
    /// Makes what words.kvin is in dir, beside the dictionary words.
    std::function<void(const fs::path &dir)> plant;
    /// The file that words.kvin leads to, which the run replaces or keeps.
    const char *target;
    /// Standard error, whole, when the run refuses, with "{dir}" for the
    /// directory's real path; "" when it succeeds and target is the new
    /// index.
    std::string err;
};

/// words.kvin in dir, a link to leads_to.
void link_index_to(const fs::path &dir, const std::string &leads_to) {
    fs::create_symlink(leads_to, dir / "words.kvin");
}

/// target in dir: a regular file with a few bytes and mode 0640.
void old_file(const fs::path &dir, const char *target) {
    test::write_file((dir / target).string(), "old index");
    fs::permissions(dir / target,
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST(faults, index_name_of_every_kind_is_replaced_or_refused_and_nothing_else_changes) {
    if (test::windows_target || test::emulated_build)
        GTEST_SKIP() << "links, nodes and the preloaded library are those of this system";
    const bool root = geteuid() == 0;
    const std::string not_regular = ", not a regular file; nothing was changed\nrarevad: remove "
                                    "the link words.kvin, or make it lead to a regular file\n";
    const std::string not_followed = "; such a link is not followed, and nothing was changed\n";
    const write_case cases[] = {
        {"regular file", false, false, [](const fs::path &d) { old_file(d, "words.kvin"); },
         "words.kvin", ""},
        {"missing", false, false, [](const fs::path &) {}, "words.kvin", ""},
        {"link to a regular file", false, false,
         [](const fs::path &d) {
             old_file(d, "real.kvin");
             link_index_to(d, "real.kvin");
         },
         "real.kvin", ""},
        {"link to a device", false, false,
         [root](const fs::path &d) {
             // As root, a node of its own: the test must not risk /dev/null.
             if (root && mknod((d / "node").c_str(), S_IFCHR | 0600, makedev(1, 3)) != 0)
                 FAIL() << "cannot make a device node: " << std::strerror(errno);
             link_index_to(d, root ? "node" : "/dev/null");
         },
         root ? "node" : "/dev/null",
         std::string("rarevad: words.kvin leads to ") + (root ? "{dir}/node" : "/dev/null") +
             ", a device" + not_regular},
        {"directory", false, false,
         [](const fs::path &d) { fs::create_directory(d / "words.kvin"); }, "words.kvin",
         "rarevad: words.kvin is a directory, not a regular file; nothing was changed\n"
         "rarevad: move words.kvin out of the way, then run again\n"},
        {"link to a FIFO", false, false,
         [](const fs::path &d) {
             ASSERT_EQ(mkfifo((d / "fifo").c_str(), 0600), 0);
             link_index_to(d, "fifo");
         },
         "fifo", "rarevad: words.kvin leads to {dir}/fifo, a FIFO" + not_regular},
        {"link to the dictionary", false, false,
         [](const fs::path &d) { link_index_to(d, "words"); }, "words",
         "rarevad: words.kvin leads to {dir}/words, which is words itself, the file being read; "
         "nothing was changed\nrarevad: remove the link words.kvin, or make it lead to a file of "
         "its own\n"},
        {"link of another user in a sticky directory", true, true,
         [](const fs::path &d) {
             old_file(d, "victim");
             link_index_to(d, "victim");
             ASSERT_EQ(lchown((d / "words.kvin").c_str(), nobody, nobody), 0);
         },
         "victim",
         "rarevad: words.kvin leads through the link {dir}/words.kvin, which another user made in "
         "a directory that all may write to" +
             not_followed + "rarevad: remove the link, or work in a directory of your own\n"},
        {"link of the caller's own in a sticky directory", false, true,
         [](const fs::path &d) {
             old_file(d, "victim");
             link_index_to(d, "victim");
         },
         "victim", ""},
        {"link of another user to a file of root's", true, false,
         [](const fs::path &d) {
             old_file(d, "shadow");
             link_index_to(d, "shadow");
             ASSERT_EQ(lchown((d / "words.kvin").c_str(), nobody, nobody), 0);
         },
         "shadow",
         "rarevad: words.kvin leads through a link of another user to {dir}/shadow, a file that "
         "user does not own" +
             not_followed + "rarevad: remove the link, or run as the user who made it\n"},
        {"link of another user to that user's file", true, false,
         [](const fs::path &d) {
             old_file(d, "theirs");
             ASSERT_EQ(chown((d / "theirs").c_str(), nobody, nobody), 0);
             link_index_to(d, "theirs");
             ASSERT_EQ(lchown((d / "words.kvin").c_str(), nobody, nobody), 0);
         },
         "theirs", ""},
        {"link whose path ends in a slash", false, false,
         [](const fs::path &d) { link_index_to(d, "nonexistent/"); }, "nonexistent",
         "rarevad: words.kvin leads to {dir}/nonexistent by a link whose path ends in a slash, "
         "which names a directory; nothing was changed\nrarevad: make the link lead to the file "
         "without the slash\n"},
        {"temporary left by a killed run", false, false,
         [](const fs::path &d) {
             old_file(d, "words.kvin");
             EXPECT_NE(temporary_of_a_killed_run(d), "");
         },
         "words.kvin", ""},
    };
    const std::string words = many_words();
    std::string new_index;
    {
        test::temp_dir reference;
        test::write_file(reference.file("words"), words);
        ASSERT_EQ(test::run_in(reference.path(), {"words"}).status, 0);
        new_index = test::read_file(reference.file("words.kvin"));
    }
    // Every run gets as far as the write; the index is a header word, then
    // one 32-bit word for each entry.
    const auto text_length = static_cast<std::uint32_t>(words.size()) + 1;
    const auto entries = static_cast<std::uint32_t>(new_index.size() / 4) - 1;
    for (const write_case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needs_root && !root) {
            EXPECT_FALSE(must_run()) << "needs root (CI=true: this case must run)";
            continue;
        }
        test::temp_dir dir;
        if (c.sticky)
            fs::permissions(dir.path(), fs::perms::all | fs::perms::sticky_bit);
        test::write_file(dir.file("words"), words);
        c.plant(dir.path());
        const fs::path target = fs::path(c.target).is_absolute() ? c.target : dir.path() / c.target;
        const std::string before = state_of(target);
        std::vector<std::string> names = names_in(dir.path());
        names.erase(std::remove_if(names.begin(), names.end(),
                                   [](const std::string &n) { return n.starts_with(".rarevad-"); }),
                    names.end());
        if (std::find(names.begin(), names.end(), "words.kvin") == names.end())
            names.insert(std::upper_bound(names.begin(), names.end(), "words.kvin"), "words.kvin");

        test::run_result result = test::run_in(dir.path(), {"words"});

        EXPECT_EQ(names_in(dir.path()), names);
        EXPECT_EQ(result.err, with_dir(c.err, dir.path()));
        EXPECT_EQ(result.out, test::transcript("words", text_length, entries) +
                                  (c.err.empty() ? "" : "\nCannot open words.kvin output file\n"));
        if (c.err.empty()) {
            EXPECT_EQ(result.status, 0);
            EXPECT_TRUE(test::read_file(target.string()) == new_index);
            if (before != "missing") { // the mode of the file replaced
                EXPECT_EQ(before.substr(0, before.find(' ')),
                          state_of(target).substr(0, before.find(' ')));
            }
        } else {
            EXPECT_EQ(result.status, 1);
            EXPECT_EQ(state_of(target), before);
        }
    }
}

TEST(faults, next_run_clears_the_temporaries_of_its_own_user_and_host_whose_run_ended) {
    if (test::windows_target || test::emulated_build)
        GTEST_SKIP() << "the preloaded library is one of this system";
    const bool root = geteuid() == 0;
    test::temp_dir dir;
    test::write_file(dir.file("words"), many_words());
    test::write_file(dir.file("words.kvin"), "old index");
    // A root run killed at the rename over another user's index leaves a
    // temporary that has taken that user as its owner.
    if (root) {
        ASSERT_EQ(chown(dir.file("words.kvin").c_str(), nobody, nobody), 0);
    } else {
        EXPECT_FALSE(must_run()) << "needs root, for a file of another owner";
    }
    const std::string ended = temporary_of_a_killed_run(dir.path());
    ASSERT_TRUE(ended.starts_with(".rarevad-")) << ended;
    struct stat status {};
    ASSERT_EQ(stat(dir.file(ended).c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, root ? nobody : geteuid());
    // .rarevad-PROCESS-ATTEMPT-USER-HOST-BOOT
    std::vector<std::string> part;
    std::stringstream parts(ended.substr(std::strlen(".rarevad-")));
    for (std::string p; std::getline(parts, p, '-');)
        part.push_back(p);
    ASSERT_EQ(part.size(), 5u) << ended;
    auto name = [](const std::string &process, const std::string &user, const std::string &host,
                   const std::string &boot) {
        return ".rarevad-" + process + "-3-" + user + "-" + host + "-" + boot;
    };
    const std::string live = std::to_string(getpid());
    const std::string zeros(part[3].size(), '0');
    const std::string earlier = name(live, part[2], part[3], zeros);
    const std::vector<std::string> removed = {
        // A process of an earlier boot has ended, whatever runs by its number now.
        earlier,
        // A boot that gave no id.
        name(live, part[2], part[3], "0"),
    };
    std::vector<std::string> kept = {
        name(live, part[2], part[3], part[4]),                          // a live run
        name(part[0], part[2], zeros, part[4]),                         // another host's
        name(part[0], std::to_string(geteuid() + 1), part[3], part[4]), // another user's
        ".rarevad-" + part[0] + "-3-" + part[3],                        // an older version's
        // Names a run never makes, however near to one of an earlier boot.
        earlier + ".x",
        earlier + "-0",
        name("0" + live, part[2], part[3], zeros),
        name("0", part[2], part[3], zeros),
        name("+" + live, part[2], part[3], zeros),
        name("99999999999", part[2], part[3], zeros),
        ".rarevad-" + live + "-100-" + part[2] + "-" + part[3] + "-" + zeros,
        ".rarevad-" + live + "-03-" + part[2] + "-" + part[3] + "-" + zeros,
        ".rarevad-" + live + "--" + part[2] + "-" + part[3] + "-" + zeros,
        name(live, part[2], part[3], std::string(part[4].size(), 'F')),
        name(live, part[2], part[3], zeros.substr(1)),
        name(live, part[2], part[3], zeros + "0"),
        ".rarevad_" + earlier.substr(std::strlen(".rarevad-")),
    };
    for (const std::string &copy : removed)
        fs::copy_file(dir.path() / ended, dir.path() / copy);
    for (const std::string &copy : kept)
        fs::copy_file(dir.path() / ended, dir.path() / copy);

    ASSERT_EQ(test::run_in(dir.path(), {"words"}).status, 0);

    kept.insert(kept.end(), {"words", "words.kvin"});
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(names_in(dir.path()), kept);
}

/// Makes the directories of path below the directory fd and a file at its
/// end with bytes, one name at a time: the whole path may be longer than
/// the system opens. Gives the descriptor of the last directory.
int make_deep_file(int fd, const std::vector<std::string> &directories, const std::string &file,
                   const std::string &bytes) {
    for (const std::string &name : directories) {
        mkdirat(fd, name.c_str(), 0755);
        int next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
        close(fd);
        fd = next;
    }
    int out = openat(fd, file.c_str(), O_CREAT | O_WRONLY, 0644);
    EXPECT_EQ(write(out, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(out);
    return fd;
}

/// Removes what make_deep_file made below the directory fd.
void remove_deep_file(int fd, const std::vector<std::string> &directories) {
    if (directories.empty())
        return;
    int next = openat(fd, directories.front().c_str(), O_RDONLY | O_DIRECTORY);
    remove_deep_file(next, {directories.begin() + 1, directories.end()});
    for (const std::string &name : names_in(fs::path("/proc/self/fd") / std::to_string(next)))
        unlinkat(next, name.c_str(), 0);
    close(next);
    unlinkat(fd, directories.front().c_str(), AT_REMOVEDIR);
}

TEST(faults, index_name_longer_than_the_system_opens_is_refused_before_the_work) {
    test::temp_dir dir;
    // 20 directories of 200 bytes and a file of 73: a dictionary path of
    // 4093 bytes, which opens; its index's would be 4098.
    std::vector<std::string> directories(20, std::string(200, 'd'));
    const std::string file(73, 'f');
    std::string path;
    for (const std::string &name : directories)
        path += name + "/";
    path += file;
    ASSERT_EQ(path.size(), 4093u);
    int top = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    int bottom = make_deep_file(dup(top), directories, file, many_words());

    test::run_result result = test::run_in(dir.path(), {path});

    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, test::banner + test::file_names_line(path) + "\nCannot open " + path +
                              ".kvin output file\n");
    EXPECT_EQ(result.err, "rarevad: the index's name is 4098 bytes long, and the system opens "
                          "paths of at most 4095: no program could read the index by it\n"
                          "rarevad: run rarevad from the dictionary's directory, or one nearer to "
                          "it, so that the name is shorter\n");
    EXPECT_EQ(names_in(fs::path("/proc/self/fd") / std::to_string(bottom)),
              std::vector<std::string>{file});
    close(bottom);
    remove_deep_file(top, directories);
    close(top);
}

TEST(faults, without_proc_the_shown_path_keeps_its_directory) {
    if (test::emulated_build || test::sanitized_build)
        GTEST_SKIP() << "the emulator and AddressSanitizer need /proc";
    REQUIRE_OR_SKIP(geteuid() == 0 && fs::exists("/usr/bin/unshare"),
                    "needs root and unshare, to hide /proc from a run");
    // A chroot, whose root is no mount, cannot have a mount namespace made.
    REQUIRE_OR_SKIP(std::system("/usr/bin/unshare -m --propagation private true 2>/dev/null") == 0,
                    "cannot make a mount namespace here (in a chroot, say)");
    test::temp_dir dir;
    fs::create_directory(dir.path() / "sub");
    test::write_file(dir.file("sub/words"), many_words());
    test::write_file(dir.file("sub/other"), many_words());
    ASSERT_EQ(mkfifo(dir.file("sub/fifo").c_str(), 0600), 0);
    fs::create_symlink("fifo", dir.path() / "sub/words.kvin");
    // A mount namespace of the run's own, where a tmpfs hides /proc.
    test::run_options options = test::in_dir(dir.path());
    options.program = "/usr/bin/unshare";
    auto without_proc = [&](const std::string &dictionary) {
        return test::run_rarevad_binary({"-m", "--propagation", "private", "sh", "-c",
                                         "mount -t tmpfs none /proc && exec \"$0\" \"$@\"",
                                         RAREVAD_BINARY, dictionary},
                                        options);
    };

    test::run_result refused = without_proc("sub/words");
    test::run_result written = without_proc("sub/other");

    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "rarevad: sub/words.kvin leads to sub/fifo, a FIFO, not a regular file; "
                           "nothing was changed\nrarevad: remove the link sub/words.kvin, or make "
                           "it lead to a regular file\n");
    EXPECT_EQ(written.status, 0) << written.err;
    EXPECT_EQ(test::read_index(dir.file("sub/other.kvin")).size(), 2001u);
    EXPECT_EQ(names_in(dir.path() / "sub"),
              (std::vector<std::string>{"fifo", "other", "other.kvin", "words", "words.kvin"}));
}

/// The first core that this process may run on.
int first_core() {
    cpu_set_t set;
    CPU_ZERO(&set);
    sched_getaffinity(0, sizeof set, &set);
    int core = 0;
    while (!CPU_ISSET(core, &set))
        ++core;
    return core;
}

TEST(faults, check_needs_about_the_memory_of_the_indexing) {
    if (test::sanitized_build || test::emulated_build)
        GTEST_SKIP() << "AddressSanitizer and emulators cannot run under an address-space limit";
    test::temp_dir dir;
    // 32 MB of short words, 5.4 million entries: the indexing needs about
    // 64 MB of address space, and holding the index twice over more than 120.
    const std::size_t text_size = 32 << 20;
    std::string text;
    text.reserve(text_size + 32);
    for (std::uint32_t x = 1; text.size() < text_size;) {
        x = x * 1103515245u + 12345u;
        for (const std::string &part :
             {std::string("w"), std::to_string(x % 1000000), std::string(" abc"),
              std::to_string((x >> 20) % 1000), std::string(" def\n")})
            text += part;
    }
    test::write_file(dir.file("words"), text);
    const long limit = 3 * static_cast<long>(text_size);
    for (const char *program : {RAREVAD_BINARY, RAREVAD_CHECK_BINARY}) {
        // On one core, with no threads besides, the address space that a
        // run needs depends on its data alone.
        test::run_options options = test::in_dir(dir.path());
        options.program = "/usr/bin/taskset";
        options.memory_limit = limit;
        test::run_result result = test::run_rarevad_binary(
            {"-c", std::to_string(first_core()), program, "words"}, options);
        EXPECT_EQ(result.status, 0) << program << ": " << result.err;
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

TEST(faults, no_address_space_limit_ends_either_program_through_terminate) {
    if (test::sanitized_build || test::emulated_build)
        GTEST_SKIP() << "AddressSanitizer and emulators cannot run under an address-space limit";
    test::temp_dir dir;
    // 600,000 lines that all begin with "a": a lookup of "a" holds every
    // one of them, far more memory than the text and its index.
    std::string text;
    char line[16];
    for (int i = 0; i < 600000; ++i) {
        std::snprintf(line, sizeof line, "a%06d\n", i);
        text += line;
    }
    test::write_file(dir.file("words"), text);
    ASSERT_EQ(test::run_in(dir.path(), {"words"}).status, 0);
    const long megabyte = 1 << 20;
    const struct {
        const char *program;
        std::vector<std::string> args;
        std::string failure; // what standard error ends with where memory runs out
    } runs[] = {
        {RAREVAD_BINARY, {"words"}, "failed.\n"},
        {RAREVAD_CHECK_BINARY, {"words"}, "rarevad-check: not enough memory for the check\n"},
        {RAREVAD_CHECK_BINARY,
         {"-f", "a", "-n", "1", "words"},
         "rarevad-check: not enough memory for the check\n"},
    };
    for (long limit :
         {24 * megabyte, 48 * megabyte, 96 * megabyte, 160 * megabyte, 400 * megabyte}) {
        for (const auto &run : runs) {
            test::run_options options = test::in_dir(dir.path());
            options.program = run.program;
            options.memory_limit = limit;
            test::run_result result = test::run_rarevad_binary(run.args, options);
            const std::string shown = std::string(run.program) + " " + run.args.front() + " in " +
                                      std::to_string(limit / megabyte) + " MB: " + result.err;
            if (result.status != 0) {
                EXPECT_EQ(result.status, 1) << shown;
                EXPECT_TRUE(result.err.ends_with(run.failure)) << shown;
            }
        }
    }
}

} // namespace
