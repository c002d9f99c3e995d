// Shared pieces of the engine tests: node set-ups, creating a handle against
// a world, and releasing it at the end of a test.
#ifndef LINKPROBE_TESTS_XQOS_SUPPORT_H
#define LINKPROBE_TESTS_XQOS_SUPPORT_H

#include <chrono>
#include <set>
#include <string>

#include "../net/fd_census.h"
#include "qos_world.h"
#include "xqos/xqos_api.h"

namespace xqos_test {

struct Created {
  int result = -1;
  xqos_api_handle* handle = nullptr;
  std::string error;
  xqos_status status = XQOS_OK;
  double elapsed_ms = 0;         // real time
  double engine_elapsed_ms = 0;  // on the engine's monotonic clock (fake or real)

  Created() = default;
  Created(const Created&) = delete;
  Created& operator=(const Created&) = delete;
  ~Created() {
    if (handle != nullptr) xqos_destroy_api_handle(&handle);
  }
};

inline void Create(Created* out, uint16_t server_port, int32_t business_id = 55,
                   const char* server = "127.0.0.1") {
  const auto start = std::chrono::steady_clock::now();
  const uint64_t engine_start = os_monotonic_us();
  const xqos_create_options options = {business_id, server, server_port, nullptr, nullptr};
  out->status = xqos_create(&options, &out->handle);
  out->engine_elapsed_ms = static_cast<double>(os_monotonic_us() - engine_start) / 1000.0;
  out->elapsed_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  out->result = out->status == XQOS_OK ? 0 : -1;
  out->error = out->status == XQOS_OK ? "" : xqos_status_text(out->status);
}

// A node at the address that behaves as `mode` says, the rest as set up by
// default.
inline qos_world::NodeSettings Node(
    const char* address, qos_world::NodeSettings::Mode mode = qos_world::NodeSettings::kAnswer) {
  qos_world::NodeSettings node_setup;
  node_setup.address = address;
  node_setup.mode = mode;
  return node_setup;
}

// Runs the world for one creation against its server: started, the handle
// created, stopped again (the handle stays in `out`).
inline void CreateInRun(qos_world::World& world, Created* out, int32_t business_id = 55) {
  world.Start();
  Create(out, world.ServerPort(), business_id);
  world.Stop();
}

// The descriptors open just before and just after a creation, both taken
// while the world runs, so that its own sockets count on both sides.
struct Descriptors {
  std::set<int> before;
  std::set<int> after;
};

inline Descriptors CreateCountingDescriptors(qos_world::World& world, Created* out) {
  Descriptors descriptors;
  world.Start();
  descriptors.before = fd_census::Take();
  Create(out, world.ServerPort());
  descriptors.after = fd_census::Take();
  world.Stop();
  return descriptors;
}

}  // namespace xqos_test

#endif
