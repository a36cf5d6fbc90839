// rarevad's entry point: the whole run is run_rarevad, over every layer.
#include "platform/program_names.h"
#include "platform/run_ending.h"
#include "programs/runs.h"

#include <new>

int main(int argc, char **argv) {
    // What no stage caught (the memory for a line of advice, say) ends the
    // run as a failure does, never through terminate.
    try {
        // The commands that advice suggests run the programs as this run was.
        if (argc > 0)
            remember_program_path("rarevad", argv[0]);
        return run_rarevad(argc, argv);
    } catch (const std::bad_alloc &) {
        fail(stderr, "", {"not enough memory for the run"});
    } catch (...) {
        fail(stderr, "", {"the run cannot go on"});
    }
}
