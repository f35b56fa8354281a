/*
 * Prepares the global program state for tests of orders and the customer form: the screen and keys
 * are routed to watchers, the customer is set to defaults, and load_order marks pictures before
 * rebuilding the order lines from them.
 */
#include "support/order_fixture.h"

#include <cstdio>
#include <cstring>

#include "entry/customer.h"
#include "platform/files/dos_files.h"
#include "records/image_table.h"
#include "records/program_state.h"
#include "shell/image_loader.h"
#include "shell/order_rebuild.h"
#include "ui/video.h"

std::string write_cust_dat(sim_machine& m, const cust_rec& first)
{
    // The filler's 0xAB bytes make a write past the first record visible.
    const std::string bytes = record_bytes(first) + std::string(sizeof first, '\xAB');
    m.write_file("cust.dat", bytes);
    return bytes;
}

void load_order(const char* dir, const std::vector<int>& picked)
{
    std::snprintf(prog.session.picture_dir, sizeof prog.session.picture_dir, "%s", dir);
    // A failure leaves only this function; the calling test runs on.
    ASSERT_TRUE(find_catalogue(true));
    for (int i : picked) std::strcpy(prog.catalogue.image_table[i].mark, "DE");
    rebuild_order();
}

void order_test::SetUp()
{
    plat.screen = &watch;
    ASSERT_TRUE(work_buffer_alloc());
    customer_defaults(&prog.cust.customer);
}

void order_test::TearDown() { files_clear_faults(); }

void form_test::SetUp()
{
    plat.keys = &spy;
    plat.screen = &watch;
    customer_defaults(&prog.cust.customer);
}
