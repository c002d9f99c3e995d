// The PostgreSQL database's schema: made, checked or upgraded in one
// transaction under an advisory lock, so that programs starting together
// make or upgrade it once.
#include <libpq-fe.h>
#include <stdlib.h>

#include <string>

#include "base/service_log.h"
#include "report/store_schema.h"

namespace service {
namespace {

const char kCreateSchema[] =
    "CREATE TABLE schema_version (version integer NOT NULL);"
    "CREATE TABLE reports ("
    " id bigserial PRIMARY KEY,"
    " received_us bigint NOT NULL,"
    " node text NOT NULL,"
    " sender_address text NOT NULL,"
    " sender_port integer NOT NULL,"
    " seq bigint NOT NULL,"
    " business_id integer NOT NULL,"
    " clt_id text NOT NULL,"
    " server_id text NOT NULL,"
    " qos_num integer NOT NULL,"
    " run_id bigint NOT NULL,"
    " report_no bigint NOT NULL,"
    " CONSTRAINT reports_identity UNIQUE (node, run_id, report_no));"
    "CREATE TABLE report_items ("
    " report_id bigint NOT NULL,"
    " item integer NOT NULL,"
    " qos_id integer NOT NULL,"
    " qos_val integer NOT NULL,"
    " append_flag integer NOT NULL,"
    " append_ints jsonb NOT NULL,"
    " append_texts jsonb NOT NULL,"
    " append_bytes jsonb NOT NULL,"
    " PRIMARY KEY (report_id, item));"
    "CREATE INDEX reports_received ON reports (received_us);";

// Version 1 to 2: the identity columns, filled for the rows already there
// so that the unique key holds for them.
const char kUpgradeFrom1[] =
    "ALTER TABLE reports ADD COLUMN run_id bigint NOT NULL DEFAULT 0,"
    " ADD COLUMN report_no bigint NOT NULL DEFAULT 0;"
    "UPDATE reports SET report_no = id;"
    "ALTER TABLE reports ALTER COLUMN run_id DROP DEFAULT, ALTER COLUMN report_no DROP DEFAULT,"
    " ADD CONSTRAINT reports_identity UNIQUE (node, run_id, report_no);"
    "UPDATE schema_version SET version = 2;";

// Held for the transaction: the first program takes it, the others wait and
// then find the schema made or upgraded.
const char kSchemaLock[] = "SELECT pg_advisory_xact_lock(3891023)";

// What went wrong, worth a retry when the connection is what failed.
StoreResult Failure(PGconn* conn, const std::string& what) {
  std::string text = what;
  std::string reason = PQerrorMessage(conn);
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' ')) reason.pop_back();
  if (!reason.empty()) text += ": " + reason;
  if (PQstatus(conn) != CONNECTION_OK) return StoreResult::Retry(text);
  return StoreResult::Fatal(text);
}

StoreResult Command(PGconn* conn, const char* sql, const std::string& what) {
  PGresult* result = PQexec(conn, sql);
  const bool ok =
      PQresultStatus(result) == PGRES_COMMAND_OK || PQresultStatus(result) == PGRES_TUPLES_OK;
  PQclear(result);
  return ok ? StoreResult::Ok() : Failure(conn, what);
}

// The one value of a query's one row, as text.
StoreResult QueryValue(PGconn* conn, const char* sql, const std::string& what, std::string* out) {
  PGresult* found = PQexec(conn, sql);
  const bool ok = PQresultStatus(found) == PGRES_TUPLES_OK && PQntuples(found) == 1;
  if (ok) *out = PQgetvalue(found, 0, 0);
  PQclear(found);
  return ok ? StoreResult::Ok() : Failure(conn, what);
}

// The version found, 0 for a database without the schema.
StoreResult ReadVersion(PGconn* conn, int64_t* version) {
  std::string value;
  *version = 0;
  StoreResult result = QueryValue(conn, "SELECT to_regclass('schema_version') IS NOT NULL",
                                  "cannot read the database's tables", &value);
  if (!result.ok() || value != "t") return result;
  result = QueryValue(conn, "SELECT max(version) FROM schema_version",
                      "cannot read the schema version", &value);
  if (!result.ok()) return result;
  *version = strtoll(value.c_str(), nullptr, 10);
  if (*version < 1) return StoreResult::Fatal("the database has no schema version in its table");
  return result;
}

// Inside the transaction: what the version found asks for. *upgraded_from
// is the version upgraded, 0 when none was.
StoreResult Settle(PGconn* conn, int64_t* upgraded_from) {
  int64_t version = 0;
  StoreResult result = ReadVersion(conn, &version);
  if (!result.ok()) return result;
  if (version > kStoreSchemaVersion) {
    return StoreResult::Fatal("the database has schema version " + std::to_string(version) +
                              ", newer than this program's " + std::to_string(kStoreSchemaVersion) +
                              "; not writing into it");
  }
  if (version == 0) {
    result = Command(conn, kCreateSchema, "the database refused the schema");
    const std::string insert =
        "INSERT INTO schema_version VALUES (" + std::to_string(kStoreSchemaVersion) + ")";
    if (result.ok()) result = Command(conn, insert.c_str(), "cannot record the schema version");
    return result;
  }
  if (version == 1) {
    *upgraded_from = 1;
    return Command(conn, kUpgradeFrom1, "cannot upgrade the schema from version 1");
  }
  return StoreResult::Ok();
}

}  // namespace

StoreResult MakePostgresSchema(PGconn* conn) {
  StoreResult result = Command(conn, "BEGIN", "the database refused BEGIN");
  if (result.ok()) result = Command(conn, kSchemaLock, "cannot take the schema lock");
  int64_t upgraded_from = 0;
  if (result.ok()) result = Settle(conn, &upgraded_from);
  if (result.ok()) result = Command(conn, "COMMIT", "the database refused COMMIT");
  if (!result.ok()) {
    if (PQstatus(conn) == CONNECTION_OK) PQclear(PQexec(conn, "ROLLBACK"));
    return result;
  }
  if (upgraded_from != 0) {
    LogEvent("upgraded the PostgreSQL database from schema version %lld to %d",
             static_cast<long long>(upgraded_from), kStoreSchemaVersion);
  }
  return result;
}

}  // namespace service
