#include "module_loading.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "os/os.h"

namespace lphost {

namespace {

// The reason the last load on this thread failed, as the loader says it.
std::string LastLoadError() {
#if defined(_WIN32)
  const DWORD code = GetLastError();
  char text[512] = {};
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                code, 0, text, sizeof(text), nullptr);
  std::string reason(text, length);
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' ||
                             reason.back() == ' ' || reason.back() == '.')) {
    reason.pop_back();
  }
  if (reason.empty()) reason = "error " + std::to_string(code);
  return reason;
#else
  const char* text = dlerror();
  return text != nullptr ? text : "the loader gave no reason";
#endif
}

}  // namespace

void* LoadModule(const std::string& path, std::string* reason) {
#if !defined(_WIN32)
  (void)dlerror();  // an earlier failure must not be taken for this one
#endif
  void* module = os_module_load(path.c_str());
  if (module != nullptr) return module;
  *reason = LastLoadError();
  // dlerror begins with the file's name, which the caller's message has.
  if (reason->compare(0, path.size() + 2, path + ": ") == 0) reason->erase(0, path.size() + 2);
  return nullptr;
}

}  // namespace lphost
