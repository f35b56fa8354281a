// How slidecast and the bureau's host agree that a network call streams
// (blocks go without waiting for each answer, and no pause of a modem line
// is made): over TLS by the application protocol of the handshake; over
// TCP by an offer that the customer's modem sends right after the logon text
// and the acceptance that the host sends ahead of its logon answer. A host
// that does not know the offer keeps it as the start of a name that the
// caller's pause before its first name clears; a caller that makes no offer
// gets none, so every other peer sees the dialogue as it always was.
#pragma once

constexpr char stream_alpn[] = "slidecast-stream/1";
// Shorter than a name, and starting with SYN, which no name, logon text or
// logon answer holds.
constexpr char stream_offer[] = "\x16STRM1?";
constexpr char stream_accept[] = "\x16STRM1!";
constexpr int stream_offer_len = sizeof stream_offer - 1;
constexpr int stream_accept_len = sizeof stream_accept - 1;
static_assert(stream_offer_len < 12 && stream_accept_len == stream_offer_len);
