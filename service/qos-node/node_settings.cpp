/*
 * Ties the keys of the node's settings file to fields of NodeSettings, one table row a key, with
 * its range, its help and whether a reload may change it. The row functions only register: their
 * lambdas run later, when the table reads a file or shows a value. Readers written here return an
 * empty string for success and the fault's wording otherwise. Rules that span several keys are
 * Check() lambdas, which see the whole settings, and values derived from others are filled in by
 * the Locate() lambda in MakeTable().
 */
#include "qos-node/node_settings.h"

#include "report/store_rules.h"

namespace qos_node {
namespace {

using service::SettingsCheck;
using service::SettingsTable;
using Table = SettingsTable<NodeSettings>;

// One "ID:VALUE:SECONDS, ..." line's quality items, added to *out.
std::string ReadQos(const std::string& text, std::vector<QOSCSQos>* out) {
  // *out is added to and not cleared, so the limit below counts over all the lines of the key.
  // Items read before a faulty one stay in *out.
  for (const std::string& item : service::SplitList(text)) {
    int64_t parts[3] = {};
    size_t start = 0;
    for (int i = 0; i < 3; ++i) {
      // For "7:20:60" the parts are cut at 0 to 1, 2 to 4 and 5 to 7, giving 7, 20 and 60.
      size_t end = item.find(':', start);
      // The last part runs to the item's end, so "1:2:3:4" hands "3:4" to ParseInteger whole and
      // no extra part is dropped unnoticed. In "1:2" the second part finds no colon, and the npos
      // test refuses it before substr is reached.
      if (i == 2) end = item.size();
      if (end == std::string::npos || !service::ParseInteger(item.substr(start, end - start),
                                                             INT32_MIN, INT32_MAX, &parts[i])) {
        return service::QuotedValue(item) + " is not ID:VALUE:SECONDS";
      }
      start = end + 1;
    }
    // Tested before the item is added, so a full list refuses the next one. The message spells the
    // number out and has to change together with the constant.
    if (out->size() == QOS_CS_MAX_QOSLIST) return "more than 32 quality items";
    out->push_back(QOSCSQos{static_cast<int32_t>(parts[0]), static_cast<int32_t>(parts[1]),
                            static_cast<int32_t>(parts[2])});
  }
  return "";
}

// Writes the form ReadQos takes: an item of 7, 20 and 60 becomes "7:20:60".
std::string ShowQos(const std::vector<QOSCSQos>& qos) {
  std::vector<std::string> items;
  for (const QOSCSQos& item : qos) {
    items.push_back(std::to_string(item.QosID) + ":" + std::to_string(item.QosVal) + ":" +
                    std::to_string(item.DurationTime));
  }
  return service::JoinList(items);
}

// One line's flag names, added to *out.
std::string ReadFlags(const std::string& text, uint16_t* out) {
  // Flags are only ever switched on, so order and repeats do not matter, and "none" adds nothing
  // without undoing the others: "score, none" still means score. Starting from zero is the
  // caller's part.
  for (const std::string& name : service::SplitList(text)) {
    if (name == "score") {
      *out |= QOS_RESFLAG_SCORE;
    } else if (name == "qoslist") {
      *out |= QOS_RESFLAG_QOSLIST;
    } else if (name != "none") {
      return service::QuotedValue(name) + " is not score, qoslist or none";
    }
  }
  return "";
}

// The reverse of ReadFlags for the two flags it knows; with neither set the answer is "none",
// which reads back as no flags.
std::string ShowFlags(uint16_t flags) {
  std::vector<std::string> names;
  if (flags & QOS_RESFLAG_SCORE) names.push_back("score");
  if (flags & QOS_RESFLAG_QOSLIST) names.push_back("qoslist");
  return names.empty() ? "none" : service::JoinList(names);
}

// A number, or "load"; an empty value keeps the default.
std::string ReadScore(const std::string& text, ReplySettings* reply) {
  // "load" sets only the switch and leaves the number in score as it was; a number sets only
  // score.
  if (text == "load") {
    reply->score_from_load = true;
  } else if (!text.empty()) {
    int64_t value = 0;
    if (!service::ParseInteger(text, 0, 65535, &value)) {
      return service::QuotedValue(text) + " is neither a number from 0 to 65535 nor load";
    }
    // The range given to ParseInteger is that of uint16_t, so the cast loses nothing.
    reply->score = static_cast<uint16_t>(value);
  }
  return "";
}

// No row here is marked Reload(), unlike those of ReplyRows: the sockets, threads and name are
// settled at start.
void NodeRows(Table* t) {
  t->Section("node", "the node's own address and its receiving threads");
  t->Address("node", "address", [](auto* s) {
     return &s->address;
   }).Help("the address the node binds and answers from");
  t->Number("node", "port", 0, 65535, [](auto* s) {
     return &s->port;
   }).Help("its UDP port; 0 lets the system choose one, named in the start line");
  t->Number("node", "workers", 1, 256, [](auto* s) {
     return &s->workers;
   }).Help("receiving threads, each with a socket of its own on the one port (SO_REUSEPORT)");
  t->Text("node", "name", 255, [](auto* s) { return &s->name; })
      .Default("ADDRESS:PORT")
      .Help("stored with each report; the address and the bound port when not given");
}

// Each row here fills a field of ReplySettings and is marked Reload(), as the node swaps that
// struct whole. A field moved out of the struct would have to lose the mark.
void ReplyRows(Table* t) {
  t->Section("reply", "what the node's answers to queries carry");
  t->Number("reply", "group", 0, 65535, [](auto* s) { return &s->reply.group; })
      .Reload()
      .Help("the group the answers name");
  // A custom row because one key fills two fields. Showing it asks score_from_load first: after
  // "load", score still holds its default of 100, which would otherwise be shown as the setting.
  t->Custom(
       "reply", "score", "number or load",
       [](const std::string& value, NodeSettings* s) { return ReadScore(value, &s->reply); },
       [](const NodeSettings& s) {
         return s.reply.score_from_load ? std::string("load") : std::to_string(s.reply.score);
       })
      .Reload()
      .Help(
          "the score the answers carry, 0 to 65535; or load: 100 while the report queue is "
          "empty, falling with its fill to 0 when it is full");
  // The first lambda empties the field before lines are added. Both flags are on by default and
  // ReadFlags only adds, so without the clearing "none" could not switch them off.
  t->CustomList(
       "reply", "flags", "list of score, qoslist, none",
       [](NodeSettings* s) { s->reply.extra_flags = 0; },
       [](const std::string& value, NodeSettings* s) {
         return ReadFlags(value, &s->reply.extra_flags);
       },
       [](const NodeSettings& s) { return ShowFlags(s.reply.extra_flags); })
      .Reload()
      .Help(
          "result flags added to those a query asks for, so that clients take the score "
          "and the quality items");
  t->CustomList(
       "reply", "qos", "list of ID:VALUE:SECONDS", [](NodeSettings* s) { s->reply.qos.clear(); },
       [](const std::string& value, NodeSettings* s) { return ReadQos(value, &s->reply.qos); },
       [](const NodeSettings& s) { return ShowQos(s.reply.qos); })
      .Reload()
      .Help("the quality items the answers carry, at most 32");
  // One less than XQOS_CS_STRING_LEN leaves room for the terminating zero in a buffer of that
  // size.
  t->Text("reply", "mask", XQOS_CS_STRING_LEN - 1, [](auto* s) { return &s->reply.mask; })
      .Reload()
      .Help("the game servers' mask the answers carry");
  t->TextList("reply", "game_servers", QOS_CS_MAX_GAMESVR, XQOS_CS_STRING_LEN - 1,
              [](auto* s) { return &s->reply.game_servers; })
      .Reload()
      .Help("the game servers the answers list");
}

// Each call ties two keys, a rate and a burst, to one RateSetting. All four lie in ReplySettings,
// so they travel with the answers' settings when those are swapped.
void LimitRows(Table* t) {
  t->Section("limits", "how much one source address, and all of them, may ask of the node");
  service::RateRows(
      t, "reply_rate", "reply_burst", [](auto* s) { return &s->reply.reply_per_source; },
      "answers one source address gets");
  service::RateRows(
      t, "reply_total_rate", "reply_total_burst", [](auto* s) { return &s->reply.reply_total; },
      "answers all sources get together");
  service::RateRows(
      t, "report_rate", "report_burst", [](auto* s) { return &s->reply.reports_per_source; },
      "reports stored from one source address");
  service::RateRows(
      t, "report_total_rate", "report_total_burst", [](auto* s) { return &s->reply.reports_total; },
      "reports stored from all sources together (what spoofed sources can make the node store)");
}

void StoreRows(Table* t) {
  t->Section("store", "where the reports are stored, and the queue before the store");
  // These names are compared as plain strings in the checks below, in StreamRows and in MakeTable,
  // so a renamed or added backend has to be followed there.
  t->Choice("store", "backend", {"sqlite", "postgresql", "jsonl", "nats"},
            [](auto* s) { return &s->store.backend; })
      .Help(
          "sqlite: one file; postgresql: a database a fleet of nodes shares; jsonl: one JSON "
          "object a line, for log shippers; nats: a NATS JetStream stream that qos-sink "
          "stores from ([stream])");
  t->Text("store", "path", 0, [](auto* s) { return &s->store.path; })
      .Help(
          "sqlite: the database file; jsonl: the file reports are appended to, or - for "
          "standard output");
  t->Text("store", "conninfo", 0, [](auto* s) { return &s->store.conninfo; })
      .Help(
          "postgresql: a libpq connection string; the password belongs in a password file "
          "(PGPASSFILE), not here");
  // The range holds for a written value; a key left out stays 0 until MakeTable's Locate() lambda
  // picks the number. Default() is only text here, so it has to be changed by hand with
  // kPostgresWriters.
  t->Number("store", "writers", 1, 64, [](auto* s) { return &s->writers; })
      .Unit("threads")
      .Default("2 for postgresql, else 1")
      .Help(
          "threads writing to the store, each with a connection of its own; more than one for "
          "postgresql only");
  t->Number("store", "batch", 1, 100000, [](auto* s) { return &s->writer.batch; })
      .Unit("reports")
      .Help("reports one transaction holds at most");
  t->Number("store", "queue_reports", 1, 100000000, [](auto* s) { return &s->queue_reports; })
      .Unit("reports")
      .Help(
          "reports the queue before the store holds at most; a report that does not fit is "
          "dropped and counted");
  // From 64 KiB to 1 TiB. The upper bound is shifted as int64_t because 1 << 40 does not fit an
  // int.
  t->Number("store", "queue_bytes", 1 << 16, int64_t{1} << 40,
            [](auto* s) { return &s->queue_bytes; })
      .Unit("bytes")
      .Help("bytes the queue holds at most");
  // This wait also limits the nats publisher's last flush: MakeTable copies it to
  // publish.flush_wait_s.
  t->Seconds("store", "stop_wait", 3600, [](auto* s) {
     return &s->writer.stop_wait_s;
   }).Help("how long a stop waits for a store that is away before it drops the queue");
  // An unset writers cannot fail here: it is 0, or once filled in 2 for postgresql and 1 for the
  // others. Only a number written in the file reaches the fault, which is placed on that key's
  // line.
  t->Check([](const NodeSettings& s, SettingsCheck* check) {
    service::CheckStorePlace(s.store, check);
    if (s.writers > 1 && s.store.backend != "postgresql") {
      check->Fail("store", "writers", check->LineOf("store", "writers"),
                  "only the postgresql store takes more than one writer");
    }
  });
}

// The stream the nats backend publishes to; its keys are known whatever the
// backend, and needed only by nats.
void StreamRows(Table* t) {
  t->Section("stream", "the NATS JetStream stream the nats backend publishes to");
  // The second lambda says whether the link's keys are required and names store.backend as the key
  // that asks for them.
  stream::LinkRows(
      t, "stream", [](auto* s) { return &s->publish.link; },
      [](const NodeSettings& s, std::pair<std::string, std::string>* asker) {
        *asker = {"store", "backend"};
        return s.store.backend == "nats";
      });
  t->Text("stream", "prefix", 0, [](auto* s) {
     return &s->publish.prefix;
   }).Help("the subjects' start: a node publishes on PREFIX.NAME");
  t->Number("stream", "message_bytes", 65536, 64 << 20,
            [](auto* s) { return &s->publish.message_bytes; })
      .Unit("bytes")
      .Help("a message's most bytes; reports fill a message up to this (the servers' cap holds)");
  t->Number("stream", "in_flight", 1, 100000, [](auto* s) { return &s->publish.in_flight; })
      .Unit("messages")
      .Help("messages waiting for their acknowledgement, at most");
  t->Seconds("stream", "ack_wait", 600, [](auto* s) {
     return &s->publish.ack_wait_s;
   }).Help("a message not acknowledged in this time is sent again");
  t->Seconds("stream", "linger", 10, [](auto* s) {
     return &s->publish.linger_s;
   }).Help("a message not full goes after this, waiting for more reports");
  t->Seconds("stream", "keep", 3600, [](auto* s) { return &s->publish.keep_s; })
      .Help(
          "acknowledged messages are kept this long and sent again when the stream's leader or "
          "servers change meanwhile");
  t->Text("stream", "name", 0, [](auto* s) {
     return &s->publish.stream;
   }).Help("the stream whose leader changes the node watches");
  t->Check([](const NodeSettings& s, SettingsCheck* check) {
    std::string problem = stream::SubjectNameProblem(s.publish.prefix);
    // SubjectNameProblem's wording has to read on from "the prefix " here and from "and it "
    // below.
    if (!problem.empty()) {
      check->Fail("stream", "prefix", check->LineOf("stream", "prefix"), "the prefix " + problem);
    }
    // An empty name is passed over, since the program fills it in later. Assigning in both cases
    // also wipes the prefix's problem, which would otherwise be reported against the name.
    problem = s.name.empty() ? "" : stream::SubjectNameProblem(s.name);
    if (s.store.backend == "nats" && !problem.empty()) {
      check->Fail("node", "name", check->LineOf("node", "name"),
                  "the name goes into the stream's subject, and it " + problem);
    }
  });
}

void OtherRows(Table* t) {
  t->Section("metrics", "the Prometheus endpoint");
  // One key fills three fields: whether metrics are served at all, the address and the port.
  t->Endpoint(
       "metrics", "address", [](auto* s) { return &s->metrics; },
       [](auto* s) { return &s->metrics_address; }, [](auto* s) { return &s->metrics_port; })
      .Help("serves the metrics at http://ADDRESS:PORT/metrics; none when not given");
  t->Section("log", "the log on standard error");
  t->Seconds("log", "drop_interval", 86400, [](auto* s) {
     return &s->writer.drop_log_s;
   }).Help("dropped reports are logged at most once in this time");
}

Table MakeTable() {
  Table table;
  // Where the store's place and the metrics address stand, for the faults
  // found when the node opens them.
  table.Locate([](const service::SettingsCheck& check, NodeSettings* s) {
    // Settles the 0 that stands for "not set", so that users of the settings find a real count: 2
    // for postgresql, 1 for any other backend.
    if (s->writers == 0) s->writers = s->store.backend == "postgresql" ? kPostgresWriters : 1;
    // Picks the key that says where the store is: servers for nats, conninfo for postgresql, path
    // for sqlite and jsonl.
    s->store_spot =
        s->store.backend == "nats"
            ? check.Spot("stream", "servers")
            : check.Spot("store", s->store.backend == "postgresql" ? "conninfo" : "path");
    s->metrics_spot = check.Spot("metrics", "address");
    s->publish.flush_wait_s = s->writer.stop_wait_s;
  });
  NodeRows(&table);
  ReplyRows(&table);
  LimitRows(&table);
  StoreRows(&table);
  StreamRows(&table);
  OtherRows(&table);
  return table;
}

}  // namespace

// Built once, on the first call, and kept to the program's end; callers may hold references and
// pointers into it, as NodePage() does.
const SettingsTable<NodeSettings>& NodeSettingsTable() {
  static const Table table = MakeTable();
  return table;
}

bool ReadNodeSettings(const std::string& path, NodeSettings* out,
                      std::vector<std::string>* faults) {
  // A null text has the table read the file at path; ParseNodeSettings passes the content itself,
  // and both then follow the same rows and checks.
  return NodeSettingsTable().Read(path, nullptr, out, faults);
}

bool ParseNodeSettings(const std::string& path, const std::string& text, NodeSettings* out,
                       std::vector<std::string>* faults) {
  return NodeSettingsTable().Read(path, &text, out, faults);
}

}  // namespace qos_node
