// qos-node: a relay node. Answers queries, stores every report.
#include <thread>
#include <vector>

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

namespace {

using namespace service;

// The store is tried before anything is bound, so that --check-config and
// the start refuse the same faults with the same line.
int CheckStoreSettings(const qos_node::NodeSettings& settings, std::string* problem) {
  const StoreResult result = CheckStore(settings.store);
  if (result.ok()) return 0;
  *problem = settings.store_spot.Fault(result.text);
  return kExitStoreAway;
}

}  // namespace

int main(int argc, char** argv) {
  ServiceOptions options;
  qos_node::NodeSettings settings;
  int exit_code = 0;
  if (!StartProgram<qos_node::NodeSettings>(
          argc, argv, "qos-node", HelpText(qos_node::NodePage()), "/etc/linkprobe/qos-node.ini",
          qos_node::ReadNodeSettings, CheckStoreSettings, &options, &settings, &exit_code)) {
    return exit_code;
  }
  std::string problem;
  // The settings as the file gave them, before the program filled in the name.
  const qos_node::NodeSettings as_read = settings;

  std::vector<int> sockets;
  uint16_t port = settings.port;
  for (int i = 0; i < settings.workers; ++i) {
    const int socket = OpenUdpSocket(settings.address, port, settings.workers > 1, &problem);
    if (socket < 0) {
      LogError("%s", problem.c_str());
      for (int open : sockets) CloseUdpSocket(open);
      return kExitFailed;
    }
    if (port == 0) port = BoundPort(socket);
    sockets.push_back(socket);
  }
  if (settings.name.empty()) settings.name = settings.address + ":" + std::to_string(port);
  settings.store.node = settings.name;

  std::unique_ptr<ReportStore> store = MakeStore(settings.store);
  const StoreResult opened = store->Open();
  if (!opened.ok()) {
    LogError("%s", settings.store_spot.Fault(opened.text).c_str());
    for (int open : sockets) CloseUdpSocket(open);
    return kExitStoreAway;
  }

  MetricsBoard board;
  ShowBuildInfo(&board, "qos_node");
  ReportQueue queue(settings.queue_reports, settings.queue_bytes);
  ReportWriter writer(&queue, store.get(), settings.writer, &board, "qos_node");
  qos_node::NodeShared shared(settings.reply, &queue, &writer, &board, settings.queue_reports);
  std::unique_ptr<MetricsEndpoint> metrics;
  if (!StartMetricsIfWanted(settings.metrics, settings.metrics_address, settings.metrics_port,
                            settings.metrics_spot, &board, &metrics)) {
    for (int open : sockets) CloseUdpSocket(open);
    return kExitFailed;
  }

  writer.Start();
  StopSignal stop;
  std::vector<std::thread> workers;
  for (int socket : sockets) {
    workers.emplace_back([socket, &stop, &shared] {
      qos_node::NodeHandler handler(&shared);
      RunDatagramLoop(socket, stop, &handler);
    });
  }
  LogEvent("listening on %s:%u with %d worker(s), storing into %s as node %s",
           settings.address.c_str(), static_cast<unsigned>(port), settings.workers,
           settings.store.backend.c_str(), settings.name.c_str());

  for (;;) {
    const SignalEvent event = WaitForSignal(1.0);
    if (event == SignalEvent::kStop) break;
    if (event != SignalEvent::kReload) continue;
    qos_node::NodeSettings fresh;
    std::vector<std::string> faults;
    if (!qos_node::ReadNodeSettings(options.config, &fresh, &faults)) {
      LogReloadFaults(faults);
      continue;
    }
    LogRestartKeys(qos_node::NodeSettingsTable().RestartKeysChanged(as_read, fresh));
    shared.reply.Set(fresh.reply);
    LogEvent("settings read again from %s", options.config.c_str());
  }

  LogEvent("stopping: writing out %zu queued report(s)", queue.depth());
  stop.Raise();
  for (std::thread& worker : workers) worker.join();
  for (int socket : sockets) CloseUdpSocket(socket);
  writer.Stop();
  store->Close();
  metrics.reset();
  LogEvent("stopped: %llu report(s) stored, %s", static_cast<unsigned long long>(writer.stored()),
           writer.DroppedText().c_str());
  return kExitStopped;
}
