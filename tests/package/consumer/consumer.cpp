// Compiles every installed header the way a host includes them and checks
// that the version header agrees with the version the package reports.
#include <stdio.h>
#include <string.h>

#include "linkprobe/link_probe.h"
#include "linkprobe/version.h"
#include "varno/component.h"
#include "varno/module_exports.h"
#include "varno/services.h"

static_assert(linkprobe::kComponentId == 1389, "component 1389");

int main() {
  char composed[32];
  snprintf(composed, sizeof composed, "%d.%d.%d", LINKPROBE_VERSION_MAJOR, LINKPROBE_VERSION_MINOR,
           LINKPROBE_VERSION_PATCH);
  if (strcmp(LINKPROBE_VERSION_STRING, PACKAGE_VERSION) != 0 ||
      strcmp(composed, PACKAGE_VERSION) != 0) {
    printf("version.h says %s (%s), the package %s\n", LINKPROBE_VERSION_STRING, composed,
           PACKAGE_VERSION);
    return 1;
  }
  // The export types a host looks its entries up with.
  VarnoCreateComponentFn create = nullptr;
  VarnoSetDLLRegistryFn set_registry = nullptr;
  linkprobe::ILinkProbe* probe = nullptr;
  printf("linkprobe %s: %s and %s, entries typed (%d %d %d) ok\n", LINKPROBE_VERSION_STRING,
         MODULE_NAME, MORFAB_NAME, create == nullptr, set_registry == nullptr, probe == nullptr);
  return 0;
}
