#include "comm/send_order.h"

#include "comm/call_steps.h"
#include "comm/modem.h"
#include "comm/sent_orders.h"
#include "output/order_files.h"
#include "records/cust_rec.h"
#include "records/program_state.h"
#include "ui/prompts.h"

void send_order()
{
    if (!make_transmission_files()) return;
    const int port = prog.cust.customer.com_port;
    parm_md* md = nullptr;   // a fresh modem block for every call
    prog.link.call = call_tally{};
    prog.video.last_msg[0] = '\0';
    call_outcome o = call_connect(port, &md);
    if (o == call_outcome::go_on) o = call_upload(port);
    if (o == call_outcome::reset_ending) call_reset_ending(port);
    md_release(&md);
    // What the call came to stays with the customer.
    if (!record_sent_order(port)) show_msg(msg_row::prompt, "Cannot Record the Call in sentlog.txt");
}
