// The bureau host's side of a call, behind its modem (the modem's data side):
// the logon, then per file the 12-byte name and the file in blocks, then
// "DONEDONEDONE" and the closing answer. What arrives is kept in the spool
// (order_spool); a call that ends before the closing answer leaves its order
// marked as incomplete.
//
//   logon      9 characters; the right logon text is answered with the
//              12-character logon answer, anything else with "LOGON FAILED"
//              (the caller then hangs up).
//   name       12 bytes. "BILLINGS.DAT" is the order information (kept as
//              order.dat), "ordrtofc.new" the table of contents, anything
//              else a picture kept under a safe name. "DONEDONEDONE" ends the
//              order.
//   file       NAK to start once the caller has had its pause after the name,
//              again at intervals until a block begins; blocks checked, each
//              written to the disk and only then acknowledged (a block or an
//              end that cannot be stored is answered CAN CAN); EOT
//              acknowledged once the file is whole on the disk. A name that
//              comes where a block could begin, after a pause (the caller gave
//              up on a file), ends that file as broken off and starts the next.
//   streaming  on a network call with a caller that takes part (over TLS
//              agreed in the handshake, over TCP offered after the logon
//              text and accepted ahead of the logon answer): no NAK asks for
//              a file, a pause inside a block is the network's and not a
//              broken block, the blocks that come together are written at
//              once and only then acknowledged, and nothing waits.
//   closing    after a short pause the answer: the 7-character confirmation
//              number (6 digits and a blank) once the order is on the disk
//              for good, or "NOFILES" when the order files did not arrive
//              whole and of matching lengths, no picture was received whole,
//              or something could not be stored.
//
// The block protocol carries no file length: the last block is filled with
// NUL bytes (SUB from some senders). order.dat gets its exact length from the
// number of picture records in ordrtofc.new; ordrtofc.new loses the NULs and
// SUBs of its last block, pictures the NULs.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/block_receiver.h"
#include "host/order_spool.h"
#include "host/timed_output.h"
#include "platform/clock/clock.h"
#include "platform/serial/serial_far_end.h"

struct host_settings {
    unsigned speed = 2400;                    // the fastest connection (1200 or 2400)
    uint64_t manual_delay_us = 5000000;       // manual dialling: connect this long after set-up (0: never)
    uint64_t ring_us = 2000000;               // from the dial command to the connection
    uint64_t logon_reply_us = 100000;         // from the logon text to the answer
    // The caller pauses 33 ticks (1.81-1.87 s) after it sends a name and then
    // flushes what came in: the first NAK comes just after that, and again
    // each second, so one lost to the flush costs a second. The limit keeps
    // the give-up some 25 s after the name.
    uint64_t nak_delay_us = 1900000;          // from a name to the first NAK
    uint64_t nak_interval_us = 1000000;       // NAK again while no block has begun
    unsigned nak_limit = 24;                  // start NAKs per file
    uint64_t block_timeout_us = 1000000;      // silence inside a block: drop it, NAK
    uint64_t answer_delay_us = 300000;        // from "DONEDONEDONE" to the closing answer
    uint64_t idle_timeout_us = 60000000;      // silence from the caller: hang up
    uint64_t max_file_bytes = 16u << 20;      // a file is cut off here
    unsigned max_files = 402;                 // files per order (two order files, 400 pictures)
    uint64_t max_call_bytes = 256u << 20;     // a call that sends more is hung up
    std::string spool = "bureau";
    int64_t spool_group = -1;                 // the group that may read the spool too (an id); -1 none
    std::string caller;                       // the port or the peer, for order.json
    // A network call over TCP: the caller may offer to stream right after
    // its logon text (records/stream_link.h).
    bool stream_offers = false;
    // A network call that streams from the start (agreed in its TLS handshake).
    bool streaming = false;
    // Faults for tests.
    int silent_after_blocks = -1;             // after that many blocks in a call, answer nothing more
    unsigned nak_every = 0;                   // NAK every nth block of a file once
    int64_t drop_after_bytes = -1;            // hang up after that many bytes from the caller
    bool wrong_logon = false;                 // refuse every logon
    bool nofiles = false;                     // answer NOFILES whatever arrived
    bool no_start_nak = false;                // never ask for a file
    int dial_result = 0;                      // the modem's result instead of a connection (7 BUSY ...)
    std::string answer;                       // closing answer instead of the number (1-7 characters)
};

struct host_dialogue : serial_far_end {
    enum state_t { idle, logon, refused, name, file, closing, finished };
    enum role_t { billing, contents, picture };

    host_settings set;
    order_spool spool;
    clock_source* wall = nullptr;             // for the time of day in the log (may be null)
    std::function<void(const std::string&)> note;   // a line for the operator
    // A failure the operator must hear of (the spool or its log could not
    // be written); without it such lines go to `note`.
    std::function<void(const std::string&)> alarm;
    // Where the end of an order is done (the syncs that a confirmation waits
    // for): given work and what follows it, runs the work off the caller's
    // way and what follows back where the dialogue runs. Not set: at once.
    // Meanwhile the dialogue touches no file and the call waits for its
    // answer; a call ending meanwhile ends once the order has.
    std::function<void(std::function<void()> work, std::function<void()> then)> off_loop;
    // An order has ended (its folder under its final name, whether it was
    // confirmed, its number): for the bureau's own command (--on-order).
    std::function<void(const std::string& folder, bool confirmed, unsigned number)> order_ended;
    // The end of an order is being done off the loop: the dialogue must be
    // kept until it is over.
    bool busy() const { return finishing; }

    // What happened, for tests and the log.
    state_t state = idle;
    uint64_t bytes_heard = 0;                 // from the caller in this call
    unsigned calls = 0;
    unsigned blocks_in_call = 0;
    unsigned pictures = 0;                    // pictures received whole in this call
    std::string last_answer;                  // the last closing answer
    std::string last_folder;                  // the folder of the last order ended
    bool hangup_wanted = false;               // the modem should drop the call
    bool streaming = false;                   // this call streams
    uint64_t work = 0;                        // a count of real work: the logon, blocks kept, files
    const std::string& hangup_why() const { return hangup_reason; }

    host_dialogue() = default;
    explicit host_dialogue(const host_settings& s) : set(s) { spool.root = s.spool; spool.group = s.spool_group; }
    // The block receiver calls back into the dialogue.
    host_dialogue(const host_dialogue&) = delete;
    host_dialogue& operator=(const host_dialogue&) = delete;

    // At start: the orders of calls that an ended run left behind are kept
    // as incomplete (order_spool::recover). Returns what was done.
    std::vector<std::string> recover_spool() { return spool.recover(time_text()); }
    // Ends a call in progress, as when the caller's line drops.
    void end_call(uint64_t at_us, const std::string& why);

    void dtr(bool on, uint64_t at_us) override;
    void receive(uint8_t byte, uint64_t at_us) override;
    void receive_run(const uint8_t* bytes, size_t n, uint64_t at_us) override;
    uint64_t next_output_us() override;
    line_symbol take_output(uint64_t now_us) override;
    uint64_t next_event_us() override;
    void advance(uint64_t now_us) override;

private:
    timed_output out;
    block_receiver rx;
    std::vector<uint8_t> buf;                 // logon or name being collected
    uint64_t buf_last_at = 0;
    std::vector<uint8_t> sniff;               // a name coming where a block could begin
    // The streaming offer: listened for right after the logon, and how much
    // of it has come.
    bool offer_listening = false;
    size_t offer_have = 0;
    std::vector<uint8_t> unwritten;           // streaming: blocks kept, to be written together
    uint64_t last_rx_at = 0;
    uint64_t answer_at = never_us;
    bool idle_fired = false;
    uint64_t silent_at = never_us;            // the fault switch's silence began
    unsigned files_announced = 0;
    std::string hangup_reason;
    // The file being received.
    role_t role = picture;
    std::string file_name;                    // in the order's folder
    std::string partial_name;                 // what it is written as until it is whole
    std::string line_name;                    // as announced, for messages
    bool file_open = false;
    bool reached_logon = false;               // the call came as far as the logon
    bool logged = false;                      // its line is in the log
    std::vector<uint8_t> tail;                // the file's last bytes (its padding)
    uint64_t file_size = 0;                   // its length once whole
    bool have_billing = false, have_contents = false, billing_cut = false;
    uint64_t billing_size = 0;                // order.dat as received, with its padding
    uint64_t billing_final = 0;               // and once the contents gave its length
    std::vector<uint8_t> billing_tail;
    uint64_t contents_size = 0;               // ordrtofc.new without its padding

    void put(std::string_view s, uint64_t t);
    void heard(uint64_t n, uint64_t at_us);
    void say(const std::string& text);
    void shout(const std::string& text);
    bool keep_block(const uint8_t* p, size_t n);
    bool write_kept();
    bool take_offer(uint8_t byte, uint64_t t);
    bool end_of_file();
    void refuse_file(uint64_t t);
    void cut_billing();
    std::string order_files_fault() const;
    std::string time_text();
    void on_logon(uint64_t t);
    void on_name(const uint8_t* name, uint64_t t);
    void start_file(const uint8_t* name, uint64_t t);
    void file_received(uint64_t t);
    void file_broken(const std::string& how);
    void finish_order(uint64_t t);
    void answer_order(unsigned number, const std::string& folder, uint64_t t);
    bool finishing = false;                   // the order's end is being done off the loop
    std::string ended_meanwhile;              // why the call ended while it was
    void feed_file(uint8_t byte, uint64_t t, uint64_t before);
    void check_rx(uint64_t t);
};
