// qos-sim: a QoS server and relay-node simulator on loopback.
#include <signal.h>
#include <stdio.h>

#include <string>

#include "os/os.h"
#include "sim_config.h"
#include "sim_run.h"

namespace {

const char kUsage[] =
    "usage: qos-sim [--config FILE] [--server-address A] [--server-port N] [--group N]\n"
    "               [--mask M] [--game-server IP]... [--own-entry] [--alias-nodes]\n"
    "               [--lab-addresses]\n"
    "               [--node NODE]...\n"
    "               [--time-limit SECONDS] [--exit-after-reports N] [--exit-after-rounds N]\n"
    "               [--answer-from N] [--seed N] [--log FILE]\n"
    "       qos-sim --help | --version\n"
    "NODE: address=127.0.0.N,port=N,score=N,group=N,flags=N,delay=MS,qos=ID:VAL:DUR;...,\n"
    "      gamesvr=IP;IP,gamesvr-num=N,mask=M,silent,wrong-cmd,undecodable,late,wide-port,\n"
    "      loss=PERCENT,jitter=MS,fail-after=N,leave-after=N,join-after=N\n"
    "  loss, jitter: drawn per query from the node's generator, seeded by --seed (1)\n"
    "  fail-after=N: silent from its (N+1)-th query on\n"
    "  wide-port: listed with its port + 65536, which a 16-bit reader sees as the port\n"
    "  --lab-addresses: addresses outside 127.0.0.0/8 too, those of the network\n"
    "      namespace qos-sim runs in (the network lab's); each must be bindable there\n"
    "  leave-after=N / join-after=N: listed only in the first N discoveries / after them\n"
    "  --exit-after-rounds N: ends once N discoveries are answered and every node\n"
    "      listed in the last has taken its query\n"
    "  --answer-from N: the server answers only from the N-th discovery on (a\n"
    "      discovery is one client socket; earlier ones get no answer at all); a\n"
    "      client makes more than one only with retry=N in its Service.ini\n"
    "Prints one JSON object a line, each with \"event\" and \"ms\" (since start):\n"
    "  ready, received, sent, dropped, and at the end one summary per node and the server.\n"
    "Ends at the time limit (60 s), an --exit-after-* count, Ctrl-C, or (on Linux) once\n"
    "the reader of its output has gone, as in qos-sim | xqos-probe --port -.\n";

// A signal handler may portably write little beyond a volatile sig_atomic_t, so the signal only
// sets this flag and the run loop polls it between waits.
volatile sig_atomic_t g_stop = 0;

// Ctrl-C or a kill ends the run as the time limit does, with the summary.
extern "C" void OnStopSignal(int) { g_stop = 1; }

}  // namespace

int main(int argc, char** argv) {
  qos_sim::SimConfig config;
  int exit_code = 0;
  // --help and a bad command line both end here, before any socket or signal handler is set up;
  // exit_code tells them apart.
  if (!qos_sim::ParseArguments(argc, argv, kUsage, &config, &exit_code)) return exit_code;
#if defined(SIGPIPE)
  // Output may go to a pipe whose reader has finished; keep running.
  signal(SIGPIPE, SIG_IGN);
#endif
  signal(SIGINT, OnStopSignal);
  signal(SIGTERM, OnStopSignal);
  // Kept so that the stop call below is paired only with a start that succeeded.
  const bool started = os_sockets_start() == OS_OK;
  const int result = qos_sim::Run(config, &g_stop);
  if (started) os_sockets_stop();
  return result;
}
