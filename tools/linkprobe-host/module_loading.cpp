#include "module_loading.h"

#include "os/os.h"
#include "os/os_host.h"

namespace lphost {

void* LoadModule(const std::string& path, std::string* reason) {
  void* module = os_module_load(path.c_str());
  if (module != nullptr) return module;
  char text[512];
  os_module_load_error(text, sizeof text);
  *reason = text;
  // dlerror begins with the file's name, which the caller's message has.
  if (reason->compare(0, path.size() + 2, path + ": ") == 0) reason->erase(0, path.size() + 2);
  if (reason->empty()) *reason = "the loader gave no reason";
  return nullptr;
}

}  // namespace lphost
