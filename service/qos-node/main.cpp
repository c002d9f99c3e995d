// qos-node: a relay node. Answers queries, stores every report.
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/service_log.h"
#include "base/signals.h"
#include "datagram/datagram_loop.h"
#include "datagram/udp_socket.h"
#include "metrics/metrics_board.h"
#include "metrics/metrics_http.h"
#include "program/service_main.h"
#include "qos-node/node_handler.h"
#include "qos-node/node_page.h"
#include "qos-node/node_settings.h"
#include "report/report_queue.h"
#include "report/report_store.h"
#include "report/report_writer.h"
#include "stream/stream_store.h"

namespace {

using namespace service;

// The store is tried before anything is bound, so that --check-config and
// the start refuse the same faults with the same line.
int CheckStoreSettings(const qos_node::NodeSettings& settings, std::string* problem) {
  // The stream's servers are not asked (that is the start's): the files the
  // connection reads are.
  if (settings.store.backend == "nats") {
    *problem = stream::LinkFilesProblem(settings.publish.link);
    return problem->empty() ? 0 : kExitStoreAway;
  }
  const StoreResult result = CheckStore(settings.store);
  if (result.ok()) return 0;
  *problem = settings.store_spot.Fault(result.text);
  return kExitStoreAway;
}

// One socket a worker, all on one port (the first one's, when the settings
// leave the port to the system); false with the reason logged.
bool OpenWorkerSockets(const qos_node::NodeSettings& settings, UdpSockets* sockets,
                       uint16_t* port) {
  *port = settings.port;
  std::string problem;
  for (int i = 0; i < settings.workers; ++i) {
    if (!sockets->Open(settings.address, *port, settings.workers > 1, &problem)) {
      LogError("%s", problem.c_str());
      return false;
    }
    if (*port == 0) *port = BoundPort(sockets->first());
  }
  return true;
}

std::vector<std::thread> StartWorkers(const UdpSockets& sockets, const StopSignal& stop,
                                      qos_node::NodeShared* shared) {
  std::vector<std::thread> workers;
  for (int socket : sockets.all()) {
    workers.emplace_back([socket, &stop, shared] {
      qos_node::NodeHandler handler(shared);
      RunDatagramLoop(socket, stop, &handler);
    });
  }
  return workers;
}

// The node from its sockets to its stop. Whatever it opened is closed when it
// returns, by whichever way: the sockets, the store and the metrics endpoint
// are let go by their owners.
int RunNode(const ServiceOptions& options, qos_node::NodeSettings settings) {
  // The settings as the file gave them, before the program filled in the name.
  const qos_node::NodeSettings as_read = settings;
  UdpSockets sockets;
  uint16_t port = 0;
  if (!OpenWorkerSockets(settings, &sockets, &port)) return kExitFailed;
  if (settings.name.empty()) settings.name = settings.address + ":" + std::to_string(port);
  settings.store.node = settings.name;

  // A store (a connection) for each writer; the stream's store (one
  // writer) puts its series on the board.
  MetricsBoard board;
  std::vector<std::unique_ptr<ReportStore>> stores;
  std::vector<ReportStore*> writing;
  for (int i = 0; i < settings.writers; ++i) {
    stores.push_back(
        settings.store.backend == "nats"
            ? stream::MakeStreamStore(settings.store, settings.publish, &board, "qos_node")
            : MakeStore(settings.store));
    const StoreResult opened = stores.back()->Open();
    if (!opened.ok()) {
      LogError("%s", settings.store_spot.Fault(opened.text).c_str());
      return kExitStoreAway;
    }
    writing.push_back(stores.back().get());
  }
  ShowBuildInfo(&board, "qos_node");
  ReportQueue queue(settings.queue_reports, settings.queue_bytes);
  ReportWriter writer(&queue, writing, settings.writer, &board, "qos_node");
  // This run's id: every report it stores carries it with its number.
  const int64_t run_id = WallClockMicros();
  qos_node::NodeShared shared(settings.reply, &queue, &writer, &board, settings.queue_reports,
                              service::DuplicateFilter::kWindowSeconds, run_id);
  std::unique_ptr<MetricsEndpoint> metrics;
  if (!StartMetricsIfWanted(settings.metrics, settings.metrics_address, settings.metrics_port,
                            settings.metrics_spot, &board, &metrics)) {
    return kExitFailed;
  }

  writer.Start();
  StopSignal stop;
  std::vector<std::thread> workers = StartWorkers(sockets, stop, &shared);
  LogEvent("listening on %s:%u with %d worker(s), storing into %s as node %s, run %lld",
           settings.address.c_str(), static_cast<unsigned>(port), settings.workers,
           settings.store.backend.c_str(), settings.name.c_str(), static_cast<long long>(run_id));
  ServeSignals<qos_node::NodeSettings>(
      options, qos_node::ReadNodeSettings, [&](const qos_node::NodeSettings& fresh) {
        LogRestartKeys(qos_node::NodeSettingsTable().RestartKeysChanged(as_read, fresh));
        shared.reply.Set(fresh.reply);
        LogEvent("settings read again from %s", options.config.c_str());
      });

  LogEvent("stopping: writing out %zu queued report(s)", queue.depth());
  stop.Raise();
  for (std::thread& worker : workers) worker.join();
  writer.Stop();
  for (auto& store : stores) store->Close();
  metrics.reset();
  LogEvent("stopped: %llu report(s) stored, %s", static_cast<unsigned long long>(writer.stored()),
           writer.DroppedText().c_str());
  return kExitStopped;
}

}  // namespace

int main(int argc, char** argv) {
  return ServiceMain<qos_node::NodeSettings>(
      argc, argv, "qos-node", HelpText(qos_node::NodePage()), "/etc/linkprobe/qos-node.ini",
      qos_node::ReadNodeSettings, CheckStoreSettings, RunNode);
}
