// The logon handshake between slidecast and the bureau's host: the text the
// caller sends after the connection and the answer the host gives. Both are
// settings (--logon, --logon-answer) whose defaults the two programs share.
#pragma once

constexpr int logon_text_len = 9;
constexpr int logon_answer_len = 12;

extern char logon_text[logon_text_len + 1];
extern char logon_answer[logon_answer_len + 1];

// Sets either value; false when the text is not exactly its length.
bool set_logon_text(const char* text);
bool set_logon_answer(const char* text);
void logon_reset();
