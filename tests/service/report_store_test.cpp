// The stores: what a batch writes reads back field by field, a report
// written again is stored once, the schema is made once and versioned, a
// version-1 database is upgraded in place once, a newer one is refused, and
// nothing of a refused batch stays.
#include "report/report_store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

// Gives each test a path with no file at it: the folder carries the process id, so test programs
// running side by side don't share files, and a file of that name from an earlier call is removed.
// Two calls with the same name in one process therefore delete the first one's file.
std::string TempPath(const std::string& name) {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("lp-store-test-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  const std::filesystem::path path = folder / name;
  std::filesystem::remove(path);
  return path.string();
}

// Two reports that the expected rows below are written around. The first holds edge values: the
// largest unsigned Seq, negative numbers, a Latin-1 byte, a tab, quotes and a backslash. The
// second leaves most fields at their defaults and has no items. Neither sets a node, so the store
// fills in the one from its settings. Changing a value here changes the expected text of several
// tests.
std::vector<service::ReportRecord> Sample() {
  service::ReportRecord a;
  a.received_us = 1798976287176728;
  a.run_id = 1798976000000000;
  a.report_no = 1;
  a.sender_address = 0x7F000001;
  a.sender_port = 40000;
  a.seq = 4294967295u;
  a.business_id = -8;
  a.clt_id = "caf\xE9\t\"q\"\\";
  a.server_id = "s";
  a.qos_num = 2;
  service::ReportItem item;
  item.qos_id = 42;
  item.qos_val = -1;
  item.append_flag = 1;
  item.ints = {1, -2, 2147483647};
  item.texts = {"ip", "line\nfeed"};
  // The length is given because the run starts with a zero byte; the empty second run must be kept
  // as an entry of its own.
  item.bytes = {std::string("\x00\xFF", 2), ""};
  // The second item is all defaults, to show that empty lists are stored as [] and not as NULL.
  a.items = {item, service::ReportItem()};
  service::ReportRecord b;
  b.run_id = 1798976000000000;
  b.report_no = 2;
  b.seq = 7;
  b.qos_num = 0;
  return {a, b};
}

// Each row of a query as "a|b|c".
std::vector<std::string> Query(const std::string& path, const char* sql) {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* statement = nullptr;
  // A failure is only noted with EXPECT, since ASSERT can't be used in a function that returns a
  // value. The statement then stays null, the loop below ends at once and the caller gets no rows.
  EXPECT_EQ(sqlite3_prepare_v2(db, sql, -1, &statement, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  std::vector<std::string> rows;
  while (sqlite3_step(statement) == SQLITE_ROW) {
    std::string row;
    for (int i = 0; i < sqlite3_column_count(statement); ++i) {
      if (i > 0) row += "|";
      // SQLite gives a null pointer for an SQL NULL, which is spelled out as NULL so that it
      // differs from an empty text, seen as nothing between two bars.
      const unsigned char* text = sqlite3_column_text(statement, i);
      row += text ? reinterpret_cast<const char*>(text) : "NULL";
    }
    rows.push_back(row);
  }
  // The statement has to go first: sqlite3_close refuses to close a connection that still has an
  // unfinalized statement.
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return rows;
}

// Writes through one store, closes it, then writes through a second on the same file, so the
// expected rows cover both a fresh schema and one found in place.
TEST(SqliteStore, ABatchReadsBackFieldByField) {
  service::StoreSettings settings;
  settings.path = TempPath("reports.db");
  settings.node = "eu-1";
  {
    auto store = service::MakeSqliteStore(settings);
    ASSERT_TRUE(store->Open().ok());
    const std::vector<service::ReportRecord> batch = Sample();
    ASSERT_TRUE(store->WriteBatch(batch.data(), batch.size()).ok());
    store->Close();
  }
  // Opened again, the schema is found and kept.
  auto store = service::MakeSqliteStore(settings);
  ASSERT_TRUE(store->Open().ok());
  std::vector<service::ReportRecord> batch = Sample();
  // Without a change to their identity these two reports would count as repeats of the first batch
  // and add nothing. One gets a new number; the other keeps number 2 but names its own node, which
  // wins over the node of the settings, as row 4 shows.
  batch[0].report_no = 3;
  batch[1].node = "us-2";
  ASSERT_TRUE(store->WriteBatch(batch.data(), batch.size()).ok());
  store->Close();
  // A single row with 2: opening the file a second time added no second version row.
  EXPECT_EQ(Query(settings.path, "SELECT version FROM schema_version"),
            (std::vector<std::string>{"2"}));
  EXPECT_EQ(Query(settings.path,
                  "SELECT id, received_us, node, run_id, report_no, sender_address, sender_port,"
                  " seq, business_id, clt_id, server_id, qos_num FROM reports ORDER BY id"),
            (std::vector<std::string>{
                "1|1798976287176728|eu-1|1798976000000000|1|127.0.0.1|40000|4294967295|-8|"
                "caf\xC3\xA9\t\"q\"\\|s|2",
                "2|0|eu-1|1798976000000000|2|0.0.0.0|0|7|0|||0",
                "3|1798976287176728|eu-1|1798976000000000|3|127.0.0.1|40000|4294967295|-8|"
                "caf\xC3\xA9\t\"q\"\\|s|2",
                "4|0|us-2|1798976000000000|2|0.0.0.0|0|7|0|||0"}));
  EXPECT_EQ(Query(settings.path,
                  "SELECT report_id, item, qos_id, qos_val, append_flag, append_ints, append_texts,"
                  " append_bytes FROM report_items WHERE report_id = 1 ORDER BY item"),
            (std::vector<std::string>{
                "1|0|42|-1|1|[1,-2,2147483647]|[\"ip\",\"line\\u000afeed\"]|[\"00ff\",\"\"]",
                "1|1|0|0|0|[]|[]|[]"}));
}

TEST(SqliteStore, BatchAfterBatchOnOneConnectionKeepsEveryColumn) {
  service::StoreSettings settings;
  settings.path = TempPath("batches.db");
  settings.node = "eu-2";
  auto store = service::MakeSqliteStore(settings);
  ASSERT_TRUE(store->Open().ok());
  std::vector<service::ReportRecord> batch = Sample();
  // The additions pile up, since the same records are changed each round: the numbers are 1 and 2,
  // then 11 and 12, then 31 and 32. No round repeats an identity, so all six reports are stored.
  for (int i = 0; i < 3; ++i) {
    // Other reports each time (numbers further on in the run).
    for (service::ReportRecord& record : batch) record.report_no += 10 * i;
    ASSERT_TRUE(store->WriteBatch(batch.data(), batch.size()).ok());
  }
  store->Close();
  // The first report's CltID has 9 characters and the second's none, so three batches give 27.
  // SQLite's length counts characters, not bytes; the accented letter takes two bytes but adds
  // one.
  EXPECT_EQ(Query(settings.path,
                  "SELECT count(*), count(DISTINCT id), min(node), max(node), sum(length(clt_id))"
                  " FROM reports"),
            (std::vector<std::string>{"6|6|eu-2|eu-2|27"}));
  // Only the first report of each batch has items, so they hang on rows 1, 3 and 5. A wrong link
  // between an item and its report would show here.
  EXPECT_EQ(Query(settings.path,
                  "SELECT report_id, item, append_texts FROM report_items WHERE item = 0"
                  " ORDER BY report_id"),
            (std::vector<std::string>{"1|0|[\"ip\",\"line\\u000afeed\"]",
                                      "3|0|[\"ip\",\"line\\u000afeed\"]",
                                      "5|0|[\"ip\",\"line\\u000afeed\"]"}));
}

// A batch delivered again, whole or overlapping the last, adds no report
// and no item: the identity (node, run_id, report_no) is stored once.
TEST(SqliteStore, AReportWrittenAgainIsStoredOnce) {
  service::StoreSettings settings;
  settings.path = TempPath("again.db");
  settings.node = "eu-1";
  auto store = service::MakeSqliteStore(settings);
  ASSERT_TRUE(store->Open().ok());
  std::vector<service::ReportRecord> batch = Sample();
  ASSERT_TRUE(store->WriteBatch(batch.data(), batch.size()).ok());
  // The repeat must also succeed: a writer that sends a batch again after an unclear failure needs
  // to be told that it is stored.
  ASSERT_TRUE(store->WriteBatch(batch.data(), batch.size()).ok());
  // The same numbers from another run or another node are other reports.
  std::vector<service::ReportRecord> overlap = Sample();
  overlap[0].run_id += 1;
  overlap[1].node = "eu-2";
  ASSERT_TRUE(store->WriteBatch(overlap.data(), overlap.size()).ok());
  // Only the first report is sent here, a repeat that covers part of an earlier batch.
  ASSERT_TRUE(store->WriteBatch(batch.data(), 1).ok());
  store->Close();
  EXPECT_EQ(Query(settings.path, "SELECT node, run_id, report_no FROM reports ORDER BY id"),
            (std::vector<std::string>{"eu-1|1798976000000000|1", "eu-1|1798976000000000|2",
                                      "eu-1|1798976000000001|1", "eu-2|1798976000000000|2"}));
  // Both groups are copies of the first sample report, with two items each; the second has none
  // and so drops out of the join. Had a repeat added items, a count would be above 2.
  EXPECT_EQ(Query(settings.path,
                  "SELECT r.node, r.run_id, count(*) FROM report_items i JOIN reports r"
                  " ON r.id = i.report_id GROUP BY i.report_id ORDER BY i.report_id"),
            (std::vector<std::string>{"eu-1|1798976000000000|2", "eu-1|1798976000000001|2"}));
}

// A copy of a database that qos-node wrote at schema version 1.
std::string VersionOneCopy(const std::string& name) {
  // TempPath has removed any old copy, which copy_file needs, as by default it fails when the
  // target exists. Working on a copy keeps the fixture at version 1 for the next run.
  const std::string path = TempPath(name);
  std::filesystem::copy_file(LP_SERVICE_FIXTURES "/schema-v1.db", path);
  return path;
}

// Two programs opening the same version-1 file at once: one upgrades it and
// says so, once; the rows already there keep their fields and take their
// row id as report number, and new reports go in beside them.
TEST(SqliteStore, UpgradesAVersionOneDatabaseOnceInPlace) {
  service::StoreSettings settings;
  settings.path = VersionOneCopy("v1.db");
  settings.node = "v1-node";
  auto first = service::MakeSqliteStore(settings);
  auto second = service::MakeSqliteStore(settings);
  service::StoreResult opened[2];
  // Capturing starts before the thread does and ends after the join, so whatever either store logs
  // while opening is caught.
  testing::internal::CaptureStderr();
  // Each thread writes its own element of opened, and both are read only after the join, so no
  // lock is needed.
  std::thread other([&] { opened[1] = second->Open(); });
  opened[0] = first->Open();
  other.join();
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(opened[0].ok()) << opened[0].text;
  ASSERT_TRUE(opened[1].ok()) << opened[1].text;
  const std::string line =
      "upgraded the database " + settings.path + " from schema version 1 to 2\n";
  ASSERT_NE(log.find(line), std::string::npos) << log;
  // The first and the last match being at the same place means the line occurs exactly once.
  EXPECT_EQ(log.find(line), log.rfind(line)) << "upgraded twice: " << log;
  std::vector<service::ReportRecord> batch = Sample();
  ASSERT_TRUE(first->WriteBatch(batch.data(), batch.size()).ok());
  // The same batch through the other connection must be recognised as already stored, which is why
  // only rows 6 and 7 are new below.
  ASSERT_TRUE(second->WriteBatch(batch.data(), batch.size()).ok());
  first->Close();
  second->Close();
  EXPECT_EQ(Query(settings.path, "SELECT version FROM schema_version"),
            (std::vector<std::string>{"2"}));
  // The old rows get run 0 and their row id as number, so row 5 becomes run 0, report 5. That
  // keeps their identities distinct from one another and from the new reports, whose run is not 0.
  EXPECT_EQ(Query(settings.path,
                  "SELECT id, node, run_id, report_no, seq, clt_id FROM reports"
                  " ORDER BY id"),
            (std::vector<std::string>{
                "1|v1-node|0|1|100|load-0", "2|v1-node|0|2|101|load-1", "3|v1-node|0|3|102|load-2",
                "4|v1-node|0|4|103|load-3", "5|v1-node|0|5|104|load-4",
                "6|v1-node|1798976000000000|1|4294967295|caf\xC3\xA9\t\"q\"\\",
                "7|v1-node|1798976000000000|2|7|"}));
  // The items of the old reports must still point at the right rows after the upgrade.
  EXPECT_EQ(
      Query(settings.path,
            "SELECT report_id, append_ints FROM report_items WHERE"
            " report_id <= 5 ORDER BY report_id"),
      (std::vector<std::string>{"1|[1,0,1]", "2|[1,1,1]", "3|[1,2,1]", "4|[1,3,1]", "5|[1,4,1]"}));
  // Opened once more, there is nothing left to upgrade.
  testing::internal::CaptureStderr();
  auto again = service::MakeSqliteStore(settings);
  EXPECT_TRUE(again->Open().ok());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// A real database is made first and only its version number is then raised to 3, so the version is
// the one thing Open can object to.
TEST(SqliteStore, RefusesANewerSchema) {
  service::StoreSettings settings;
  settings.path = TempPath("newer.db");
  {
    auto store = service::MakeSqliteStore(settings);
    ASSERT_TRUE(store->Open().ok());
  }
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(settings.path.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "UPDATE schema_version SET version = 3", nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  auto store = service::MakeSqliteStore(settings);
  const service::StoreResult result = store->Open();
  // The kind matters as well as the text: Retry stands for a store that may come back, while
  // waiting doesn't help against a newer schema.
  EXPECT_EQ(result.kind, service::StoreResult::kFatal);
  EXPECT_EQ(result.text, "the database " + settings.path +
                             " has schema version 3, newer than this program's 2; not writing "
                             "into it");
}

TEST(SqliteStore, AFileThatIsNoDatabaseIsRefusedWithItsName) {
  service::StoreSettings settings;
  settings.path = TempPath("junk.db");
  // The temporary stream is destroyed at the end of this statement, so the bytes are in the file
  // before the store opens it. SQLite reads a file lazily and can open this one without an error;
  // the refusal shows only once the content is read.
  std::ofstream(settings.path) << std::string(4096, 'x');
  auto store = service::MakeSqliteStore(settings);
  const service::StoreResult result = store->Open();
  EXPECT_FALSE(result.ok());
  EXPECT_NE(result.text.find(settings.path), std::string::npos) << result.text;
}

TEST(JsonLinesStore, OneObjectAReportInASCII) {
  service::StoreSettings settings;
  settings.backend = "jsonl";
  settings.path = TempPath("reports.jsonl");
  // The quote in the node name shows that the node is escaped like the other texts.
  settings.node = "n\"1";
  auto store = service::MakeStore(settings);
  ASSERT_TRUE(store->Open().ok());
  const std::vector<service::ReportRecord> batch = Sample();
  ASSERT_TRUE(store->WriteBatch(batch.data(), batch.size()).ok());
  ASSERT_TRUE(store->Flush().ok());
  // Closed before the file is read, so that the comparison sees everything the store wrote.
  store->Close();
  std::ifstream in(settings.path);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(
      text.str(),
      "{\"received_us\":1798976287176728,\"node\":\"n\\\"1\",\"run_id\":1798976000000000,"
      "\"report_no\":1,\"sender_address\":\"127.0.0.1\","
      "\"sender_port\":40000,\"seq\":4294967295,\"business_id\":-8,"
      "\"clt_id\":\"caf\\u00e9\\u0009\\\"q\\\"\\\\\",\"server_id\":\"s\",\"qos_num\":2,"
      "\"items\":[{\"qos_id\":42,\"qos_val\":-1,\"append_flag\":1,\"ints\":[1,-2,2147483647],"
      "\"texts\":[\"ip\",\"line\\u000afeed\"],\"bytes\":[\"00ff\",\"\"]},"
      "{\"qos_id\":0,\"qos_val\":0,\"append_flag\":0,\"ints\":[],\"texts\":[],\"bytes\":[]}]}\n"
      "{\"received_us\":0,\"node\":\"n\\\"1\",\"run_id\":1798976000000000,\"report_no\":2,"
      "\"sender_address\":\"0.0.0.0\",\"sender_port\":0,"
      "\"seq\":7,\"business_id\":0,\"clt_id\":\"\",\"server_id\":\"\",\"qos_num\":0,"
      "\"items\":[]}\n");
}

TEST(Stores, AnUnknownBackendIsNone) {
  service::StoreSettings settings;
  settings.backend = "oracle";
  // An unknown name gives a null pointer and no default store, so a caller has to check the result
  // before using it.
  EXPECT_EQ(service::MakeStore(settings), nullptr);
}

}  // namespace
