// Running the built rarevad-check in a test's directory, and whether this
// build's C library converts EUC-JP at all.
#pragma once

#include "test_support.h"

#include <iconv.h>

namespace test {

/// Runs rarevad-check with args in dir, with the environment of quiet_env
/// and the entries of env besides, or in place of those of their names.
inline run_result run_check_in(const temp_dir &dir, const std::vector<std::string> &args,
                               const std::vector<std::string> &env = {}) {
    run_options options = in_dir(dir.path());
    options.program = RAREVAD_CHECK_BINARY;
    // An entry of env takes the place of the quiet one of its name.
    for (const std::string &entry : env) {
        std::string name = entry.substr(0, entry.find('=') + 1);
        std::erase_if(options.env, [&](const std::string &e) { return e.starts_with(name); });
        options.env.push_back(entry);
    }
    return run_rarevad_binary(args, options);
}

/// False where the C library has no EUC-JP conversion, as in a static build
/// run under an emulator without the library's conversion modules. The
/// programs of such a build show every Japanese byte as \xHH.
inline bool converts_euc_jp() {
    iconv_t cd = iconv_open("UTF-8", "EUC-JP");
    if (reinterpret_cast<std::intptr_t>(cd) == -1)
        return false;
    iconv_close(cd);
    return true;
}

} // namespace test
