#include "qos-sink/sink_settings.h"

#include "base/settings_file.h"
#include "stream/stream_store.h"

namespace qos_sink {
namespace {

using service::SettingsFile;
using service::SettingsReader;

// A key whose value is one of a few words.
void Choice(SettingsReader* reader, const std::string& section, const std::string& key,
            const std::vector<std::string>& words, std::string* out) {
  reader->Text(section, key, out);
  std::string list;
  for (const std::string& word : words) {
    if (word == *out) return;
    list += (list.empty() ? "" : word == words.back() ? " or " : ", ") + word;
  }
  reader->Fail(section, key, reader->LineOf(section, key),
               service::QuotedValue(*out) + " is not " + list);
}

void ReadStream(SettingsReader* reader, StreamSettings* out) {
  reader->Text("stream", "name", &out->name);
  const bool name_ok = !out->name.empty() &&
                       out->name.find_first_of(" \t.*>/\\") == std::string::npos &&
                       out->name.size() <= 64;
  if (!name_ok) {
    reader->Fail("stream", "name", reader->LineOf("stream", "name"),
                 "a stream's name is 1 to 64 characters without blanks, '.', '*', '>', '/', '\\'");
  }
  reader->Text("stream", "prefix", &out->prefix);
  const std::string problem = stream::SubjectNameProblem(out->prefix);
  if (!problem.empty()) {
    reader->Fail("stream", "prefix", reader->LineOf("stream", "prefix"), "the prefix " + problem);
  }
  int64_t number = out->replicas;
  reader->Number("stream", "replicas", 1, 5, &number);
  out->replicas = static_cast<int>(number);
  Choice(reader, "stream", "storage", {"file", "memory"}, &out->storage);
  Choice(reader, "stream", "retention", {"interest", "limits", "workqueue"}, &out->retention);
  reader->Number("stream", "max_bytes", 0, int64_t{1} << 50, &out->max_bytes);
  reader->Number("stream", "max_age", 0, int64_t{100} * 365 * 86400, &out->max_age_s);
  Choice(reader, "stream", "discard", {"new", "old"}, &out->discard);
  reader->Seconds("stream", "duplicate_window", 86400, &out->duplicate_window_s);
  std::string sources;
  reader->Text("stream", "sources", &sources);
  for (const std::string& item : service::SplitList(sources)) {
    const size_t at = item.find('@');
    StreamSource source{item.substr(0, at), at == std::string::npos ? "" : item.substr(at + 1)};
    if (source.name.empty() || source.domain.empty() ||
        item.find_first_of(" \t.*>/\\") != std::string::npos) {
      reader->Fail("stream", "sources", reader->LineOf("stream", "sources"),
                   service::QuotedValue(item) + " is not STREAM@DOMAIN");
      break;
    }
    out->sources.push_back(source);
  }
  number = out->source_replicas;
  reader->Number("stream", "source_replicas", 1, 5, &number);
  out->source_replicas = static_cast<int>(number);
  reader->Text("stream", "consumer", &out->consumer);
  if (out->consumer.empty() || out->consumer.find_first_of(" \t.*>/\\") != std::string::npos) {
    reader->Fail("stream", "consumer", reader->LineOf("stream", "consumer"),
                 "a consumer's name is not empty and has no blanks, '.', '*', '>', '/', '\\'");
  }
  reader->Seconds("stream", "ack_wait", 3600, &out->ack_wait_s);
  reader->Number("stream", "max_ack_pending", 1, 1000000, &out->max_ack_pending);
}

void ReadStore(SettingsReader* reader, service::StoreSettings* out) {
  Choice(reader, "store", "backend", {"sqlite", "postgresql", "jsonl"}, &out->backend);
  reader->Text("store", "path", &out->path);
  reader->Text("store", "conninfo", &out->conninfo);
  if (out->backend == "sqlite" && out->path.empty()) {
    const int line = reader->LineOf("store", "path");
    reader->Fail("store", "path", line ? line : reader->LineOf("store", "backend"),
                 "the sqlite store needs the database file's path");
  }
  if (out->backend == "postgresql" && out->conninfo.empty()) {
    reader->Fail("store", "conninfo", reader->LineOf("store", "backend"),
                 "the postgresql store needs a connection string");
  }
}

bool Read(SettingsFile* file, SinkSettings* out, std::string* problem) {
  SinkSettings settings;
  SettingsReader reader(file);
  reader.Text("sink", "name", &settings.name);
  int64_t number = settings.fetch;
  reader.Number("sink", "fetch", 1, 10000, &number);
  settings.fetch = static_cast<int>(number);
  reader.Seconds("sink", "stop_wait", 3600, &settings.stop_wait_s);
  const int servers_line = reader.LineOf("stream", "servers");
  stream::ReadLinkSettings(&reader, "stream", servers_line ? servers_line : 1, &settings.link);
  ReadStream(&reader, &settings.stream);
  ReadStore(&reader, &settings.store);
  reader.Seconds("log", "drop_interval", 86400, &settings.log_interval_s);
  reader.OptionalEndpoint("metrics", "address", &settings.metrics, &settings.metrics_address,
                          &settings.metrics_port);
  if (!reader.Finish(problem)) return false;
  settings.link.client_name = settings.name;
  *out = settings;
  return true;
}

}  // namespace

bool ReadSinkSettings(const std::string& path, SinkSettings* out, std::string* problem) {
  SettingsFile file;
  return SettingsFile::Load(path, nullptr, &file, problem) && Read(&file, out, problem);
}

bool ParseSinkSettings(const std::string& path, const std::string& text, SinkSettings* out,
                       std::string* problem) {
  SettingsFile file;
  return SettingsFile::Load(path, &text, &file, problem) && Read(&file, out, problem);
}

}  // namespace qos_sink
