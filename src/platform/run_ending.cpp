// Ending a run with its message and the advice that explains it, and a byte
// shown in a line.
#include "platform/run_ending.h"
#include "platform/platform_internal.h"
#include "platform/terminal.h"

#include <cstdlib>

std::string advice_name = "rarevad";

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

void end_run(int status, std::FILE *stream, const std::string &text,
             const std::vector<std::string> &advice) {
    write_text(stream, text.c_str());
    advise(advice);
    std::exit(status);
}

void fail(std::FILE *stream, const std::string &message, const std::vector<std::string> &advice) {
    end_run(EXIT_FAILURE, message_stream(stream), message, advice);
}

void fail_with_problem(const std::string &problem, const std::string &report,
                       const std::vector<std::string> &advice) {
    std::vector<std::string> lines = {problem};
    lines.insert(lines.end(), advice.begin(), advice.end());
    // The problem may hold a file's name, and the report a dictionary's bytes.
    advise(lines);
    fail(stderr, terminal_safe(report, true));
}

namespace {

/// byte in two hexadecimal digits after prefix.
std::string in_hex(const char *prefix, unsigned char byte) {
    char code[8];
    std::snprintf(code, sizeof code, "%s%02X", prefix, byte);
    return code;
}

} // namespace

std::string escaped_byte(unsigned char byte) {
    return in_hex("\\x", byte);
}

std::string byte_number(unsigned char byte) {
    return in_hex("0x", byte);
}

void advise(const std::vector<std::string> &lines) {
    flush_standard_output();
    for (const std::string &line : lines) {
        // A control byte, as a file's name may hold, would break the line.
        write_text(stderr, advice_name + ": " + terminal_safe(line, false) + "\n");
    }
}
