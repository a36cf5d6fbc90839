// The least any run must do: load the dictionary and write an index file of
// the same size as the real one, through the same code.
//   rarevad_floor DICTIONARY INDEX ENTRIES
#include "stages/rarevad.h"

#include <cstdlib>
#include <cstring>

int main(int argc, char **argv) {
    if (argc != 4) {
        std::fputs("usage: rarevad_floor DICTIONARY INDEX ENTRIES\n", stderr);
        return 2;
    }
    dict_name = argv[1];
    index_name = argv[2];
    run_threads threads;
    load_dictionary(measure_dictionary(), threads);
    allocate_index_table();
    entry_count = static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 10));
    if (entry_count >= table_capacity)
        fail(stderr, "more entries than the table holds\n");
    std::memset(index_table, 0, (std::size_t{entry_count} + 1) * sizeof(std::uint32_t));
    return write_index();
}
