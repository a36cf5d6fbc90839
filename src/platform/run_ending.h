// Ending a run: a function that meets a failure ends the run through one
// of these; a function that returns has succeeded. Each writes its message
// as it stands, then each line of advice through advise, and exits. Also
// how a line shows a byte, which every message that names one uses.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

/// Writes text to stream and the advice after it, and ends the process with
/// status.
[[noreturn]] void end_run(int status, std::FILE *stream, const std::string &text,
                          const std::vector<std::string> &advice = {});
/// Ends the process with status 1 after message and the advice that explains
/// it: message on standard output where it belongs to the run's transcript,
/// on standard error where it stands alone.
[[noreturn]] void fail(std::FILE *stream, const std::string &message,
                       const std::vector<std::string> &advice = {});
/// From now on fail writes to standard error what it would write to standard
/// output: for a program that keeps standard output for its results alone.
void keep_stdout_for_results();
/// Ends the process with status 1 after the program's own message on
/// standard error, "NAME: problem" (NAME as advise writes it), following
/// everything that standard output holds so far, then the lines of advice
/// as advise writes them, and then report as it stands but for its control
/// bytes other than newlines, written as \xHH.
[[noreturn]] void fail_with_problem(const std::string &problem, const std::string &report = "",
                                    const std::vector<std::string> &advice = {});

/// The program whose name begins each line of advice: "rarevad" unless a
/// program's run names itself.
extern std::string advice_name;
/// Writes each line to standard error as "NAME: line", after everything that
/// standard output holds so far, so that advice follows what it explains.
/// Control bytes in a line are written as \xHH, so that it stays one line.
void advise(const std::vector<std::string> &lines);

/// byte as \xHH: how a line shows a byte that would break it or that it
/// cannot show.
std::string escaped_byte(unsigned char byte);
/// byte as 0xHH: how a message names a byte.
std::string byte_number(unsigned char byte);
