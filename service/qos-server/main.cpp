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
#include "qos-server/server_settings.h"

namespace {

const char kUsage[] =
    "usage: qos-server [--config FILE] [--check-config]\n"
    "       qos-server --help | --version\n"
    "The QoS discovery server: answers QOS_GET_REQ with the relay nodes that answer\n"
    "its own queries (one a node every interval; listed while the last answer is\n"
    "younger than three intervals).\n"
    "  --config FILE    the settings file (default /etc/linkprobe/qos-server.ini)\n"
    "  --check-config   read the settings file, say whether it is good, and end\n"
    "Signals: SIGTERM or SIGINT stop; SIGHUP reads the settings file again (nodes,\n"
    "interval, group, game servers and limits; the addresses at restart).\n"
    "Exit codes: 0 stopped, 1 could not bind, 2 bad command line, 3 bad settings.\n";

using namespace service;

// Says which settings a reload cannot change while running.
void NoteRestartOnly(const qos_server::ServerSettings& running,
                     const qos_server::ServerSettings& read) {
  if (read.address != running.address || read.port != running.port ||
      read.metrics_address != running.metrics_address ||
      read.metrics_port != running.metrics_port) {
    LogEvent("the addresses and ports take effect at the next start");
  }
}

// The server from its sockets to its stop. Whatever it opened is closed when
// it returns, by whichever way: the sockets, the watch and the metrics
// endpoint are let go by their owners.
int RunServer(const ServiceOptions& options, const qos_server::ServerSettings& settings) {
  std::string problem;
  UdpSockets sockets;
  if (!sockets.Open(settings.address, settings.port, false, &problem)) {
    LogEvent("%s", problem.c_str());
    return kExitFailed;
  }
  const int socket = sockets.first();
  MetricsBoard board;
  qos_server::NodeWatch watch(settings.address, &board);
  if (!watch.Open(&problem)) {
    LogEvent("%s", problem.c_str());
    return kExitFailed;
  }
  watch.SetNodes(settings.nodes, settings.interval_s);
  qos_server::ServerShared shared(settings, &watch, &board);
  std::unique_ptr<MetricsEndpoint> metrics;
  if (!StartMetricsIfWanted(settings.metrics, settings.metrics_address, settings.metrics_port,
                            &board, &metrics)) {
    return kExitFailed;
  }

  StopSignal stop;
  std::thread watcher([&watch, &stop] { watch.Run(stop); });
  std::thread receiver([socket, &stop, &shared] {
    qos_server::ServerHandler handler(&shared);
    RunDatagramLoop(socket, stop, &handler);
  });
  LogEvent("listening on %s:%u, watching %zu node(s) every %g s", settings.address.c_str(),
           static_cast<unsigned>(BoundPort(socket)), settings.nodes.size(), settings.interval_s);
  ServeSignals<qos_server::ServerSettings>(
      options, qos_server::ReadServerSettings, [&](const qos_server::ServerSettings& fresh) {
        NoteRestartOnly(settings, fresh);
        watch.SetNodes(fresh.nodes, fresh.interval_s);
        shared.settings.Set(fresh);
        LogEvent("settings read again from %s: %zu node(s) every %g s", options.config.c_str(),
                 fresh.nodes.size(), fresh.interval_s);
      });
  stop.Raise();
  receiver.join();
  watcher.join();
  metrics.reset();
  LogEvent("stopped");
  return kExitStopped;
}

}  // namespace

int main(int argc, char** argv) {
  return ServiceMain<qos_server::ServerSettings>(argc, argv, "qos-server", kUsage,
                                                 "/etc/linkprobe/qos-server.ini",
                                                 qos_server::ReadServerSettings, RunServer);
}
