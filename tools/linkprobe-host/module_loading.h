// Loading the two modules the host drives, with the loader's reason when a
// module cannot be loaded.
#ifndef LINKPROBE_TOOLS_MODULE_LOADING_H
#define LINKPROBE_TOOLS_MODULE_LOADING_H

#include <string>

namespace lphost {

// Loads the module at `path` (named as the OS layer takes it); null with the
// loader's reason in *reason.
void* LoadModule(const std::string& path, std::string* reason);

}  // namespace lphost

#endif
