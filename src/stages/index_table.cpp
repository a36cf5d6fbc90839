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
#include "stages/shell_words.h"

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
    if (entries == 0) {
        run_threads one(1);
        entries = entries_at_most(one);
    }
    fail(stdout, "Index table overflow. Dictionary too large?\n",
         overflow_advice(entries, all_counted));
}

bool needs_growing_table(run_threads &threads) {
    return entries_at_most(threads) >= std::max<std::uint32_t>(fixed_table_capacity(), 1);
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
[[noreturn]] void fail_index_open(const std::vector<std::string> &why) {
    fail(stdout, "\nCannot open " + index_name + " output file\n", index_refused_advice(why));
}
/// Ends the run with the message that the index cannot be written, and why
/// after it.
[[noreturn]] void fail_index_write(const std::vector<std::string> &why) {
    fail(stdout, "\nCannot write " + index_name + " output file\n", why);
}
/// The same, for the system's reason.
[[noreturn]] void fail_index_write_for(const std::string &reason) {
    fail_index_write(
        {"cannot write " + index_name + ": " + reason + "; the old index, if any, is kept"});
}

using fault = replacement_file::fault;

/// Why the walk of the dictionary's or the index's name stopped short of the
/// file it names, and what to do, in words; nothing where it did not stop.
std::vector<std::string> walk_stop_in_words(const walk_stop &stop) {
    const std::string not_followed = "; such a link is not followed, and nothing was changed";
    switch (stop.why) {
    case walk_stop::cause::slash_link:
        return {stop.walked + " leads to " + stop.at +
                    " by a link whose path ends in a slash, which names a directory; nothing was "
                    "changed",
                "make the link lead to the file without the slash"};
    case walk_stop::cause::others_link:
        return {stop.walked + " leads through a link of another user to " + stop.at +
                    (stop.missing ? ", in a directory" : ", a file") + " that user does not own" +
                    not_followed,
                "remove the link, or run as the user who made it"};
    case walk_stop::cause::shared_link:
        return {stop.walked + " leads through the link " + stop.at +
                    ", which another user made in a directory that all may write to" + not_followed,
                "remove the link, or work in a directory of your own"};
    case walk_stop::cause::failed:
        return {stop.walked + ": " + stop.reason};
    case walk_stop::cause::none:
        break;
    }
    return {};
}

/// What stands at the index's name where file may not replace it, and what
/// to do, in words.
std::vector<std::string> refused_place(const replacement_file &file) {
    bool linked = file.through_link();
    const std::string &read = dict_source.path();
    std::string found =
        linked ? index_name + " leads to " + file.shown_place() + ", " : index_name + " is ";
    switch (file.failure()) {
    case fault::not_regular:
        return {found + not_regular_in_words(file.found_kind()) + "; nothing was changed",
                linked ? "remove the link " + index_name + ", or make it lead to a regular file"
                       : "move " + index_name + " out of the way, then run again"};
    case fault::source_itself:
        return {found + (linked ? "which is " + read + " itself" : "another name of " + read) +
                    ", the file being read; nothing was changed",
                linked ? "remove the link " + index_name + ", or make it lead to a file of its own"
                       : "remove " + index_name + " (" + read +
                             " keeps its bytes under its own name), then run again"};
    case fault::read_only:
        return {found + "read-only: a run replaces only an index it may write; nothing was changed",
                "chmod u+w " + shell_word(file.shown_target()) +
                    " lets a run replace it; then run again"};
    case fault::others_file:
        return {found + "another user's file, which you may not write; nothing was changed",
                "ask its owner to let you write it, then run again"};
    case fault::uncreated:
        return {"cannot create a file beside " + file.shown_place() + ": " + file.reason()};
    default:
        return walk_stop_in_words(file.refusal());
    }
}

/// Why the new index could not take the old one's place, in words.
std::vector<std::string> refused_rename(const replacement_file &file) {
    std::string what = "cannot rename a file to " + file.shown_place() + ": ";
    if (file.failure() == fault::held_open) {
        return {what + index_name +
                    " is open in another program, which keeps it from being replaced; nothing "
                    "was changed",
                "close it in that program, then run again"};
    }
    if (file.failure() == fault::owners_only) {
        return {what + "it is another user's, in a directory where only a file's owner may "
                       "replace it (sticky, as /tmp is); nothing was changed",
                "ask its owner to remove it, or index a copy of the dictionary in a directory "
                "of your own"};
    }
    return {what + file.reason()};
}

/// Ends the run for what file's create or commit found.
[[noreturn]] void fail_index_placing(const replacement_file &file) {
    const std::string &read = dict_source.path();
    switch (file.failure()) {
    case fault::source_changed:
        fail_index_write({"cannot write " + index_name + ": " + read +
                              " changed while its index was made, and the index would not be its "
                              "own; the old index, if any, is kept",
                          "run again to index " + read + " as it is now"});
    case fault::changed_at_commit:
        fail_index_write({read + " changed as " + index_name +
                              " was put in place: the index now in place is of the text that was "
                              "read, not of " +
                              read + " as it is now",
                          "run again to index " + read + " as it is now"});
    case fault::unsynced:
        fail_index_write(
            {"cannot sync the directory of " + file.shown_place() + ": " + file.reason() +
             "; the new index is in place, but a crash may yet bring back the old one"});
    case fault::held_open:
    case fault::owners_only:
    case fault::unrenamed:
        fail_index_open(index_refused_advice(refused_rename(file)));
    default:
        fail_index_open(index_refused_advice(refused_place(file)));
    }
}

} // namespace

void check_index_name() {
    std::size_t longest = longest_path();
    if (longest == 0 || index_name.size() <= longest)
        return;
    fail_index_open(
        {"the index's name is " + std::to_string(index_name.size()) +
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
        fail_index_placing(file);
    index_table[0] = static_cast<std::uint32_t>(header_word_for(text_length - 1));
    std::string reason = file.match_mode() ? output.failure_ : file.reason();
    if (reason.empty())
        reason = output.write_rest();
    if (reason.empty() && !file.sync())
        reason = file.reason();
    // A failure ends the run, and the new file goes with it.
    if (!reason.empty())
        fail_index_write_for(reason);
    if (!file.close())
        return index_close_failed;
    if (!file.commit())
        fail_index_placing(file);
    return index_written;
}

int write_index() {
    index_output output;
    return write_index(output);
}
