// Fuzz target over the configuration reader: the input is the ".korvenrc"
// file. At most 100 words may be stored, none empty or holding a separator,
// and reading the same file twice must give the same list.
#include "stages/rarevad.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

/// The directory that $KORVEN names: made on first use, removed with the
/// configuration file in it when the program ends (a replay run and a
/// fuzzing session both end through exit()).
class config_directory {
  public:
    config_directory() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "rarevad-fuzz-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            std::abort();
        setenv("KORVEN", pattern.c_str(), 1);
        path_ = pattern;
    }
    ~config_directory() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    config_directory(const config_directory &) = delete;
    config_directory &operator=(const config_directory &) = delete;
    std::string file() const { return (path_ / ".korvenrc").string(); }

  private:
    std::filesystem::path path_;
};

std::string config_file() {
    static const config_directory directory;
    return directory.file();
}

void check(bool condition) {
    if (!condition)
        std::abort();
}

exclusion_list_type read_fresh() {
    exclusion_list = {};
    read_config();
    return exclusion_list;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    {
        std::ofstream file(config_file(), std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
    }
    exclusion_list_type first = read_fresh();
    check(first.last_index >= -1 && first.last_index < exclusion_capacity);
    for (std::int32_t i = 0; i <= first.last_index; ++i) {
        const std::string &word = first.words[i];
        check(!word.empty());
        check(word.find_first_of(std::string(" \t\f\r\n\0", 6)) == std::string::npos);
    }
    for (std::int32_t i = first.last_index + 1; i < exclusion_capacity; ++i)
        check(first.words[i].empty());
    exclusion_list_type second = read_fresh();
    check(second.last_index == first.last_index && second.words == first.words);
    return 0;
}
