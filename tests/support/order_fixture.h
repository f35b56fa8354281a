// Tests of what is done with an order: the program's work buffer, the
// customer record and its file, and pictures picked into order lines.
#pragma once
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "records/cust_rec.h"
#include "records/picture_paths.h"
#include "records/program_state.h"
#include "support/program_fixture.h"
#include "support/screen_watch.h"

// The bytes of a fixed-size record as a file holds them.
template <class T>
std::string record_bytes(const T& r)
{
    static_assert(std::is_trivially_copyable_v<T>);
    return std::string(reinterpret_cast<const char*>(&r), sizeof r);
}

// Writes a cust.dat of two records, `first` and a filler record; its bytes.
std::string write_cust_dat(sim_machine& m, const cust_rec& first);

// Loads the picture folder `dir` (as the program spells it, "pics\\" or "")
// and selects the given pictures; the order lines are rebuilt from them.
void load_order(const char* dir, const std::vector<int>& picked);

// The simulated machine with the program's work buffer, the customer's
// defaults and a screen_watch as the screen; injected file faults are
// cleared at the end.
struct order_test : ::testing::Test {
    sim_machine m;
    screen_watch watch;

    void SetUp() override;
    void TearDown() override;
};

// A customer form on the bare cell buffer: the keys read through a key_spy,
// the screen watched, the customer record at its defaults.
struct form_test : ::testing::Test {
    sim_machine m;
    key_spy spy{m.keys};
    screen_watch watch;

    void SetUp() override;
};
