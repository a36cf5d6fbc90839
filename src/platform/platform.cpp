// The operating-system services of platform.h, for POSIX systems and for
// Windows, but for the new index file (replacement_file.cpp, whose system
// calls lie in file_place_posix.cpp, file_place_windows.cpp and
// ending_signals.cpp): every other system call of the tool is made in this
// file.
#include "platform/platform.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <io.h>
#include <windows.h>

#include <shellapi.h>
#else
#include <clocale>
#include <iconv.h>
#include <langinfo.h>
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace {

#ifdef _WIN32
// A FIFO or device cannot be opened by name here.
constexpr int read_flags = _O_RDONLY | _O_BINARY;
constexpr int text_read_flags = _O_RDONLY | _O_TEXT;
using file_status = struct _stat64;
int status_of(int fd, file_status &status) {
    return _fstat64(fd, &status);
}
#else
// Without O_NONBLOCK, opening a FIFO would wait for a writer forever.
constexpr int read_flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;
constexpr int text_read_flags = read_flags;
using file_status = struct stat;
int status_of(int fd, file_status &status) {
    return fstat(fd, &status);
}
#endif

/// Why the last open_regular failed.
std::string open_failure;

/// What a file of this status is, where a regular file was wanted.
std::string not_regular(const file_status &status) {
    const char *kind = S_ISDIR(status.st_mode) ? "a directory" : "a FIFO or device";
#ifndef _WIN32
    if (S_ISFIFO(status.st_mode))
        kind = "a FIFO";
    else if (S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode))
        kind = "a device";
    else if (S_ISSOCK(status.st_mode))
        kind = "a socket";
#endif
    return std::string(kind) + ", not a regular file";
}

/// Opens name with flags as a stream of mode when it is a regular file; its
/// size, and whether it could be opened at all.
std::FILE *open_regular(const std::string &name, int flags, const char *mode, std::uint64_t &size,
                        bool &opened) {
    int fd = open(name.c_str(), flags);
    opened = fd >= 0;
    if (fd < 0) {
        open_failure = std::strerror(errno);
        return nullptr;
    }
    file_status status{};
    bool stated = status_of(fd, status) == 0;
    bool regular = stated && S_ISREG(status.st_mode);
    std::FILE *file = regular ? fdopen(fd, mode) : nullptr;
    if (file == nullptr) {
        // Where the status or the stream failed, the system says why.
        open_failure = stated && !regular ? not_regular(status) : std::strerror(errno);
        close(fd);
        return nullptr;
    }
    size = static_cast<std::uint64_t>(status.st_size);
    return file;
}

} // namespace

namespace {

bool stdout_for_results = false;

/// Where fail writes a message meant for stream.
std::FILE *message_stream(std::FILE *stream) {
    return stdout_for_results && stream == stdout ? stderr : stream;
}

} // namespace

void keep_stdout_for_results() {
    stdout_for_results = true;
}

void fail(std::FILE *stream, const std::string &message) {
    fail(stream, message, {});
}

void fail(std::FILE *stream, const std::string &message, const std::vector<std::string> &advice) {
    std::fputs(message.c_str(), message_stream(stream));
    advise(advice);
    std::exit(EXIT_FAILURE);
}

std::string advice_name = "rarevad";

void advise(const std::vector<std::string> &lines) {
    std::fflush(stdout);
    for (const std::string &line : lines) {
        // A control byte, as a file's name may hold, would break the line.
        std::string shown;
        for (unsigned char c : line) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02X", c);
            shown +=
                c < 0x20 || c == 0x7F ? std::string(escape) : std::string(1, static_cast<char>(c));
        }
        std::fprintf(stderr, "%s: %s\n", advice_name.c_str(), shown.c_str());
    }
}

std::string open_failure_reason() {
    return open_failure;
}

std::FILE *open_regular_file(const std::string &name, std::uint64_t &size) {
    bool opened = false;
    return open_regular(name, read_flags, "rb", size, opened);
}

std::FILE *open_regular_file(const std::string &name, bool &opened) {
    std::uint64_t size = 0;
    return open_regular(name, text_read_flags, "r", size, opened);
}

#ifdef _WIN32

unsigned usable_cores() {
    return std::max(1u, std::thread::hardware_concurrency());
}

#else

unsigned usable_cores() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
    return std::max(1u, std::thread::hardware_concurrency());
}

#endif

#ifdef __linux__

void prefer_large_pages(void *address, std::size_t bytes) {
    constexpr std::size_t large_page = std::size_t{2} << 20;
    std::size_t skip =
        (large_page - reinterpret_cast<std::uintptr_t>(address) % large_page) % large_page;
    if (bytes < skip + large_page)
        return;
    std::size_t whole_pages = (bytes - skip) / large_page * large_page;
    madvise(static_cast<char *>(address) + skip, whole_pages, MADV_HUGEPAGE);
}

#else

void prefer_large_pages(void *, std::size_t) {}

#endif

#ifdef _WIN32

void release_pages(void *, std::size_t) {}

#else

void release_pages(void *address, std::size_t bytes) {
    auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    std::size_t skip = (page - reinterpret_cast<std::uintptr_t>(address) % page) % page;
    if (bytes < skip + page)
        return;
    madvise(static_cast<char *>(address) + skip, (bytes - skip) / page * page, MADV_DONTNEED);
}

#endif

// ---- Reading a file at an offset and text at the terminal -------------------

namespace {

bool is_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

} // namespace

#ifdef _WIN32

bool seek_file(std::FILE *file, std::uint64_t offset) {
    return _fseeki64(file, static_cast<__int64>(offset), SEEK_SET) == 0;
}

bool is_terminal(std::FILE *stream) {
    return _isatty(_fileno(stream)) != 0;
}

namespace {

const char *line_to_clear = "";

void clear_line_and_end(int signal) {
    _write(2, line_to_clear, static_cast<unsigned>(std::strlen(line_to_clear)));
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

} // namespace

void clear_line_on_ending_signals(const char *text) {
    line_to_clear = text;
    for (int signal : {SIGINT, SIGTERM}) {
        if (std::signal(signal, clear_line_and_end) == SIG_IGN)
            std::signal(signal, SIG_IGN);
    }
}

bool may_write_directory(const std::string &path) {
    struct _stat64 status {};
    constexpr int write_permission = 2;
    return _stat64(path.c_str(), &status) == 0 && (status.st_mode & _S_IFDIR) != 0 &&
           _access(path.c_str(), write_permission) == 0;
}

namespace {

// Windows knows EUC-JP as two code pages; the conversion calls take 20932.
constexpr unsigned euc_jp_code_page = 20932;
constexpr unsigned euc_jp_code_page_alias = 51932;

bool is_euc_jp_code_page(unsigned code_page) {
    return code_page == euc_jp_code_page || code_page == euc_jp_code_page_alias;
}

/// text in a code page as UTF-16; false when it is invalid there.
bool to_wide(unsigned code_page, std::string_view text, std::wstring &wide) {
    wide.clear();
    if (text.empty())
        return true;
    int length = static_cast<int>(text.size());
    int units =
        MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, text.data(), length, nullptr, 0);
    if (units <= 0)
        return false;
    wide.assign(static_cast<std::size_t>(units), L'\0');
    return MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, text.data(), length, wide.data(),
                               units) == units;
}

/// UTF-16 text in a code page; false when a character has no form there,
/// not even a near one.
bool from_wide(unsigned code_page, std::wstring_view wide, std::string &converted) {
    converted.clear();
    if (wide.empty())
        return true;
    int units = static_cast<int>(wide.size());
    // UTF-8 can write every character and takes neither flag nor default.
    DWORD flags = code_page == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
    BOOL defaulted = FALSE;
    BOOL *report_default = code_page == CP_UTF8 ? nullptr : &defaulted;
    int bytes = WideCharToMultiByte(code_page, flags, wide.data(), units, nullptr, 0, nullptr,
                                    report_default);
    if (bytes <= 0 || defaulted)
        return false;
    converted.assign(static_cast<std::size_t>(bytes), '\0');
    return WideCharToMultiByte(code_page, flags, wide.data(), units, converted.data(), bytes,
                               nullptr, report_default) == bytes &&
           !defaulted;
}

bool convert_code_page(unsigned from, unsigned to, std::string_view text, std::string &converted) {
    std::wstring wide;
    return to_wide(from, text, wide) && from_wide(to, wide, converted);
}

/// Argument number argument as the wide command line has it; false when
/// that cannot be had.
bool wide_argument(int argument, std::wstring &wide) {
    int count = 0;
    LPWSTR *arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (arguments == nullptr)
        return false;
    bool found = argument >= 0 && argument < count;
    if (found)
        wide = arguments[argument];
    LocalFree(arguments);
    return found;
}

bool convert_or_pass(unsigned from, unsigned to, std::string_view text, std::string &converted) {
    if (from == to || is_ascii(text)) {
        converted = text;
        return true;
    }
    return convert_code_page(from, to, text, converted);
}

} // namespace

// Arguments reach main() in the ANSI code page, which may lack characters
// that the wide command line holds; a program that writes to no console
// writes in that code page too.
terminal_text::terminal_text()
    : character_set_("UTF-16"), input_code_page_(GetACP()),
      output_code_page_(GetConsoleOutputCP()) {
    if (output_code_page_ == 0)
        output_code_page_ = input_code_page_;
    if (is_euc_jp_code_page(output_code_page_))
        output_code_page_ = euc_jp_code_page;
}

terminal_text::~terminal_text() = default;

bool terminal_text::argument_to_euc_jp(int argument, std::size_t skipped, std::string_view text,
                                       std::string &converted) {
    std::wstring wide;
    if (wide_argument(argument, wide) && skipped <= wide.size())
        return from_wide(euc_jp_code_page, std::wstring_view(wide).substr(skipped), converted);
    return convert_or_pass(input_code_page_, euc_jp_code_page, text, converted);
}

bool terminal_text::passes_euc_jp() const {
    return false;
}

bool terminal_text::from_euc_jp(std::string_view text, std::string &converted) {
    return convert_or_pass(euc_jp_code_page, output_code_page_, text, converted);
}

#else

bool seek_file(std::FILE *file, std::uint64_t offset) {
    return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
}

bool is_terminal(std::FILE *stream) {
    return isatty(fileno(stream)) != 0;
}

namespace {

const char *line_to_clear = "";

void clear_line_and_end(int signal) {
    // Only calls that are safe in a signal handler.
    ssize_t written = write(STDERR_FILENO, line_to_clear, std::strlen(line_to_clear));
    static_cast<void>(written);
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
    raise(signal);
}

} // namespace

void clear_line_on_ending_signals(const char *text) {
    line_to_clear = text;
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction old {};
        if (sigaction(signal, nullptr, &old) != 0 || old.sa_handler == SIG_IGN)
            continue;
        struct sigaction action {};
        action.sa_handler = clear_line_and_end;
        sigemptyset(&action.sa_mask);
        sigaction(signal, &action, nullptr);
    }
}

bool may_write_directory(const std::string &path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode) &&
           access(path.c_str(), W_OK | X_OK) == 0;
}

namespace {

constexpr const char *euc_jp_charset = "EUC-JP";

/// The character set of the locale that the environment names, and whether
/// that locale is installed. The process itself stays in the "C" locale for
/// every other call.
std::string locale_codeset(bool &installed) {
    std::string previous = std::setlocale(LC_CTYPE, nullptr);
    installed = std::setlocale(LC_CTYPE, "") != nullptr;
    std::string codeset = nl_langinfo(CODESET);
    std::setlocale(LC_CTYPE, previous.c_str());
    return codeset;
}

/// "EUC-JP", "eucJP" and "euc_jp" all name EUC-JP.
bool names_euc_jp(const std::string &codeset) {
    std::string letters;
    for (char c : codeset) {
        if (c != '-' && c != '_')
            letters += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    }
    return letters == "EUCJP";
}

/// A descriptor converting from one character set to another, or null.
void *open_descriptor(const char *to, const char *from) {
    iconv_t cd = iconv_open(to, from);
    // iconv_open fails with the descriptor (iconv_t)-1.
    return reinterpret_cast<std::intptr_t>(cd) == -1 ? nullptr : cd;
}

/// text through descriptor; false at an invalid or unconvertible sequence.
bool convert_with(void *descriptor, std::string_view text, std::string &converted) {
    converted.clear();
    iconv_t cd = static_cast<iconv_t>(descriptor);
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    // iconv takes its input through a pointer to non-const but only reads it.
    char *in = const_cast<char *>(text.data());
    std::size_t in_left = text.size();
    char buffer[256];
    bool flushed = false;
    while (!flushed) {
        char *out = buffer;
        std::size_t out_left = sizeof buffer;
        // With no input left, the call writes what ends a shift state.
        flushed = in_left == 0;
        std::size_t done = flushed ? iconv(cd, nullptr, nullptr, &out, &out_left)
                                   : iconv(cd, &in, &in_left, &out, &out_left);
        converted.append(buffer, static_cast<std::size_t>(out - buffer));
        if (done == static_cast<std::size_t>(-1) && errno != E2BIG)
            return false;
        if (done == static_cast<std::size_t>(-1))
            flushed = false;
    }
    return true;
}

bool convert_or_pass(bool converts, void *descriptor, std::string_view text,
                     std::string &converted) {
    if (!converts || is_ascii(text)) {
        converted = text;
        return true;
    }
    return descriptor != nullptr && convert_with(descriptor, text, converted);
}

} // namespace

terminal_text::terminal_text() {
    character_set_ = locale_codeset(locale_installed_);
    converts_ = !names_euc_jp(character_set_);
    if (!converts_)
        return;
    to_euc_jp_ = open_descriptor(euc_jp_charset, character_set_.c_str());
    from_euc_jp_ = open_descriptor(character_set_.c_str(), euc_jp_charset);
}

terminal_text::~terminal_text() {
    for (void *descriptor : {to_euc_jp_, from_euc_jp_}) {
        if (descriptor != nullptr)
            iconv_close(static_cast<iconv_t>(descriptor));
    }
}

bool terminal_text::argument_to_euc_jp(int, std::size_t, std::string_view text,
                                       std::string &converted) {
    return convert_or_pass(converts_, to_euc_jp_, text, converted);
}

bool terminal_text::passes_euc_jp() const {
    return !converts_;
}

bool terminal_text::from_euc_jp(std::string_view text, std::string &converted) {
    return convert_or_pass(converts_, from_euc_jp_, text, converted);
}

#endif
