#include "qos-node/node_settings.h"

#include "base/settings_file.h"

namespace qos_node {
namespace {

using service::SettingsFile;
using service::SettingsReader;

// "ID:VALUE:SECONDS, ..." into quality items.
std::string ReadQos(const std::string& text, std::vector<QOSCSQos>* out) {
  out->clear();
  for (const std::string& item : service::SplitList(text)) {
    int64_t parts[3] = {};
    size_t start = 0;
    for (int i = 0; i < 3; ++i) {
      size_t end = item.find(':', start);
      if (i == 2) end = item.size();
      if (end == std::string::npos || !service::ParseInteger(item.substr(start, end - start),
                                                             INT32_MIN, INT32_MAX, &parts[i])) {
        return service::QuotedValue(item) + " is not ID:VALUE:SECONDS";
      }
      start = end + 1;
    }
    if (out->size() == QOS_CS_MAX_QOSLIST) return "more than 32 quality items";
    out->push_back(QOSCSQos{static_cast<int32_t>(parts[0]), static_cast<int32_t>(parts[1]),
                            static_cast<int32_t>(parts[2])});
  }
  return "";
}

std::string ReadFlags(const std::string& text, uint16_t* out) {
  *out = 0;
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

// The stream the nats backend publishes to; its keys are known whatever the
// backend, and needed only by nats.
void ReadPublish(SettingsReader* reader, bool nats, const std::string& name,
                 stream::PublishSettings* out) {
  const int backend_line = reader->LineOf("store", "backend");
  stream::ReadLinkSettings(reader, "stream", nats ? (backend_line ? backend_line : 1) : 0,
                           &out->link);
  reader->Text("stream", "prefix", &out->prefix);
  std::string problem = stream::SubjectNameProblem(out->prefix);
  if (!problem.empty()) {
    reader->Fail("stream", "prefix", reader->LineOf("stream", "prefix"), "the prefix " + problem);
  }
  problem = name.empty() ? "" : stream::SubjectNameProblem(name);
  if (nats && !problem.empty()) {
    reader->Fail("node", "name", reader->LineOf("node", "name"),
                 "the name goes into the stream's subject, and it " + problem);
  }
  int64_t number = static_cast<int64_t>(out->message_bytes);
  reader->Number("stream", "message_bytes", 65536, 64 << 20, &number);
  out->message_bytes = static_cast<size_t>(number);
  number = static_cast<int64_t>(out->in_flight);
  reader->Number("stream", "in_flight", 1, 100000, &number);
  out->in_flight = static_cast<size_t>(number);
  reader->Seconds("stream", "ack_wait", 600, &out->ack_wait_s);
  reader->Seconds("stream", "linger", 10, &out->linger_s);
  reader->Seconds("stream", "keep", 3600, &out->keep_s);
  reader->Text("stream", "name", &out->stream);
}

bool Read(SettingsFile* file, NodeSettings* out, std::string* problem) {
  NodeSettings settings;
  SettingsReader reader(file);
  reader.Address("node", "address", &settings.address);
  int64_t number = settings.port;
  reader.Number("node", "port", 0, 65535, &number);
  settings.port = static_cast<uint16_t>(number);
  number = settings.workers;
  reader.Number("node", "workers", 1, 256, &number);
  settings.workers = static_cast<int>(number);
  reader.Text("node", "name", &settings.name);
  if (settings.name.size() > 255)
    reader.Fail("node", "name", reader.LineOf("node", "name"), "longer than 255 characters");

  ReplySettings& reply = settings.reply;
  number = reply.group;
  reader.Number("reply", "group", 0, 65535, &number);
  reply.group = static_cast<uint16_t>(number);
  std::string score;
  reader.Text("reply", "score", &score);
  if (score == "load") {
    reply.score_from_load = true;
  } else if (!score.empty()) {
    int64_t value = 0;
    if (!service::ParseInteger(score, 0, 65535, &value)) {
      reader.Fail("reply", "score", reader.LineOf("reply", "score"),
                  service::QuotedValue(score) + " is neither a number from 0 to 65535 nor load");
    }
    reply.score = static_cast<uint16_t>(value);
  }
  reader.Each("reply", "flags",
              [&](const std::string& value) { return ReadFlags(value, &reply.extra_flags); });
  reader.Each("reply", "qos", [&](const std::string& value) { return ReadQos(value, &reply.qos); });
  reader.ShortText("reply", "mask", XQOS_CS_STRING_LEN - 1, &reply.mask);
  reader.TextList("reply", "game_servers", QOS_CS_MAX_GAMESVR, XQOS_CS_STRING_LEN - 1,
                  &reply.game_servers);
  reader.Rate("reply_rate", "reply_burst", &reply.reply_per_source);
  reader.Rate("reply_total_rate", "reply_total_burst", &reply.reply_total);
  reader.Rate("report_rate", "report_burst", &reply.reports_per_source);

  reader.Text("store", "backend", &settings.store.backend);
  if (settings.store.backend != "sqlite" && settings.store.backend != "postgresql" &&
      settings.store.backend != "jsonl" && settings.store.backend != "nats") {
    reader.Fail(
        "store", "backend", reader.LineOf("store", "backend"),
        service::QuotedValue(settings.store.backend) + " is not sqlite, postgresql, jsonl or nats");
  }
  reader.Text("store", "path", &settings.store.path);
  reader.Text("store", "conninfo", &settings.store.conninfo);
  if (settings.store.backend == "sqlite" && settings.store.path.empty()) {
    const int line = reader.LineOf("store", "path");
    reader.Fail("store", "path", line ? line : reader.LineOf("store", "backend"),
                "the sqlite store needs the database file's path");
  }
  if (settings.store.backend == "postgresql" && settings.store.conninfo.empty()) {
    reader.Fail("store", "conninfo", reader.LineOf("store", "backend"),
                "the postgresql store needs a connection string");
  }
  number = static_cast<int64_t>(settings.writer.batch);
  reader.Number("store", "batch", 1, 100000, &number);
  settings.writer.batch = static_cast<size_t>(number);
  number = static_cast<int64_t>(settings.queue_reports);
  reader.Number("store", "queue_reports", 1, 100000000, &number);
  settings.queue_reports = static_cast<size_t>(number);
  number = static_cast<int64_t>(settings.queue_bytes);
  reader.Number("store", "queue_bytes", 1 << 16, int64_t{1} << 40, &number);
  settings.queue_bytes = static_cast<size_t>(number);
  reader.Seconds("store", "stop_wait", 3600, &settings.writer.stop_wait_s);
  reader.Seconds("log", "drop_interval", 86400, &settings.writer.drop_log_s);

  ReadPublish(&reader, settings.store.backend == "nats", settings.name, &settings.publish);
  settings.publish.flush_wait_s = settings.writer.stop_wait_s;

  reader.OptionalEndpoint("metrics", "address", &settings.metrics, &settings.metrics_address,
                          &settings.metrics_port);
  if (!reader.Finish(problem)) return false;
  *out = settings;
  return true;
}

}  // namespace

bool ReadNodeSettings(const std::string& path, NodeSettings* out, std::string* problem) {
  SettingsFile file;
  return SettingsFile::Load(path, nullptr, &file, problem) && Read(&file, out, problem);
}

bool ParseNodeSettings(const std::string& path, const std::string& text, NodeSettings* out,
                       std::string* problem) {
  SettingsFile file;
  return SettingsFile::Load(path, &text, &file, problem) && Read(&file, out, problem);
}

}  // namespace qos_node
