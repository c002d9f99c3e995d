/*
 * Chooses the report store by the exact backend name; any other name gives null, which callers
 * must handle.
 */
#include "report/report_store.h"

namespace service {

std::unique_ptr<ReportStore> MakeStore(const StoreSettings& settings) {
  if (settings.backend == "sqlite") return MakeSqliteStore(settings);
  if (settings.backend == "postgresql") return MakePostgresStore(settings);
  if (settings.backend == "jsonl") return MakeJsonLinesStore(settings);
  return nullptr;
}

}  // namespace service
