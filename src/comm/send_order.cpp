#include "comm/send_order.h"

#include "comm/call_steps.h"
#include "comm/modem.h"
#include "output/order_files.h"
#include "records/cust_rec.h"
#include "records/program_state.h"

void send_order()
{
    if (!make_transmission_files()) return;
    const int port = prog.cust.customer.com_port;
    parm_md* md = nullptr;   // a fresh modem block for every call
    call_outcome o = call_connect(port, &md);
    if (o == call_outcome::go_on) o = call_upload(port);
    if (o == call_outcome::reset_ending) call_reset_ending(port);
    md_release(&md);
}
