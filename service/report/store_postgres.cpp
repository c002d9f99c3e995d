// The fleet's store: PostgreSQL through libpq. A batch is one transaction:
// the report ids are drawn from the sequence in one query and both tables
// are filled with COPY; a batch that meets the unique key goes again through
// staging tables that leave out what is stored already. A lost connection is answered
// with a retry; the next write connects again.
#include <libpq-fe.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "datagram/udp_socket.h"
#include "report/report_store.h"
#include "report/report_text.h"
#include "report/store_schema.h"

namespace service {
namespace {

// A batch that holds a report stored already is copied into these and moved
// into the tables from there, leaving out each report whose identity is
// stored already (and its items), so a batch written again adds nothing.
const char kMakeStaging[] =
    "CREATE TEMP TABLE reports_in (LIKE reports) ON COMMIT DELETE ROWS;"
    "CREATE TEMP TABLE report_items_in (LIKE report_items) ON COMMIT DELETE ROWS";
const char kMoveStaged[] =
    "WITH fresh AS (INSERT INTO reports SELECT * FROM reports_in"
    " ON CONFLICT (node, run_id, report_no) DO NOTHING RETURNING id)"
    " INSERT INTO report_items SELECT i.* FROM report_items_in i JOIN fresh f ON f.id = "
    "i.report_id";

// COPY's text format: backslash, tab, line feed and carriage return escaped.
void AppendCopyText(const std::string& utf8, std::string* out) {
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
    if (result.ok()) result = MakePostgresSchema(conn_);
    return result;
  }

  StoreResult WriteBatch(const ReportRecord* reports, size_t count) override {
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
    // Straight into the tables; when a report of the batch is stored
    // already (a batch delivered again) the unique key refuses it, and the
    // batch goes again through the staging tables, which leave it out.
    StoreResult result = Write(reports, count, false);
    if (!result.ok() && duplicate_) result = Write(reports, count, true);
    return result;
  }

  StoreResult Flush() override { return StoreResult::Ok(); }

  void Close() override {
    if (conn_) PQfinish(conn_);
    conn_ = nullptr;
  }

 private:
  StoreResult Write(const ReportRecord* reports, size_t count, bool staged) {
    StoreResult result = !staged || staged_ ? StoreResult::Ok() : Command(kMakeStaging);
    if (result.ok()) {
      staged_ = staged_ || staged;
      result = Command("BEGIN");
    }
    std::vector<int64_t> ids;
    if (result.ok()) result = DrawIds(count, &ids);
    if (result.ok()) result = CopyReports(reports, count, ids, staged ? "reports_in" : "reports");
    if (result.ok()) {
      result = CopyItems(reports, count, ids, staged ? "report_items_in" : "report_items");
    }
    if (result.ok() && staged) result = Command(kMoveStaged);
    if (result.ok()) {
      result = Command("COMMIT");
      if (result.kind == StoreResult::kRetry && !ids.empty()) uncertain_first_id_ = ids[0];
    }
    if (!result.ok() && conn_ && PQstatus(conn_) == CONNECTION_OK) {
      PQclear(PQexec(conn_, "ROLLBACK"));
    }
    return result;
  }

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
    staged_ = false;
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
    duplicate_ = false;
    while (PGresult* result = PQgetResult(conn_)) {
      if (PQresultStatus(result) != PGRES_COMMAND_OK) {
        ok = false;
        const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
        duplicate_ = duplicate_ || (state && strcmp(state, "23505") == 0);  // unique_violation
      }
      PQclear(result);
    }
    return ok ? StoreResult::Ok() : Failure("the database refused a batch");
  }

  StoreResult CopyReports(const ReportRecord* reports, size_t count,
                          const std::vector<int64_t>& ids, const char* table) {
    rows_.clear();
    std::string text;
    for (size_t i = 0; i < count; ++i) {
      const ReportRecord& report = reports[i];
      rows_ += std::to_string(ids[i]) + '\t' + std::to_string(report.received_us) + '\t';
      text.clear();
      AppendUtf8(report.NodeOr(settings_.node), &text);
      AppendCopyText(text, &rows_);
      rows_ += '\t' + AddressText(report.sender_address) + '\t' +
               std::to_string(report.sender_port) + '\t' + std::to_string(report.seq) + '\t' +
               std::to_string(report.business_id) + '\t';
      text.clear();
      AppendUtf8(report.clt_id, &text);
      AppendCopyText(text, &rows_);
      rows_ += '\t';
      text.clear();
      AppendUtf8(report.server_id, &text);
      AppendCopyText(text, &rows_);
      rows_ += '\t' + std::to_string(report.qos_num) + '\t' + std::to_string(report.run_id) + '\t' +
               std::to_string(report.report_no) + '\n';
    }
    const std::string sql =
        std::string("COPY ") + table +
        " (id, received_us, node, sender_address, sender_port, seq,"
        " business_id, clt_id, server_id, qos_num, run_id, report_no) FROM STDIN";
    return Copy(sql.c_str(), rows_);
  }

  StoreResult CopyItems(const ReportRecord* reports, size_t count, const std::vector<int64_t>& ids,
                        const char* table) {
    rows_.clear();
    std::string json;
    for (size_t i = 0; i < count; ++i) {
      for (size_t n = 0; n < reports[i].items.size(); ++n) {
        const ReportItem& item = reports[i].items[n];
        rows_ += std::to_string(ids[i]) + '\t' + std::to_string(n) + '\t' +
                 std::to_string(item.qos_id) + '\t' + std::to_string(item.qos_val) + '\t' +
                 std::to_string(item.append_flag) + '\t';
        json.clear();
        AppendJsonInts(item.ints, &json);
        AppendCopyText(json, &rows_);
        rows_ += '\t';
        json.clear();
        AppendJsonTexts(item.texts, &json);
        AppendCopyText(json, &rows_);
        rows_ += '\t';
        json.clear();
        AppendJsonHexRuns(item.bytes, &json);
        AppendCopyText(json, &rows_);
        rows_ += '\n';
      }
    }
    if (rows_.empty()) return StoreResult::Ok();
    const std::string sql = std::string("COPY ") + table +
                            " (report_id, item, qos_id, qos_val, append_flag, append_ints,"
                            " append_texts, append_bytes) FROM STDIN";
    return Copy(sql.c_str(), rows_);
  }

  StoreSettings settings_;
  PGconn* conn_ = nullptr;
  std::string rows_;
  int64_t uncertain_first_id_ = 0;  // a batch whose COMMIT went out unanswered
  bool staged_ = false;             // the connection has its staging tables
  bool duplicate_ = false;          // the last COPY met a report stored already
};

}  // namespace

std::unique_ptr<ReportStore> MakePostgresStore(const StoreSettings& settings) {
  return std::make_unique<PostgresStore>(settings);
}

}  // namespace service
