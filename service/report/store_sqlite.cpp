// The embedded store: one SQLite file in WAL mode, one transaction a batch,
// statements prepared once, every value bound where the batch holds it.
#include <sqlite3.h>

#include <string>
#include <string_view>

#include "datagram/udp_socket.h"
#include "report/report_store.h"
#include "report/store_schema.h"

namespace service {
namespace {

// A report already there (the same node, run and number) is left as it is.
const char kInsertReport[] =
    "INSERT INTO reports (received_us, node, sender_address, sender_port, seq, business_id,"
    " clt_id, server_id, qos_num, run_id, report_no) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"
    " ON CONFLICT (node, run_id, report_no) DO NOTHING";
const char kInsertItem[] =
    "INSERT INTO report_items (report_id, item, qos_id, qos_val, append_flag, append_ints,"
    " append_texts, append_bytes) VALUES (?, ?, ?, ?, ?, ?, ?, ?)";

// Errors the storage may get over (a lock held by a reader, a full disk
// that is cleaned, a passing I/O error) are worth a retry.
StoreResult Outcome(sqlite3* db, int code, const std::string& what) {
  std::string text = what + ": " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(code));
  switch (code & 0xFF) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_FULL:
    case SQLITE_IOERR:
      return StoreResult::Retry(text);
    default:
      return StoreResult::Fatal(text);
  }
}

// SQLite counts its memory under a lock of its own at every allocation (a
// few a row); nothing here reads the count. It can only be turned off
// before SQLite starts, which the first store does (the program opens its
// stores before it starts a thread); later it is refused, harmlessly.
void LeaveMemoryUncounted() {
  static const int once = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  (void)once;
}

class SqliteStore : public ReportStore {
 public:
  explicit SqliteStore(const StoreSettings& settings) : settings_(settings) {
    LeaveMemoryUncounted();
  }
  ~SqliteStore() override { Close(); }

  StoreResult Open() override {
    // One writer uses the connection at a time, so SQLite need not lock it
    // at every call.
    const int opened =
        sqlite3_open_v2(settings_.path.c_str(), &db_,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (opened != SQLITE_OK) {
      StoreResult result = Outcome(db_, opened, "cannot open the database " + settings_.path);
      Close();
      return result;
    }
    sqlite3_busy_timeout(db_, 5000);
    StoreResult result = Exec("PRAGMA journal_mode=WAL", "cannot switch the database to WAL");
    if (result.ok()) result = Exec("PRAGMA synchronous=NORMAL", "cannot set the sync mode");
    if (result.ok()) result = MakeSqliteSchema(db_, settings_.path);
    if (result.ok()) result = Prepare(kInsertReport, &insert_report_);
    if (result.ok()) result = Prepare(kInsertItem, &insert_item_);
    if (!result.ok()) {
      Close();
      if (result.text.find(settings_.path) == std::string::npos) {
        result.text = settings_.path + ": " + result.text;
      }
    }
    return result;
  }

  StoreResult WriteBatch(const ReportBatch& batch) override {
    StoreResult result = Exec("BEGIN", "cannot begin a transaction");
    for (auto row = batch.begin(); result.ok() && row != batch.end(); ++row) result = Insert(*row);
    if (result.ok()) result = Exec("COMMIT", "cannot commit the batch");
    // Nothing of a batch that failed stays.
    if (!result.ok()) (void)sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    // The texts were bound where the batch lies, and it goes back to the
    // queue: nothing may point there once the batch is written.
    for (sqlite3_stmt* statement : {insert_report_, insert_item_}) {
      sqlite3_reset(statement);
      sqlite3_clear_bindings(statement);
    }
    return result;
  }

  StoreResult Flush() override { return StoreResult::Ok(); }

  void Close() override {
    sqlite3_finalize(insert_report_);
    sqlite3_finalize(insert_item_);
    insert_report_ = nullptr;
    insert_item_ = nullptr;
    if (db_) sqlite3_close(db_);
    db_ = nullptr;
  }

 private:
  StoreResult Exec(const char* sql, const std::string& what) {
    const int code = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
    return code == SQLITE_OK ? StoreResult::Ok() : Outcome(db_, code, what);
  }

  StoreResult Prepare(const char* sql, sqlite3_stmt** out) {
    const int code = sqlite3_prepare_v2(db_, sql, -1, out, nullptr);
    return code == SQLITE_OK ? StoreResult::Ok() : Outcome(db_, code, "cannot prepare a statement");
  }

  // The text stays where it is until the statement is stepped.
  static void BindText(sqlite3_stmt* statement, int index, std::string_view text) {
    sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
  }

  StoreResult Insert(const ReportRow& report) {
    sqlite3_reset(insert_report_);
    sqlite3_bind_int64(insert_report_, 1, report.received_us);
    BindText(insert_report_, 2, report.node.size ? report.text(report.node) : settings_.node);
    BindText(insert_report_, 3, report.text(report.sender_text));
    sqlite3_bind_int(insert_report_, 4, report.sender_port);
    sqlite3_bind_int64(insert_report_, 5, report.seq);
    sqlite3_bind_int(insert_report_, 6, report.business_id);
    BindText(insert_report_, 7, report.text(report.clt_id));
    BindText(insert_report_, 8, report.text(report.server_id));
    sqlite3_bind_int(insert_report_, 9, report.qos_num);
    sqlite3_bind_int64(insert_report_, 10, report.run_id);
    sqlite3_bind_int64(insert_report_, 11, report.report_no);
    int code = sqlite3_step(insert_report_);
    if (code != SQLITE_DONE) return Outcome(db_, code, "cannot store a report");
    // Stored before: its items are there too.
    if (sqlite3_changes(db_) == 0) return StoreResult::Ok();
    const sqlite3_int64 id = sqlite3_last_insert_rowid(db_);
    const ItemRow* items = report.items();
    for (uint32_t i = 0; i < report.item_count; ++i) {
      const ItemRow& item = items[i];
      sqlite3_reset(insert_item_);
      sqlite3_bind_int64(insert_item_, 1, id);
      sqlite3_bind_int(insert_item_, 2, static_cast<int>(i));
      sqlite3_bind_int(insert_item_, 3, item.qos_id);
      sqlite3_bind_int(insert_item_, 4, item.qos_val);
      sqlite3_bind_int(insert_item_, 5, item.append_flag);
      BindText(insert_item_, 6, report.text(item.ints));
      BindText(insert_item_, 7, report.text(item.texts));
      BindText(insert_item_, 8, report.text(item.bytes));
      code = sqlite3_step(insert_item_);
      if (code != SQLITE_DONE) return Outcome(db_, code, "cannot store a report item");
    }
    return StoreResult::Ok();
  }

  StoreSettings settings_;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* insert_report_ = nullptr;
  sqlite3_stmt* insert_item_ = nullptr;
};

}  // namespace

std::unique_ptr<ReportStore> MakeSqliteStore(const StoreSettings& settings) {
  return std::make_unique<SqliteStore>(settings);
}

}  // namespace service
