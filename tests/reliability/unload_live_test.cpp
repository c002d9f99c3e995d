// The module unloaded while component 1389 is alive and its worker is busy
// inside the probe handle's creation (discovery against a silent server):
// the unload must complete at once. On Windows this runs the DLL entry
// point's detach under the loader lock, where waiting for the worker would
// never end; on POSIX the shared object's destructor takes the same path.
// Both write the leak report for the live component. The process then ends
// at once, before the worker, whose code is gone, wakes up.
//
// A plain program rather than a gtest one: it must leave by _Exit.
#include <stdio.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "module_host.h"
#include "os/os.h"
#include "support/test_support.h"
#include "wire_rig.h"

namespace {

std::string Channel(const module_host::Host& host) {
#if defined(_WIN32)
  (void)host;
  return test_support::TakeDebuggerText();
#else
  return test_support::ReadFile(host.debug_file());
#endif
}

[[noreturn]] void Fail(const char* what) {
  printf("unload_live_test: FAILED: %s\n", what);
  fflush(stdout);
  std::_Exit(1);
}

}  // namespace

int main() {
#if defined(_WIN32)
  test_support::StartDebuggerCapture();
#endif
  os_sockets_start();
  wire_rig::Peer silent("127.0.0.1");
  if (!silent.ok()) Fail("no loopback socket");
  module_host::Host host;
  if (!host.ok()) Fail("the stand-in did not load");
  module_host::Settings settings;
  settings.server_port = silent.port();
  host.Configure(settings);
  if (!host.Load()) Fail("the module did not load");
  linkprobe::ILinkProbe* probe = host.Create(7);
  if (probe == nullptr || probe->Initialize() != 1) Fail("no component");
  probe->StartReport();
  // The worker is inside the creation once the first request arrives; its
  // next 2 s wait has just begun.
  if (!silent.Receive(5000).arrived) Fail("no discovery request");

  std::atomic<bool> unloaded{false};
  const auto start = std::chrono::steady_clock::now();
  std::thread unloader([&host, &unloaded] {
    host.Unload(false);
    unloaded = true;
  });
  while (!unloaded && std::chrono::steady_clock::now() - start < std::chrono::milliseconds(1500)) {
    os_sleep_ms(1);
  }
  if (!unloaded) Fail("the unload waits for the component's worker");
  unloader.join();
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  if (Channel(host).find("Found leak Varno components. Count:1") == std::string::npos) {
    Fail("no leak report for the live component");
  }
  printf("unload_live_test: unloaded with a live component in %.1f ms, leak report written\n", ms);
  fflush(stdout);
  std::_Exit(0);
}
