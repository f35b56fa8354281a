// Calls with random faults against one host, each checked against the
// spool (a short run here; bench/host_soak_bench runs 1,000).
#include <gtest/gtest.h>

#include "support/host_soak.h"
#include "support/sim_machine.h"

namespace {

TEST(host_soak, confirmed_orders_are_whole_and_every_other_is_marked)
{
    sim_machine m;
    const soak_figures f = run_host_soak(m.dir, 60, 20261222);
    for (const std::string& p : f.problems) ADD_FAILURE() << p;
    EXPECT_EQ(f.calls, 60u);
    EXPECT_EQ(f.confirmed_identical, f.confirmed);
    EXPECT_EQ(f.marked_incomplete + f.no_folder, f.not_confirmed);
    EXPECT_GT(f.confirmed, 0u) << "some calls get through";
    EXPECT_GT(f.not_confirmed, 0u) << "and some faults stop others";
    EXPECT_EQ(f.fds_at_end, f.fds_at_start);
    EXPECT_LT(f.heap_at_end - f.heap_at_start, 64 << 10) << "nothing kept call after call";
}

}  // namespace
