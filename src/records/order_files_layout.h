// The two files an order travels as, and every size and place in them.
// order.dat: the customer record, one order line per picture, then two
// comment blocks, each a zero-terminated text. ordrtofc.new: tofc records,
// the header first, then one a line in the order of order.dat.
#pragma once
#include <cstdint>

#include "records/cust_rec.h"
#include "records/order_table.h"
#include "records/tofc_record.h"

constexpr uint64_t order_customer_size = sizeof(cust_rec);
constexpr uint64_t order_line_size = sizeof(order_line);
constexpr uint64_t order_comment_size = 61;   // one comment block, its terminator included
constexpr int order_comments = 2;
constexpr uint64_t order_comments_size = order_comments * order_comment_size;
// order.dat without its lines.
constexpr uint64_t order_dat_fixed_size = order_customer_size + order_comments_size;

// order.dat: where line i (from 0) starts; where the comments start after
// `lines` lines, and comment k of them; its whole length.
constexpr uint64_t order_line_offset(uint64_t i) { return order_customer_size + i * order_line_size; }
constexpr uint64_t order_comments_offset(uint64_t lines) { return order_line_offset(lines); }
constexpr uint64_t order_comment_offset(uint64_t lines, int k)
{
    return order_comments_offset(lines) + static_cast<uint64_t>(k) * order_comment_size;
}
constexpr uint64_t order_dat_size(uint64_t lines) { return order_dat_fixed_size + lines * order_line_size; }
// Whether `bytes` is the length of an order.dat, and of how many lines.
constexpr bool order_dat_whole(uint64_t bytes)
{
    return bytes >= order_dat_fixed_size && (bytes - order_dat_fixed_size) % order_line_size == 0;
}
constexpr uint64_t order_dat_lines(uint64_t bytes) { return (bytes - order_dat_fixed_size) / order_line_size; }

// ordrtofc.new: where record n starts (0 the header), its length for
// `lines` lines, whether `bytes` are whole records with the header, and
// the lines they hold then.
constexpr uint64_t order_tofc_offset(uint64_t n) { return n * tofc_record_size; }
constexpr uint64_t order_tofc_size(uint64_t lines) { return order_tofc_offset(1 + lines); }
constexpr bool order_tofc_whole(uint64_t bytes) { return bytes >= tofc_record_size && bytes % tofc_record_size == 0; }
constexpr uint64_t order_tofc_lines(uint64_t bytes) { return bytes / tofc_record_size - 1; }

static_assert(order_dat_size(0) == 503 && order_dat_size(1) == 526, "order.dat is a file format");
static_assert(order_tofc_size(2) == 186, "ordrtofc.new is a file format");
