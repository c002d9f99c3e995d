// Shared pieces of the engine tests: creating a handle against a world, and
// releasing it at the end of a test.
#ifndef LINKPROBE_TESTS_XQOS_SUPPORT_H
#define LINKPROBE_TESTS_XQOS_SUPPORT_H

#include <chrono>
#include <string>

#include "qos_world.h"
#include "xqos/xqos_api.h"

namespace xqos_test {

struct Created {
  int result = -1;
  xqos_api_handle* handle = nullptr;
  std::string error;
  double elapsed_ms = 0;

  Created() = default;
  Created(const Created&) = delete;
  Created& operator=(const Created&) = delete;
  ~Created() {
    if (handle != nullptr) xqos_destroy_api_handle(&handle);
  }
};

inline void Create(Created* out, uint16_t server_port, int32_t business_id = 55,
                   const char* server = "127.0.0.1") {
  char error[256] = {};
  const auto start = std::chrono::steady_clock::now();
  out->result =
      xqos_create_api_handle(&out->handle, business_id, server, server_port, error, sizeof(error));
  out->elapsed_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  out->error = error;
}

}  // namespace xqos_test

#endif
