// The indexing sequence, one step after another, the observer told between.
#include "programs/indexing.h"

#include "ordering/ordering.h"
#include "stages/advice.h"
#include "stages/rarevad.h"

namespace {

/// The size that load_text measured, for the sort's allowance.
std::uint32_t measured_and_loaded(indexing_observer &observer, run_threads &threads) {
    read_config();
    observer.configured();
    std::uint32_t size = measure_dictionary();
    observer.loading(size);
    choose_memory_reuse(size);
    load_dictionary(size, threads);
    observer.loaded();
    return size;
}

/// The scan of the loaded text of size bytes into the allocated table, and
/// the sort, writing to output where there is one.
void scan_and_sort(std::uint32_t size, indexing_observer &observer, run_threads &threads,
                   index_output *output) {
    scan_words(threads);
    std::size_t allowance = allowance_for(size, entry_count);
    observer.sorting();
    sort_choices choices;
    if (output != nullptr) {
        // Made now, silently: the ranges the sort finishes go to it at once,
        // and what fails is told in the write phase.
        output->create();
        choices.final_slots = [output](std::int32_t first, std::int32_t last) {
            output->write_final(first, last);
        };
    }
    sort_entries(1, static_cast<std::int32_t>(entry_count), allowance, choices, threads);
}

} // namespace

void indexing_observer::configured() {
    if (!command_.empty())
        advise(home_config_advice(command_));
}

void load_text(indexing_observer &observer, run_threads &threads) {
    measured_and_loaded(observer, threads);
}

bool index_text(indexing_observer &observer, run_threads &threads, index_output *output) {
    std::uint32_t size = measured_and_loaded(observer, threads);
    allocate_index_table();
    if (!observer.scanning())
        return false;
    scan_and_sort(size, observer, threads, output);
    return true;
}

void index_loaded_text_again(run_threads &threads) {
    // The table keeps its room, and grows where the scan needs more.
    entry_count = 0;
    indexing_observer quiet;
    scan_and_sort(text_length - 1, quiet, threads, nullptr);
}
