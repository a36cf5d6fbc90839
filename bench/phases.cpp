// The time of each phase of a run, in milliseconds, on the threads the
// process may use (run it under `taskset` for fewer):
//   rarevad_phases DICTIONARY
// It runs rarevad's own indexing sequence, the configuration read and the
// index written as the sort finishes its ranges, and times the phases that
// the sequence tells it of; it leaves beside DICTIONARY the index that
// rarevad would write.
#include "programs/indexing.h"
#include "stages/index_format.h"
#include "stages/rarevad.h"

#include <chrono>
#include <cstdio>

namespace {

using clock_type = std::chrono::steady_clock;

/// The time between the phases as the indexing tells of them: the load up to
/// the scan (the table's allocation with it), the scan up to the sort, and
/// then the sort, the new index file's making and its finished ranges.
class phase_timer : public indexing_observer {
  public:
    /// The milliseconds since the last phase began; the next begins now.
    double lap() {
        clock_type::time_point now = clock_type::now();
        double ms = std::chrono::duration<double, std::milli>(now - start_).count();
        start_ = now;
        return ms;
    }
    double load = 0;
    double scan = 0;

  private:
    bool scanning() override {
        load = lap();
        return true;
    }
    void sorting() override { scan = lap(); }

    clock_type::time_point start_ = clock_type::now();
};

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fputs("usage: rarevad_phases DICTIONARY\n", stderr);
        return 2;
    }
    dict_name = argv[1];
    index_name = index_name_for(dict_name);
    phase_timer timer;
    run_threads threads;
    index_output output;
    index_text(timer, threads, &output);
    double sort = timer.lap();
    int status = write_index(output);
    double write = timer.lap();
    std::printf("threads %u  load %.0f  scan %.0f  sort %.0f  write %.0f  ms\n", threads.threads(),
                timer.load, timer.scan, sort, write);
    return status;
}
