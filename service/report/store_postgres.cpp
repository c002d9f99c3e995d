// The fleet's store: PostgreSQL through libpq. A batch is one transaction:
// the report ids are drawn from the sequence in one query, then both tables
// are filled with COPY in its binary form, sent in pieces as the rows are
// laid out so the server parses while the rest is made. A batch that meets
// the unique key (node, run_id, report_no) goes again through staging tables
// that leave out what is stored already. A lost connection is answered with
// a retry; the next write connects again.
#include <libpq-fe.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "report/pg_copy.h"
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

// COPY data goes out in pieces of about this size.
constexpr size_t kCopyPiece = 64 * 1024;

class PostgresStore : public ReportStore {
 public:
  explicit PostgresStore(const StoreSettings& settings) : settings_(settings) {}
  ~PostgresStore() override { Close(); }

  StoreResult Open() override {
    StoreResult result = Connect();
    if (result.ok()) result = MakePostgresSchema(conn_);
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
    // Straight into the tables; when a report of the batch is stored
    // already (a batch delivered again) the unique key refuses it, and the
    // batch goes again through the staging tables, which leave it out.
    StoreResult result = Write(batch, false);
    if (!result.ok() && duplicate_) result = Write(batch, true);
    return result;
  }

  StoreResult Flush() override { return StoreResult::Ok(); }

  void Close() override {
    if (conn_) PQfinish(conn_);
    conn_ = nullptr;
  }

 private:
  StoreResult Write(const ReportBatch& batch, bool staged) {
    StoreResult result = !staged || staged_ ? StoreResult::Ok() : Command(kMakeStaging);
    if (result.ok()) {
      staged_ = staged_ || staged;
      result = Command("BEGIN");
    }
    ids_.clear();
    if (result.ok()) result = DrawIds(batch.size());
    if (result.ok()) result = CopyReports(batch, staged ? "reports_in" : "reports");
    if (result.ok()) result = CopyItems(batch, staged ? "report_items_in" : "report_items");
    if (result.ok() && staged) result = Command(kMoveStaged);
    if (result.ok()) {
      result = Command("COMMIT");
      if (result.kind == StoreResult::kRetry && !ids_.empty()) uncertain_first_id_ = ids_[0];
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
    node_utf8_.clear();
    AppendUtf8(settings_.node, &node_utf8_);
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

  // The ids in binary, so none is parsed from text.
  StoreResult DrawIds(size_t count) {
    char number[24];
    snprintf(number, sizeof(number), "%zu", count);
    const char* values[1] = {number};
    PGresult* drawn =
        PQexecParams(conn_, "SELECT nextval('reports_id_seq') FROM generate_series(1, $1::integer)",
                     1, nullptr, values, nullptr, nullptr, 1);
    const bool ok =
        PQresultStatus(drawn) == PGRES_TUPLES_OK && static_cast<size_t>(PQntuples(drawn)) == count;
    for (size_t i = 0; ok && i < count; ++i) {
      const int row = static_cast<int>(i);
      const unsigned char* value =
          reinterpret_cast<const unsigned char*>(PQgetvalue(drawn, row, 0));
      uint64_t id = 0;
      for (int b = 0; b < 8 && PQgetlength(drawn, row, 0) == 8; ++b) id = (id << 8) | value[b];
      ids_.push_back(static_cast<int64_t>(id));
    }
    PQclear(drawn);
    return ok ? StoreResult::Ok() : Failure("cannot draw report ids");
  }

  StoreResult StartCopy(const char* sql) {
    PGresult* started = PQexec(conn_, sql);
    const bool ready = PQresultStatus(started) == PGRES_COPY_IN;
    PQclear(started);
    if (!ready) return Failure("the database refused COPY");
    copy_.Clear();
    copy_.Header();
    return StoreResult::Ok();
  }

  // Sends what is laid out so far once it makes a piece (or at the end).
  bool SendCopy(bool last) {
    if (!last && copy_.size() < kCopyPiece) return true;
    if (last) copy_.Trailer();
    const bool sent = PQputCopyData(conn_, copy_.data(), static_cast<int>(copy_.size())) == 1;
    copy_.Clear();
    return sent;
  }

  // A COPY whose rows did not all go out is ended as failed, which leaves
  // the connection fit for the ROLLBACK.
  StoreResult EndCopy(bool sent) {
    const bool ended = PQputCopyEnd(conn_, sent ? nullptr : "the batch was not sent whole") == 1;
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
    if (!sent || !ended) return Failure("cannot send a batch to the database");
    return ok ? StoreResult::Ok() : Failure("the database refused a batch");
  }

  StoreResult CopyReports(const ReportBatch& batch, const char* table) {
    const std::string sql = std::string("COPY ") + table +
                            " (id, received_us, node, sender_address, sender_port, seq,"
                            " business_id, clt_id, server_id, qos_num, run_id, report_no)"
                            " FROM STDIN (FORMAT binary)";
    StoreResult result = StartCopy(sql.c_str());
    if (!result.ok()) return result;
    bool sent = true;
    size_t i = 0;
    for (auto row = batch.begin(); sent && row != batch.end(); ++row, ++i) {
      const ReportRow& report = *row;
      copy_.Row(12);
      copy_.Int8(ids_[i]);
      copy_.Int8(report.received_us);
      // A report from another node (the sink's) carries its name.
      copy_.Text(report.node.size ? report.text(report.node) : std::string_view(node_utf8_));
      copy_.Text(report.text(report.sender_text));
      copy_.Int4(report.sender_port);
      copy_.Int8(report.seq);
      copy_.Int4(report.business_id);
      copy_.Text(report.text(report.clt_id));
      copy_.Text(report.text(report.server_id));
      copy_.Int4(report.qos_num);
      copy_.Int8(report.run_id);
      copy_.Int8(report.report_no);
      sent = SendCopy(false);
    }
    return EndCopy(sent && SendCopy(true));
  }

  StoreResult CopyItems(const ReportBatch& batch, const char* table) {
    bool any = false;
    for (const ReportRow& report : batch) any = any || report.item_count > 0;
    if (!any) return StoreResult::Ok();
    const std::string sql = std::string("COPY ") + table +
                            " (report_id, item, qos_id, qos_val, append_flag, append_ints,"
                            " append_texts, append_bytes) FROM STDIN (FORMAT binary)";
    StoreResult result = StartCopy(sql.c_str());
    if (!result.ok()) return result;
    bool sent = true;
    size_t i = 0;
    for (auto row = batch.begin(); sent && row != batch.end(); ++row, ++i) {
      const ReportRow& report = *row;
      const ItemRow* items = report.items();
      for (uint32_t n = 0; n < report.item_count; ++n) {
        const ItemRow& item = items[n];
        copy_.Row(8);
        copy_.Int8(ids_[i]);
        copy_.Int4(static_cast<int32_t>(n));
        copy_.Int4(item.qos_id);
        copy_.Int4(item.qos_val);
        copy_.Int4(item.append_flag);
        copy_.Jsonb(report.text(item.ints));
        copy_.Jsonb(report.text(item.texts));
        copy_.Jsonb(report.text(item.bytes));
      }
      sent = SendCopy(false);
    }
    return EndCopy(sent && SendCopy(true));
  }

  StoreSettings settings_;
  PGconn* conn_ = nullptr;
  std::string node_utf8_;
  std::vector<int64_t> ids_;  // of the batch being written
  CopyBinary copy_;
  int64_t uncertain_first_id_ = 0;  // a batch whose COMMIT went out unanswered
  bool staged_ = false;             // the connection has its staging tables
  bool duplicate_ = false;          // the last COPY met a report stored already
};

}  // namespace

std::unique_ptr<ReportStore> MakePostgresStore(const StoreSettings& settings) {
  return std::make_unique<PostgresStore>(settings);
}

}  // namespace service
