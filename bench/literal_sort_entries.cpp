// The ordering for the literal build: every step as written, nothing skipped.
#include "literal_ordering.h"
#include "rarevad.h"

int compare_entries(std::uint32_t a, std::uint32_t b) {
    return test::literal_compare(dict_text, a, b);
}

void sort_entries(std::int32_t left, std::int32_t right) {
    test::literal_sort(dict_text, index_table, left, right);
}
