// The index table and the index file. The table is sized once from the text
// length, about three slots for every 16 bytes of text, and by default never
// grows: a text denser in entries than that overflows it. A run asked to grow
// it (rarevad --grow, and the check, which must rebuild an index of any
// length) moves it into twice the room whenever a commit finds it full. The
// index file is the image of slots 0 to entry_count as little-endian words.
#include "stages/advice.h"
#include "stages/index_format.h"
#include "stages/rarevad.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

std::string index_name = index_name_for(default_dict_name);
std::uint32_t *index_table = nullptr;
std::uint32_t table_capacity = 0;
std::uint32_t entry_count = 0;
bool table_grows = false;

std::uint32_t fixed_table_capacity() {
    // In 64 bits: a 32-bit product would wrap for texts of about 1.4 GB.
    std::uint64_t table_bytes = std::uint64_t{text_length} * 3 / 4;
    return static_cast<std::uint32_t>(table_bytes / sizeof(std::uint32_t));
}

void allocate_index_table() {
    table_capacity = fixed_table_capacity();
    // Slot 0 must exist for the header word even when no entry fits.
    std::size_t slots = table_capacity > 0 ? table_capacity : 1;
    index_table = static_cast<std::uint32_t *>(std::malloc(slots * sizeof(std::uint32_t)));
    if (index_table == nullptr)
        fail(stderr, "malloc() for index table failed.\n");
    prefer_large_pages(index_table, slots * sizeof(std::uint32_t));
    entry_count = 0;
}

void fail_overflow(std::uint64_t entries, bool all_counted) {
    fail(stdout, "Index table overflow. Dictionary too large?\n",
         overflow_advice(entries != 0 ? entries : entries_at_most(), all_counted));
}

void grow_index_table(std::uint64_t slots) {
    // No text gives more entries than it has positions, so the room of
    // text_length + 1 slots is never exceeded, and fits 32 bits.
    std::uint64_t most = std::uint64_t{text_length} + 1;
    std::uint64_t wanted = std::min(std::max(slots, std::uint64_t{table_capacity} * 2), most);
    if (wanted <= table_capacity)
        return;
    void *moved =
        std::realloc(index_table, static_cast<std::size_t>(wanted) * sizeof(std::uint32_t));
    if (moved == nullptr)
        fail(stderr, "malloc() for index table failed.\n");
    index_table = static_cast<std::uint32_t *>(moved);
    table_capacity = static_cast<std::uint32_t>(wanted);
}

void commit_entry(std::uint32_t position) {
    if (entry_count + 1 >= table_capacity) {
        if (!table_grows)
            fail_overflow();
        grow_index_table(std::uint64_t{entry_count} + 2);
    }
    index_table[++entry_count] = position;
}

void drop_last_entry() {
    --entry_count;
}

namespace {

/// Ends the run with the message that the index cannot be put in place,
/// and why after it.
[[noreturn]] void fail_open(const std::vector<std::string> &why) {
    fail(stdout, "\nCannot open " + index_name + " output file\n", index_refused_advice(why));
}
/// Ends the run with the message that the index cannot be written, and why
/// after it.
[[noreturn]] void fail_write(const std::vector<std::string> &why) {
    fail(stdout, "\nCannot write " + index_name + " output file\n", why);
}
/// The same, for the system's reason.
[[noreturn]] void fail_write_for(const std::string &reason) {
    fail_write({"cannot write " + index_name + ": " + reason + "; the old index, if any, is kept"});
}

/// Ends the run for what file's create or commit found.
[[noreturn]] void fail_placing(const replacement_file &file) {
    std::vector<std::string> why = file.refusal();
    switch (file.failure()) {
    case replacement_file::fault::unwritten:
        fail_write(why);
    case replacement_file::fault::read_only:
        why.push_back("chmod u+w " + shell_word(file.shown_target()) +
                      " lets a run replace it; then run again");
        [[fallthrough]];
    default:
        fail_open(why);
    }
}

} // namespace

void check_index_name() {
    std::size_t longest = longest_path();
    if (longest == 0 || index_name.size() <= longest)
        return;
    fail_open({"the index's name is " + std::to_string(index_name.size()) +
                   " bytes long, and the system opens paths of at most " + std::to_string(longest) +
                   ": no program could read the index by it",
               "run rarevad from the dictionary's directory, or one nearer to it, so that the "
               "name is shorter"});
}

int write_index() {
    // A new file beside the old index replaces it only once it is complete,
    // so a failed run never leaves an emptied or half-written index behind.
    replacement_file file(index_name, dict_source);
    if (!file.create())
        fail_placing(file);
    index_table[0] = text_length + header_bias;
    std::size_t words = std::size_t{entry_count} + 1;
    store_index_words(index_table, words);
    bool written = file.match_mode() &&
                   file.write(reinterpret_cast<const unsigned char *>(index_table),
                              words * index_word_bytes) &&
                   file.sync();
    if (!written) {
        std::string reason = file.refusal().front();
        file.discard();
        fail_write_for(reason);
    }
    if (!file.close()) {
        file.discard();
        return EOF;
    }
    if (!file.commit()) {
        file.discard();
        fail_placing(file);
    }
    return 0;
}
