// The signals the service programs act on: SIGTERM and SIGINT (stop, after
// the queue is written out), SIGHUP (read the settings again). They are
// blocked in every thread and taken by the main thread alone, synchronously.
#ifndef LINKPROBE_SERVICE_BASE_SIGNALS_H
#define LINKPROBE_SERVICE_BASE_SIGNALS_H

namespace service {

enum class SignalEvent { kNone, kStop, kReload };

// Call first in main, before any thread starts, so every thread inherits
// the mask. Also ignores SIGPIPE.
void BlockServiceSignals();
// Waits up to `seconds` for one of the signals.
SignalEvent WaitForSignal(double seconds);

}  // namespace service

#endif
