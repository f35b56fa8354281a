// slidecast-host's inbox (--web): started beside the line, or run alone.
#pragma once
#include "app/flags.h"
#include "platform/clock/clock.h"
#include "web/inbox_server.h"

// Starts the inbox of --web on the spool and says where it listens on
// standard error (unless --quiet); false, said there, when it cannot.
bool start_inbox(const host_app_settings& s, clock_source& clock, inbox_server& inbox);
// --web without a line: the inbox alone until SIGINT, SIGTERM or SIGHUP.
// The exit status.
int run_inbox_alone(const host_app_settings& s);
