// The SQLite file's schema: made, checked or upgraded in one transaction
// that holds the file's write lock from its start.
#include <sqlite3.h>

#include <string>

#include "base/service_log.h"
#include "report/store_schema.h"

namespace service {
namespace {

const char kCreateSchema[] =
    "CREATE TABLE schema_version (version INTEGER NOT NULL);"
    "CREATE TABLE reports ("
    " id INTEGER PRIMARY KEY,"
    " received_us INTEGER NOT NULL,"
    " node TEXT NOT NULL,"
    " sender_address TEXT NOT NULL,"
    " sender_port INTEGER NOT NULL,"
    " seq INTEGER NOT NULL,"
    " business_id INTEGER NOT NULL,"
    " clt_id TEXT NOT NULL,"
    " server_id TEXT NOT NULL,"
    " qos_num INTEGER NOT NULL,"
    " run_id INTEGER NOT NULL,"
    " report_no INTEGER NOT NULL);"
    "CREATE TABLE report_items ("
    " report_id INTEGER NOT NULL REFERENCES reports(id),"
    " item INTEGER NOT NULL,"
    " qos_id INTEGER NOT NULL,"
    " qos_val INTEGER NOT NULL,"
    " append_flag INTEGER NOT NULL,"
    " append_ints TEXT NOT NULL,"
    " append_texts TEXT NOT NULL,"
    " append_bytes TEXT NOT NULL,"
    " PRIMARY KEY (report_id, item));"
    "CREATE INDEX reports_received ON reports (received_us);"
    "CREATE UNIQUE INDEX reports_identity ON reports (node, run_id, report_no);";

// Version 1 to 2: the identity columns, filled for the rows already there
// so that the unique key holds for them.
const char kUpgradeFrom1[] =
    "ALTER TABLE reports ADD COLUMN run_id INTEGER NOT NULL DEFAULT 0;"
    "ALTER TABLE reports ADD COLUMN report_no INTEGER NOT NULL DEFAULT 0;"
    "UPDATE reports SET report_no = id;"
    "CREATE UNIQUE INDEX reports_identity ON reports (node, run_id, report_no);"
    "UPDATE schema_version SET version = 2;";

// A lock held by another program, a full disk or a passing I/O error are
// worth a retry.
StoreResult Outcome(sqlite3* db, int code, const std::string& what) {
  const std::string text = what + ": " + sqlite3_errmsg(db);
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

StoreResult Exec(sqlite3* db, const char* sql, const std::string& what) {
  const int code = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
  return code == SQLITE_OK ? StoreResult::Ok() : Outcome(db, code, what);
}

// The one integer a query answers.
StoreResult QueryNumber(sqlite3* db, const char* sql, const std::string& what, int64_t* out) {
  sqlite3_stmt* query = nullptr;
  int code = sqlite3_prepare_v2(db, sql, -1, &query, nullptr);
  if (code != SQLITE_OK) return Outcome(db, code, what);
  code = sqlite3_step(query);
  *out = code == SQLITE_ROW ? sqlite3_column_int64(query, 0) : 0;
  sqlite3_finalize(query);
  return code == SQLITE_ROW ? StoreResult::Ok() : Outcome(db, code, what);
}

// The version found, 0 for a database without the schema.
StoreResult ReadVersion(sqlite3* db, const std::string& path, int64_t* version) {
  int64_t tables = 0;
  StoreResult result = QueryNumber(
      db, "SELECT count(*) FROM sqlite_master WHERE type='table' AND name='schema_version'",
      "cannot read the database " + path, &tables);
  *version = 0;
  if (!result.ok() || tables == 0) return result;
  result = QueryNumber(db, "SELECT max(version) FROM schema_version",
                       "cannot read the schema version", version);
  if (result.ok() && *version < 1) {
    return StoreResult::Fatal("the database " + path + " has no schema version in its table");
  }
  return result;
}

// Inside the transaction: what the version found asks for. *upgraded_from
// is the version upgraded, 0 when none was.
StoreResult Settle(sqlite3* db, const std::string& path, int64_t* upgraded_from) {
  int64_t version = 0;
  StoreResult result = ReadVersion(db, path, &version);
  if (!result.ok()) return result;
  if (version > kStoreSchemaVersion) {
    return StoreResult::Fatal("the database " + path + " has schema version " +
                              std::to_string(version) + ", newer than this program's " +
                              std::to_string(kStoreSchemaVersion) + "; not writing into it");
  }
  if (version == 0) {
    result = Exec(db, kCreateSchema, "cannot make the schema");
    const std::string insert =
        "INSERT INTO schema_version VALUES (" + std::to_string(kStoreSchemaVersion) + ")";
    if (result.ok()) result = Exec(db, insert.c_str(), "cannot record the schema version");
    return result;
  }
  if (version == 1) {
    *upgraded_from = 1;
    return Exec(db, kUpgradeFrom1, "cannot upgrade the schema from version 1");
  }
  return StoreResult::Ok();
}

}  // namespace

StoreResult MakeSqliteSchema(sqlite3* db, const std::string& path) {
  // BEGIN IMMEDIATE takes the write lock before the version is read: a
  // second program opening the file at the same time waits here (the busy
  // timeout) and then reads the version the first one left.
  StoreResult result = Exec(db, "BEGIN IMMEDIATE", "cannot begin making the schema");
  if (!result.ok()) return result;
  int64_t upgraded_from = 0;
  result = Settle(db, path, &upgraded_from);
  if (result.ok()) result = Exec(db, "COMMIT", "cannot commit the schema");
  if (!result.ok()) {
    (void)sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    return result;
  }
  if (upgraded_from != 0) {
    LogEvent("upgraded the database %s from schema version %lld to %d", path.c_str(),
             static_cast<long long>(upgraded_from), kStoreSchemaVersion);
  }
  return result;
}

}  // namespace service
