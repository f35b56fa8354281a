// Telling systemd where a service run with Type=notify is (sd_notify):
// ready once it takes calls, reloading its settings, stopping. Each is a
// no-op when the program was not started by systemd (no NOTIFY_SOCKET), and
// a failure to tell is not an error of the program.
#pragma once

// Every line and listener is up: the service has started. Said again after
// service_reloading() once the reload is done.
void service_ready();
// A reload has begun (SIGHUP); service_ready() ends it.
void service_reloading();
// The program has begun to stop.
void service_stopping();
