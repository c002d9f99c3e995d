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
#include "qos-node/node_settings.h"
#include "report/report_queue.h"
#include "report/report_store.h"
#include "report/report_writer.h"
#include "stream/stream_store.h"

namespace {

const char kUsage[] =
    "usage: qos-node [--config FILE] [--check-config]\n"
    "       qos-node --help | --version\n"
    "A QoS relay node: answers QOS_GET_REQ with its score, group, quality items and\n"
    "game servers, and stores every QOS_REP it receives (SQLite, PostgreSQL or JSON lines),\n"
    "or publishes them to a NATS JetStream stream for qos-sink to store.\n"
    "  --config FILE    the settings file (default /etc/linkprobe/qos-node.ini)\n"
    "  --check-config   read the settings file, say whether it is good, and end\n"
    "Signals: SIGTERM or SIGINT stop after the queued reports are written;\n"
    "SIGHUP reads the settings file again (reply and limits; the rest at restart).\n"
    "Exit codes: 0 stopped, 1 could not bind, 2 bad command line, 3 bad settings,\n"
    "4 the store could not be opened (the database, or the stream's servers: unreachable,\n"
    "TLS or credentials refused).\n";

using namespace service;

// Says which settings a reload cannot change while running.
void NoteRestartOnly(const qos_node::NodeSettings& running, const qos_node::NodeSettings& read) {
  if (running.address != read.address || running.port != read.port ||
      running.workers != read.workers) {
    LogEvent("the [node] address, port and workers take effect at the next start");
  }
  if (running.store.backend != read.store.backend || running.store.path != read.store.path ||
      running.store.conninfo != read.store.conninfo ||
      running.queue_reports != read.queue_reports) {
    LogEvent("the [store] settings take effect at the next start");
  }
  const stream::PublishSettings& was = running.publish;
  const stream::PublishSettings& is = read.publish;
  if (was.link.servers != is.link.servers || was.link.ca_file != is.link.ca_file ||
      was.link.user_file != is.link.user_file ||
      was.link.credentials_file != is.link.credentials_file || was.prefix != is.prefix ||
      was.message_bytes != is.message_bytes || was.in_flight != is.in_flight ||
      was.ack_wait_s != is.ack_wait_s) {
    LogEvent("the [stream] settings take effect at the next start");
  }
  if (running.metrics_address != read.metrics_address ||
      running.metrics_port != read.metrics_port) {
    LogEvent("the [metrics] address takes effect at the next start");
  }
}

}  // namespace

int main(int argc, char** argv) {
  ServiceOptions options;
  qos_node::NodeSettings settings;
  int exit_code = 0;
  if (!StartProgram<qos_node::NodeSettings>(
          argc, argv, "qos-node", kUsage, "/etc/linkprobe/qos-node.ini", qos_node::ReadNodeSettings,
          &options, &settings, &exit_code)) {
    return exit_code;
  }
  std::string problem;

  std::vector<int> sockets;
  uint16_t port = settings.port;
  for (int i = 0; i < settings.workers; ++i) {
    const int socket = OpenUdpSocket(settings.address, port, settings.workers > 1, &problem);
    if (socket < 0) {
      LogEvent("%s", problem.c_str());
      for (int open : sockets) CloseUdpSocket(open);
      return kExitFailed;
    }
    if (port == 0) port = BoundPort(socket);
    sockets.push_back(socket);
  }
  if (settings.name.empty()) settings.name = settings.address + ":" + std::to_string(port);
  settings.store.node = settings.name;

  MetricsBoard board;
  std::unique_ptr<ReportStore> store =
      settings.store.backend == "nats"
          ? stream::MakeStreamStore(settings.store, settings.publish, &board, "qos_node")
          : MakeStore(settings.store);
  const StoreResult opened = store->Open();
  if (!opened.ok()) {
    LogEvent("cannot start: %s", opened.text.c_str());
    for (int open : sockets) CloseUdpSocket(open);
    return kExitStoreAway;
  }

  ReportQueue queue(settings.queue_reports, settings.queue_bytes);
  ReportWriter writer(&queue, store.get(), settings.writer, &board, "qos_node");
  // This run's id: every report it stores carries it with its number.
  const int64_t run_id = WallClockMicros();
  qos_node::NodeShared shared(settings.reply, &queue, &writer, &board, settings.queue_reports,
                              run_id);
  std::unique_ptr<MetricsEndpoint> metrics;
  if (!StartMetricsIfWanted(settings.metrics, settings.metrics_address, settings.metrics_port,
                            &board, &metrics)) {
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
  LogEvent("listening on %s:%u with %d worker(s), storing into %s as node %s, run %lld",
           settings.address.c_str(), static_cast<unsigned>(port), settings.workers,
           settings.store.backend.c_str(), settings.name.c_str(), static_cast<long long>(run_id));

  for (;;) {
    const SignalEvent event = WaitForSignal(1.0);
    if (event == SignalEvent::kStop) break;
    if (event != SignalEvent::kReload) continue;
    qos_node::NodeSettings fresh;
    if (!qos_node::ReadNodeSettings(options.config, &fresh, &problem)) {
      LogEvent("settings not read again, the running ones stay: %s", problem.c_str());
      continue;
    }
    if (fresh.name.empty()) fresh.name = settings.name;
    NoteRestartOnly(settings, fresh);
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
  LogEvent(
      "stopped: %llu report(s) stored, %llu dropped (queue full), %llu (source limit), "
      "%llu (store refused), %llu (stopped)",
      static_cast<unsigned long long>(writer.stored()),
      static_cast<unsigned long long>(writer.dropped(DropReason::kQueueFull)),
      static_cast<unsigned long long>(writer.dropped(DropReason::kSourceLimit)),
      static_cast<unsigned long long>(writer.dropped(DropReason::kStoreRefused)),
      static_cast<unsigned long long>(writer.dropped(DropReason::kStopped)));
  return kExitStopped;
}
