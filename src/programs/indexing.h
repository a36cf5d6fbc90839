// The indexing sequence, written once, and the only code that reads the
// configuration and loads the dictionary: the configuration, the dictionary
// measured and loaded, the table, the scan, the sort's allowance, the sort.
// rarevad announces its phases on standard output between the steps;
// rarevad-check tests the index it reads before the scan and shows its
// progress; the phase timer of the benchmark times them. Each hears the
// phases through an indexing_observer, so that none can order differently.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

class index_output;
class run_threads;

/// What a program does between the phases of the indexing. Each call comes
/// once, in this order, as its phase begins; but configured, the defaults do
/// nothing.
class indexing_observer {
  public:
    /// command: the run's own command, which the advice on a .korvenrc in
    /// $HOME that goes unread gives after KORVEN=$HOME; "" for a run that
    /// tells nothing of the configuration.
    explicit indexing_observer(std::string command = "") : command_(std::move(command)) {}
    virtual ~indexing_observer() = default;
    /// The configuration is read. By default, where the run has a command
    /// and a .korvenrc in $HOME goes unread, says so (home_config_advice).
    virtual void configured();
    /// The dictionary, size bytes, is about to be loaded.
    virtual void loading(std::uint32_t /*size*/) {}
    /// dict_text and text_length hold the dictionary; the table comes next.
    virtual void loaded() {}
    /// The table is allocated and empty; the scan comes next, unless this
    /// returns false, which ends the indexing there.
    virtual bool scanning() { return true; }
    /// The table holds entry_count entries in text order; the sort comes
    /// next.
    virtual void sorting() {}

  private:
    std::string command_;
};

/// Reads the configuration, then measures and loads dict_name into dict_text
/// on threads. Ends the run as the stages do when the dictionary cannot be
/// had.
void load_text(indexing_observer &observer, run_threads &threads);

/// load_text, then the table, the scan, the allowance and the sort, all on
/// threads: slots 1 to entry_count of index_table hold the index's entries in
/// order. False when observer.scanning() ended it before the scan. Ends the
/// run as the stages do when memory or the table's room runs out. With an
/// output, it is created before the sort, which writes to it the ranges it
/// finishes; without one, no file is made.
bool index_text(indexing_observer &observer, run_threads &threads, index_output *output = nullptr);

/// After index_text: the scan and the sort of the loaded text once more, into
/// index_table, with the exclusion list as it is now (another configuration's).
/// Ends the run as the stages do when memory or the table's room runs out.
void index_loaded_text_again(run_threads &threads);
