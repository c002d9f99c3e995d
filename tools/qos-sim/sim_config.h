// What qos-sim simulates: the QoS server and its relay nodes, from flags or a
// small JSON file.
#ifndef LINKPROBE_TOOLS_QOS_SIM_CONFIG_H
#define LINKPROBE_TOOLS_QOS_SIM_CONFIG_H

#include <stdint.h>

#include <string>
#include <vector>

#include "schema/qos_cs.h"

namespace qos_sim {

struct SimNode {
  std::string address = "127.0.0.2";
  uint16_t port = 0;  // 0: the system picks one
  uint16_t score = 50;
  uint16_t group = 1;
  uint16_t flags = QOS_RESFLAG_SCORE | QOS_RESFLAG_QOSLIST | QOS_RESFLAG_GAMESVR_LIST;
  std::vector<QOSCSQos> qos;
  std::vector<std::string> game_servers;
  bool game_svr_num_set = false;
  int32_t game_svr_num = 0;  // sent as is when set (may be negative)
  std::string mask = "255.255.255.0";
  int delay_ms = 0;
  bool silent = false;
  bool wrong_cmd = false;       // answers with QOS_SPDTST_RES instead of QOS_GET_RES
  bool undecodable = false;     // answers with bytes that do not decode
  bool after_deadline = false;  // answers 3500 ms late
  // Listed with its port plus 65536: the same port to a reader that keeps 16
  // bits, another number to one that shows the list's 32.
  bool wide_port = false;
  // Degradation a watch over many rounds can see. Every query draws from the
  // node's own seeded generator, so a run with the same seed repeats.
  int loss_percent = 0;  // chance that a query goes unanswered
  int jitter_ms = 0;     // 0 to this many ms added to `delay_ms`, per reply
  int fail_after = 0;    // silent from its (N+1)-th query on; 0: never
  // The server's list changing between rounds: listed only in the first N
  // discoveries, or only after the first N; 0: always.
  int leave_after = 0;
  int join_after = 0;
};

struct SimConfig {
  std::string server_address = "127.0.0.1";
  uint16_t server_port = 0;
  uint16_t group = 0;
  std::string mask = "255.255.255.0";
  std::vector<std::string> game_servers;
  bool own_entry = false;  // the server lists itself among the nodes
  // Nodes bind the server's address and are listed under other texts for it
  // (127.0.0.01, 127.0.0.001, ...). For wine, which binds a socket meant for
  // 127.0.0.N to every address and sends from 127.0.0.1, so that a socket
  // connected to 127.0.0.N never sees the node's replies.
  bool alias_nodes = false;
  // Addresses outside 127.0.0.0/8 are taken too: those of a network namespace
  // that the network lab made and runs the simulator in. Every listed address
  // is bound here, so replies still go only to whoever asked.
  bool lab_addresses = false;
  std::vector<SimNode> nodes;
  double time_limit_s = 60;
  int exit_after_reports = 0;  // 0: run until the time limit
  int exit_after_rounds = 0;   // 0: no limit in discoveries (see Run)
  // The server leaves the first N - 1 discoveries unanswered (a server that
  // is not up yet); 0 or 1: it answers from the first.
  int answer_from = 0;
  uint32_t seed = 1;     // of every node's generator
  std::string log_path;  // also append every output line here
};

// Parses the command line into `config`. True when the simulator is to run;
// false with *exit_code when it is not (0 after --help or --version, 2 after
// a bad command line or an unreadable --config file, both printed).
bool ParseArguments(int argc, char** argv, const char* usage, SimConfig* config, int* exit_code);
// Reads a JSON configuration file into `config`; false with the problem,
// naming the file, in *error.
bool LoadConfigFile(const std::string& path, SimConfig* config, std::string* error);
// A --node value: "address=127.0.0.3,score=20,silent,qos=1:10:60;2:5:30".
bool ParseNodeText(const std::string& text, SimNode* node, std::string* error);

// True for a dotted text in 127.0.0.0/8: the simulator binds nowhere else.
bool IsLoopback(const std::string& address);

}  // namespace qos_sim

#endif
