#include "base/signals.h"

#include <errno.h>
#include <signal.h>
#include <time.h>

namespace service {
namespace {

sigset_t ServiceSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  return set;
}

}  // namespace

void BlockServiceSignals() {
  signal(SIGPIPE, SIG_IGN);
  sigset_t set = ServiceSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

SignalEvent WaitForSignal(double seconds) {
  sigset_t set = ServiceSignals();
  timespec wait{};
  wait.tv_sec = static_cast<time_t>(seconds);
  wait.tv_nsec = static_cast<long>((seconds - static_cast<double>(wait.tv_sec)) * 1e9);
  const int got = sigtimedwait(&set, nullptr, &wait);
  if (got == SIGHUP) return SignalEvent::kReload;
  if (got == SIGTERM || got == SIGINT) return SignalEvent::kStop;
  return SignalEvent::kNone;
}

}  // namespace service
