// The terminal on POSIX systems: whether a stream is one, a line it shows
// cleared when a signal ends the run, and text converted between EUC-JP
// and the locale's character set through iconv. The file compiles to
// nothing on Windows.
#include "platform/terminal.h"

#include "platform/ending_signals.h"
#include "platform/platform_internal.h"

#ifndef _WIN32

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <poll.h>
#include <unistd.h>

bool is_terminal(std::FILE *stream) {
    return isatty(fileno(stream)) != 0;
}

text_bytes terminal_bytes() {
    return text_bytes::utf8_or_euc_jp;
}

bool write_text(std::FILE *stream, std::string_view text) {
    return std::fwrite(text.data(), 1, text.size(), stream) == text.size();
}

namespace {

/// Whether the descriptor fd is closed.
bool is_closed(int fd) {
    return fcntl(fd, F_GETFD) == -1 && errno == EBADF;
}

} // namespace

bool prepare_standard_descriptors() {
    bool output_closed = false;
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (!is_closed(fd))
            continue;
        output_closed = output_closed || fd == STDOUT_FILENO;
        // The lowest free descriptor is fd itself.
        open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    }
    std::signal(SIGPIPE, SIG_IGN);
    return output_closed;
}

bool output_reader_gone() {
    pollfd output{STDOUT_FILENO, POLLOUT, 0};
    return poll(&output, 1, 0) == 1 && (output.revents & POLLERR) != 0;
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

// A terminal takes the locale's character set like any other stream.
terminal_text::terminal_text(std::FILE *) : terminal_text() {}

terminal_text::~terminal_text() {
    for (void *descriptor : {to_euc_jp_, from_euc_jp_}) {
        if (descriptor != nullptr)
            iconv_close(static_cast<iconv_t>(descriptor));
    }
}

// Messages are written in the locale's character set, as the command line is.
std::string terminal_text::argument_text(int, std::size_t, std::string_view text) const {
    return std::string(text);
}

bool terminal_text::argument_to_euc_jp(int, std::size_t, std::string_view text,
                                       std::string &converted) {
    return convert_or_pass(converts_, to_euc_jp_, text, converted);
}

bool terminal_text::passes_euc_jp() const {
    return !converts_;
}

bool terminal_text::from_euc_jp(std::string_view text, std::string &converted) {
    // A stray C1 byte would reach the terminal as a control, whatever the
    // conversion makes of it.
    if (holds_stray_c1(text) || !convert_or_pass(converts_, from_euc_jp_, text, converted))
        return false;
    return character_set_ != "UTF-8" || !holds_utf8_c1(converted);
}

bool terminal_text::write(std::FILE *stream, std::string_view text) {
    return write_text(stream, text);
}

std::vector<std::string>
terminal_text::lost_characters_advice(const std::string &utf8_command) const {
    if (character_set_ == "UTF-8")
        return {};
    return {"the terminal's character set " + character_set_ +
                " cannot show some characters, written as \\xHH",
            "to see them in UTF-8: " + utf8_command};
}

#endif
