// The indexing sequence that both programs run, written once: the
// configuration, the dictionary measured and loaded, the table, the cores,
// the scan, the sort's allowance, the sort. rarevad announces its phases on
// standard output between the steps; rarevad-check tests the index it reads
// before the scan and shows its progress. Both hear the phases through an
// indexing_observer, so that the check and the tool cannot order differently.
#pragma once

#include <cstdint>

class index_output;

/// What a program does between the phases of the indexing. Each call comes
/// once, in this order, as its phase begins; the defaults do nothing.
class indexing_observer {
  public:
    virtual ~indexing_observer() = default;
    /// The dictionary, size bytes, is about to be loaded.
    virtual void loading(std::uint32_t /*size*/) {}
    /// dict_text and text_length hold the dictionary; the table comes next.
    virtual void loaded() {}
    /// The table is allocated and empty, thread_count set; the scan comes
    /// next, unless this returns false, which ends the indexing there.
    virtual bool scanning() { return true; }
    /// The table holds entry_count entries in text order, sort_allowance is
    /// set; the sort comes next.
    virtual void sorting() {}
};

/// Reads the configuration, says where a .korvenrc in $HOME goes unread
/// (home_config_advice), then measures and loads dict_name into dict_text.
/// Ends the run as the stages do when the dictionary cannot be had.
void load_text(indexing_observer &observer);

/// load_text, then the table, the cores, the scan, the allowance and the
/// sort: slots 1 to entry_count of index_table hold the index's entries in
/// order. False when observer.scanning() ended it before the scan. Ends the
/// run as the stages do when memory or the table's room runs out. With an
/// output, it is created before the sort, which writes to it the ranges it
/// finishes; without one, no file is made.
bool index_text(indexing_observer &observer, index_output *output = nullptr);
