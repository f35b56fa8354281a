// What the host can check of an order's two order files beyond their
// lengths, before it confirms the order. The block protocol's 8-bit sum is
// blind to some damage a noisy line does (a character lost and another
// doubled in one block: what lies between them moves, and the sum stays),
// but the order files say some things twice: every text of order.dat ends
// with a zero byte within its field, and each order line names the picture
// that ordrtofc.new names in its place. Noise does such damage in one place
// or two: an order.dat that is a customer record in all but a place or two
// (most of its texts end within their fields) must be one in every place,
// or the host cannot vouch for it. Bytes that are no customer record at all
// are taken as they come, as they always were.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// Empty when order.dat (its exact length) and ordrtofc.new (whole tofc
// records, the header first: records/order_files_layout.h) agree; otherwise what is wrong, for the log.
std::string order_files_disagree(const uint8_t* order_dat, size_t dat_len, const uint8_t* tofc,
                                 size_t tofc_len);
