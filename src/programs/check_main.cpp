// rarevad-check's entry point: the whole check is run_check, over every layer.
#include "check/check.h"
#include "platform/program_names.h"
#include "platform/run_ending.h"
#include "programs/runs.h"

#include <new>

int main(int argc, char **argv) {
    // What no phase caught (the memory for the lines a lookup finds, say)
    // ends the check with its verdict, never through terminate.
    try {
        // The commands that advice suggests run the programs as this check was.
        if (argc > 0)
            remember_program_path("rarevad-check", argv[0]);
        return run_check(argc, argv);
    } catch (const std::bad_alloc &) {
        fail_with_problem(check_out_of_memory);
    } catch (...) {
        fail_with_problem("the check cannot go on");
    }
}
