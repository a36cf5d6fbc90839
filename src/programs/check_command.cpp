// rarevad-check's run of the one check its options (check_options.h)
// choose: the comparison of an index with its dictionary, the listing of
// an index, a lookup (-f) or the dictionary's character set alone (-e).
//
// Standard output carries only what was asked for (the verdict, the listing,
// the lines found); every message goes to standard error, beginning with the
// program's name. A usage error or a word that cannot be looked up ends the
// run with status 2, a problem with the files or the index with status 1.
#include "check/check.h"
#include "check/find.h"
#include "check/index_reader.h"
#include "check/shown_text.h"
#include "programs/check_options.h"
#include "programs/indexing.h"
#include "programs/runs.h"
#include "stages/advice.h"
#include "stages/encoding_check.h"
#include "stages/index_format.h"
#include "stages/rarevad.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

constexpr const char *program_name = "rarevad-check";
/// A check of a dictionary this large takes a second or more on a machine of
/// a few cores, long enough for a line on a terminal that tells what it does.
constexpr std::uint64_t reported_size = 128u << 20;

/// Writes a message of the check, "rarevad-check: " and one line, to
/// standard error.
void tell(const std::string &line) {
    advise({line});
}

/// Ends the run of the comparison with status 1 and a message of the check,
/// and the advice after it; from the moment the check has loaded the
/// dictionary, the report on its character set follows.
[[noreturn]] void fail_comparison(const std::string &message,
                                  const std::vector<std::string> &advice = {}) {
    fail_with_problem(message, dict_text != nullptr ? encoding_advice() : std::string(), advice);
}

/// Whether the stream that was written to took every byte.
bool all_written(std::FILE *out) {
    return std::fflush(out) == 0 && !std::ferror(out);
}

/// What keeps the word of -f from being looked up, as it stands on the
/// command line: nothing to look for, or a byte that no line holds as text.
void refuse_unusable_word(const std::string &word) {
    if (word.empty())
        fail_refusing_word({"-f needs a word that is not empty: an empty one begins every line"});
    for (char c : word) {
        auto b = static_cast<unsigned char>(c);
        if (b == '\n')
            fail_refusing_word({"the word holds a newline: a lookup matches within one line"});
        if (b < 0x20 || b == 0x7F)
            fail_refusing_word({"the word holds the control byte " + byte_number(b) +
                                ": a lookup takes printable text"});
    }
}

/// The lines joined, those of more after those of lines.
std::vector<std::string> with(std::vector<std::string> lines,
                              const std::vector<std::string> &more) {
    lines.insert(lines.end(), more.begin(), more.end());
    return lines;
}

/// This run's command in a UTF-8 locale, which LC_ALL sets over any other
/// variable of the locale.
std::string in_utf8_locale(const check_options &options) {
    return "LC_ALL=C.UTF-8 " + check_command_naming(options, dict_name);
}

/// The word of -f as EUC-JP bytes. Refused when the terminal's character set
/// cannot give it, and, where that set is EUC-JP itself, when its bytes are
/// not EUC-JP.
std::string dictionary_form(terminal_text &terminal, const check_options &options) {
    std::string converted;
    const std::string &set = terminal.character_set();
    if (!terminal.argument_to_euc_jp(options.word_argument, options.word_offset, options.word,
                                     converted)) {
        const std::vector<std::string> in_utf8 = {"to read it as UTF-8: " + in_utf8_locale(options),
                                                  "-r takes the word as EUC-JP bytes instead"};
        if (!terminal.locale_installed())
            fail_refusing_word(with({"the word cannot be read: the locale that the environment "
                                     "names is not installed",
                                     "so the terminal's character set is taken as " + set},
                                    in_utf8));
        if (set != "UTF-8" && set != "UTF-16")
            fail_refusing_word(with({"the word cannot be read in the terminal's character set " +
                                     set + ", which is not UTF-8"},
                                    in_utf8));
        fail_refusing_word({"the word cannot be written in EUC-JP: it is not valid " + set +
                            " or holds a character that EUC-JP lacks (-r takes it as bytes)"});
    }
    std::string problem = terminal.passes_euc_jp() ? euc_jp_problem(converted) : "";
    if (!problem.empty())
        fail_refusing_word(
            {"the word is not valid EUC-JP: " + problem + " (-r takes it as bytes)"});
    return converted;
}

/// Where stderr is a terminal and the dictionary large, each phase of the
/// check shows on one line that the next phase overwrites and the end clears.
class progress_line {
  public:
    void show_for(std::uint32_t size) {
        showing_ = size >= reported_size && is_terminal(stderr);
        // A signal that ends the check leaves the shell's prompt a clean line.
        if (showing_)
            clear_line_on_ending_signals(blank_line);
    }
    void show(const char *phase) const {
        if (showing_)
            std::fprintf(stderr, "\r%s: %-30s", program_name, phase);
    }
    void end() const {
        if (showing_)
            std::fputs(blank_line, stderr);
    }

  private:
    /// Overwrites the line with blanks and goes back to its start.
    static constexpr const char *blank_line = "\r                                              \r";
    bool showing_ = false;
};

/// The check's side of the indexing: its progress, and, before the scan, the
/// test of the index against the loaded dictionary, whose problem ends the
/// indexing there.
class check_phases : public indexing_observer {
  public:
    check_phases(std::string command, progress_line &progress, std::FILE *index,
                 std::uint64_t length)
        : indexing_observer(std::move(command)), progress_(progress), index_(index),
          length_(length) {}
    /// The problem that ended the indexing; none when it ran to the end.
    verdict problem;

  private:
    void loading(std::uint32_t size) override {
        progress_.show_for(size);
        progress_.show("loading the dictionary");
    }
    bool scanning() override {
        problem = fit_problem(index_, length_);
        if (problem.found())
            return false;
        progress_.show("scanning the dictionary");
        return true;
    }
    void sorting() override { progress_.show("ordering the entries"); }

    progress_line &progress_;
    std::FILE *index_;
    std::uint64_t length_;
};

/// index_name opened for reading, its length fit for an index. Ends the run
/// with status 1 where it cannot be read; where no index is built yet, after
/// loading the dictionary on threads to tell whether the command that builds
/// it needs --grow.
opened_index open_index_file(run_threads &threads) {
    opened_index index = open_index();
    if (index.missing) {
        indexing_observer quiet;
        load_text(quiet, threads);
        fail_with_problem(missing_index_problem(needs_growing_table(threads)));
    }
    if (index.problem.found())
        fail_with_problem(index.problem.text);
    return index;
}

/// Ends the run with status 1 when the dictionary cannot be read.
void require_dictionary() {
    std::string problem = dictionary_problem();
    if (!problem.empty())
        fail_with_problem(problem);
}

/// After lines converted for the terminal: where its character set lacked
/// characters of them, how to see them.
void advise_on_lost_characters(const terminal_text &terminal, const check_options &options) {
    std::vector<std::string> lines = terminal.lost_characters_advice(in_utf8_locale(options));
    if (characters_lost() && !lines.empty())
        advise(with(lines, {"-r writes the dictionary's bytes instead"}));
}

/// Where -r took a word that is text of the terminal's character set, not
/// EUC-JP (東京 typed in a UTF-8 terminal): so, and what looks it up; empty
/// where it did not.
std::vector<std::string> raw_word_notes(terminal_text &terminal, const check_options &options) {
    bool high_bit = std::any_of(options.word.begin(), options.word.end(),
                                [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    std::string converted;
    if (!options.raw || !high_bit || terminal.passes_euc_jp() ||
        !terminal.argument_to_euc_jp(options.word_argument, options.word_offset, options.word,
                                     converted) ||
        converted == options.word)
        return {};
    return {"-r took the word's bytes as they are, and they are " + terminal.character_set() +
            " text, not the dictionary's EUC-JP: without -r the word is converted"};
}

int run_lookup(const check_options &options) {
    refuse_unusable_word(options.word);
    terminal_text terminal(stdout);
    lookup_request request;
    request.word = options.raw ? options.word : dictionary_form(terminal, options);
    require_dictionary();
    // Quoted from where the lookup took it: a Windows command line's wide
    // form holds characters that main's list may have lost.
    request.shown_word = options.raw ? options.word
                                     : terminal.argument_text(options.word_argument,
                                                              options.word_offset, options.word);
    request.terminal = options.raw ? nullptr : &terminal;
    request.most_lines = options.most_lines;
    request.notes = raw_word_notes(terminal, options);
    request.command = check_command_naming(options, dict_name);
    std::string warning = staleness_warning();
    if (!warning.empty())
        tell(warning);
    run_threads threads;
    index_reader index(open_index_file(threads));
    // What a lookup finds nothing for tells of the configuration read.
    indexing_observer quiet;
    load_text(quiet, threads);
    int status = EXIT_FAILURE;
    try {
        verdict problem = header_problem(index.header());
        if (problem.found())
            fail_with_problem(problem.text, "", mismatch_advice(needs_growing_table(threads)));
        status = run_find(request, index);
    } catch (const lookup_stopped &stopped) {
        fail_with_problem(stopped.problem.text);
    }
    advise_on_lost_characters(terminal, options);
    return status;
}

/// -l: the index listed with the text at each of its entries.
int run_listing(const check_options &options) {
    run_threads threads;
    opened_index index = open_index_file(threads);
    std::string warning = staleness_warning();
    if (!warning.empty())
        tell(warning);
    indexing_observer loading(check_command_naming(options, dict_name));
    load_text(loading, threads);
    terminal_text terminal(stdout);
    verdict problem =
        list_index(index.file.get(), index.length, stdout, options.raw ? nullptr : &terminal);
    if (problem.found())
        fail_with_problem(problem.text);
    if (!all_written(stdout))
        fail_with_problem("cannot write the output");
    advise_on_lost_characters(terminal, options);
    return EXIT_SUCCESS;
}

/// The comparison of the index with the table that the indexing of the
/// dictionary leaves: the verdict on standard output when they match.
/// After a difference between the index and the loaded text: where the
/// .korvenrc in $HOME that the check did not read explains it (the index is
/// the text's with that file's exclusion list), so, with the commands that
/// keep it; else why the index may differ, and the command that rebuilds it.
std::vector<std::string> difference_advice(const opened_index &index, run_threads &threads) {
    std::string home_config = unread_home_config();
    if (!home_config.empty()) {
        exclusion_list_type read = exclusion_list;
        std::string read_path = config_path;
        read_config_from(home_config);
        if (exclusion_list.last_index >= 0) {
            index_loaded_text_again(threads);
            if (!check_index(index.file.get(), index.length).found())
                return unread_config_advice(home_config, needs_growing_table(threads));
        }
        exclusion_list = read;
        config_path = read_path;
    }
    return mismatch_advice(needs_growing_table(threads));
}

int run_comparison(const check_options &options) {
    progress_line progress;
    try {
        run_threads threads;
        opened_index index = open_index_file(threads);
        check_phases phases(check_command_naming(options, dict_name), progress, index.file.get(),
                            index.length);
        if (index_text(phases, threads))
            phases.problem = check_index(index.file.get(), index.length,
                                         [&progress](const char *phase) { progress.show(phase); });
        progress.end();
        // After a difference, the advice tells why and what to do; not where
        // the check itself could not go on.
        if (phases.problem.found())
            fail_comparison(phases.problem.text, phases.problem.kind == verdict_kind::difference
                                                     ? difference_advice(index, threads)
                                                     : std::vector<std::string>{});
    } catch (const std::bad_alloc &) {
        progress.end();
        fail_comparison(check_out_of_memory);
    }
    std::printf("%s matches %s: %lu entries\n", without_controls(index_name).c_str(),
                without_controls(dict_name).c_str(), static_cast<unsigned long>(entry_count));
    // The verdict first, also where both streams go to one pipe.
    if (!all_written(stdout))
        fail_comparison("cannot write the output");
    std::fputs(without_controls(encoding_advice()).c_str(), stderr);
    return EXIT_SUCCESS;
}

/// -e: loads the dictionary and prints the advice on its character set;
/// returns 1 when there is any, 0 when the text is all EUC-JP.
int run_encoding_check() {
    run_threads threads;
    indexing_observer quiet;
    load_text(quiet, threads);
    std::string advice = encoding_advice();
    std::fputs(without_controls(advice).c_str(), stderr);
    return advice.empty() ? EXIT_SUCCESS : EXIT_FAILURE;
}

} // namespace

int run_check(int argc, char **argv) {
    advice_name = program_name;
    keep_stdout_for_results();
    // An index of any length is checked, listed and looked up: the check
    // rebuilds it with a table that grows, which gives the same index as the
    // fixed table wherever that has room.
    table_grows = true;
    check_options options = parse_options(argc, argv);
    dict_name = options.dictionary;
    index_name = index_name_for(dict_name);
    if (options.mode != check_mode::encoding) {
        std::string meant = dictionary_indexed_by_name();
        if (!meant.empty())
            fail_with_problem(dict_name + " is the index of " + meant + ", not a dictionary; " +
                              (options.mode == check_mode::find   ? "to look the word up: "
                               : options.mode == check_mode::list ? "to list it: "
                                                                  : "to check it: ") +
                              check_command_naming(options, meant));
    }
    if (options.mode == check_mode::find)
        return run_lookup(options);
    require_dictionary();
    if (options.mode == check_mode::encoding)
        return run_encoding_check();
    if (options.mode == check_mode::list)
        return run_listing(options);
    return run_comparison(options);
}
