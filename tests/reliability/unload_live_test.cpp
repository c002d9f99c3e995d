// The module unloaded while component 1389 is alive and its worker is busy
// inside the probe handle's creation (discovery against a silent server):
// the unload must complete at once. On Windows this runs the DLL entry
// point's detach under the loader lock, where waiting for the worker would
// never end; on POSIX the shared object's destructor takes the same path.
// Both write the leak report for the live component.
//
// The worker's waits end every few milliseconds to look at a cancel request,
// and once the module is unloaded its code is gone: a worker that ran again
// would crash the program, at any moment after the unload. So the worker is
// parked first, in this program's code, inside its wait for the server's
// answer, where it holds no lock. A parked worker never sees a cancel
// request either, so an unload that waited for it in any way would never
// end. The program then checks at leisure and ends the process at once: the
// parked worker cannot be joined, and the live component is meant to leak.
//
// A plain program rather than a gtest one: it must end that way, and it
// removes the host's folder itself on every way out, as the host's
// destructor does not run.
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

const std::string* g_folder = nullptr;

[[noreturn]] void Leave(int code) {
  if (g_folder != nullptr) test_support::RemoveFolder(*g_folder);
  test_support::EndProcess(code);
}

[[noreturn]] void Fail(const char* what) {
  printf("unload_live_test: FAILED: %s\n", what);
  fflush(stdout);
  Leave(1);
}

// Everything the module's debugger channel has said so far.
void ReadChannel(const module_host::Host& host, std::string* text) {
#if defined(_WIN32)
  (void)host;
  *text += test_support::TakeDebuggerText();
#else
  *text = test_support::ReadFile(host.debug_file());
#endif
}

// The thread that wrote the trace line holding `marker` ("[T<id>]..." at the
// start of the line); 0 when there is no such line.
int32_t ThreadOfLine(const std::string& text, const char* marker) {
  const size_t at = text.find(marker);
  if (at == std::string::npos) return 0;
  const size_t line = text.rfind('\n', at);
  const size_t start = line == std::string::npos ? 0 : line + 1;
  if (text.compare(start, 2, "[T") != 0) return 0;
  return static_cast<int32_t>(strtol(text.c_str() + start + 2, nullptr, 10));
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
  g_folder = &host.folder();
  if (!host.ok()) Fail("the stand-in did not load");
  module_host::Settings settings;
  settings.server_port = silent.port();
  settings.trace = true;  // the worker's trace lines name its thread
  host.Configure(settings);
  if (!host.Load()) Fail("the module did not load");
  linkprobe::ILinkProbe* probe = host.Create(7);
  if (probe == nullptr || probe->Initialize() != 1) Fail("no component");
  probe->StartReport();
  // The worker is inside the creation once the first request arrives; its
  // 2 s wait for the answer has just begun, and it is parked within it.
  if (!silent.Receive(5000).arrived) Fail("no discovery request");
  std::string channel;
  ReadChannel(host, &channel);
  const int32_t worker = ThreadOfLine(channel, "_OnCreateQos ip=");
  if (worker == 0) Fail("no trace line of the creation naming the worker's thread");
  // The few steps from the send into the wait take microseconds.
  os_sleep_ms(50);
  if (!test_support::ParkThread(worker, 5000)) Fail("the worker could not be parked");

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
  ReadChannel(host, &channel);
  if (channel.find("Found leak Varno components. Count:1") == std::string::npos) {
    Fail("no leak report for the live component");
  }
  printf("unload_live_test: unloaded with a live component in %.1f ms, leak report written\n", ms);
  fflush(stdout);
  Leave(0);
}
