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

/// Bytes that differ from one megabyte to the next, so that a part of a
/// large file read into the wrong place shows; NUL and CR bytes included.
std::string file_of_size(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7 + (i >> 20)) % 256);
    return bytes;
}

/// Large enough to be read in parts on several threads.
constexpr std::size_t large_file = (std::size_t{21} << 20) + 3;

TEST(load_dictionary, frames_the_bytes_with_newlines_and_zero_padding) {
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{600}, std::size_t{1023},
                             std::size_t{1024}, std::size_t{2048}, std::size_t{3000}, large_file}) {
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
    // Read in one stream, and in parts, one of which comes short.
    for (auto [bytes, measured] :
         {std::pair{std::size_t{6}, std::uint32_t{5000}}, {large_file, std::uint32_t{25} << 20}}) {
        test::temp_dir dir;
        test::write_file(dir.file("dict"), file_of_size(bytes));
        dict_name = dir.file("dict");
        std::uint32_t size = measured;
        test::expect_run_ends([size] { load_dictionary(size); }, "\nCannot read dictionary file\n");
    }
}

} // namespace
