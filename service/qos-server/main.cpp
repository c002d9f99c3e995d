// qos-server: the discovery server. Lists the live relay nodes.
#include <thread>
#include <vector>

#include "base/service_log.h"
#include "base/signals.h"
#include "datagram/datagram_loop.h"
#include "datagram/udp_socket.h"
#include "metrics/metrics_board.h"
#include "metrics/metrics_http.h"
#include "program/service_main.h"
#include "qos-server/node_watch.h"
#include "qos-server/server_handler.h"
#include "qos-server/server_page.h"
#include "qos-server/server_settings.h"

namespace {

using namespace service;

// The server from its sockets to its stop. Whatever it opened is closed when
// it returns, by whichever way: the sockets, the watch and the metrics
// endpoint are let go by their owners.
int RunServer(const ServiceOptions& options, const qos_server::ServerSettings& settings) {
  std::string problem;
  UdpSockets sockets;
  if (!sockets.Open(settings.address, settings.port, false, &problem)) {
    LogError("%s", problem.c_str());
    return kExitFailed;
  }
  const int socket = sockets.first();
  // Declared before the watch, the shared state and the endpoint, which all take its address:
  // locals go in reverse order, so the board outlives them on every return.
  MetricsBoard board;
  ShowBuildInfo(&board, "qos_server");
  qos_server::NodeWatch watch(settings.address, &board);
  if (!watch.Open(&problem)) {
    LogError("%s", problem.c_str());
    return kExitFailed;
  }
  // Done before the threads start, so the watch's first round already has its nodes and interval.
  watch.SetNodes(settings.nodes, settings.interval_s);
  qos_server::ServerShared shared(settings, &watch, &board);
  std::unique_ptr<MetricsEndpoint> metrics;
  if (!StartMetricsIfWanted(settings.metrics, settings.metrics_address, settings.metrics_port,
                            settings.metrics_spot, &board, &metrics)) {
    return kExitFailed;
  }

  StopSignal stop;
  // No return lies between here and the joins: destroying a std::thread that is still joinable
  // ends the process, so whatever can fail at start comes earlier.
  std::thread watcher([&watch, &stop] { watch.Run(stop); });
  std::thread receiver([socket, &stop, &shared] {
    qos_server::ServerHandler handler(&shared);
    RunDatagramLoop(socket, stop, &handler);
  });
  LogEvent("listening on %s:%u, watching %zu node(s) every %g s", settings.address.c_str(),
           static_cast<unsigned>(BoundPort(socket)), settings.nodes.size(), settings.interval_s);
  ServeSignals<qos_server::ServerSettings>(
      options, qos_server::ReadServerSettings, [&](const qos_server::ServerSettings& fresh) {
        // Compared with the settings the server started with, not with the last reload, so a key
        // that needs a restart is named again on each reload while it differs.
        LogRestartKeys(qos_server::ServerSettingsTable().RestartKeysChanged(settings, fresh));
        watch.SetNodes(fresh.nodes, fresh.interval_s);
        shared.settings.Set(fresh);
        LogEvent("settings read again from %s: %zu node(s) every %g s", options.config.c_str(),
                 fresh.nodes.size(), fresh.interval_s);
      });
  // Raised before the joins because both threads run until they see it.
  stop.Raise();
  receiver.join();
  watcher.join();
  // Ends the scrapes while the watch still exists, since the live-nodes gauge reads through it.
  metrics.reset();
  LogEvent("stopped");
  return kExitStopped;
}

}  // namespace

int main(int argc, char** argv) {
  return ServiceMain<qos_server::ServerSettings>(
      argc, argv, "qos-server", HelpText(qos_server::ServerPage()), "/etc/linkprobe/qos-server.ini",
      qos_server::ReadServerSettings, nullptr, RunServer);
}
