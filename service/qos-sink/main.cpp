// qos-sink: the fleet's store. Reads the reports nodes published to a NATS
// JetStream stream and writes them, exactly once, into a database.
#include <nats/nats.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "base/service_log.h"
#include "base/signals.h"
#include "command_line.h"
#include "metrics/metrics_board.h"
#include "metrics/metrics_http.h"
#include "program/service_main.h"
#include "qos-sink/sink_consumer.h"
#include "qos-sink/sink_settings.h"
#include "qos-sink/stream_setup.h"
#include "report/report_store.h"
#include "stream/stream_link.h"

namespace {

const char kUsage[] =
    "usage: qos-sink [--config FILE] [--check-config]\n"
    "       qos-sink --help | --version\n"
    "The fleet's store: reads the reports qos-nodes publish to a NATS JetStream stream\n"
    "(through a durable consumer that several sinks share) and writes each batch into\n"
    "SQLite, PostgreSQL or JSON lines in one transaction, acknowledging it once committed;\n"
    "a report is stored once by its node, run and number. Makes the stream when missing.\n"
    "  --config FILE    the settings file (default /etc/linkprobe/qos-sink.ini)\n"
    "  --check-config   read the settings file, say whether it is good, and end\n"
    "Signals: SIGTERM or SIGINT stop after the batch in hand is written;\n"
    "SIGHUP reads the settings file again ([log] and [sink] fetch; the rest at restart).\n"
    "Exit codes: 0 stopped, 1 could not bind the metrics address, 2 bad command line,\n"
    "3 bad settings, 4 the store or the stream could not be used at start (the database,\n"
    "the stream's servers unreachable, TLS or credentials refused, the stream there with\n"
    "other settings).\n";

using namespace service;

// Set once the program closes its connection, which is no loss of the
// servers.
std::atomic<bool> closing{false};

// The parts of a start that hold something, let go in reverse.
struct Held {
  std::unique_ptr<ReportStore> store;
  natsConnection* connection = nullptr;
  jsCtx* js = nullptr;
  natsSubscription* subscription = nullptr;
  ~Held() {
    natsSubscription_Destroy(subscription);
    jsCtx_Destroy(js);
    closing.store(true);
    if (connection) natsConnection_Close(connection);
    natsConnection_Destroy(connection);
    if (store) store->Close();
    nats_Close();
  }
};

void OnDisconnected(natsConnection*, void*) {
  if (closing.load()) return;
  LogEvent("lost the connection to the stream's servers; waiting for them");
}

void OnReconnected(natsConnection* connection, void*) {
  char url[256] = "";
  natsConnection_GetConnectedUrl(connection, url, sizeof(url));
  LogEvent("connected to the stream's server %s again", url);
}

void SetHooks(natsOptions* options, void*) {
  natsOptions_SetDisconnectedCB(options, OnDisconnected, nullptr);
  natsOptions_SetReconnectedCB(options, OnReconnected, nullptr);
}

std::string SourceList(const qos_sink::StreamSettings& stream) {
  std::string list;
  for (const qos_sink::StreamSource& source : stream.sources) {
    list += (list.empty() ? "" : ", ") + source.name + "@" + source.domain;
  }
  return list;
}

// The regions' streams the central one gathers, made when missing.
bool MakeSources(const qos_sink::SinkSettings& settings, Held* held, std::string* problem) {
  std::vector<std::string> made;
  if (!qos_sink::EnsureSources(held->connection, settings.stream, &made, problem)) return false;
  for (const std::string& name : made) {
    LogEvent("made the stream %s: subjects %s.>, %d replica(s), workqueue retention", name.c_str(),
             settings.stream.prefix.c_str(), settings.stream.source_replicas);
  }
  return true;
}

// The store, the connection, the stream and the consumer; false with the
// reason logged.
bool Begin(const qos_sink::SinkSettings& settings, Held* held) {
  held->store = MakeStore(settings.store);
  StoreResult opened = held->store->Open();
  if (!opened.ok()) {
    LogEvent("cannot start: %s", opened.text.c_str());
    return false;
  }
  stream::LinkFault fault;
  held->connection = stream::Connect(settings.link, SetHooks, nullptr, &fault);
  if (!held->connection) {
    LogEvent("cannot start: %s", fault.text.c_str());
    return false;
  }
  const natsStatus status = natsConnection_JetStream(&held->js, held->connection, nullptr);
  std::string problem;
  bool made = false;
  if (status != NATS_OK) {
    problem = "cannot use JetStream: " + stream::LastNatsError(status);
  } else if (MakeSources(settings, held, &problem) &&
             qos_sink::EnsureStream(held->js, settings.stream, &made, &problem)) {
    if (made && settings.stream.sources.empty()) {
      LogEvent("made the stream %s: subjects %s.>, %d replica(s), %s storage, %s retention",
               settings.stream.name.c_str(), settings.stream.prefix.c_str(),
               settings.stream.replicas, settings.stream.storage.c_str(),
               settings.stream.retention.c_str());
    } else if (made) {
      LogEvent("made the stream %s: gathering %s, %d replica(s), %s storage, %s retention",
               settings.stream.name.c_str(), SourceList(settings.stream).c_str(),
               settings.stream.replicas, settings.stream.storage.c_str(),
               settings.stream.retention.c_str());
    }
    if (qos_sink::BindConsumer(held->js, settings.stream, &held->subscription, &problem)) {
      return true;
    }
  }
  LogEvent("cannot start: %s", problem.c_str());
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  ServiceOptions options;
  qos_sink::SinkSettings settings;
  int exit_code = 0;
  if (!StartProgram<qos_sink::SinkSettings>(
          argc, argv, "qos-sink", kUsage, "/etc/linkprobe/qos-sink.ini", qos_sink::ReadSinkSettings,
          &options, &settings, &exit_code)) {
    return exit_code;
  }
  MetricsBoard board;
  board
      .Gauge("qos_sink_build_info", "1, labelled with the program's version.",
             {{"version", lptool::ToolVersion()}})
      ->Set(1);
  Held held;
  if (!Begin(settings, &held)) return kExitStoreAway;
  std::unique_ptr<MetricsEndpoint> metrics;
  if (!StartMetricsIfWanted(settings.metrics, settings.metrics_address, settings.metrics_port,
                            &board, &metrics)) {
    return kExitFailed;
  }
  qos_sink::ConsumerSettings consumer_settings;
  consumer_settings.prefix = settings.stream.prefix;
  consumer_settings.fetch = settings.fetch;
  consumer_settings.ack_wait_s = settings.stream.ack_wait_s;
  consumer_settings.stop_wait_s = settings.stop_wait_s;
  consumer_settings.log_interval_s = settings.log_interval_s;
  qos_sink::SinkConsumer consumer(held.subscription, held.store.get(), consumer_settings, &board);
  consumer.Start();
  LogEvent("reading the stream %s as consumer %s from %s, storing into %s",
           settings.stream.name.c_str(), settings.stream.consumer.c_str(),
           stream::ServerList(settings.link).c_str(), settings.store.backend.c_str());

  for (;;) {
    const SignalEvent event = WaitForSignal(1.0);
    if (event == SignalEvent::kStop) break;
    if (event != SignalEvent::kReload) continue;
    qos_sink::SinkSettings fresh;
    std::string problem;
    if (!qos_sink::ReadSinkSettings(options.config, &fresh, &problem)) {
      LogEvent("settings not read again, the running ones stay: %s", problem.c_str());
      continue;
    }
    consumer.SetFetch(fresh.fetch);
    consumer.SetLogInterval(fresh.log_interval_s);
    LogEvent(
        "settings read again from %s: fetch %d, drop_interval %g s; [stream], [store] "
        "and [metrics] take effect at the next start",
        options.config.c_str(), fresh.fetch, fresh.log_interval_s);
  }
  LogEvent("stopping: writing out the batch in hand");
  consumer.Stop();
  metrics.reset();
  LogEvent("stopped: %llu message(s) acknowledged, %llu report(s) stored, %llu unreadable",
           static_cast<unsigned long long>(consumer.acknowledged()),
           static_cast<unsigned long long>(consumer.stored()),
           static_cast<unsigned long long>(consumer.unreadable()));
  return kExitStopped;
}
