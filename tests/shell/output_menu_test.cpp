// The output menu's default choice as the user goes through it, and the
// serial port it closes after a transmission.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "comm/serial_port.h"
#include "entry/customer.h"
#include "platform/serial/serial_sim.h"
#include "platform/terminal/keys.h"
#include "records/cust_rec.h"
#include "records/image_table.h"
#include "records/picture_paths.h"
#include "records/program_state.h"
#include "shell/image_loader.h"
#include "shell/order_flow.h"
#include "shell/order_rebuild.h"
#include "support/program_fixture.h"

namespace {

// Keeps a copy of the screen as it was when each key was read.
struct key_spy : key_source {
    scripted_keys* inner = nullptr;
    std::vector<screen_state> screens;
    bool key_waiting() override { return inner->key_waiting(); }
    int take_key() override
    {
        screens.push_back(the_screen);
        return inner->take_key();
    }
    uint64_t next_event_us() override { return inner->next_event_us(); }
    void advance(uint64_t now) override { inner->advance(now); }
};

struct ready_printer : printer_port {
    std::string job;
    bool ready() override { return true; }
    bool write(const char* text, size_t n) override
    {
        job.append(text, n);
        return true;
    }
    bool end_job() override { return true; }
};

// The highlighted choice of the menu on row 23.
std::string highlighted(const screen_state& s)
{
    std::string t;
    for (int c = 0; c < 80; ++c)
        if (s.cells[23][c].attr == 244) t += static_cast<char>(s.cells[23][c].ch);
    return t;
}

struct output_menu_test : ::testing::Test {
    sim_machine m;
    key_spy spy;
    sim_serial line{m.clock};
    sim_script far{&m.clock.now};
    ready_printer printer;

    void SetUp() override
    {
        spy.inner = &m.keys;
        plat.keys = &spy;
        plat.serial = &line;
        plat.printer = &printer;
        line.connect(1, &far);
        ASSERT_TRUE(work_buffer_alloc());
        customer_defaults(&prog.cust.customer);
        make_picture_folder(m, "pics", numbered_pictures(2));
        std::strcpy(prog.session.picture_dir, "pics\\");
        ASSERT_TRUE(find_catalogue(true));
        std::strcpy(prog.catalogue.image_table[1].mark, "DE");
        rebuild_order();
    }
    // Index in spy.screens of the next key pushed.
    size_t next() const { return m.keys.queue.size() + spy.screens.size(); }
    void run_menu()
    {
        try {
            output_menu();
        } catch (const sim_stalled&) {
            FAIL() << "the menu waited for a key that was not scripted";
        }
    }
};

TEST_F(output_menu_test, default_follows_the_last_choice_and_the_port_is_closed_after_t)
{
    // A transmission that ends after opening the port: the speed is refused.
    prog.cust.customer.baud_rate = 2000;

    const size_t first = next();
    m.key('c');
    m.key(key::esc);   // no floppy destination
    const size_t after_c = next();
    m.key('t');
    const size_t after_t = next();
    m.key('p');
    m.key('n');        // "Begin Printing": No
    const size_t after_p = next();
    m.key('m');
    run_menu();

    EXPECT_EQ(highlighted(spy.screens.at(first)), "Transmit Order");
    EXPECT_EQ(highlighted(spy.screens.at(after_c)), "Print Order");
    EXPECT_EQ(highlighted(spy.screens.at(after_t)), "Print Order");
    EXPECT_EQ(highlighted(spy.screens.at(after_p)), "Main Menu");
    // send_order left the port open (DTR up, then down); the menu closed it.
    ASSERT_EQ(far.dtr_changes.size(), 2u);
    EXPECT_TRUE(far.dtr_changes[0].first);
    EXPECT_FALSE(far.dtr_changes[1].first);
    EXPECT_EQ(prog.link.port_buf[0], nullptr);
    EXPECT_FALSE(line.dtr(1));
    EXPECT_TRUE(line.sent_text(1).empty());

    // The next Send Order starts afresh with "T".
    const size_t again = next();
    m.key('m');
    run_menu();
    EXPECT_EQ(highlighted(spy.screens.at(again)), "Transmit Order");
}

}  // namespace
