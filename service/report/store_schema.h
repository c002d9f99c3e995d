// The stored layout of the databases and its upgrades. Made on first use;
// a database of an older version is upgraded in place, one version at a
// time, once, under the database's own lock when several programs share it
// (the one that takes the lock first upgrades, the others then find it
// done), and says so in one log line; a newer one is refused.
//
// Version 1: reports and their items.
// Version 2: each report also carries its identity at its node, run_id and
// report_no, under a unique key with the node's name, so a batch written
// twice adds nothing. Rows from before version 2 keep run_id 0 and take
// their row id as report_no.
#ifndef LINKPROBE_SERVICE_REPORT_STORE_SCHEMA_H
#define LINKPROBE_SERVICE_REPORT_STORE_SCHEMA_H

#include <string>

#include "report/report_store.h"

struct sqlite3;
struct pg_conn;

namespace service {

// Makes, checks or upgrades the schema of an open SQLite database, named
// `path` in what it says.
[[nodiscard]] StoreResult MakeSqliteSchema(sqlite3* db, const std::string& path);
// The same on a PostgreSQL connection.
[[nodiscard]] StoreResult MakePostgresSchema(pg_conn* conn);

}  // namespace service

#endif
