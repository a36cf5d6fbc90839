// The dictionary text buffer: its layout around the file's bytes.
#include "test_support.h"

#include <gtest/gtest.h>

namespace {

/// Loads bytes through the real measure and load from a file in dir.
void load_from_file(const test::temp_dir &dir, const std::string &bytes) {
    test::write_file(dir.file("dict"), bytes);
    dict_name = dir.file("dict");
    std::free(dict_text);
    load_dictionary(measure_dictionary());
}

std::string file_of_size(std::size_t size) {
    std::string bytes;
    for (std::size_t i = 0; i < size; ++i)
        bytes += static_cast<char>(i * 7 % 256); // NUL and CR bytes included
    return bytes;
}

TEST(load_dictionary, frames_the_bytes_with_newlines_and_zero_padding) {
    for (std::size_t size : {0u, 1u, 600u, 1023u, 1024u, 2048u, 3000u}) {
        test::temp_dir dir;
        std::string bytes = file_of_size(size);
        load_from_file(dir, bytes);
        ASSERT_EQ(text_length, size + 1) << size;
        EXPECT_EQ(dict_text[0], '\n');
        EXPECT_EQ(std::string(reinterpret_cast<char *>(dict_text + 1), size), bytes) << size;
        EXPECT_EQ(dict_text[text_length], '\n');
        for (std::uint32_t i = text_length + 1; i < size + dict_padding; ++i)
            ASSERT_EQ(dict_text[i], 0) << "spare byte " << i << " of size " << size;
    }
}

TEST(load_dictionary, file_that_shrank_since_measuring_is_not_indexed) {
    test::temp_dir dir;
    test::write_file(dir.file("dict"), "short\n");
    dict_name = dir.file("dict");
    test::expect_run_ends([] { load_dictionary(5000); }, "\nCannot read dictionary file\n");
}

} // namespace
