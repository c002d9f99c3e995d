// qos-sink: the fleet's store. Reads the reports nodes published to a NATS
// JetStream stream and writes them, exactly once, into a database.
#include <nats/nats.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "base/service_log.h"
#include "base/signals.h"
#include "metrics/metrics_board.h"
#include "metrics/metrics_http.h"
#include "program/service_main.h"
#include "qos-sink/sink_consumer.h"
#include "qos-sink/sink_page.h"
#include "qos-sink/sink_settings.h"
#include "qos-sink/stream_setup.h"
#include "report/report_store.h"
#include "stream/stream_link.h"

namespace {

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
    LogError("%s", settings.store_spot.Fault(opened.text).c_str());
    return false;
  }
  stream::LinkFault fault;
  held->connection = stream::Connect(settings.link, SetHooks, nullptr, &fault);
  if (!held->connection) {
    LogError("%s", settings.servers_spot.Fault(fault.text).c_str());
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
  LogError("cannot start: %s", problem.c_str());
  return false;
}

// The store is tried before anything is opened, so that --check-config and
// the start refuse the same faults with the same line. The stream's servers
// are not asked: their URLs were read with the settings and the user file
// read then; connecting is the start's.
int CheckSinkStore(const qos_sink::SinkSettings& settings, std::string* problem) {
  *problem = stream::LinkFilesProblem(settings.link);
  if (!problem->empty()) return kExitStoreAway;
  const StoreResult result = CheckStore(settings.store);
  if (result.ok()) return 0;
  *problem = settings.store_spot.Fault(result.text);
  return kExitStoreAway;
}

int RunSink(const ServiceOptions& options, const qos_sink::SinkSettings& settings) {
  MetricsBoard board;
  ShowBuildInfo(&board, "qos_sink");
  Held held;
  if (!Begin(settings, &held)) return kExitStoreAway;
  std::unique_ptr<MetricsEndpoint> metrics;
  if (!StartMetricsIfWanted(settings.metrics, settings.metrics_address, settings.metrics_port,
                            settings.metrics_spot, &board, &metrics)) {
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

  ServeSignals<qos_sink::SinkSettings>(
      options, qos_sink::ReadSinkSettings, [&](const qos_sink::SinkSettings& fresh) {
        LogRestartKeys(qos_sink::SinkSettingsTable().RestartKeysChanged(settings, fresh));
        consumer.SetFetch(fresh.fetch);
        consumer.SetLogInterval(fresh.log_interval_s);
        LogEvent("settings read again from %s: fetch %d, drop_interval %g s",
                 options.config.c_str(), fresh.fetch, fresh.log_interval_s);
      });
  LogEvent("stopping: writing out the batch in hand");
  consumer.Stop();
  metrics.reset();
  LogEvent("stopped: %llu message(s) acknowledged, %llu report(s) stored, %llu unreadable",
           static_cast<unsigned long long>(consumer.acknowledged()),
           static_cast<unsigned long long>(consumer.stored()),
           static_cast<unsigned long long>(consumer.unreadable()));
  return kExitStopped;
}

}  // namespace

int main(int argc, char** argv) {
  return ServiceMain<qos_sink::SinkSettings>(argc, argv, "qos-sink", HelpText(qos_sink::SinkPage()),
                                             "/etc/linkprobe/qos-sink.ini",
                                             qos_sink::ReadSinkSettings, CheckSinkStore, RunSink);
}
