// The advice of a run. The messages on standard output stay as they are;
// these lines follow them on standard error, one line each, and say what
// the message could not: which file, the system's reason, what the text
// looks like, and the command that helps.
#include "stages/advice.h"

#include "platform/terminal.h"
#include "stages/encoding_check.h"
#include "stages/rarevad.h"
#include "stages/shell_words.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string_view>

namespace {

/// A dictionary's first 64 KB show its character set: past a header of a
/// few KB, its lines hold Japanese. The warning after a run judges no more,
/// so that it costs the run nothing measurable (a megabyte of UTF-8 text
/// takes some milliseconds).
constexpr std::size_t judged_after_success = std::size_t{64} << 10;

/// The overflow's advice judges no more of the text than this, so that a
/// failing run takes about as long as the scan that failed, however large
/// the file (a megabyte of UTF-8 text takes some milliseconds).
constexpr std::size_t judged_after_overflow = std::size_t{1} << 20;

/// Files smaller than this overflow for want of lines, not for their text.
constexpr std::uint32_t small_file = 4096;

bool ends_with_ignoring_case(std::string_view text, std::string_view suffix) {
    if (text.size() < suffix.size())
        return false;
    return std::equal(suffix.begin(), suffix.end(), text.end() - suffix.size(),
                      [](char a, char b) { return std::tolower(a) == std::tolower(b); });
}

/// The file's name without its directories.
std::string base_name(const std::string &path) {
    std::size_t slash = path.find_last_of(std::string("/") + directory_separator);
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

/// Takes the first of endings that name ends with, in any case, off name,
/// unless nothing would be left; whether it did.
bool strip_ending(std::string &name, std::initializer_list<std::string_view> endings) {
    for (std::string_view ending : endings) {
        if (ends_with_ignoring_case(name, ending) && name.size() > ending.size()) {
            name.resize(name.size() - ending.size());
            return true;
        }
    }
    return false;
}

/// The converted copy of a dictionary: in the current directory, which is
/// likely writable where the dictionary's is not, without a ".utf8" ending,
/// with ".euc" instead.
std::string converted_name(const std::string &dictionary) {
    std::string base = base_name(dictionary);
    strip_ending(base, {".utf8", ".utf-8"});
    return base + ".euc";
}

/// How to convert the dictionary from UTF-8 and index the copy as this run
/// indexed the dictionary.
std::vector<std::string> conversion_advice() {
    std::string copy = converted_name(dict_name);
    return {"convert it to EUC-JP and index the copy: iconv -f UTF-8 -t EUC-JP " +
                command_word(dict_name) + " > " + command_word(copy) + " && " +
                indexing_command(copy, table_grows),
            "where iconv stops (illegal input sequence), iconv -c leaves out the characters "
            "EUC-JP lacks"};
}

/// The uncompressed copy of a compressed dictionary, in the current
/// directory: its name without the compression's ending, or with ".text"
/// where it has none.
std::string uncompressed_name(const std::string &dictionary) {
    std::string base = base_name(dictionary);
    return strip_ending(base, {".gz", ".dz", ".bz2", ".xz", ".zst", ".z"}) ? base : base + ".text";
}

/// How to uncompress the dictionary with command and index the result as
/// this run indexed the dictionary.
std::vector<std::string> uncompress_advice(const std::string &command) {
    std::string copy = uncompressed_name(dict_name);
    return {"uncompress it and index the result: " + command + " " + command_word(dict_name) +
            " > " + command_word(copy) + " && " + indexing_command(copy, table_grows)};
}

std::vector<std::string> with(std::vector<std::string> lines,
                              const std::vector<std::string> &more) {
    lines.insert(lines.end(), more.begin(), more.end());
    return lines;
}

/// A directory the user may write, for a copy of the dictionary: $HOME where
/// it is one, else $TMPDIR, else /tmp.
std::string writable_directory() {
    for (const char *variable : {"HOME", "TMPDIR"}) {
        const char *value = std::getenv(variable);
        if (value != nullptr && *value != '\0' && may_write_directory(value))
            return value;
    }
    return "/tmp";
}

/// How many entries the dictionary gives against the room of the table,
/// and the way past it: a table that grows. Where not all_counted, the scan
/// stopped once it had found more than the room, and so says no figure.
std::vector<std::string> room_advice(std::uint64_t entries, bool all_counted) {
    std::uint32_t room = table_capacity > 0 ? table_capacity - 1 : 0;
    std::string gives = all_counted ? " gives " + std::to_string(entries) +
                                          (entries == 1 ? " entry" : " entries") + ", more than"
                                    : " gives more entries than";
    // In the transcript's unit: its size line counts one byte more than the file.
    std::vector<std::string> lines = {
        dict_name + gives + " the table's room of " + std::to_string(room),
        "its room is about 3 entries for every 16 bytes of the Dictionary size, " +
            std::to_string(text_length) + " bytes"};
    if (text_length <= small_file)
        lines.emplace_back("real dictionaries give far fewer: a headword, its reading and its "
                           "glosses on each line");
    else
        lines.emplace_back("its text is denser in entries than that: SKK dictionaries list many "
                           "kanji for every byte");
    lines.push_back("to index it in a table that grows as it needs: " +
                    indexing_command(dict_name, true));
    lines.emplace_back("a lookup program must read an index of any length to use that index");
    return lines;
}

/// Where the dictionary is the index of the file beside it: that it is, and
/// the command meant; empty otherwise.
std::vector<std::string> index_given_advice() {
    std::string indexed = indexed_dictionary();
    if (indexed.empty())
        return {};
    return {dict_name + " is the index of " + indexed +
            ", not a dictionary: to index the dictionary, run " + indexing_command(indexed, false)};
}

/// The most bytes of a word that a line of advice shows.
constexpr std::size_t shown_word_bytes = 40;

/// A word of the dictionary in double quotes, converted for the terminal
/// where it holds Japanese, its bytes as \xHH where it cannot be; cut at a
/// character's end after shown_word_bytes, with "..." after it.
std::string quoted_word(std::string_view euc_jp) {
    std::size_t kept = 0;
    while (kept < euc_jp.size() &&
           kept + euc_jp_length(static_cast<unsigned char>(euc_jp[kept])) <= shown_word_bytes)
        kept += euc_jp_length(static_cast<unsigned char>(euc_jp[kept]));
    std::string_view word = euc_jp.substr(0, std::min(kept, euc_jp.size()));
    static terminal_text terminal;
    std::string shown;
    if (!terminal.from_euc_jp(word, shown)) {
        shown.clear();
        for (char c : word)
            shown += static_cast<unsigned char>(c) >= 0x80
                         ? escaped_byte(static_cast<unsigned char>(c))
                         : std::string(1, c);
    }
    return "\"" + shown + "\"" + (word.size() < euc_jp.size() ? "..." : "");
}

/// Where the dictionary is the text of a dictd database (NAME.dict.dz or
/// NAME.dict beside NAME.index, compressed or UTF-8 as verdict tells, not the
/// EUC-JP text that the importer writes as NAME.dict): that it is, and how to
/// import it with rarevad-dictd and index the result; empty otherwise. The
/// result is NAME.dict in the current directory, or NAME-euc.dict where that
/// is the database's own text.
std::vector<std::string> dictd_advice(const encoding_verdict &verdict, const std::string &before) {
    std::string base = dict_name;
    if ((!verdict.utf8 && verdict.uncompress.empty()) || !strip_ending(base, {".dict.dz", ".dict"}))
        return {};
    if (!regular_file_at(base + ".index"))
        return {};
    std::string imported = base_name(base) + ".dict";
    if (same_file_at(imported, dict_name))
        imported = base_name(base) + "-euc.dict";
    return {before + dict_name + " is a dictd database (" + base_name(base) +
                ".index beside it), not a dictionary",
            "to import it as one and index that: " + program_word("rarevad-dictd") + " " +
                command_word(dict_name) + " -o " + command_word(imported) + " && " +
                indexing_command(imported, false)};
}

} // namespace

std::vector<std::string> dictionary_open_advice(const std::string &reason) {
    std::string shown = dict_name.empty() ? "\"\"" : dict_name;
    std::vector<std::string> lines = {"cannot open " + shown + ": " + reason};
    if (dict_name == default_dict_name) {
        lines.push_back("with no argument the dictionary is " + dict_name +
                        " in the current directory; name another: " + program_word(advice_name) +
                        " DICTIONARY");
    } else if (dict_name.starts_with('-')) {
        lines.push_back(dict_name + " is taken as a file name (" + program_word(advice_name) +
                        " -h lists the options); name a file that begins with - as ./" + dict_name);
    }
    return lines;
}

std::vector<std::string> overflow_advice(std::uint64_t entries, bool all_counted) {
    std::vector<std::string> given = index_given_advice();
    if (!given.empty())
        return given;
    encoding_verdict verdict = judge_encoding(judged_after_overflow);
    std::vector<std::string> database = dictd_advice(verdict, "");
    if (!database.empty())
        return database;
    if (!verdict.uncompress.empty()) {
        return with({dict_name + " is " + verdict.compressed + "-compressed data, not text"},
                    uncompress_advice(verdict.uncompress));
    }
    if (verdict.utf8) {
        std::vector<std::string> lines =
            with({dict_name + " looks like UTF-8 (" + verdict.first_place + ")",
                  "read as EUC-JP, its characters give entries where EUC-JP text has none, "
                  "too many for the table"},
                 conversion_advice());
        // Converted, a file of a line or two still overflows.
        return text_length <= small_file ? with(lines, room_advice(entries, all_counted)) : lines;
    }
    std::vector<std::string> lines;
    if (!verdict.summary.empty())
        lines.push_back(verdict.summary);
    if (!verdict.first_place.empty()) {
        lines.push_back("the first place is at " + verdict.first_place + "; " +
                        program_word("rarevad-check") + " -e " + command_word(dict_name) +
                        " lists them");
    }
    return with(lines, room_advice(entries, all_counted));
}

std::vector<std::string> encoding_warning() {
    std::vector<std::string> given = index_given_advice();
    if (!given.empty())
        return {"warning: " + given.front()};
    encoding_verdict verdict = judge_encoding(judged_after_success);
    std::vector<std::string> database =
        dictd_advice(verdict, "warning: its index is written, but ");
    if (!database.empty())
        return database;
    if (!verdict.uncompress.empty()) {
        return with(
            {"warning: " + dict_name + " is " + verdict.compressed + "-compressed data, not text",
             "its index is written, but a lookup finds nothing in it"},
            uncompress_advice(verdict.uncompress));
    }
    if (!verdict.utf8)
        return {};
    // Its ASCII words are found; its Japanese, looked up as EUC-JP, is not.
    return with({"warning: " + dict_name + " looks like UTF-8 (" + verdict.first_place + ")",
                 "its index is written, but Japanese words are not found in it"},
                conversion_advice());
}

std::vector<std::string> unended_word_advice() {
    std::uint32_t first = unended_last_word();
    if (first == 0)
        return {};
    std::string_view word(reinterpret_cast<const char *>(dict_text + first), text_length - first);
    return {dict_name + ": its last word " + quoted_word(word) +
                " is not indexed, for want of a newline after it",
            "to add the newline and index the word: echo >> " + command_word(dict_name) + " && " +
                indexing_command(dict_name, table_grows)};
}

std::vector<std::string> ignored_arguments_advice(int argc, char **argv) {
    std::vector<std::string> lines;
    std::vector<std::string> ignored;
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--grow") == 0 && !table_grows && lines.empty())
            lines.push_back("--grow counts only before the file, and is ignored after it: " +
                            indexing_command(dict_name, true));
        else
            ignored.emplace_back(argv[i]);
    }
    if (ignored.empty())
        return lines;
    std::string named;
    for (std::size_t i = 0; i < ignored.size(); ++i)
        named += (i == 0 ? "" : i + 1 == ignored.size() ? " and " : ", ") + ignored[i];
    lines.push_back("only the first argument counts: " + named +
                    (ignored.size() == 1 ? " is" : " are") + " ignored; run " +
                    program_word("rarevad") + " once for each dictionary");
    return lines;
}

std::string indexing_command(const std::string &dictionary, bool grows) {
    return program_word("rarevad") + (grows ? " --grow " : " ") + command_word(dictionary);
}

std::vector<std::string> index_refused_advice(std::vector<std::string> why) {
    // The system's words end the last line where it refused a right.
    bool denied = false;
    for (int code : {EACCES, EPERM, EROFS})
        denied = denied || (!why.empty() && why.back().ends_with(std::strerror(code)));
    if (denied) {
        std::string directory = writable_directory();
        why.emplace_back("the index is written beside the dictionary, where you may not write");
        why.push_back("copy it first: cp " + command_word(dict_name) + " " + shell_word(directory) +
                      "/ && " +
                      indexing_command(directory + "/" + base_name(dict_name), table_grows));
    }
    return why;
}

std::string unread_home_config() {
    const char *home = std::getenv("HOME");
    // A KORVEN that names a directory chose the configuration on purpose.
    if (korven_names_config_directory() || home == nullptr || *home == '\0')
        return "";
    std::string home_config = config_file_in(home);
    regular_file found = open_regular_text(home_config);
    if (found.file == nullptr)
        return "";
    std::fclose(found.file);
    if (!config_path.empty() && same_file_at(config_path, home_config))
        return "";
    return home_config;
}

std::vector<std::string> home_config_advice(const std::string &command) {
    std::string home_config = unread_home_config();
    if (home_config.empty())
        return {};
    return {home_config + " is not read: the search takes the directory in $PWD before $HOME",
            config_path.empty() ? "it found no .korvenrc there or in the current directory"
                                : "it read " + config_path + " instead",
            "to use it: KORVEN=$HOME " + command};
}
