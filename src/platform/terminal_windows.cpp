// The terminal on Windows: the console, a line it shows cleared when a
// signal ends the run, text written to it whole as UTF-16, and text
// converted through the code pages and the wide command line. The file
// compiles to nothing on other systems.
#include "platform/terminal.h"

#include "platform/ending_signals.h"
#include "platform/platform_internal.h"

#ifdef _WIN32

#include <algorithm>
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
/// The code page of a Japanese console.
constexpr unsigned shift_jis_code_page = 932;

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

/// Whether unit is a C1 control, which a console would act on.
bool is_c1(wchar_t unit) {
    return unit >= 0x80 && unit <= 0x9F;
}

/// The console that stream writes to, or null where it writes to a file, a
/// pipe or a device (such as NUL) that is no console.
HANDLE console_of(std::FILE *stream) {
    intptr_t handle = _get_osfhandle(_fileno(stream));
    DWORD mode = 0;
    if (handle == -1 || GetConsoleMode(reinterpret_cast<HANDLE>(handle), &mode) == 0)
        return nullptr;
    return reinterpret_cast<HANDLE>(handle);
}

/// The most UTF-16 units given to the console in one call: older consoles
/// take no more than a buffer of 64 KiB.
constexpr std::size_t console_units = 8192;

/// wide to console after what stream holds, each line end CR LF as the C
/// runtime writes it; false where the console did not take all of it.
bool to_console(std::FILE *stream, HANDLE console, std::wstring_view wide) {
    if (std::fflush(stream) != 0)
        return false;
    std::wstring lines;
    for (wchar_t unit : wide) {
        if (unit == L'\n')
            lines += L'\r';
        lines += unit;
    }
    for (std::size_t at = 0; at < lines.size();) {
        std::size_t count = std::min(console_units, lines.size() - at);
        // A character of two units stays whole.
        if (at + count < lines.size() && IS_HIGH_SURROGATE(lines[at + count - 1]))
            --count;
        DWORD written = 0;
        if (WriteConsoleW(console, lines.data() + at, static_cast<DWORD>(count), &written,
                          nullptr) == 0 ||
            written == 0)
            return false;
        at += written;
    }
    return true;
}

/// text, of code page, to stream: to a console as its characters, else as
/// bytes. Where the console fails, the bytes go through stream, so that the
/// stream's error tells of the failure.
bool write_in(unsigned code_page, std::FILE *stream, std::string_view text) {
    HANDLE console = console_of(stream);
    std::wstring wide;
    if (console != nullptr && to_wide(code_page, text, wide) && to_console(stream, console, wide))
        return true;
    return std::fwrite(text.data(), 1, text.size(), stream) == text.size();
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

/// The code page that text for the terminal is written in: the console's,
/// or without a console the ANSI code page, which a file is written in.
unsigned output_code_page() {
    unsigned code_page = GetConsoleOutputCP();
    return code_page != 0 ? code_page : GetACP();
}

bool convert_or_pass(unsigned from, unsigned to, std::string_view text, std::string &converted) {
    if (from == to || is_ascii(text)) {
        converted = text;
        return true;
    }
    return convert_code_page(from, to, text, converted);
}

} // namespace

text_bytes terminal_bytes() {
    static const text_bytes set = [] {
        unsigned code_page = output_code_page();
        if (code_page == shift_jis_code_page)
            return text_bytes::shift_jis;
        if (code_page == CP_UTF8)
            return text_bytes::utf8;
        return is_euc_jp_code_page(code_page) ? text_bytes::euc_jp : text_bytes::utf8_or_euc_jp;
    }();
    return set;
}

bool write_text(std::FILE *stream, std::string_view text) {
    return write_in(GetConsoleOutputCP(), stream, text);
}

// Arguments reach main() in the ANSI code page, which may lack characters
// that the wide command line holds; a program that writes to no console
// writes in that code page too.
terminal_text::terminal_text()
    : character_set_("UTF-16"), input_code_page_(GetACP()), output_code_page_(output_code_page()) {
    if (is_euc_jp_code_page(output_code_page_))
        output_code_page_ = euc_jp_code_page;
}

terminal_text::terminal_text(std::FILE *written_to) : terminal_text() {
    written_to_ = written_to;
    console_ = console_of(written_to) != nullptr;
}

terminal_text::~terminal_text() = default;

bool terminal_text::argument_to_euc_jp(int argument, std::size_t skipped, std::string_view text,
                                       std::string &converted) {
    std::wstring wide;
    if (wide_argument(argument, wide) && skipped <= wide.size())
        return from_wide(euc_jp_code_page, std::wstring_view(wide).substr(skipped), converted);
    return convert_or_pass(input_code_page_, euc_jp_code_page, text, converted);
}

std::string terminal_text::argument_text(int argument, std::size_t skipped,
                                         std::string_view text) const {
    std::wstring wide;
    std::string shown;
    if (wide_argument(argument, wide) && skipped <= wide.size() &&
        from_wide(output_code_page_, std::wstring_view(wide).substr(skipped), shown))
        return shown;
    return std::string(text);
}

bool terminal_text::passes_euc_jp() const {
    return false;
}

bool terminal_text::from_euc_jp(std::string_view text, std::string &converted) {
    // A stray C1 byte would reach the terminal as a control, whatever the
    // conversion makes of it.
    if (holds_stray_c1(text))
        return false;
    if (!console_)
        return convert_or_pass(euc_jp_code_page, output_code_page_, text, converted) &&
               (output_code_page_ != CP_UTF8 || !holds_utf8_c1(converted));
    std::wstring wide;
    if (!to_wide(euc_jp_code_page, text, wide) || std::any_of(wide.begin(), wide.end(), is_c1))
        return false;
    converted = text;
    return true;
}

// The stream that this was made for was looked at once: a lookup's lines
// go out without a look at each.
bool terminal_text::write(std::FILE *stream, std::string_view text) {
    if (stream != written_to_)
        return write_text(stream, text);
    if (console_)
        return write_in(euc_jp_code_page, stream, text);
    return std::fwrite(text.data(), 1, text.size(), stream) == text.size();
}

// A console shows every character that write gives it. Where output goes
// elsewhere, a console's code page 932 (Shift-JIS) or 65001 (UTF-8) has
// every character that the conversion reads in EUC-JP; without a console
// no command changes the code page. The run's own command is not repeated
// after chcp: its words are quoted for a POSIX shell, not for cmd.
std::vector<std::string> terminal_text::lost_characters_advice(const std::string &) const {
    if (console_ || GetConsoleOutputCP() == 0 || output_code_page_ == shift_jis_code_page ||
        output_code_page_ == CP_UTF8 || output_code_page_ == euc_jp_code_page)
        return {};
    return {"the console's code page " + std::to_string(output_code_page_) +
                " cannot show some characters, written as \\xHH",
            "to write them in Shift-JIS, run first: chcp " + std::to_string(shift_jis_code_page)};
}

#endif
