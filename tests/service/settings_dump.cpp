#include "settings_dump.h"

#include <stdio.h>

namespace service_test {
namespace {

class Dump {
 public:
  Dump& Line(const char* name, const std::string& value) {
    text_ += std::string(name) + " = " + value + "\n";
    return *this;
  }
  Dump& Number(const char* name, double value) {
    char buffer[64];
    snprintf(buffer, sizeof(buffer), "%.17g", value);
    return Line(name, buffer);
  }
  Dump& Texts(const char* name, const std::vector<std::string>& items) {
    std::string joined;
    for (const std::string& item : items) joined += "[" + item + "]";
    return Line(name, joined);
  }
  Dump& Rate(const char* name, const service::RateSetting& rate) {
    return Number((std::string(name) + ".rate").c_str(), rate.rate)
        .Number((std::string(name) + ".burst").c_str(), rate.burst);
  }
  std::string text() const { return text_; }

 private:
  std::string text_;
};

}  // namespace

std::string DumpNodeSettings(const qos_node::NodeSettings& s) {
  Dump dump;
  dump.Line("address", s.address).Number("port", s.port).Number("workers", s.workers);
  dump.Line("name", s.name);
  const qos_node::ReplySettings& r = s.reply;
  dump.Number("reply.group", r.group).Number("reply.score_from_load", r.score_from_load);
  dump.Number("reply.score", r.score).Number("reply.extra_flags", r.extra_flags);
  std::string qos;
  for (const QOSCSQos& item : r.qos) {
    qos += "[" + std::to_string(item.QosID) + ":" + std::to_string(item.QosVal) + ":" +
           std::to_string(item.DurationTime) + "]";
  }
  dump.Line("reply.qos", qos)
      .Line("reply.mask", r.mask)
      .Texts("reply.game_servers", r.game_servers);
  dump.Rate("reply.reply_per_source", r.reply_per_source).Rate("reply.reply_total", r.reply_total);
  dump.Rate("reply.reports_per_source", r.reports_per_source)
      .Rate("reply.reports_total", r.reports_total);
  dump.Line("store.backend", s.store.backend).Line("store.path", s.store.path);
  dump.Line("store.conninfo", s.store.conninfo).Line("store.node", s.store.node);
  dump.Number("queue_reports", static_cast<double>(s.queue_reports));
  dump.Number("queue_bytes", static_cast<double>(s.queue_bytes));
  const service::WriterSettings& w = s.writer;
  dump.Number("writer.batch", static_cast<double>(w.batch)).Number("writer.gather_ms", w.gather_ms);
  dump.Number("writer.drop_log_s", w.drop_log_s).Number("writer.stop_wait_s", w.stop_wait_s);
  dump.Number("writer.backoff_first_s", w.backoff_first_s);
  dump.Number("writer.backoff_most_s", w.backoff_most_s);
  dump.Number("metrics", s.metrics).Line("metrics_address", s.metrics_address);
  dump.Number("metrics_port", s.metrics_port);
  return dump.text();
}

std::string DumpServerSettings(const qos_server::ServerSettings& s) {
  Dump dump;
  dump.Line("address", s.address).Number("port", s.port).Number("group", s.group);
  dump.Line("mask", s.mask).Texts("game_servers", s.game_servers);
  dump.Number("interval_s", s.interval_s);
  std::vector<std::string> nodes;
  for (const qos_server::NodeAddress& node : s.nodes) {
    nodes.push_back(node.address + ":" + std::to_string(node.port));
  }
  dump.Texts("nodes", nodes);
  dump.Rate("reply_per_source", s.reply_per_source).Rate("reply_total", s.reply_total);
  dump.Number("metrics", s.metrics).Line("metrics_address", s.metrics_address);
  dump.Number("metrics_port", s.metrics_port);
  return dump.text();
}

}  // namespace service_test
