// The terminal on Windows: the console, a line it shows cleared when a
// signal ends the run, and text converted through the code pages and the
// wide command line. The file compiles to nothing on other systems.
#include "platform/terminal.h"

#include "platform/ending_signals.h"
#include "platform/platform_internal.h"

#ifdef _WIN32

#include <cerrno>
#include <csignal>
#include <cstring>
#include <io.h>
#include <windows.h>

#include <shellapi.h>

bool is_terminal(std::FILE *stream) {
    return _isatty(_fileno(stream)) != 0;
}

// A console program's closed standard output has no descriptor; nothing
// here ends a process for a reader that has gone.
bool prepare_standard_descriptors() {
    return _fileno(stdout) < 0;
}

bool output_reader_gone() {
    return false;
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
    // A stray C1 byte would reach the terminal as a control, whatever the
    // conversion makes of it.
    if (holds_stray_c1(text) ||
        !convert_or_pass(euc_jp_code_page, output_code_page_, text, converted))
        return false;
    return output_code_page_ != CP_UTF8 || !holds_utf8_c1(converted);
}

#endif
