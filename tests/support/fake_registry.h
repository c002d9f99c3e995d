// A fake of the framework's registry service (991), the one the module asks
// for the client's root directory: the key "varno_rootpath" with its value
// "varno_rootpath_data". The test sets the directory, can make the open or the
// query fail, or make the query fill the caller's whole buffer without a
// terminator; every call is recorded as a line of text. Safe to use from
// several threads.
#ifndef LINKPROBE_TESTS_SUPPORT_FAKE_REGISTRY_H
#define LINKPROBE_TESTS_SUPPORT_FAKE_REGISTRY_H

#include <stdint.h>

#include <mutex>
#include <string>
#include <vector>

#include "support/fake_component.h"
#include "varno/services.h"

namespace test_support {

class FakeRegistry final : public FakeComponentOf<varno::IRegistryService> {
 public:
  // The handle OpenKey hands out for the key.
  enum : uintptr_t { kKeyHandle = 77 };

  FakeRegistry();

  // The directory the value holds; null removes the key (the open fails).
  void SetRootDirectory(const char* directory);
  // 0 makes the open or the query fail whatever the key holds.
  void SetAnswers(int open_answer, int query_answer);
  // The query writes 'r' into every byte of the caller's buffer.
  void SetFillWhole(bool on);
  // No key, both answers 1, no filling, no records.
  void Reset();

  // One line per call: "open <root> <key> <options> <access> <handle before>"
  // and "query <handle> <value> <type before> <size before>".
  std::vector<std::string> Calls() const;
  int OpenCalls() const;

  void Reserved8() override {}
  void Reserved9() override {}
  void Reserved10() override {}
  int OpenKey(uint32_t root, const char* key_name, int options, uint32_t access,
              uintptr_t* key_handle) override;
  void Reserved12() override {}
  void Reserved13() override {}
  int QueryValue(uintptr_t key_handle, const char* value_name, int* type, char* destination,
                 int* size) override;

 private:
  mutable std::mutex m_lock;
  bool m_hasRoot = false;
  std::string m_root;
  int m_openAnswer = 1;
  int m_queryAnswer = 1;
  bool m_fillWhole = false;
  std::vector<std::string> m_calls;
};

}  // namespace test_support

#endif
