/*
 * Answers registry reads from a few fields that a test sets beforehand. A caller opens the one
 * known key, receives a fixed handle and passes it to the query, which copies out the stored
 * directory. Both calls log their arguments before deciding on an answer, so refused calls are on
 * record too. One mutex guards the settings and the log, while the base class keeps its own
 * records under another.
 */
#include "support/fake_registry.h"

#include <string.h>

namespace test_support {
namespace {

const char kKeyName[] = "varno_rootpath";
const char kValueName[] = "varno_rootpath_data";

// A std::string must not be built from null, yet a null argument still has to appear in the log.
std::string Text(const char* text) { return text != nullptr ? text : "(null)"; }

bool Is(const char* text, const char* expected) {
  return text != nullptr && strcmp(text, expected) == 0;
}

}  // namespace

FakeRegistry::FakeRegistry() : FakeComponentOf(varno::kRegistryServiceId) {}

void FakeRegistry::SetRootDirectory(const char* directory) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_hasRoot = directory != nullptr;
  m_root = directory != nullptr ? directory : "";
}

void FakeRegistry::SetAnswers(int open_answer, int query_answer) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_openAnswer = open_answer;
  m_queryAnswer = query_answer;
}

void FakeRegistry::SetFillWhole(bool on) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_fillWhole = on;
}

void FakeRegistry::Reset() {
  // Called before m_lock is taken, so the base class's lock and this one are never held together.
  ForgetRecords();
  std::lock_guard<std::mutex> hold(m_lock);
  m_hasRoot = false;
  m_root.clear();
  m_openAnswer = 1;
  m_queryAnswer = 1;
  m_fillWhole = false;
  m_calls.clear();
}

std::vector<std::string> FakeRegistry::Calls() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_calls;
}

int FakeRegistry::OpenCalls() const {
  std::lock_guard<std::mutex> hold(m_lock);
  int count = 0;
  // The prefix includes the blank, five characters in all, so "query" lines do not count.
  for (const std::string& call : m_calls) count += call.compare(0, 5, "open ") == 0 ? 1 : 0;
  return count;
}

int FakeRegistry::OpenKey(uint32_t root, const char* key_name, int options, uint32_t access,
                          uintptr_t* key_handle) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_calls.push_back("open " + std::to_string(root) + " " + Text(key_name) + " " +
                    std::to_string(options) + " " + std::to_string(access) + " " +
                    (key_handle != nullptr ? std::to_string(*key_handle) : "(null)"));
  // On refusal the caller's handle is left as it was.
  if (m_openAnswer == 0 || !m_hasRoot || !Is(key_name, kKeyName) || key_handle == nullptr) {
    return 0;
  }
  *key_handle = kKeyHandle;
  return m_openAnswer;
}

int FakeRegistry::QueryValue(uintptr_t key_handle, const char* value_name, int* type,
                             char* destination, int* size) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_calls.push_back("query " + std::to_string(key_handle) + " " + Text(value_name) + " " +
                    (type != nullptr ? std::to_string(*type) : "(null)") + " " +
                    (size != nullptr ? std::to_string(*size) : "(null)"));
  if (m_queryAnswer == 0 || key_handle != kKeyHandle || !Is(value_name, kValueName) ||
      destination == nullptr || size == nullptr || *size < 1) {
    return 0;
  }
  // The check above guarantees at least 1, so room - 1 cannot wrap around. With a size of 4, the
  // root "C:\data" comes out as "C:\" and a NUL.
  const size_t room = static_cast<size_t>(*size);
  if (m_fillWhole) {
    memset(destination, 'r', room);
  } else {
    // Cut to the buffer, terminated, as a registry that fits the value would.
    const size_t length = m_root.size() < room - 1 ? m_root.size() : room - 1;
    memcpy(destination, m_root.data(), length);
    destination[length] = '\0';
  }
  // Neither *size nor *type is updated, so the caller learns the length only from the terminator.
  return m_queryAnswer;
}

}  // namespace test_support
