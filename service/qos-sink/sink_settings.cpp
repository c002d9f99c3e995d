/*
 * Declares the keys of the settings file as rows of one table, each tying a key to its range or
 * choices, the field it fills and its help. The row functions add their sections in turn, and
 * checks registered beside the rows judge values that a range cannot. MakeTable joins them and
 * adds the step that fills fields derived from other keys. The table is built once, and both
 * readers at the end go through it.
 */
#include "qos-sink/sink_settings.h"

#include <utility>

#include "report/store_rules.h"
#include "stream/stream_store.h"

namespace qos_sink {
namespace {

using service::SettingsCheck;
using Table = service::SettingsTable<SinkSettings>;

// A stream's or consumer's name: no blanks, no subject's dots or wildcards.
bool NameUsable(const std::string& name) {
  // "qos-sink" passes, "qos.sink" fails at its dot. Beyond refusing an empty name, length is not
  // tested here.
  return !name.empty() && name.find_first_of(" \t.*>/\\") == std::string::npos;
}

// Returns the fault's text, or an empty string when each item was read. "REPORTS_EU@eu" becomes
// the name REPORTS_EU and the domain eu.
std::string ReadSource(const std::string& value, SinkSettings* s) {
  for (const std::string& item : service::SplitList(value)) {
    const size_t at = item.find('@');
    // Without an '@' the position is npos, so the whole item becomes the name and the domain stays
    // empty, which the test below refuses.
    StreamSource source{item.substr(0, at), at == std::string::npos ? "" : item.substr(at + 1)};
    // The search covers the whole item, so a dot in the domain is refused too: the domain later
    // becomes one token of a subject, between "$JS." and ".API".
    if (source.name.empty() || source.domain.empty() ||
        item.find_first_of(" \t.*>/\\") != std::string::npos) {
      return service::QuotedValue(item) + " is not STREAM@DOMAIN";
    }
    s->stream.sources.push_back(source);
  }
  return "";
}

// The reverse of ReadSource: gives the list back in the form the file uses.
std::string ShowSources(const SinkSettings& s) {
  std::vector<std::string> items;
  for (const StreamSource& source : s.stream.sources) {
    items.push_back(source.name + "@" + source.domain);
  }
  return service::JoinList(items);
}

void SinkRows(Table* t) {
  t->Section("sink", "the sink itself");
  t->Text("sink", "name", 0, [](auto* s) {
     return &s->name;
   }).Help("the connection's name as the stream's servers show it");
  // A reload may change this key because SinkConsumer holds it in an atomic; the stop wait is in
  // its const settings.
  t->Number("sink", "fetch", 1, 10000, [](auto* s) { return &s->fetch; })
      .Reload()
      .Unit("messages")
      .Help("messages asked for at once");
  t->Seconds("sink", "stop_wait", 3600, [](auto* s) {
     return &s->stop_wait_s;
   }).Help("how long a stop waits for a store that is away");
}

void StreamRows(Table* t) {
  t->Section("stream",
             "the NATS JetStream stream the nodes publish to, made when missing, and the durable "
             "consumer the sinks share");
  // The connection's own keys join this section but fill s->link, not s->stream.
  stream::LinkRows(
      t, "stream", [](auto* s) { return &s->link; },
      [](const SinkSettings&, std::pair<std::string, std::string>* asker) {
        *asker = {"stream", "servers"};
        return true;
      });
  t->Text("stream", "name", 64, [](auto* s) { return &s->stream.name; }).Help("the stream's name");
  t->Text("stream", "prefix", 0, [](auto* s) {
     return &s->stream.prefix;
   }).Help("the stream takes the subjects PREFIX.>");
  t->Number("stream", "replicas", 1, 5, [](auto* s) {
     return &s->stream.replicas;
   }).Help("the stream's copies, 3 for a cluster of three servers");
  t->Choice("stream", "storage", {"file", "memory"}, [](auto* s) {
     return &s->stream.storage;
   }).Help("where the servers keep the stream");
  // Retention() in stream_setup.cpp tells these words apart and takes an unknown one for interest,
  // so a word added here must be added there too.
  t->Choice("stream", "retention", {"interest", "limits", "workqueue"}, [](auto* s) {
     return &s->stream.retention;
   }).Help("how long the stream keeps a message");
  t->Number("stream", "max_bytes", 0, int64_t{1} << 50,
            [](auto* s) { return &s->stream.max_bytes; })
      .Unit("bytes")
      .Help("the stream's most bytes; 0: no limit");
  // The upper bound is 100 years, 3153600000 seconds. In nanoseconds that is about 3.15e18, still
  // below the 9.22e18 an int64_t holds, so the multiplication in Fill cannot overflow.
  t->Number("stream", "max_age", 0, int64_t{100} * 365 * 86400,
            [](auto* s) { return &s->stream.max_age_s; })
      .Unit("seconds")
      .Help("the age at which a message goes; 0: no limit");
  t->Choice("stream", "discard", {"new", "old"}, [](auto* s) {
     return &s->stream.discard;
   }).Help("at a limit: refuse new messages, or drop old ones");
  t->Seconds("stream", "duplicate_window", 86400, [](auto* s) {
     return &s->stream.duplicate_window_s;
   }).Help("how long the stream remembers a message id");
  // ReadSource only appends, so the list needs the first function to empty it.
  t->CustomList(
       "stream", "sources", "list of STREAM@DOMAIN",
       [](SinkSettings* s) { s->stream.sources.clear(); }, ReadSource, ShowSources)
      .Help("the regions' streams the stream gathers (it takes no subjects of its own then)");
  t->Number("stream", "source_replicas", 1, 5, [](auto* s) {
     return &s->stream.source_replicas;
   }).Help("the copies of a region's stream, made when missing");
  t->Text("stream", "consumer", 0, [](auto* s) {
     return &s->stream.consumer;
   }).Help("the durable consumer every sink of the same name shares");
  t->Seconds("stream", "ack_wait", 3600, [](auto* s) {
     return &s->stream.ack_wait_s;
   }).Help("a message fetched and not acknowledged in this time is delivered again");
  t->Number("stream", "max_ack_pending", 1, 1000000,
            [](auto* s) { return &s->stream.max_ack_pending; })
      .Unit("messages")
      .Help("messages handed out and not acknowledged, at most");
  // No test returns early, so a bad stream name, prefix and consumer can all be reported from one
  // reading.
  t->Check([](const SinkSettings& s, SettingsCheck* check) {
    if (!NameUsable(s.stream.name)) {
      check->Fail("stream", "name", check->LineOf("stream", "name"),
                  "a stream's name is 1 to 64 characters without blanks, '.', '*', '>', '/', '\\'");
    }
    // A prefix may have dots, as "qos.reports" does, so NameUsable would not do. The text returned
    // completes a sentence that begins with "the prefix".
    const std::string problem = stream::SubjectNameProblem(s.stream.prefix);
    if (!problem.empty()) {
      check->Fail("stream", "prefix", check->LineOf("stream", "prefix"), "the prefix " + problem);
    }
    if (!NameUsable(s.stream.consumer)) {
      check->Fail("stream", "consumer", check->LineOf("stream", "consumer"),
                  "a consumer's name is not empty and has no blanks, '.', '*', '>', '/', '\\'");
    }
  });
}

// Path and conninfo are both accepted whatever the backend. Judging them takes the backend's value
// as well, so that is left to a check that sees the whole store settings.
void StoreRows(Table* t) {
  t->Section("store", "where the sink stores the reports");
  t->Choice("store", "backend", {"sqlite", "postgresql", "jsonl"}, [](auto* s) {
     return &s->store.backend;
   }).Help("sqlite: one file; postgresql: the fleet's database; jsonl: one JSON object a line");
  t->Text("store", "path", 0, [](auto* s) {
     return &s->store.path;
   }).Help("sqlite: the database file; jsonl: the file, or - for standard output");
  t->Text("store", "conninfo", 0, [](auto* s) { return &s->store.conninfo; })
      .Help(
          "postgresql: a libpq connection string; the password belongs in a password file "
          "(PGPASSFILE), not here");
  t->Check([](const SinkSettings& s, SettingsCheck* check) {
    service::CheckStorePlace(s.store, check);
  });
}

void OtherRows(Table* t) {
  t->Section("metrics", "the Prometheus endpoint");
  // One key fills three fields: whether there is an endpoint, its address and its port.
  t->Endpoint(
       "metrics", "address", [](auto* s) { return &s->metrics; },
       [](auto* s) { return &s->metrics_address; }, [](auto* s) { return &s->metrics_port; })
      .Help("serves the metrics at http://ADDRESS:PORT/metrics; none when not given");
  t->Section("log", "the log on standard error");
  t->Seconds("log", "drop_interval", 86400, [](auto* s) { return &s->log_interval_s; })
      .Reload()
      .Help("unreadable messages and store faults are logged at most once in this time");
}

Table MakeTable() {
  Table table;
  table.Locate([](const SettingsCheck& check, SinkSettings* s) {
    // The connection shows itself to the servers under the [sink] name, so the name is copied into
    // the link's settings.
    s->link.client_name = s->name;
    // A fault found on opening the store should point at the key that places it: conninfo for
    // postgresql, path for sqlite and jsonl.
    s->store_spot = check.Spot("store", s->store.backend == "postgresql" ? "conninfo" : "path");
    s->servers_spot = check.Spot("stream", "servers");
    s->metrics_spot = check.Spot("metrics", "address");
  });
  SinkRows(&table);
  StreamRows(&table);
  StoreRows(&table);
  OtherRows(&table);
  return table;
}

}  // namespace

// Built on the first call, which the language makes safe between threads; later calls return the
// same object, so addresses taken from it stay valid.
const service::SettingsTable<SinkSettings>& SinkSettingsTable() {
  static const Table table = MakeTable();
  return table;
}

// The null stands where ParseSinkSettings passes its text; otherwise both take the same way, so
// text in memory meets the same rows and checks as a file.
bool ReadSinkSettings(const std::string& path, SinkSettings* out,
                      std::vector<std::string>* faults) {
  return SinkSettingsTable().Read(path, nullptr, out, faults);
}

bool ParseSinkSettings(const std::string& path, const std::string& text, SinkSettings* out,
                       std::vector<std::string>* faults) {
  return SinkSettingsTable().Read(path, &text, out, faults);
}

}  // namespace qos_sink
