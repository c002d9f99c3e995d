// minimal-host: the smallest complete host of linkprobe's component 1389, as
// a game client carries it. It loads the framework's factory module and the
// module from its own folder, creates the component, fills a report, asks for
// two reports while the game runs, and releases everything.
//
//   minimal-host [SECONDS]   play for SECONDS (default 5), then shut down
//
// The component reads config\Service.ini (QoS server, port, business id)
// under the program's folder (examples/Service.ini is a start); without it
// nothing is sent, and the program says so. Exit code 0, or 1 when
// something is missing.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <string>
#include <thread>

#include "linkprobe/link_probe.h"
#include "linkprobe/version.h"
#include "varno/module_exports.h"

#if defined(_WIN32)
#include <windows.h>
const char kFactoryFile[] = "Morfab.dll";
const char kModuleFile[] = "linkprobe.dll";
const char kSettingsFile[] = "config\\Service.ini";
void* Load(const std::string& file) {
  HMODULE library = LoadLibraryA(file.c_str());
  if (!library)
    fprintf(stderr, "minimal-host: cannot load %s (error %lu)\n", file.c_str(), GetLastError());
  return library;
}
void* Symbol(void* library, const char* name) {
  FARPROC found = GetProcAddress(static_cast<HMODULE>(library), name);
  void* symbol = nullptr;
  memcpy(&symbol, &found, sizeof symbol);
  return symbol;
}
void Unload(void* library) { FreeLibrary(static_cast<HMODULE>(library)); }
std::string ProgramFile(const char* name) {
  char path[MAX_PATH] = {};
  const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string text(path, n < MAX_PATH ? n : 0);
  return text.substr(0, text.find_last_of('\\') + 1) + name;
}
#else
#include <dlfcn.h>
#include <unistd.h>
const char kFactoryFile[] = "libMorfab.so";
const char kModuleFile[] = "liblinkprobe.so";
const char kSettingsFile[] = "config/Service.ini";
void* Load(const std::string& file) {
  void* library = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);  // both export CreateComponent
  if (!library) fprintf(stderr, "minimal-host: cannot load %s\n", dlerror());
  return library;
}
void* Symbol(void* library, const char* name) { return dlsym(library, name); }
void Unload(void* library) { dlclose(library); }
std::string ProgramFile(const char* name) {
  char path[4096] = {};
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  std::string text(path, n > 0 ? static_cast<size_t>(n) : 0);
  return text.substr(0, text.find_last_of('/') + 1) + name;
}
#endif

template <class Fn>
bool Find(void* module, const char* name, Fn* out) {
  void* symbol = Symbol(module, name);
  memcpy(out, &symbol, sizeof *out);
  if (!symbol) fprintf(stderr, "minimal-host: %s has no export %s\n", kModuleFile, name);
  return symbol != nullptr;
}

// The component finds its QoS server in config\Service.ini under the
// client's root directory: the program's folder, unless Varno.ini's
// [Registry] RootPath moves it (this example's does not). Without the file
// it has no server to ask and sends nothing, and says so only in its trace.
void SayWhenNothingWillBeSent() {
  const std::string settings = ProgramFile(kSettingsFile);
  FILE* file = fopen(settings.c_str(), "rb");
  if (file) {
    fclose(file);
    return;
  }
  fprintf(stderr, "minimal-host: no %s, so no QoS server: nothing will be sent\n",
          settings.c_str());
}

void Play(int seconds) { std::this_thread::sleep_for(std::chrono::seconds(seconds)); }

// The component's life; 1 when it cannot be had.
int Run(void* factory, void* module, int seconds) {
  VarnoSetDLLRegistryFn set_registry = nullptr;
  VarnoSetFactoryHandleFn set_factory = nullptr;
  VarnoCreateComponentFn create = nullptr;
  VarnoDllFreeMapFn free_map = nullptr;
  if (!Find(module, "SetDLLRegistry", &set_registry) ||
      !Find(module, "SetFactoryHandle", &set_factory) ||
      !Find(module, "CreateComponent", &create) || !Find(module, "VarnoDllFreeMap", &free_map)) {
    return 1;
  }
  // Both before the first CreateComponent: the component's framework
  // references read them. The registry path names the framework's INI file.
  set_registry(ProgramFile("Varno.ini").c_str());
  set_factory(factory);
  varno::IComponent* component = create(linkprobe::kComponentId, 1);
  if (!component) {
    fprintf(stderr, "minimal-host: component %d cannot be created\n", linkprobe::kComponentId);
    return 1;
  }
  auto* probe = static_cast<linkprobe::ILinkProbe*>(component);
  SayWhenNothingWillBeSent();
  // 0: the framework has no thread service, so no report will ever go out.
  // The game plays on without them.
  if (probe->Initialize() == 0) fprintf(stderr, "minimal-host: reports are off\n");

  // Integers 0-29 and texts 0-9 (up to 127 characters); 0 means refused.
  if (!probe->SetData(0, 250) || !probe->SetData(2, 3) || !probe->SetData(0, "minimal-host") ||
      !probe->SetData(1, "arena")) {
    fprintf(stderr, "minimal-host: report data refused\n");
  }
  probe->StartReport();  // queued: goes out once the QoS server's nodes are known
  Play(seconds / 2);
  probe->SetData(0, 90);
  probe->StartReport();
  Play(seconds - seconds / 2);

  component->Release(1);  // stops the worker thread, then destroys the component
  free_map();
  printf("minimal-host: linkprobe %s, 2 reports asked for, released\n", LINKPROBE_VERSION_STRING);
  return 0;
}

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? atoi(argv[1]) : 5;
  // Both from the program's folder, by full path. The factory module first:
  // the component's trace logger only finds one that is already loaded.
  void* factory = Load(ProgramFile(kFactoryFile));
  void* module = factory ? Load(ProgramFile(kModuleFile)) : nullptr;
  const int result = module ? Run(factory, module, seconds) : 1;
  // Only a module without live components may go.
  VarnoDllCanUnloadNowFn can_unload = nullptr;
  if (module && Find(module, "VarnoDllCanUnloadNow", &can_unload) && can_unload() == 1) {
    Unload(module);
  }
  if (factory) Unload(factory);
  return result;
}
