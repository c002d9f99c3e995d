// The fleet's store: PostgreSQL through libpq. A batch is one transaction:
// the report ids are drawn from the sequence in one query, then both tables
// are filled with COPY. A lost connection is answered with a retry; the next
// write connects again.
#include <libpq-fe.h>
#include <stdlib.h>

#include <string>
#include <string_view>
#include <vector>

#include "report/report_store.h"
#include "report/report_text.h"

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
    " qos_num integer NOT NULL);"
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

// Nodes that start together make the schema once: the first takes this
// lock for its transaction, the others then find the tables.
const char kSchemaLock[] = "SELECT pg_advisory_xact_lock(3891023)";

// COPY's text format: backslash, tab, line feed and carriage return escaped.
void AppendCopyText(std::string_view utf8, std::string* out) {
  for (char c : utf8) {
    switch (c) {
      case '\\':
        out->append("\\\\");
        break;
      case '\t':
        out->append("\\t");
        break;
      case '\n':
        out->append("\\n");
        break;
      case '\r':
        out->append("\\r");
        break;
      default:
        out->push_back(c);
    }
  }
}

class PostgresStore : public ReportStore {
 public:
  explicit PostgresStore(const StoreSettings& settings) : settings_(settings) {}
  ~PostgresStore() override { Close(); }

  StoreResult Open() override {
    StoreResult result = Connect();
    if (result.ok()) result = MakeSchema();
    return result;
  }

  StoreResult WriteBatch(const ReportBatch& batch) override {
    if (!conn_ || PQstatus(conn_) != CONNECTION_OK) {
      StoreResult result = Connect();
      if (!result.ok()) return result;
    }
    // The connection was lost after the last batch's COMMIT went out, so
    // whether it was committed is not known; the writer hands the same batch
    // again. Its first id tells: present, the batch is stored already.
    if (uncertain_first_id_ != 0) {
      bool stored = false;
      StoreResult looked = WasStored(uncertain_first_id_, &stored);
      if (!looked.ok()) return looked;
      uncertain_first_id_ = 0;
      if (stored) return StoreResult::Ok();
    }
    StoreResult result = Command("BEGIN");
    std::vector<int64_t> ids;
    if (result.ok()) result = DrawIds(batch.size(), &ids);
    if (result.ok()) result = CopyReports(batch, ids);
    if (result.ok()) result = CopyItems(batch, ids);
    if (result.ok()) {
      result = Command("COMMIT");
      if (result.kind == StoreResult::kRetry && !ids.empty()) uncertain_first_id_ = ids[0];
    }
    if (!result.ok() && conn_ && PQstatus(conn_) == CONNECTION_OK) {
      PQclear(PQexec(conn_, "ROLLBACK"));
    }
    return result;
  }

  StoreResult Flush() override { return StoreResult::Ok(); }

  void Close() override {
    if (conn_) PQfinish(conn_);
    conn_ = nullptr;
  }

 private:
  // What went wrong, worth a retry when the connection is what failed.
  StoreResult Failure(const std::string& what) {
    std::string text = what;
    if (conn_) {
      std::string reason = PQerrorMessage(conn_);
      while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' ')) reason.pop_back();
      if (!reason.empty()) text += ": " + reason;
    }
    if (!conn_ || PQstatus(conn_) != CONNECTION_OK) return StoreResult::Retry(text);
    return StoreResult::Fatal(text);
  }

  StoreResult Connect() {
    Close();
    conn_ = PQconnectdb(settings_.conninfo.c_str());
    if (!conn_ || PQstatus(conn_) != CONNECTION_OK) {
      return Failure("cannot connect to the PostgreSQL database");
    }
    PQclear(PQexec(conn_, "SET synchronous_commit = on"));
    return StoreResult::Ok();
  }

  StoreResult Command(const char* sql) {
    PGresult* result = PQexec(conn_, sql);
    const bool ok =
        PQresultStatus(result) == PGRES_COMMAND_OK || PQresultStatus(result) == PGRES_TUPLES_OK;
    PQclear(result);
    return ok ? StoreResult::Ok() : Failure(std::string("the database refused ") + sql);
  }

  StoreResult MakeSchema() {
    StoreResult result = Command("BEGIN");
    if (result.ok()) result = Command(kSchemaLock);
    if (!result.ok()) return result;
    PGresult* found = PQexec(conn_, "SELECT to_regclass('schema_version') IS NOT NULL");
    if (PQresultStatus(found) != PGRES_TUPLES_OK) {
      PQclear(found);
      PQclear(PQexec(conn_, "ROLLBACK"));
      return Failure("cannot read the database's tables");
    }
    const bool present = PQgetvalue(found, 0, 0)[0] == 't';
    PQclear(found);
    if (present) {
      result = CheckVersion();
    } else {
      result = Command(kCreateSchema);
      if (result.ok()) {
        const std::string insert =
            "INSERT INTO schema_version VALUES (" + std::to_string(kStoreSchemaVersion) + ")";
        result = Command(insert.c_str());
      }
    }
    if (result.ok()) return Command("COMMIT");
    if (conn_ && PQstatus(conn_) == CONNECTION_OK) PQclear(PQexec(conn_, "ROLLBACK"));
    return result;
  }

  StoreResult CheckVersion() {
    PGresult* found = PQexec(conn_, "SELECT max(version) FROM schema_version");
    if (PQresultStatus(found) != PGRES_TUPLES_OK) {
      PQclear(found);
      return Failure("cannot read the schema version");
    }
    const int version = atoi(PQgetvalue(found, 0, 0));
    PQclear(found);
    if (version > kStoreSchemaVersion) {
      return StoreResult::Fatal("the database has schema version " + std::to_string(version) +
                                ", newer than this program's " +
                                std::to_string(kStoreSchemaVersion) + "; not writing into it");
    }
    return StoreResult::Ok();
  }

  StoreResult WasStored(int64_t id, bool* stored) {
    const std::string sql = "SELECT count(*) FROM reports WHERE id = " + std::to_string(id);
    PGresult* found = PQexec(conn_, sql.c_str());
    if (PQresultStatus(found) != PGRES_TUPLES_OK) {
      PQclear(found);
      return Failure("cannot look whether the last batch was stored");
    }
    *stored = PQgetvalue(found, 0, 0)[0] != '0';
    PQclear(found);
    return StoreResult::Ok();
  }

  StoreResult DrawIds(size_t count, std::vector<int64_t>* ids) {
    const std::string sql =
        "SELECT nextval('reports_id_seq') FROM generate_series(1, " + std::to_string(count) + ")";
    PGresult* drawn = PQexec(conn_, sql.c_str());
    if (PQresultStatus(drawn) != PGRES_TUPLES_OK ||
        static_cast<size_t>(PQntuples(drawn)) != count) {
      PQclear(drawn);
      return Failure("cannot draw report ids");
    }
    ids->resize(count);
    for (size_t i = 0; i < count; ++i) {
      (*ids)[i] = strtoll(PQgetvalue(drawn, static_cast<int>(i), 0), nullptr, 10);
    }
    PQclear(drawn);
    return StoreResult::Ok();
  }

  StoreResult Copy(const char* sql, const std::string& rows) {
    PGresult* started = PQexec(conn_, sql);
    const bool ready = PQresultStatus(started) == PGRES_COPY_IN;
    PQclear(started);
    if (!ready) return Failure("the database refused COPY");
    if (PQputCopyData(conn_, rows.data(), static_cast<int>(rows.size())) != 1 ||
        PQputCopyEnd(conn_, nullptr) != 1) {
      return Failure("cannot send a batch to the database");
    }
    bool ok = true;
    while (PGresult* result = PQgetResult(conn_)) {
      if (PQresultStatus(result) != PGRES_COMMAND_OK) ok = false;
      PQclear(result);
    }
    return ok ? StoreResult::Ok() : Failure("the database refused a batch");
  }

  StoreResult CopyReports(const ReportBatch& batch, const std::vector<int64_t>& ids) {
    rows_.clear();
    std::string node;
    AppendUtf8(settings_.node, &node);
    size_t i = 0;
    for (const ReportRow& report : batch) {
      AppendDecimal(ids[i++], &rows_);
      rows_ += '\t';
      AppendDecimal(report.received_us, &rows_);
      rows_ += '\t';
      AppendCopyText(node, &rows_);
      rows_ += '\t';
      rows_.append(report.text(report.sender_text));
      for (int64_t value :
           {int64_t{report.sender_port}, int64_t{report.seq}, int64_t{report.business_id}}) {
        rows_ += '\t';
        AppendDecimal(value, &rows_);
      }
      rows_ += '\t';
      AppendCopyText(report.text(report.clt_id), &rows_);
      rows_ += '\t';
      AppendCopyText(report.text(report.server_id), &rows_);
      rows_ += '\t';
      AppendDecimal(report.qos_num, &rows_);
      rows_ += '\n';
    }
    return Copy(
        "COPY reports (id, received_us, node, sender_address, sender_port, seq, business_id,"
        " clt_id, server_id, qos_num) FROM STDIN",
        rows_);
  }

  StoreResult CopyItems(const ReportBatch& batch, const std::vector<int64_t>& ids) {
    rows_.clear();
    size_t i = 0;
    for (const ReportRow& report : batch) {
      const int64_t id = ids[i++];
      for (uint32_t n = 0; n < report.item_count; ++n) {
        const ItemRow& item = report.items()[n];
        for (int64_t value : {id, int64_t{n}, int64_t{item.qos_id}, int64_t{item.qos_val},
                              int64_t{item.append_flag}}) {
          AppendDecimal(value, &rows_);
          rows_ += '\t';
        }
        AppendCopyText(report.text(item.ints), &rows_);
        rows_ += '\t';
        AppendCopyText(report.text(item.texts), &rows_);
        rows_ += '\t';
        AppendCopyText(report.text(item.bytes), &rows_);
        rows_ += '\n';
      }
    }
    if (rows_.empty()) return StoreResult::Ok();
    return Copy(
        "COPY report_items (report_id, item, qos_id, qos_val, append_flag, append_ints,"
        " append_texts, append_bytes) FROM STDIN",
        rows_);
  }

  StoreSettings settings_;
  PGconn* conn_ = nullptr;
  std::string rows_;
  int64_t uncertain_first_id_ = 0;  // a batch whose COMMIT went out unanswered
};

}  // namespace

std::unique_ptr<ReportStore> MakePostgresStore(const StoreSettings& settings) {
  return std::make_unique<PostgresStore>(settings);
}

}  // namespace service
