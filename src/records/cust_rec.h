// The customer record: the only record of cust.dat and the first 381 bytes
// of order.dat. Texts are zero-terminated; integers 16-bit little-endian.
#pragma once
#include <cstdint>

#pragma pack(push, 1)
struct cust_rec {
    char bill_name[31];
    char bill_company[31];
    char bill_addr1[31];
    char bill_addr2[31];
    char bill_city[21];
    char bill_state[3];
    char bill_zip[11];
    char bill_phone[15];
    char card_number[20];
    char card_expiry[6];
    char po_number[14];
    char ship_name[31];
    char ship_addr1[31];
    char ship_addr2[31];
    char ship_city[21];
    char ship_state[3];
    char ship_zip[11];
    char dial_number[31];
    char tone_dial[2];
    char auto_dial[2];
    int16_t com_port;
    int16_t baud_rate;
};
#pragma pack(pop)
static_assert(sizeof(cust_rec) == 381, "customer record is a file format");
