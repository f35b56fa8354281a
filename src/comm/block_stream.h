// The file sender of a streaming link: the same numbered 128-byte blocks
// with their sum as pk_send_file sends, and EOT after the last, but each
// block goes without waiting for the answer to the one before, up to a
// window of blocks in flight, so that the round trip of a network call does
// not set the pace. The host still checks and acknowledges every block, in
// order: an answer other than ACK, a line that drops, or no answer for a
// long while ends the file, and EOT is answered only once the file is whole
// at the host. The host of a streaming call asks for no start signal.
#pragma once
#include <cstdint>

// Blocks that may be sent and not yet acknowledged (32 MiB of data: enough
// for a fast link across the world; nothing is held for them at either end).
constexpr uint32_t stream_window = 262144;
// No answer for this long ends the file (30 s).
constexpr uint16_t stream_stall_ticks = 546;

// Sends the whole file over the current block's port; 0 or a code, as
// pk_send_file: 256 no current block, 306/307 the line settings, 300/301
// the file, 257 no answer or the line gone, 258 a block refused (NAK, CAN
// or anything else in place of ACK), 303 EOT not acknowledged. blocks: the
// blocks acknowledged, also after a failure.
uint16_t pk_stream_file(const char* path, uint16_t& blocks);
