/*
 * Checks that the chosen backend has its path or connection string, and records a settings fault
 * otherwise.
 */
#include "report/store_rules.h"

namespace service {

void CheckStorePlace(const StoreSettings& store, SettingsCheck* check) {
  if (store.backend == "sqlite" && store.path.empty()) {
    const int line = check->LineOf("store", "path");
    // Without a line for path, the fault points at the backend's line.
    check->Fail("store", "path", line ? line : check->LineOf("store", "backend"),
                "the sqlite store needs the database file's path");
  }
  if (store.backend == "postgresql" && store.conninfo.empty()) {
    check->Fail("store", "conninfo", check->LineOf("store", "backend"),
                "the postgresql store needs a connection string");
  }
}

}  // namespace service
