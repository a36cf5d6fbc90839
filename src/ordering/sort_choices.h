// The choices that tests may force on the ordering, and whom it tells of
// slots that are final while it runs.
#pragma once

#include "ordering/rank_mode/rank_order.h"

#include <cstdint>
#include <functional>

/// When the ordering ranks the keys first: where it measured to pay (see
/// ranks_pay), or, for tests, always or never.
enum class key_ranks { measured, always, never };

/// For tests only, so that every form of rank mode meets every layout: the
/// whole sort in rank mode at once, its passes in a fixed form.
struct rank_policy {
    bool always = false;
    pass_form form = pass_form::chosen;
};

/// The forms a sort may be held to, for tests: the keys ranked first always,
/// never or where that measured to pay, and rank mode's policy. And whom to
/// tell, as the sort goes, of slots that hold their last entries by now.
struct sort_choices {
    key_ranks ranks = key_ranks::measured;
    rank_policy rank_mode{};
    /// Called with slots first to last, both included, once no step of the
    /// sort changes them again, from any of its threads, perhaps several at
    /// once, for disjoint slots; not every slot is told of. Where unset,
    /// nothing is told.
    using final_function = std::function<void(std::int32_t first, std::int32_t last)>;
    final_function final_slots{};
};
