// The database's own rate for the rows a relay node stores: the peer the
// node's report path is measured against (bench/service_bench.py). It makes
// the schema through the node's own store, lays out the rows of qos-load's
// reports before the clock starts (the same reports, flattened by the
// node's own row builder), then only inserts, as tightly as each database
// allows:
//
// - sqlite: one connection, WAL, synchronous=NORMAL, the two INSERTs
//   prepared once, every value bound in place (the node's name once), one
//   transaction a batch; as the node, without SQLite's memory count and its
//   lock at every call (one thread uses the connection);
// - postgresql: CONNECTIONS threads, each on its own connection with
//   synchronous_commit on; a batch is one transaction: its ids drawn from
//   the sequence in one query (binary), both tables filled with COPY in its
//   binary form from rows encoded beforehand (only the id and the receipt
//   time written per row), sent in 64 KB pieces.
//
// The receipt times grow from row to row, as a node's do.
//
//   store_inserter sqlite PATH SIZE REPORTS BATCH
//   store_inserter postgresql CONNINFO SIZE REPORTS BATCH CONNECTIONS
//
// SIZE is small or large (qos-load's --report-size). Prints one JSON line:
// {"stored":N,"elapsed_s":S,"rate":R}.
#include <libpq-fe.h>
#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "qos-load/load_reports.h"
#include "report/pg_copy.h"
#include "report/report_rows.h"
#include "report/report_store.h"

namespace {

using service::ItemRow;
using service::ReportRow;

// Distinct reports laid out; the run goes round them.
constexpr size_t kPrepared = 4096;
// Checked only after a fill step, so a piece can run past this size by the rows of up to 32
// reports.
constexpr size_t kCopyPiece = 64 * 1024;
const char kNode[] = "bench-node";

// The steady clock is not moved by changes to the system time, so the difference of two readings
// is a true duration.
double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The rows of kPrepared reports of qos-load, one after the other.
class PreparedRows {
 public:
  // Two passes: the rows are first built as separate strings, because their total size is not
  // known yet, then packed into one block. Pointers are taken only in the second pass, after the
  // block has its final size; a later resize could move it and leave them dangling.
  explicit PreparedRows(qos_load::ReportSize size) {
    auto pkg = std::make_unique<QOSCSPkg>();
    memset(pkg.get(), 0, sizeof(QOSCSPkg));
    service::RowBuilder builder;
    std::vector<size_t> offsets;
    size_t bytes = 0;
    std::vector<std::string> rows;
    for (size_t i = 0; i < kPrepared; ++i) {
      qos_load::FillReport(size, static_cast<int64_t>(i), 0, 7, &pkg->Body.QOSRep);
      pkg->Head.Seq = static_cast<uint32_t>(i + 1);
      // The sender port cycles through 64 values: report 0 has 40000, report 63 has 40063, report
      // 64 has 40000 again.
      builder.Build(*pkg, 0, 0x7F000001, static_cast<uint16_t>(40000 + i % 64));
      rows.emplace_back(builder.size(), '\0');
      builder.CopyTo(rows.back().data());
      offsets.push_back(bytes);
      bytes += builder.size();
    }
    // Relies on each built row being a whole number of 8-byte words. Rows of 120 and 200 bytes
    // start at 0 and 120 and fill 40 words; a size that is no multiple of 8 would misalign the row
    // after it and make this division round down.
    storage_.resize(bytes / 8);
    for (size_t i = 0; i < kPrepared; ++i) {
      memcpy(reinterpret_cast<char*>(storage_.data()) + offsets[i], rows[i].data(), rows[i].size());
      rows_.push_back(reinterpret_cast<const ReportRow*>(
          reinterpret_cast<const char*>(storage_.data()) + offsets[i]));
    }
  }
  // Any index is valid: report 4096 is row 0 again, so a run can be longer than the prepared set.
  const ReportRow& operator[](size_t i) const { return *rows_[i % kPrepared]; }

 private:
  // Words instead of chars, so that the block is aligned for the ReportRow pointers into it.
  std::vector<uint64_t> storage_;
  std::vector<const ReportRow*> rows_;
};

// The target is handed over as both path and conninfo, and the backend name decides which one
// counts. The store is closed again before the benchmark opens its own connections, so it takes no
// part in the timed work.
bool MakeSchema(const std::string& backend, const std::string& target) {
  service::StoreSettings settings;
  settings.backend = backend;
  settings.path = target;
  settings.conninfo = target;
  settings.node = kNode;
  std::unique_ptr<service::ReportStore> store = service::MakeStore(settings);
  const service::StoreResult opened = store->Open();
  if (!opened.ok()) fprintf(stderr, "store_inserter: %s\n", opened.text.c_str());
  store->Close();
  return opened.ok();
}

// --- SQLite

bool Check(sqlite3* db, int code, int want, const char* what) {
  // The wanted code depends on the call: SQLITE_OK for exec and prepare, SQLITE_DONE for the step
  // of an INSERT, which returns no rows.
  if (code == want) return true;
  fprintf(stderr, "store_inserter: %s: %s\n", what, sqlite3_errmsg(db));
  return false;
}

// SQLITE_STATIC makes SQLite keep the pointer instead of copying, so the text must stay in place
// until the parameter is bound again or the statement is finalized. The prepared rows and kNode
// both outlive the statements. The length is passed, so no terminating zero is needed.
void Bind(sqlite3_stmt* statement, int index, std::string_view text) {
  sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
}

bool InsertSqlite(sqlite3* db, sqlite3_stmt* report_insert, sqlite3_stmt* item_insert,
                  const ReportRow& report, int64_t received_us) {
  // A stepped statement must be reset before it can be bound again. The reset keeps the old
  // bindings, which is why parameter 2, the node name, is skipped below and still has its value.
  sqlite3_reset(report_insert);
  sqlite3_bind_int64(report_insert, 1, received_us);
  Bind(report_insert, 3, report.text(report.sender_text));
  sqlite3_bind_int(report_insert, 4, report.sender_port);
  sqlite3_bind_int64(report_insert, 5, report.seq);
  sqlite3_bind_int(report_insert, 6, report.business_id);
  Bind(report_insert, 7, report.text(report.clt_id));
  Bind(report_insert, 8, report.text(report.server_id));
  sqlite3_bind_int(report_insert, 9, report.qos_num);
  if (!Check(db, sqlite3_step(report_insert), SQLITE_DONE, "insert a report")) return false;
  // Read before the first item goes in, because each item INSERT changes the connection's last
  // rowid. All items of the report carry this id.
  const sqlite3_int64 id = sqlite3_last_insert_rowid(db);
  for (uint32_t i = 0; i < report.item_count; ++i) {
    const ItemRow& item = report.items()[i];
    sqlite3_reset(item_insert);
    sqlite3_bind_int64(item_insert, 1, id);
    sqlite3_bind_int(item_insert, 2, static_cast<int>(i));
    sqlite3_bind_int(item_insert, 3, item.qos_id);
    sqlite3_bind_int(item_insert, 4, item.qos_val);
    sqlite3_bind_int(item_insert, 5, item.append_flag);
    Bind(item_insert, 6, report.text(item.ints));
    Bind(item_insert, 7, report.text(item.texts));
    Bind(item_insert, 8, report.text(item.bytes));
    if (!Check(db, sqlite3_step(item_insert), SQLITE_DONE, "insert an item")) return false;
  }
  return true;
}

int RunSqlite(const std::string& path, const PreparedRows& rows, size_t reports, size_t batch) {
  // As the node's store does: no memory count, no lock at every call.
  sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  // Has to follow sqlite3_config, which SQLite refuses once the library is initialized, as opening
  // a database does.
  if (!MakeSchema("sqlite", path)) return 1;
  sqlite3* db = nullptr;
  // Without SQLITE_OPEN_CREATE the open fails if the file is absent, so the schema step must have
  // made it.
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) !=
      SQLITE_OK) {
    return 1;
  }
  sqlite3_stmt* report_insert = nullptr;
  sqlite3_stmt* item_insert = nullptr;
  // The chain stops at the first failure, leaving the statements not yet prepared as null;
  // finalizing a null statement below does nothing.
  bool ok = Check(db, sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr),
                  SQLITE_OK, "WAL") &&
            Check(db, sqlite3_exec(db, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr),
                  SQLITE_OK, "synchronous") &&
            Check(db,
                  sqlite3_prepare_v2(db,
                                     "INSERT INTO reports (received_us, node, sender_address,"
                                     " sender_port, seq, business_id, clt_id, server_id, qos_num)"
                                     " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
                                     -1, &report_insert, nullptr),
                  SQLITE_OK, "prepare") &&
            Check(db,
                  sqlite3_prepare_v2(db,
                                     "INSERT INTO report_items (report_id, item, qos_id, qos_val,"
                                     " append_flag, append_ints, append_texts, append_bytes)"
                                     " VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                                     -1, &item_insert, nullptr),
                  SQLITE_OK, "prepare");
  if (ok) Bind(report_insert, 2, kNode);
  const double start = Now();
  const int64_t first_us = 1800000000000000;
  // The inner loop advances done. With 10 reports and a batch of 4 the transactions end at 4, 8
  // and 10, the last one shorter. After a failure COMMIT is skipped, and closing the connection
  // rolls the open transaction back.
  for (size_t done = 0; ok && done < reports;) {
    ok = Check(db, sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), SQLITE_OK, "begin");
    const size_t end = done + batch < reports ? done + batch : reports;
    for (; ok && done < end; ++done) {
      ok = InsertSqlite(db, report_insert, item_insert, rows[done],
                        first_us + static_cast<int64_t>(done));
    }
    ok =
        ok && Check(db, sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK, "commit");
  }
  // Taken after the last COMMIT but before the close, so a WAL checkpoint made while closing is
  // not counted.
  const double elapsed = Now() - start;
  // Statements go first: sqlite3_close refuses to close a connection that still has unfinalized
  // ones.
  sqlite3_finalize(report_insert);
  sqlite3_finalize(item_insert);
  sqlite3_close(db);
  if (!ok) return 1;
  printf("{\"stored\":%zu,\"elapsed_s\":%.6f,\"rate\":%.1f}\n", reports, elapsed,
         static_cast<double>(reports) / elapsed);
  return 0;
}

// --- PostgreSQL

void Put16(uint16_t value, std::string* out) {
  // High byte first, the order of PostgreSQL's binary format: 0x1234 is written as 12 34.
  out->push_back(static_cast<char>(value >> 8));
  out->push_back(static_cast<char>(value));
}

void Put32(uint32_t value, std::string* out) {
  for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<char>(value >> shift));
}

// The 8 counts bytes, as in PostgreSQL's int8. A field is its 4-byte length followed by its value,
// high half first, so each call adds 12 bytes.
void PutInt8(int64_t value, std::string* out) {
  Put32(8, out);
  Put32(static_cast<uint32_t>(static_cast<uint64_t>(value) >> 32), out);
  Put32(static_cast<uint32_t>(value), out);
}

// Each prepared report's COPY fields past its id (and, for reports, past
// its receipt time too), encoded once.
struct EncodedRows {
  // The order of the fields must match the column lists of the two COPY statements. A report tail
  // holds 8 fields and gets id and receipt time in front, making 10; an item tail holds 7 and gets
  // the report id, making 8.
  explicit EncodedRows(const PreparedRows& rows) {
    for (size_t k = 0; k < kPrepared; ++k) {
      const ReportRow& report = rows[k];
      service::CopyBinary fields;
      fields.Text(kNode);
      fields.Text(report.text(report.sender_text));
      fields.Int4(report.sender_port);
      fields.Int8(report.seq);
      fields.Int4(report.business_id);
      fields.Text(report.text(report.clt_id));
      fields.Text(report.text(report.server_id));
      fields.Int4(report.qos_num);
      report_tails.emplace_back(fields.data(), fields.size());
      std::vector<std::string> items;
      for (uint32_t n = 0; n < report.item_count; ++n) {
        const ItemRow& item = report.items()[n];
        service::CopyBinary item_fields;
        item_fields.Int4(static_cast<int32_t>(n));
        item_fields.Int4(item.qos_id);
        item_fields.Int4(item.qos_val);
        item_fields.Int4(item.append_flag);
        item_fields.Jsonb(report.text(item.ints));
        item_fields.Jsonb(report.text(item.texts));
        item_fields.Jsonb(report.text(item.bytes));
        items.emplace_back(item_fields.data(), item_fields.size());
      }
      item_tails.push_back(std::move(items));
    }
  }
  // Both vectors are indexed by prepared report. They are not changed after construction, so the
  // threads read them without a lock.
  std::vector<std::string> report_tails;
  std::vector<std::vector<std::string>> item_tails;
};

// Takes ownership of the result and clears it whatever its status, so callers must not use it
// afterwards. libpq's message ends in a newline of its own, hence none in the format.
bool Ok(PGconn* conn, PGresult* result, ExecStatusType want, const char* what) {
  const bool ok = PQresultStatus(result) == want;
  if (!ok) fprintf(stderr, "store_inserter: %s: %s", what, PQerrorMessage(conn));
  PQclear(result);
  return ok;
}

// The ids are needed before the COPY, because COPY returns none and the item rows must name their
// report. A batch that fails leaves a gap in the sequence, since drawn values are not given back.
bool DrawIds(PGconn* conn, size_t count, std::vector<int64_t>* ids) {
  char number[24];
  snprintf(number, sizeof(number), "%zu", count);
  const char* values[1] = {number};
  // The count travels as text, while the final 1 asks for binary results: each id arrives as 8
  // bytes, high byte first.
  PGresult* drawn =
      PQexecParams(conn, "SELECT nextval('reports_id_seq') FROM generate_series(1, $1::integer)", 1,
                   nullptr, values, nullptr, nullptr, 1);
  ids->clear();
  if (PQresultStatus(drawn) == PGRES_TUPLES_OK) {
    for (int i = 0; i < PQntuples(drawn); ++i) {
      const unsigned char* value = reinterpret_cast<const unsigned char*>(PQgetvalue(drawn, i, 0));
      uint64_t id = 0;
      // Bytes 0 0 0 0 0 0 1 2 fold to 1 * 256 + 2 = 258.
      for (int b = 0; b < 8; ++b) id = (id << 8) | value[b];
      ids->push_back(static_cast<int64_t>(id));
    }
  }
  // Must come after the loop, as Ok clears the result the values are read from.
  return Ok(conn, drawn, PGRES_TUPLES_OK, "draw ids") && ids->size() == count;
}

// One COPY: `fill(&buffer)` adds rows until it answers false; the buffer
// goes out in pieces.
template <typename Fill>
bool Copy(PGconn* conn, const char* sql, std::string* buffer, Fill fill) {
  if (!Ok(conn, PQexec(conn, sql), PGRES_COPY_IN, "start COPY")) return false;
  static const char kHeader[] = "PGCOPY\n\377\r\n";
  // sizeof counts the terminating zero too, which belongs to the format's 11-byte signature. The
  // two zero words after it are the flags and the length of the header extension.
  buffer->assign(kHeader, sizeof(kHeader));
  Put32(0, buffer);
  Put32(0, buffer);
  bool more = true;
  bool sent = true;
  while (more && sent) {
    more = fill(buffer);
    // A field count of -1 is the format's end marker. It may follow only the last row, and the
    // last piece is sent however small it is.
    if (!more) Put16(0xFFFF, buffer);
    if (!more || buffer->size() >= kCopyPiece) {
      sent = PQputCopyData(conn, buffer->data(), static_cast<int>(buffer->size())) == 1;
      buffer->clear();
    }
  }
  // A non-null text makes the server fail the COPY, so rows that were only partly sent are not
  // kept.
  if (PQputCopyEnd(conn, sent ? nullptr : "not sent") != 1) return false;
  bool ok = sent;
  // The results must be read until null before the connection accepts another command. Ok stands
  // first in the condition so that each result is cleared even after an earlier failure.
  while (PGresult* result = PQgetResult(conn))
    ok = Ok(conn, result, PGRES_COMMAND_OK, "COPY") && ok;
  return ok;
}

// A failure returns with the transaction still open; the calling thread then takes no more
// batches, and closing its connection rolls the transaction back. The ids and buffer are the
// thread's scratch space, reused from batch to batch.
bool InsertPostgresBatch(PGconn* conn, const EncodedRows& encoded, size_t first, size_t count,
                         int64_t first_us, std::vector<int64_t>* ids, std::string* buffer) {
  if (!Ok(conn, PQexec(conn, "BEGIN"), PGRES_COMMAND_OK, "begin")) return false;
  if (!DrawIds(conn, count, ids)) return false;
  size_t i = 0;
  bool ok = Copy(conn,
                 "COPY reports (id, received_us, node, sender_address, sender_port, seq,"
                 " business_id, clt_id, server_id, qos_num) FROM STDIN (FORMAT binary)",
                 buffer, [&](std::string* out) {
                   // The counter i lives outside the lambda and carries on between calls. A count
                   // of 70 is written as 32, 32 and 6 reports, and only the third call answers
                   // false.
                   for (int n = 0; n < 32 && i < count; ++n, ++i) {
                     Put16(10, out);
                     PutInt8((*ids)[i], out);
                     // Built from the index in the whole run, so receipt times differ between
                     // threads too: first 512 and i 3 give first_us + 515.
                     PutInt8(first_us + static_cast<int64_t>(first + i), out);
                     out->append(encoded.report_tails[(first + i) % kPrepared]);
                   }
                   return i < count;
                 });
  // Starts over so that the items meet the same ids and prepared reports as the rows just copied.
  i = 0;
  ok = ok && Copy(conn,
                  "COPY report_items (report_id, item, qos_id, qos_val, append_flag, append_ints,"
                  " append_texts, append_bytes) FROM STDIN (FORMAT binary)",
                  buffer, [&](std::string* out) {
                    for (int n = 0; n < 32 && i < count; ++n, ++i) {
                      for (const std::string& tail : encoded.item_tails[(first + i) % kPrepared]) {
                        Put16(8, out);
                        PutInt8((*ids)[i], out);
                        out->append(tail);
                      }
                    }
                    return i < count;
                  });
  return ok && Ok(conn, PQexec(conn, "COMMIT"), PGRES_COMMAND_OK, "commit");
}

int RunPostgres(const std::string& conninfo, const PreparedRows& rows, size_t reports, size_t batch,
                int connections) {
  if (!MakeSchema("postgresql", conninfo)) return 1;
  const EncodedRows encoded(rows);
  std::vector<PGconn*> conns;
  for (int c = 0; c < connections; ++c) {
    conns.push_back(PQconnectdb(conninfo.c_str()));
    if (PQstatus(conns.back()) != CONNECTION_OK) {
      fprintf(stderr, "store_inserter: %s", PQerrorMessage(conns.back()));
      return 1;
    }
    PQclear(PQexec(conns.back(), "SET synchronous_commit = on"));
  }
  // The threads take batches in turn from one counter.
  std::atomic<size_t> next{0};
  // Looked at before each batch: after one thread fails, the others finish the batch in hand and
  // stop.
  std::atomic<bool> failed{false};
  const double start = Now();
  std::vector<std::thread> threads;
  for (PGconn* conn : conns) {
    // The connection is captured by value because the loop variable ends with each round; the rest
    // is captured by reference and stays alive until the join.
    threads.emplace_back([&, conn] {
      std::vector<int64_t> ids;
      std::string buffer;
      for (;;) {
        // Claims a range no other thread gets. With 1000 reports and a batch of 300 the starts are
        // 0, 300, 600 and 900, the last with a count of 100; a thread that draws 1200 stops.
        const size_t first = next.fetch_add(batch);
        if (first >= reports || failed.load()) return;
        const size_t count = first + batch < reports ? batch : reports - first;
        if (!InsertPostgresBatch(conn, encoded, first, count, 1800000000000000, &ids, &buffer)) {
          failed.store(true);
          return;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // Covers the time until the slowest thread is done, but not the connecting or the encoding.
  const double elapsed = Now() - start;
  for (PGconn* conn : conns) PQfinish(conn);
  if (failed.load()) return 1;
  printf("{\"stored\":%zu,\"elapsed_s\":%.6f,\"rate\":%.1f}\n", reports, elapsed,
         static_cast<double>(reports) / elapsed);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  qos_load::ReportSize size = qos_load::ReportSize::kSmall;
  if (argc < 6 || !qos_load::ParseReportSize(argv[3], &size)) {
    fprintf(stderr,
            "usage: store_inserter sqlite PATH SIZE REPORTS BATCH\n"
            "       store_inserter postgresql CONNINFO SIZE REPORTS BATCH CONNECTIONS\n");
    return 2;
  }
  const std::string backend = argv[1];
  const size_t reports = strtoull(argv[4], nullptr, 10);
  const size_t batch = strtoull(argv[5], nullptr, 10);
  const PreparedRows rows(size);
  // A batch of 0, which strtoull also gives for text without a number, becomes 1; with 0 neither
  // backend's loop would ever advance.
  if (backend == "sqlite") return RunSqlite(argv[2], rows, reports, batch ? batch : 1);
  if (backend == "postgresql" && argc >= 7) {
    return RunPostgres(argv[2], rows, reports, batch ? batch : 1, atoi(argv[6]));
  }
  fprintf(stderr, "store_inserter: no backend %s\n", backend.c_str());
  return 2;
}
