// Reading a file at an offset, a line that a terminal shows as it changes
// cleared when a signal ends the process, and text converted between EUC-JP
// and the terminal's character set: iconv and the locale on POSIX systems,
// the code pages and the wide command line on Windows.
#include "platform/platform.h"

#include "platform/ending_signals.h"

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#ifdef _WIN32
#include <io.h>
#include <windows.h>

#include <shellapi.h>
#else
#include <clocale>
#include <iconv.h>
#include <langinfo.h>
#include <unistd.h>
#endif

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

/// The ending signals caught as the new index file's are, the default
/// action back in place before the handler runs.
void clear_line_on_ending_signals(const char *text) {
    line_to_clear = text;
    guard_signals(clear_line_and_end);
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
    // Only calls that are safe in a signal handler; the default action is
    // back in place already.
    ssize_t written = write(STDERR_FILENO, line_to_clear, std::strlen(line_to_clear));
    static_cast<void>(written);
    raise(signal);
}

} // namespace

/// The ending signals caught as the new index file's are, the default
/// action back in place before the handler runs.
void clear_line_on_ending_signals(const char *text) {
    line_to_clear = text;
    guard_signals(clear_line_and_end);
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
