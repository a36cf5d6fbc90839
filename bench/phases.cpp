// The time of each phase of a run, in milliseconds, on the threads the
// process may use (run it under `taskset` for fewer):
//   rarevad_phases DICTIONARY
// It reads the configuration as rarevad does, so that it times the same run
// and leaves beside DICTIONARY the index that rarevad would write.
#include "ordering/ordering.h"
#include "stages/index_format.h"
#include "stages/rarevad.h"

#include <chrono>
#include <cstdio>

namespace {

using clock_type = std::chrono::steady_clock;

double milliseconds_since(clock_type::time_point &start) {
    clock_type::time_point now = clock_type::now();
    double ms = std::chrono::duration<double, std::milli>(now - start).count();
    start = now;
    return ms;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fputs("usage: rarevad_phases DICTIONARY\n", stderr);
        return 2;
    }
    dict_name = argv[1];
    index_name = index_name_for(dict_name);
    clock_type::time_point start = clock_type::now();
    read_config();
    std::uint32_t size = measure_dictionary();
    load_dictionary(size);
    allocate_index_table();
    double load = milliseconds_since(start);
    thread_count = usable_cores();
    scan_words();
    sort_allowance = allowance_for(size, entry_count);
    double scan = milliseconds_since(start);
    sort_entries(1, static_cast<std::int32_t>(entry_count));
    double sort = milliseconds_since(start);
    int status = write_index();
    double write = milliseconds_since(start);
    std::printf("threads %u  load %.0f  scan %.0f  sort %.0f  write %.0f  ms\n", thread_count, load,
                scan, sort, write);
    return status;
}
