// The terminal: whether a stream is one, standard output that fails without
// ending the run, a line that a terminal shows as it changes cleared when a
// signal ends the run, text written to it whole, and text converted between
// EUC-JP and its character sets. One version for POSIX systems
// (terminal_posix.cpp), one for Windows (terminal_windows.cpp).
#pragma once

#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

/// Whether stream is written to a terminal (a console on Windows).
bool is_terminal(std::FILE *stream);

/// From now on a write to standard output or error whose reader has gone
/// fails (EPIPE) instead of ending the process, and a standard descriptor
/// found closed now is opened on the null device, so that no file the
/// process opens takes its number. On Windows, where neither happens, only
/// a closed standard output is noted.
void outlive_failed_output();
/// Whether standard output has failed since outlive_failed_output, once
/// what it holds is flushed: nullopt where every write reached it, else
/// the system's reason, or "" where it can no longer be told.
std::optional<std::string> standard_output_failure();

/// From now on SIGINT, SIGTERM and, on POSIX systems, SIGHUP (each unless it
/// is ignored) first write text, which must outlive the process, to standard
/// error, and then end the process as they would have: so a line that a
/// terminal shows as it changes does not stay half-written under the prompt.
void clear_line_on_ending_signals(const char *text);

/// Whether the byte at at of EUC-JP text is a C1 control: a byte from 0x80
/// to 0x9F that is no part of a character (0x9B is CSI, which a terminal
/// takes for the start of an escape sequence).
bool is_stray_c1(std::string_view euc_jp, std::size_t at);
/// Whether EUC-JP text holds such a byte anywhere.
bool holds_stray_c1(std::string_view euc_jp);
/// Whether UTF-8 text holds a C1 control, U+0080 to U+009F.
bool holds_utf8_c1(std::string_view utf8);
/// The character sets whose characters terminal_safe tells from controls.
/// In Shift-JIS the bytes 0x81 to 0x9F begin two-byte characters.
enum class text_bytes { utf8_or_euc_jp, utf8, euc_jp, shift_jis };
/// The character set of the text that reaches the terminal: on POSIX systems
/// UTF-8 or EUC-JP, whichever a character's bytes make (a file's name holds
/// its own bytes, whatever the locale); on Windows that of the console's
/// output code page (the ANSI code page without a console), and either of
/// the two for a code page of one byte a character.
text_bytes terminal_bytes();
/// Text of a character set, or a file's name, as a terminal can show it:
/// each C0 control byte and DEL (the newlines kept where keep_newlines),
/// each C1 control in UTF-8 (0xC2 0x80 to 0xC2 0x9F), and each byte from
/// 0x80 to 0x9F that is part of no character of the set, as \xHH.
std::string terminal_safe(std::string_view text, bool keep_newlines,
                          text_bytes set = terminal_bytes());

/// Writes text, in the character set of the terminal, to stream; false where
/// the stream did not take all of it. A Windows console gets it whole, as
/// the characters its code page makes of the bytes: one that is given bytes
/// a write at a time shows each byte of a two-byte character as a character
/// of its own. Elsewhere the bytes go through stream as they are.
bool write_text(std::FILE *stream, std::string_view text);

/// Converts text between EUC-JP, the dictionary's character set, and the
/// character sets of the terminal: on POSIX systems the locale's (LC_CTYPE
/// from the environment) for both the command line and standard output; on
/// Windows the ANSI code page of the command line and the console's output
/// code page (or UTF-16, for the console that write writes to). Where that
/// character set is EUC-JP itself, text passes as it is; so does ASCII text,
/// which every such character set writes alike.
class terminal_text {
  public:
    terminal_text();
    /// As terminal_text(), for text that write sends to stream. Where stream
    /// is a Windows console, from_euc_jp gives the EUC-JP text itself and
    /// write gives the console its characters, so that every one of them
    /// shows whatever the console's code page is.
    explicit terminal_text(std::FILE *written_to);
    ~terminal_text();
    terminal_text(const terminal_text &) = delete;
    terminal_text &operator=(const terminal_text &) = delete;

    /// text, argument number argument of main's list less its first skipped
    /// bytes (ASCII, as in "-fWORD"), as EUC-JP; false when it is not valid in
    /// the command line's character set or holds a character EUC-JP lacks.
    /// On Windows the argument is taken anew from the wide command line:
    /// main's list holds it in the ANSI code page, which may have lost its
    /// characters.
    bool argument_to_euc_jp(int argument, std::size_t skipped, std::string_view text,
                            std::string &converted);
    /// The same argument in the character set that messages are written in:
    /// on Windows taken anew from the wide command line where the output's
    /// code page has its characters, else as main's list holds it.
    std::string argument_text(int argument, std::size_t skipped, std::string_view text) const;
    /// EUC-JP text as standard output should show it; false when it is not
    /// valid EUC-JP or holds a character the output's character set lacks.
    bool from_euc_jp(std::string_view text, std::string &converted);
    /// Writes text, made of what from_euc_jp gave and ASCII, to stream; false
    /// where the stream did not take all of it. To the console that this
    /// converts for as its characters, else as write_text writes.
    bool write(std::FILE *stream, std::string_view text);
    /// Where from_euc_jp could not convert characters: advice that says
    /// that standard output's character set lacks them, and on its next line
    /// how to see them (on POSIX systems, with utf8_command: the run's own
    /// command in a UTF-8 locale); none where that set has every character
    /// that the conversion reads, so that only bytes that are no character
    /// were lost, or where no command gives one that has.
    std::vector<std::string> lost_characters_advice(const std::string &utf8_command) const;

    /// The command line's character set as the system names it ("UTF-8",
    /// "ANSI_X3.4-1968", "EUC-JP"; on Windows "UTF-16", the wide command
    /// line's).
    const std::string &character_set() const { return character_set_; }
    /// Whether the locale that the environment names is installed; where it
    /// is not, the C locale's ASCII stands in for it.
    bool locale_installed() const { return locale_installed_; }
    /// Whether the command line's text is EUC-JP itself and passes unchanged.
    bool passes_euc_jp() const;

  private:
    std::string character_set_;
    bool locale_installed_ = true;
#ifdef _WIN32
    unsigned input_code_page_;
    unsigned output_code_page_;
    // The stream that write sends text to, and whether it is a console,
    // which write gives UTF-16; text to any other stream goes out as bytes
    // of output_code_page_.
    std::FILE *written_to_ = nullptr;
    bool console_ = false;
#else
    // Nothing is converted where the locale's character set is EUC-JP. The
    // iconv descriptors (iconv_t is a pointer type) are null where the
    // system cannot convert between the two.
    bool converts_ = false;
    void *to_euc_jp_ = nullptr;
    void *from_euc_jp_ = nullptr;
#endif
};
