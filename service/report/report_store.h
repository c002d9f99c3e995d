// Where reports are stored: one interface, one backend per kind of storage
// (SQLite, PostgreSQL, JSON lines). Every call answers a StoreResult; none
// throws. A batch is written whole or not at all; the databases keep one
// row for each report identity (node, run_id, report_no), so a batch
// written again adds nothing.
#ifndef LINKPROBE_SERVICE_REPORT_REPORT_STORE_H
#define LINKPROBE_SERVICE_REPORT_REPORT_STORE_H

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>

#include "report/report_batch.h"
#include "report/report_record.h"

namespace service {

// Version of the stored layout (tables and columns; report/store_schema.h
// says what each version holds). A store upgrades an older one in place and
// refuses to write into a newer one.
constexpr int kStoreSchemaVersion = 2;

struct StoreResult {
  enum Kind {
    kOk,
    kRetry,  // the storage is away for now (a database restarting); try again later
    kFatal,  // it cannot take this batch, or anything at all (a full disk, a newer schema)
  };
  Kind kind = kOk;
  std::string text;  // what went wrong, for the log; no secret in it

  bool ok() const { return kind == kOk; }
  static StoreResult Ok() { return {}; }
  static StoreResult Retry(std::string why) { return {kRetry, std::move(why)}; }
  static StoreResult Fatal(std::string why) { return {kFatal, std::move(why)}; }
};

class ReportStore {
 public:
  virtual ~ReportStore() = default;
  // Connects or opens, and makes the schema on first use.
  [[nodiscard]] virtual StoreResult Open() = 0;
  // After a kRetry answer the next call carries the same batch again (the
  // writer holds it), so a backend that lost its connection after sending a
  // commit can tell whether that batch is stored already.
  [[nodiscard]] virtual StoreResult WriteBatch(const ReportBatch& batch) = 0;
  // The same for reports in their plain form.
  [[nodiscard]] StoreResult WriteBatch(const ReportRecord* reports, size_t count) {
    return WriteBatch(RecordBatch(reports, count).batch());
  }
  // Makes what was written durable as far as the backend does.
  [[nodiscard]] virtual StoreResult Flush() = 0;
  virtual void Close() = 0;

  // A store that confirms its writes later, out of the writer's hands (a
  // stream's acknowledgements), answers true: its WriteBatch answers once it
  // has taken a batch, and Settle tells how many reports it has confirmed
  // stored since the last call and how many it gave up on (those left
  // unconfirmed when a Flush ended). Other stores confirm each batch as
  // WriteBatch answers.
  virtual bool ConfirmsLater() const { return false; }
  virtual void Settle(uint64_t* stored, uint64_t* lost) {
    *stored = 0;
    *lost = 0;
  }
};

struct StoreSettings {
  std::string backend = "sqlite";  // sqlite, postgresql, jsonl; nats (stream/stream_store.h)
  std::string path;                // sqlite: the database file; jsonl: a file, or "-" for stdout
  std::string conninfo;            // postgresql: a libpq connection string
  std::string node;                // the node's name, stored with each report
};

std::unique_ptr<ReportStore> MakeSqliteStore(const StoreSettings& settings);
std::unique_ptr<ReportStore> MakeJsonLinesStore(const StoreSettings& settings);
std::unique_ptr<ReportStore> MakePostgresStore(const StoreSettings& settings);
// By settings.backend; null for an unknown one.
std::unique_ptr<ReportStore> MakeStore(const StoreSettings& settings);
// Tries what opening the store would refuse, changing nothing (no file is
// made, no schema): for --check-config, and before the opening at start.
[[nodiscard]] StoreResult CheckStore(const StoreSettings& settings);

}  // namespace service

#endif
