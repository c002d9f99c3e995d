#include "sim_config.h"

#include <stdlib.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "command_line.h"
#include "os/os.h"
#include "tool_files.h"

namespace qos_sim {

namespace {

using nlohmann::json;

// Far above any configuration; a file larger than this is not one.
constexpr size_t kMostConfigBytes = 16 * 1024 * 1024;

// Accepts a whole decimal number from low to high, both included, and leaves *out alone on
// failure. Text after the digits, as in "12x", stops strtoll early and is refused by the end
// check; a number too large for long long comes back as the largest one, which the upper limits
// used here exclude.
bool ParseNumber(const std::string& text, long long low, long long high, long long* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  long long value = strtoll(text.c_str(), &end, 10);
  if (*end != '\0' || value < low || value > high) return false;
  *out = value;
  return true;
}

// Empty parts are dropped, so "a;;b" gives two parts and an empty text gives none. Callers that
// need a fixed number of fields have to check the count.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::stringstream stream(text);
  std::string part;
  while (std::getline(stream, part, separator)) {
    if (!part.empty()) parts.push_back(part);
  }
  return parts;
}

// Reads ID:VAL:DUR items: "1:10:60;2:5:30" appends {1, 10, 60} and {2, 5, 30}. Items read before a
// bad one stay in the list, so the caller has to discard the node on false.
bool ParseQosList(const std::string& text, std::vector<QOSCSQos>* qos) {
  for (const std::string& item : Split(text, ';')) {
    std::vector<std::string> fields = Split(item, ':');
    long long id = 0, value = 0, duration = 0;
    if (fields.size() != 3 || !ParseNumber(fields[0], INT32_MIN, INT32_MAX, &id) ||
        !ParseNumber(fields[1], INT32_MIN, INT32_MAX, &value) ||
        !ParseNumber(fields[2], INT32_MIN, INT32_MAX, &duration)) {
      return false;
    }
    qos->push_back(
        {static_cast<int32_t>(id), static_cast<int32_t>(value), static_cast<int32_t>(duration)});
  }
  // Measures the entire list, including entries from an earlier qos setting of the same node, not
  // just those added here.
  return qos->size() <= QOS_CS_MAX_QOSLIST;
}

// An absent key is a success that leaves the default in *out, which is what makes a setting
// optional. A value of the wrong type throws inside get, and the exception ends here as an error
// naming the key.
template <typename T>
bool Take(const json& object, const char* key, T* out, std::string* error) {
  if (!object.contains(key)) return true;
  try {
    *out = object.at(key).get<T>();
    return true;
  } catch (const json::exception&) {
    *error = std::string("bad value for \"") + key + "\"";
    return false;
  }
}

bool NodeFromJson(const json& object, SimNode* node, std::string* error) {
  if (!object.is_object()) {
    *error = "a node must be an object";
    return false;
  }
  // The chain stops at the first failure, so *error names the first bad key in this order.
  bool ok =
      Take(object, "address", &node->address, error) && Take(object, "port", &node->port, error) &&
      Take(object, "score", &node->score, error) && Take(object, "group", &node->group, error) &&
      Take(object, "flags", &node->flags, error) &&
      Take(object, "game_servers", &node->game_servers, error) &&
      Take(object, "mask", &node->mask, error) &&
      Take(object, "delay_ms", &node->delay_ms, error) &&
      Take(object, "silent", &node->silent, error) &&
      Take(object, "wrong_cmd", &node->wrong_cmd, error) &&
      Take(object, "undecodable", &node->undecodable, error) &&
      Take(object, "after_deadline", &node->after_deadline, error) &&
      Take(object, "wide_port", &node->wide_port, error) &&
      Take(object, "loss", &node->loss_percent, error) &&
      Take(object, "jitter_ms", &node->jitter_ms, error) &&
      Take(object, "fail_after", &node->fail_after, error) &&
      Take(object, "leave_after", &node->leave_after, error) &&
      Take(object, "join_after", &node->join_after, error);
  if (!ok) return false;
  // Zero and negative counts can be configured, so no value of the number can mean "not given";
  // the separate flag records that the key was present.
  if (object.contains("game_svr_num")) {
    node->game_svr_num_set = true;
    if (!Take(object, "game_svr_num", &node->game_svr_num, error)) return false;
  }
  if (object.contains("qos")) {
    if (!object["qos"].is_array()) {
      *error = "\"qos\" must be a list";
      return false;
    }
    for (const json& item : object["qos"]) {
      QOSCSQos qos = {};
      if (!Take(item, "id", &qos.QosID, error) || !Take(item, "value", &qos.QosVal, error) ||
          !Take(item, "duration", &qos.DurationTime, error)) {
        return false;
      }
      node->qos.push_back(qos);
    }
  }
  return true;
}

}  // namespace

bool IsLoopback(const std::string& address) {
  uint32_t value = 0;
  if (os_inet_addr(address.c_str(), &value) != OS_OK) return false;
  return reinterpret_cast<const unsigned char*>(&value)[0] == 127;
}

// Settings apply from left to right, so a repeated scalar key takes its last value while repeated
// qos lists add up. On false the node may be partly changed.
bool ParseNodeText(const std::string& text, SimNode* node, std::string* error) {
  for (const std::string& part : Split(text, ',')) {
    const size_t equals = part.find('=');
    // Without an equals sign, equals is npos and substr takes the whole part, so "silent" becomes
    // the key with an empty value.
    const std::string key = part.substr(0, equals);
    const std::string value = equals == std::string::npos ? "" : part.substr(equals + 1);
    long long number = 0;
    bool ok = true;
    // In the numeric branches a matching key with a bad number leaves ok false and fails the
    // condition, so control falls through the remaining branches; none matches the same key, and
    // the check after the chain reports it.
    if (key == "address") {
      node->address = value;
    } else if (key == "port" && (ok = ParseNumber(value, 0, 65535, &number))) {
      node->port = static_cast<uint16_t>(number);
    } else if (key == "score" && (ok = ParseNumber(value, 0, 65535, &number))) {
      node->score = static_cast<uint16_t>(number);
    } else if (key == "group" && (ok = ParseNumber(value, 0, 65535, &number))) {
      node->group = static_cast<uint16_t>(number);
    } else if (key == "flags" && (ok = ParseNumber(value, 0, 65535, &number))) {
      node->flags = static_cast<uint16_t>(number);
    } else if (key == "delay" && (ok = ParseNumber(value, 0, 600000, &number))) {
      node->delay_ms = static_cast<int>(number);
    } else if (key == "loss" && (ok = ParseNumber(value, 0, 100, &number))) {
      node->loss_percent = static_cast<int>(number);
    } else if (key == "jitter" && (ok = ParseNumber(value, 0, 600000, &number))) {
      node->jitter_ms = static_cast<int>(number);
    } else if (key == "fail-after" && (ok = ParseNumber(value, 0, INT32_MAX, &number))) {
      node->fail_after = static_cast<int>(number);
    } else if (key == "leave-after" && (ok = ParseNumber(value, 0, INT32_MAX, &number))) {
      node->leave_after = static_cast<int>(number);
    } else if (key == "join-after" && (ok = ParseNumber(value, 0, INT32_MAX, &number))) {
      node->join_after = static_cast<int>(number);
    } else if (key == "qos") {
      ok = ParseQosList(value, &node->qos);
    } else if (key == "gamesvr") {
      node->game_servers = Split(value, ';');
    } else if (key == "gamesvr-num" && (ok = ParseNumber(value, INT32_MIN, INT32_MAX, &number))) {
      node->game_svr_num_set = true;
      node->game_svr_num = static_cast<int32_t>(number);
    } else if (key == "mask") {
      node->mask = value;
    } else if (key == "silent") {
      node->silent = true;
    } else if (key == "wrong-cmd") {
      node->wrong_cmd = true;
    } else if (key == "undecodable") {
      node->undecodable = true;
    } else if (key == "late") {
      node->after_deadline = true;
    } else if (key == "wide-port") {
      node->wide_port = true;
    } else if (ok) {
      // Reached only when no key matched and ok is still true, which makes an unknown setting an
      // error.
      ok = false;
    }
    if (!ok) {
      *error = "bad node setting \"" + part + "\"";
      return false;
    }
  }
  return true;
}

bool LoadConfigFile(const std::string& path, SimConfig* config, std::string* error) {
  std::string text;
  if (!lptool::ReadWholeFile(path, kMostConfigBytes, &text, error)) return false;
  json root = json::parse(text, nullptr, false);
  if (root.is_discarded() || !root.is_object()) {
    *error = lptool::Quoted(path) + " is not a JSON object";
    return false;
  }
  // Values present in the file replace the ones already in config, the game_servers list as a
  // whole included, while the nodes below are appended.
  if (!Take(root, "server_address", &config->server_address, error) ||
      !Take(root, "server_port", &config->server_port, error) ||
      !Take(root, "group", &config->group, error) || !Take(root, "mask", &config->mask, error) ||
      !Take(root, "game_servers", &config->game_servers, error) ||
      !Take(root, "own_entry", &config->own_entry, error) ||
      !Take(root, "alias_nodes", &config->alias_nodes, error) ||
      !Take(root, "time_limit", &config->time_limit_s, error) ||
      !Take(root, "exit_after_reports", &config->exit_after_reports, error) ||
      !Take(root, "exit_after_rounds", &config->exit_after_rounds, error) ||
      !Take(root, "seed", &config->seed, error)) {
    *error = lptool::Quoted(path) + ": " + *error;
    return false;
  }
  if (root.contains("nodes")) {
    if (!root["nodes"].is_array()) {
      *error = lptool::Quoted(path) + ": \"nodes\" must be a list";
      return false;
    }
    for (const json& item : root["nodes"]) {
      SimNode node;
      if (!NodeFromJson(item, &node, error)) {
        *error = lptool::Quoted(path) + ": " + *error;
        return false;
      }
      config->nodes.push_back(node);
    }
  }
  return true;
}

bool ParseArguments(int argc, char** argv, const char* usage, SimConfig* config, int* exit_code) {
  lptool::CommandLine line("qos-sim", usage);
  // The file is read where it stands, so options after it override it.
  line.Option("--config", "FILE",
              [config](const std::string& path) {
                std::string problem;
                if (LoadConfigFile(path, config, &problem)) return lptool::Verdict();
                return lptool::Verdict::FileProblem(problem);
              })
      .Text("--server-address", "A", &config->server_address)
      .Number("--server-port", "N", 0, 65535, &config->server_port, "a port number")
      .Number("--group", "N", 0, 65535, &config->group)
      .Text("--mask", "M", &config->mask)
      .Option("--game-server", "IP",
              [config](const std::string& address) {
                config->game_servers.push_back(address);
                return lptool::Verdict();
              })
      .Flag("--own-entry", &config->own_entry)
      .Flag("--alias-nodes", &config->alias_nodes)
      .Flag("--lab-addresses", &config->lab_addresses)
      .Option("--node", "NODE",
              [config](const std::string& node_text) {
                SimNode node;
                std::string problem;
                if (!ParseNodeText(node_text, &node, &problem)) return lptool::Verdict(problem);
                config->nodes.push_back(node);
                return lptool::Verdict();
              })
      .Seconds("--time-limit", "SECONDS", 86400, &config->time_limit_s)
      .Number("--exit-after-reports", "N", 0, 1000000, &config->exit_after_reports)
      .Number("--exit-after-rounds", "N", 0, 1000000, &config->exit_after_rounds)
      .Number("--answer-from", "N", 0, 1000000, &config->answer_from)
      .Number("--seed", "N", 0, UINT32_MAX, &config->seed)
      .Text("--log", "FILE", &config->log_path);
  if (!line.Parse(argc, argv, exit_code)) return false;
  *exit_code = lptool::kExitUsage;
  if (!config->lab_addresses && !IsLoopback(config->server_address)) {
    line.Fail("the server address " + lptool::Quoted(config->server_address) +
              " is not in 127.0.0.0/8");
    return false;
  }
  for (const SimNode& node : config->nodes) {
    if (!config->lab_addresses && !IsLoopback(node.address)) {
      line.Fail("node address " + lptool::Quoted(node.address) + " is not in 127.0.0.0/8");
      return false;
    }
    // The JSON file takes any integer; the node flags are checked on parsing.
    if (node.loss_percent < 0 || node.loss_percent > 100 || node.jitter_ms < 0 ||
        node.delay_ms < 0 || node.fail_after < 0 || node.leave_after < 0 || node.join_after < 0) {
      line.Fail("node " + node.address + ": loss is 0 to 100, delays and counts are not negative");
      return false;
    }
  }
  if (config->nodes.size() > QOS_CS_MAX_CONNDIP - (config->own_entry ? 1u : 0u)) {
    line.Fail("at most 32 entries fit in the node list");
    return false;
  }
  *exit_code = lptool::kExitDone;
  return true;
}

}  // namespace qos_sim
