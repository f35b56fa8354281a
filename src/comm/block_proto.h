// Block transfer protocol, sending side: files as numbered 128-byte blocks
// with an 8-bit sum, each acknowledged by the receiver, closed by EOT.
#pragma once
#include <cstdint>

#include "records/link_blocks.h"

// Creates the block when *block is null (11 when there is no memory), sets
// its fields to their start values and makes it the current one; 0.
uint16_t pk_init(parm_pk** block);
// Sends the whole file; 0 or a code. blocks: the blocks acknowledged, also
// after a failure.
uint16_t pk_send_file(const char* path, uint16_t& blocks);
// Whether the block's port is set for blocks: 8 data bits (306 when not)
// and no XON/XOFF (307); 0, or the port's own code.
uint16_t pk_check_line(const parm_pk& b);
// Reads up to n bytes of an open file, going on after short reads; the
// bytes read (fewer only at its end), -1 on an error.
int32_t pk_read_full(int handle, uint8_t* buf, uint32_t n);
// Sends one block (block_size bytes) until it is acknowledged.
uint16_t pk_send_block(const uint8_t* data, uint16_t number);
// Sends EOT once and waits for its acknowledgement.
uint16_t pk_send_eot();
// Waits for one of the characters of the NUL-terminated set; 0 with the
// character, or a code. A pause after an empty poll ends as soon as a
// character arrives; it still uses its attempt.
uint16_t pk_wait_char(const char* set, uint8_t& ch);
// Queues characters, pausing while the transmit queue is full.
uint16_t pk_write(const uint8_t* data, uint16_t count);
uint16_t pk_putc(uint8_t ch);
// The check byte of block_size data bytes; returns the number of check
// bytes to send (1 for the sum, 0 for an unknown kind or no current block).
uint16_t pk_checksum(const uint8_t* data, uint8_t& check);
