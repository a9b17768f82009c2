// The terminal's way to ask a conversion to stop: Ctrl-C (SIGINT) or SIGTERM,
// and on Windows the console's Ctrl-C and Ctrl-Break. The first one is a
// request, which the conversion takes at its next page; the second ends the
// process at once, as the system's default would have.
#pragma once

namespace platform {

// Installs the handlers (once per process; later calls do nothing). The first
// signal sets the request and writes one line about it to standard error,
// beginning with the program's name ("<program>: ...").
void catchStopSignals(const char* program);

// True once a stop signal has been caught. Safe to call from any thread.
bool stopSignalled();

// From now on the first stop signal is answered with a line saying that the
// conversion is already being put in place and will finish (it still counts
// as the first; a second ends the process). True when a stop signal came
// before, which the caller then takes as its request to stop.
bool beginPuttingInPlace();
// The first stop signal is a request to stop at the next page again.
void endPuttingInPlace();

}  // namespace platform
