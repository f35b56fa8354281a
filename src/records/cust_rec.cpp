/*
 * Holds the customer record, zeroed at start, and an 11-digit default number.
 */
#include "records/cust_rec.h"

cust_rec customer;
char default_dial_number[31] = "18005550142";
