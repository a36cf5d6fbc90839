// Running the built rarevad-check in a test's directory.
#pragma once

#include "test_support.h"

namespace test {

/// Runs rarevad-check with args in dir, with the environment of quiet_env
/// and the entries of env besides, or in place of those of their names.
inline run_result run_check_in(const temp_dir &dir, const std::vector<std::string> &args,
                               const std::vector<std::string> &env = {}) {
    run_options options = in_dir(dir.path());
    options.program = RAREVAD_CHECK_BINARY;
    for (const std::string &entry : env)
        put_env(options.env, entry);
    return run_rarevad_binary(args, options);
}

} // namespace test
