// The index table and the index file. The table is sized once from the text
// length, about three slots for every 16 bytes of text, and by default never
// grows: a text denser in entries than that overflows it. A run asked to grow
// it (rarevad --grow, and the check, which must rebuild an index of any
// length) moves it into twice the room whenever a commit finds it full. The
// index file is the image of slots 0 to entry_count as little-endian words.
#include "platform/machine.h"
#include "stages/advice.h"
#include "stages/index_format.h"
#include "stages/rarevad.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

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

index_output::index_output() : file_(index_name, dict_source) {}

void index_output::create() {
    if (tried_)
        return;
    tried_ = true;
    created_ = file_.create();
}

void index_output::write_final(std::int32_t first, std::int32_t last) {
    if (!created_ || first > last)
        return;
    {
        std::lock_guard<std::mutex> held(lock_);
        if (!failure_.empty())
            return;
        // Slots that cannot be noted as written are left for write_rest.
        try {
            written_.emplace_back(first, last);
        } catch (const std::bad_alloc &) {
            return;
        }
    }
    std::string reason;
    auto count = static_cast<std::size_t>(last - first) + 1;
    if constexpr (std::endian::native == std::endian::little) {
        reason = file_.write_at(static_cast<std::uint64_t>(first) * index_word_bytes,
                                reinterpret_cast<const unsigned char *>(index_table + first),
                                count * index_word_bytes);
    } else {
        // The table stays in the host's order until write_rest: a copy is
        // turned, a part at a time.
        constexpr std::size_t part = 4096;
        std::array<std::uint32_t, part> words{};
        for (std::size_t done = 0; done < count && reason.empty(); done += part) {
            std::size_t now = std::min(part, count - done);
            std::copy_n(index_table + first + done, now, words.begin());
            store_index_words(words.data(), now);
            reason = file_.write_at((static_cast<std::uint64_t>(first) + done) * index_word_bytes,
                                    reinterpret_cast<const unsigned char *>(words.data()),
                                    now * index_word_bytes);
        }
    }
    if (!reason.empty()) {
        std::lock_guard<std::mutex> held(lock_);
        if (failure_.empty())
            failure_ = reason;
    }
}

std::string index_output::write_rest() {
    std::sort(written_.begin(), written_.end());
    // Each run of slots not yet written, turned in place: no step reads
    // them again.
    auto write = [this](std::uint32_t first, std::uint32_t last) {
        std::size_t count = std::size_t{last - first} + 1;
        store_index_words(index_table + first, count);
        return file_.write_at(std::uint64_t{first} * index_word_bytes,
                              reinterpret_cast<const unsigned char *>(index_table + first),
                              count * index_word_bytes);
    };
    std::uint32_t next = 1;
    std::string reason;
    for (auto [first, last] : written_) {
        if (first > next && reason.empty())
            reason = write(next, first - 1);
        next = last + 1;
    }
    if (next <= entry_count && reason.empty())
        reason = write(next, entry_count);
    // The header last, once every entry is in the file.
    return reason.empty() ? write(0, 0) : reason;
}

int write_index(index_output &output) {
    // A new file beside the old index replaces it only once it is complete,
    // so a failed run never leaves an emptied or half-written index behind.
    replacement_file &file = output.file_;
    output.create();
    if (!output.created_)
        fail_placing(file);
    index_table[0] = text_length + header_bias;
    std::string reason = file.match_mode() ? output.failure_ : file.refusal().front();
    if (reason.empty())
        reason = output.write_rest();
    if (reason.empty() && !file.sync())
        reason = file.refusal().front();
    if (!reason.empty()) {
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

int write_index() {
    index_output output;
    return write_index(output);
}
