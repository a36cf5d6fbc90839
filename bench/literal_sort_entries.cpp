// The ordering for the literal build: every step as written, nothing skipped.
#include "literal_ordering.h"
#include "ordering/ordering.h"
#include "stages/rarevad.h"

void sort_entries(std::int32_t left, std::int32_t right) {
    test::literal_sort(dict_text, index_table, left, right);
}

/// Nothing is told of as final: the write phase writes every slot.
void sort_entries(std::int32_t left, std::int32_t right, std::size_t, const sort_choices &,
                  run_threads &) {
    test::literal_sort(dict_text, index_table, left, right);
}
