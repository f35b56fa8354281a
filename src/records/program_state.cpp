/*
 * Defines prog and the resets that replace each part with a freshly built default. Parts that own
 * memory release it first, since the assignment overwrites their pointers. program_reset runs all
 * of them and the logon reset.
 */
#include "records/program_state.h"

#include <cstdlib>
#include <new>

#include "records/logon.h"

program_state prog;

void catalogue_reset() { prog.catalogue = catalogue_state{}; }

void order_reset() { prog.order = order_state{}; }

int order_line_count()
{
    if (prog.order.selected_count < 0) return 0;
    // A count of 450 gives 400, so a loop over the lines stays inside order_table.
    return prog.order.selected_count > order_lines ? order_lines : prog.order.selected_count;
}

void customer_reset() { prog.cust = customer_state{}; }

void session_reset()
{
    delete[] prog.session.work_buffer;
    prog.session = session_state{};
}

void selection_reset() { prog.selection = selection_state{}; }

void order_window_reset() { prog.order_window = order_window_state{}; }

void video_reset() { prog.video = video_state{}; }

void link_reset()
{
    // Ports that are not open hold null, which free ignores, as delete does for program_pk.
    for (uint8_t* p : prog.link.port_buf) std::free(p);
    delete prog.link.program_pk;
    prog.link = link_state{};
}

void program_reset()
{
    catalogue_reset();
    order_reset();
    customer_reset();
    session_reset();
    selection_reset();
    order_window_reset();
    video_reset();
    link_reset();
    logon_reset();
}

bool work_buffer_alloc()
{
    if (!prog.session.work_buffer)
        prog.session.work_buffer = new (std::nothrow) uint8_t[work_buffer_size];
    return prog.session.work_buffer != nullptr;
}
