// The operating-system services of platform.h, for POSIX systems and for
// Windows: every system call of the tool is made in this file.
#include "platform.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <utility>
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
#include <unistd.h>
#endif

namespace {

#ifdef _WIN32
// A FIFO or device cannot be opened by name here; files are opened as bytes.
constexpr int read_flags = _O_RDONLY | _O_BINARY;
constexpr int create_flags = _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY;
using file_status = struct _stat64;
int status_of(int fd, file_status &status) {
    return _fstat64(fd, &status);
}
#else
// Without O_NONBLOCK, opening a FIFO would wait for a writer forever.
constexpr int read_flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;
using file_status = struct stat;
int status_of(int fd, file_status &status) {
    return fstat(fd, &status);
}
#endif

bool is_separator(char c) {
    return c == '/' || c == directory_separator;
}

std::string directory_of(const std::string &path) {
    auto last = std::find_if(path.rbegin(), path.rend(), is_separator);
    if (last == path.rend())
        return ".";
    std::size_t length = static_cast<std::size_t>(path.rend() - last) - 1;
    return length == 0 ? path.substr(0, 1) : path.substr(0, length);
}

#ifdef _WIN32

/// Creates a new, empty file in the directory of path, under a short name of
/// its own (named in created); returns its descriptor, or -1.
int create_file_beside(const std::string &path, std::string &created) {
    std::string directory = directory_of(path) + directory_separator;
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        created = directory + ".rarevad-" + std::to_string(GetCurrentProcessId()) + "-" +
                  std::to_string(attempt);
        int fd = open(created.c_str(), create_flags, _S_IREAD | _S_IWRITE);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

/// A new file on Windows takes its permissions from its directory.
bool match_mode_of(int, const std::string &) {
    return true;
}

/// Flushes fd's data to the disk.
bool sync_file(int fd) {
    return _commit(fd) == 0;
}

/// Puts file from in the place of file to, replacing it in one step.
bool replace_file(const std::string &from, const std::string &to) {
    return MoveFileExA(from.c_str(), to.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

#else

int create_file_beside(const std::string &path, std::string &created) {
    created = directory_of(path) + "/.rarevad-XXXXXX";
    return mkostemp(created.data(), O_CLOEXEC);
}

/// Gives fd the mode that opening path anew would leave: an existing file's
/// own, or 0666 less the umask.
bool match_mode_of(int fd, const std::string &path) {
    struct stat status {};
    mode_t mode = 0;
    if (stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
        mode = status.st_mode & 07777;
    } else {
        mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    return fchmod(fd, mode) == 0;
}

bool sync_file(int fd) {
    return fsync(fd) == 0;
}

bool replace_file(const std::string &from, const std::string &to) {
    return rename(from.c_str(), to.c_str()) == 0;
}

#endif

/// Writes all count bytes to fd, retrying short and interrupted writes.
bool write_all(int fd, const unsigned char *bytes, std::size_t count) {
    while (count > 0) {
        auto written =
            write(fd, bytes, static_cast<unsigned>(std::min<std::size_t>(count, 1u << 30)));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes += written;
        count -= static_cast<std::size_t>(written);
    }
    return true;
}

} // namespace

void fail(std::FILE *stream, const std::string &message) {
    std::fputs(message.c_str(), stream);
    std::exit(EXIT_FAILURE);
}

std::FILE *open_regular_file(const std::string &name, std::uint64_t &size) {
    int fd = open(name.c_str(), read_flags);
    if (fd < 0)
        return nullptr;
    file_status status{};
    std::FILE *file = nullptr;
    if (status_of(fd, status) == 0 && S_ISREG(status.st_mode))
        file = fdopen(fd, "rb");
    if (file == nullptr) {
        close(fd);
        return nullptr;
    }
    size = static_cast<std::uint64_t>(status.st_size);
    return file;
}

replacement_file::replacement_file(std::string target) : target_(std::move(target)) {}

replacement_file::~replacement_file() {
    discard();
}

bool replacement_file::create() {
    fd_ = create_file_beside(target_, created_);
    return fd_ >= 0;
}

bool replacement_file::match_mode() {
    return match_mode_of(fd_, target_);
}

bool replacement_file::write(const unsigned char *bytes, std::size_t count) {
    return write_all(fd_, bytes, count);
}

bool replacement_file::sync() {
    return sync_file(fd_);
}

bool replacement_file::close() {
    int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
}

bool replacement_file::commit() {
    committed_ = replace_file(created_, target_);
    return committed_;
}

void replacement_file::discard() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!committed_ && !created_.empty()) {
        std::remove(created_.c_str());
        created_.clear();
    }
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

void run_on_cores(unsigned count, const std::function<void(unsigned)> &body) {
    std::vector<std::thread> threads;
    unsigned started = 1;
    for (; started < count; ++started) {
        try {
            threads.emplace_back(body, started);
        } catch (const std::system_error &) {
            break; // fewer threads only make the work slower
        }
    }
    body(0);
    for (unsigned i = started; i < count; ++i)
        body(i);
    for (std::thread &thread : threads)
        thread.join();
}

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
    : input_code_page_(GetACP()), output_code_page_(GetConsoleOutputCP()) {
    if (output_code_page_ == 0)
        output_code_page_ = input_code_page_;
    if (is_euc_jp_code_page(output_code_page_))
        output_code_page_ = euc_jp_code_page;
}

terminal_text::~terminal_text() = default;

bool terminal_text::argument_to_euc_jp(int argument, std::string_view text,
                                       std::string &converted) {
    std::wstring wide;
    if (wide_argument(argument, wide))
        return from_wide(euc_jp_code_page, wide, converted);
    return convert_or_pass(input_code_page_, euc_jp_code_page, text, converted);
}

bool terminal_text::from_euc_jp(std::string_view text, std::string &converted) {
    return convert_or_pass(euc_jp_code_page, output_code_page_, text, converted);
}

#else

bool seek_file(std::FILE *file, std::uint64_t offset) {
    return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
}

namespace {

constexpr const char *euc_jp_charset = "EUC-JP";

/// The character set of the locale that the environment names. The process
/// itself stays in the "C" locale for every other call.
std::string locale_codeset() {
    std::string previous = std::setlocale(LC_CTYPE, nullptr);
    std::setlocale(LC_CTYPE, "");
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
    std::string codeset = locale_codeset();
    converts_ = !names_euc_jp(codeset);
    if (!converts_)
        return;
    to_euc_jp_ = open_descriptor(euc_jp_charset, codeset.c_str());
    from_euc_jp_ = open_descriptor(codeset.c_str(), euc_jp_charset);
}

terminal_text::~terminal_text() {
    for (void *descriptor : {to_euc_jp_, from_euc_jp_}) {
        if (descriptor != nullptr)
            iconv_close(static_cast<iconv_t>(descriptor));
    }
}

bool terminal_text::argument_to_euc_jp(int, std::string_view text, std::string &converted) {
    return convert_or_pass(converts_, to_euc_jp_, text, converted);
}

bool terminal_text::from_euc_jp(std::string_view text, std::string &converted) {
    return convert_or_pass(converts_, from_euc_jp_, text, converted);
}

#endif
