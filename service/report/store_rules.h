// What a settings file must say of a store, the same for every program that
// writes into one (the node, the sink): the file stores need a path, and
// PostgreSQL a connection string.
#ifndef LINKPROBE_SERVICE_REPORT_STORE_RULES_H
#define LINKPROBE_SERVICE_REPORT_STORE_RULES_H

#include "base/settings_table.h"
#include "report/report_store.h"

namespace service {

// Faults the [store] section with what its backend lacks.
void CheckStorePlace(const StoreSettings& store, SettingsCheck* check);

}  // namespace service

#endif
