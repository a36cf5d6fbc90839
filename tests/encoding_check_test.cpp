// Where a dictionary is not EUC-JP text: -e on its own, and the advice that
// follows the check's verdict without changing it.
#include "check_run.h"

#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <iconv.h>
#include <stdexcept>

namespace {

using namespace std::string_literals;

// Runs rarevad-check on small dictionaries and compares its standard error and status with exact
// texts. Most cases are rows of one table: encoding() turns text and expected message into a
// program case, and encoding_only runs it with -e. The two tests after the table cover a UTF-8
// copy of the sample dictionary, with and without an index beside it, and the memory a file full
// of bad bytes may take. The expected texts list at most five places as name, line and byte
// column, both counted from 1, and then a summary. This constant is that output for the UTF-8
// sample, shared by three runs.
const std::string utf8_advice =
    "words:1:1: UTF-8 character U+8F9E\n"
    "words:1:9: UTF-8 character U+3058\n"
    "words:2:1: UTF-8 character U+8A66\n"
    "words:2:9: UTF-8 character U+3057\n"
    "words:3:1: UTF-8 character U+6F22\n"
    "words looks like UTF-8: convert it with iconv -f UTF-8 -t EUC-JP\n";

/// The sample dictionary as a UTF-8 file.
std::string sample_in_utf8() {
    std::string euc = test::read_file(RAREVAD_SAMPLE_DICT);
    // iconv_open takes the target encoding first and the source second.
    iconv_t cd = iconv_open("UTF-8", "EUC-JP");
    if (cd == reinterpret_cast<iconv_t>(-1))
        throw std::runtime_error("no EUC-JP conversion");
    // Twice the size is enough: a two-byte EUC-JP character becomes at most three bytes in UTF-8,
    // and ASCII stays at one. With too little room iconv would stop early and return -1.
    std::string utf8(euc.size() * 2, '\0');
    char *in = euc.data();
    char *out = utf8.data();
    std::size_t in_left = euc.size();
    std::size_t out_left = utf8.size();
    // iconv moves in and out forward and lowers both counts, so out_left ends as the unused part
    // of the buffer.
    std::size_t done = iconv(cd, &in, &in_left, &out, &out_left);
    // Closed before the result is looked at, so that the throw below does not leak the descriptor.
    iconv_close(cd);
    if (done == static_cast<std::size_t>(-1))
        throw std::runtime_error("sample is no EUC-JP");
    // Cuts off the zero bytes that iconv did not write over; left in, they would be reported as
    // NUL bytes.
    utf8.resize(utf8.size() - out_left);
    return utf8;
}

/// text in UTF-32 of either byte order, with the byte order mark or without.
std::string utf32(std::u32string_view text, bool big_endian, bool mark) {
    // The mark goes in as an ordinary first character, so the loop below gives it the same byte
    // order as the text.
    std::u32string marked = (mark ? U"\uFEFF" : U"") + std::u32string(text);
    std::string bytes;
    for (char32_t c : marked) {
        // The shift picks the lowest byte first for little endian and the highest first for big
        // endian: U+3042 becomes 42 30 00 00 or 00 00 30 42.
        for (int i = 0; i < 4; ++i)
            bytes += static_cast<char>(c >> 8 * (big_endian ? 3 - i : i) & 0xFF);
    }
    return bytes;
}

using test::PrintTo;

/// rarevad-check -e on words of text: the places and summary of err, and
/// status 1 where there are any.
test::program_case encoding(const char *name, const std::string &text, const std::string &err) {
    // The status follows from err: no message means the text passed, and 0 is expected. Text with
    // zero bytes must come as a std::string literal with the s suffix, since a plain literal would
    // be cut at its first zero on conversion.
    return {.name = name,
            .program = RAREVAD_CHECK_BINARY,
            .args = {"-e", "words"},
            .files = {{"words", text}},
            .err = err,
            .status = err.empty() ? 0 : 1};
}

// A type of its own gives the table its own suite; the cases need no set-up beyond the files that
// their program_case lists.
class encoding_only : public testing::TestWithParam<test::program_case> {};

TEST_P(encoding_only, tells_the_places_and_a_summary) {
    test::expect_program_case(GetParam());
}

// Adjacent UTF-8 characters count as one place: the six bytes of 漢字 give one line and "1 place",
// whereas stray bytes and NUL bytes count singly. The summary counts places beyond the five shown,
// as in "7 places" for seven bad lines. A byte order mark changes the advice: UTF-16 with it,
// UTF-16LE without. In binary_data the 12 control bytes are 01 to 08 and 0E to 11; the tab and the
// A make up the 14.
INSTANTIATE_TEST_SUITE_P(
    cases, encoding_only,
    testing::Values(
        encoding("sample", test::read_file(RAREVAD_SAMPLE_DICT), ""),
        encoding("half_width_and_supplementary",
                 "\x8E\xB1\x8E\xDF kana, \x8F\xB0\xA1 kanji, \xB4\xC1\xF4\xA6 pair\n", ""),
        // A kanji and two kana whose bytes are also two UTF-8 characters.
        encoding("euc_jp_that_reads_as_utf8_too", "\xE0\xA1\xA4\xE9\xA4\xA4\n", ""),
        encoding("stray_byte", "apple /ringo/\nbanana \xB0 split/\n",
                 "words:2:8: high-bit byte 0xB0 without its pair\n"
                 "words is not EUC-JP text in 1 place\n"),
        encoding("pair_outside_the_rows", "x \xA9\xA1 y \xF5\xA1\n",
                 "words:1:3: pair 0xA9 0xA1 outside the EUC-JP rows\n"
                 "words:1:8: pair 0xF5 0xA1 outside the EUC-JP rows\n"
                 "words is not EUC-JP text in 2 places\n"),
        encoding("lead_byte_at_the_end", "\xB4\xC1\xB4",
                 "words:1:3: high-bit byte 0xB4 without its pair\n"
                 "words is not EUC-JP text in 1 place\n"),
        // Kana and, more often, phonetic symbols of two bytes, as in the
        // pronunciations of a UTF-8 dictionary: all UTF-8 text.
        encoding("utf8_with_phonetic_symbols", "\xE3\x81\xAD /\xCB\x88n\xCA\x92/\n",
                 "words:1:1: UTF-8 character U+306D\n"
                 "words:1:6: UTF-8 character U+02C8\n"
                 "words:1:9: UTF-8 character U+0292\n"
                 "words looks like UTF-8: convert it with iconv -f UTF-8 -t EUC-JP\n"),
        encoding("gzip_compressed", "\x1F\x8B\x08\0\0\0\0\0\0\x03"s,
                 "words:1:2: high-bit byte 0x8B without its pair\n"
                 "words:1:4: NUL byte\n"
                 "words:1:5: NUL byte\n"
                 "words:1:6: NUL byte\n"
                 "words:1:7: NUL byte\n"
                 "words is gzip-compressed data, not text: uncompress it first with zcat\n"),
        encoding("one_utf8_line_among_euc_jp", "\xB4\xC1 /kanji/\n\xBB\xFA /ji/\n漢字\n",
                 "words:3:1: UTF-8 character U+6F22\n"
                 "words is not EUC-JP text in 1 place\n"),
        // Kana between the escapes into and out of JIS X 0208: 7-bit text
        // that EUC-JP would take for ASCII.
        encoding("iso_2022_jp", "\x1B$B$\"$$\x1B(B /ai/\n\x1B$B4A;z\x1B(B /kanji/\n",
                 "words:1:1: ISO-2022-JP escape ESC $ B\n"
                 "words:2:1: ISO-2022-JP escape ESC $ B\n"
                 "words looks like ISO-2022-JP (JIS): convert it with iconv -f "
                 "ISO-2022-JP -t EUC-JP\n"),
        encoding("nul_bytes", "apple /ringo/\nban\0na /x\0/\n"s,
                 "words:2:4: NUL byte\n"
                 "words:2:10: NUL byte\n"
                 "words holds NUL bytes in 2 places, which EUC-JP text never has: remove "
                 "them with tr -d '\\000'\n"),
        encoding("nul_byte_and_a_stray_byte", "a \xB0\0\n"s,
                 "words:1:3: high-bit byte 0xB0 without its pair\n"
                 "words:1:4: NUL byte\n"
                 "words is not EUC-JP text in 2 places, and holds NUL bytes in 1 of them\n"),
        // "ai /love/" with a newline, in UTF-16 without the byte order mark
        // and with it.
        encoding("utf16_little_endian", "a\0i\0 \0/\0l\0o\0v\0e\0/\0\n\0"s,
                 "words:1:2: NUL byte\n"
                 "words:1:4: NUL byte\n"
                 "words:1:6: NUL byte\n"
                 "words:1:8: NUL byte\n"
                 "words:1:10: NUL byte\n"
                 "words looks like UTF-16: convert it with iconv -f UTF-16LE -t EUC-JP\n"),
        encoding("utf16_big_endian_with_its_mark", "\xFE\xFF\x30\x42\0 \0/\0\n"s,
                 "words:1:1: high-bit byte 0xFE without its pair\n"
                 "words:1:2: high-bit byte 0xFF without its pair\n"
                 "words:1:5: NUL byte\n"
                 "words:1:7: NUL byte\n"
                 "words:1:9: NUL byte\n"
                 "words looks like UTF-16: convert it with iconv -f UTF-16 -t EUC-JP\n"),
        // "あ /a/" with a newline: the mark that also begins UTF-16 text,
        // and words whose two high bytes are zero.
        encoding("utf32_little_endian_with_its_mark", utf32(U"\u3042 /a/\n", false, true),
                 "words:1:1: high-bit byte 0xFF without its pair\n"
                 "words:1:2: high-bit byte 0xFE without its pair\n"
                 "words:1:3: NUL byte\n"
                 "words:1:4: NUL byte\n"
                 "words:1:7: NUL byte\n"
                 "words looks like UTF-32: convert it with iconv -f UTF-32 -t EUC-JP\n"),
        encoding("utf32_big_endian", utf32(U"\u3042 /a/\n", true, false),
                 "words:1:1: NUL byte\n"
                 "words:1:2: NUL byte\n"
                 "words:1:5: NUL byte\n"
                 "words:1:6: NUL byte\n"
                 "words:1:7: NUL byte\n"
                 "words looks like UTF-32: convert it with iconv -f UTF-32BE -t EUC-JP\n"),
        // One escape into JIS X 0208 in EUC-JP text frames nothing: a stray
        // escape, not a JIS file.
        encoding("one_escape_in_euc_jp", "\xB4\xC1\xBB\xFA /kanji/\n\x1B$B\n",
                 "words:2:1: ISO-2022-JP escape ESC $ B\n"
                 "words is not EUC-JP text in 1 place\n"),
        encoding("binary_data", "\x01\x02\x03\x04\x05\x06\x07\x08\tA\x0E\x0F\x10\x11",
                 "words is binary data, not text: 12 of its 14 bytes are control bytes, "
                 "which text has few of\n"),
        encoding("first_five_of_seven", "\xB0\n\xB1\n\xB2\n\xB3\n\xB4\n\xB5\n\xB6\n",
                 "words:1:1: high-bit byte 0xB0 without its pair\n"
                 "words:2:1: high-bit byte 0xB1 without its pair\n"
                 "words:3:1: high-bit byte 0xB2 without its pair\n"
                 "words:4:1: high-bit byte 0xB3 without its pair\n"
                 "words:5:1: high-bit byte 0xB4 without its pair\n"
                 "words is not EUC-JP text in 7 places\n")),
    [](const auto &info) { return std::string(info.param.name); });

TEST(check, advice_on_a_utf8_dictionary_follows_the_verdict) {
    // Checked first because sample_in_utf8 throws where iconv has no EUC-JP, which would fail the
    // test instead of skipping it.
    if (!test::converts_euc_jp())
        GTEST_SKIP() << "no EUC-JP conversion in this C library to make the UTF-8 sample";
    test::temp_dir dir;
    test::write_file(dir.file("words"), sample_in_utf8());
    // No index exists yet; with -e the encoding is itself the verdict, hence status 1 for the same
    // advice that comes with status 0 further down.
    test::run_result alone = test::run_check_in(dir, {"-e", "words"});
    EXPECT_EQ(alone.err, test::console(utf8_advice));
    EXPECT_EQ(alone.out, "");
    EXPECT_EQ(alone.status, 1);

    // Builds words.kvin, which the check without -e compares with the dictionary.
    ASSERT_EQ(test::run_in(dir.path(), {"words"}).status, 0);
    test::run_result matching = test::run_check_in(dir, {"words"});
    // rfind with position 0 can match at the very start alone, so this tests for a prefix; the
    // rest of the line is left open.
    EXPECT_EQ(matching.out.rfind(test::console("words.kvin matches words: "), 0), 0u)
        << matching.out;
    EXPECT_EQ(matching.err, test::console(utf8_advice));
    // The index matches, and the advice on standard error must not turn that into a failure.
    EXPECT_EQ(matching.status, 0);

    // Five bytes longer than the indexed text, hence 3014 against 3019 in the message below. The
    // new line goes at the end, so the five places in utf8_advice stay the same.
    test::write_file(dir.file("words"), sample_in_utf8() + "more\n");
    // Later than the index by more than any file system's clock step.
    std::filesystem::last_write_time(
        dir.path() / "words",
        std::filesystem::last_write_time(dir.path() / "words.kvin") + std::chrono::seconds(10));
    test::run_result stale = test::run_check_in(dir, {"words"});
    // The index's findings and the call to run rarevad again come first, and the encoding advice
    // follows them unchanged.
    EXPECT_EQ(stale.err, test::console("rarevad-check: stale index: words.kvin was built for a "
                                       "dictionary of 3014 bytes, and words has 3019\n"
                                       "rarevad-check: words.kvin no longer matches words and "
                                       "the configuration as they are now\n"
                                       "rarevad-check: words was changed after words.kvin was "
                                       "built\n"
                                       "rarevad-check: run rarevad words again to build it anew\n" +
                                       utf8_advice));
    // Here the stale index makes the status 1; the same advice beside a matching index left it at
    // 0.
    EXPECT_EQ(stale.status, 1);
}

TEST(check, advice_on_a_long_high_bit_run_needs_little_memory_beyond_the_text) {
    if (test::sanitized_build || test::emulated_build)
        GTEST_SKIP() << "AddressSanitizer and emulators cannot run under an address-space limit";
    // 16 MB of one byte that starts no EUC-JP character: every byte a place.
    const std::size_t text_size = 16 << 20;
    test::temp_dir dir;
    test::write_file(dir.file("words"), std::string(text_size, '\x80'));
    test::run_options options = test::in_dir(dir.path());
    options.program = RAREVAD_CHECK_BINARY;
    // The limit is 48 MB for a text of 16 MB. A record of just four bytes for each of the 16777216
    // places would take 64 MB, so a check that stored them all could not finish.
    options.memory_limit = static_cast<long>(text_size) + (32 << 20);
    test::run_result result = test::run_rarevad_binary({"-e", "words"}, options);
    std::string shown;
    for (int column = 1; column <= 5; ++column)
        shown += "words:1:" + std::to_string(column) + ": high-bit byte 0x80 without its pair\n";
    // The total still has to cover every byte, 16 << 20 = 16777216, though five are listed.
    EXPECT_EQ(result.err, shown + "words is not EUC-JP text in 16777216 places\n");
    EXPECT_EQ(result.status, 1);
}

} // namespace
