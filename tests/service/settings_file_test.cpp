// Settings files: every fault is reported with the file, the line and the
// key; good files give the values written.
#include "base/settings_file.h"

#include <gtest/gtest.h>

#include "qos-node/node_settings.h"
#include "qos-server/server_settings.h"

namespace {

struct BadCase {
  const char* text;
  const char* problem;
};

TEST(NodeSettings, EachFaultNamesFileLineAndKey) {
  const BadCase cases[] = {
      {"[node]\nport = 70000\n", "n.ini:2: [node] port: \"70000\" is not a number from 0 to 65535"},
      {"[node]\naddress = 127.0.0.300\n",
       "n.ini:2: [node] address: \"127.0.0.300\" is not a dotted IPv4 address"},
      {"[node]\nport = 1\nport = 2\n", "n.ini:3: [node] port: given again (first on line 2)"},
      {"[node]\nprot = 1\n", "n.ini:2: [node] prot: not a setting of this program"},
      {"[nodes]\nport = 1\n", "n.ini:2: [nodes] port: not a setting of this program"},
      {"port = 1\n", "n.ini:1: port: a key before any [section]"},
      {"[node\n", "n.ini:1: a section line without its closing ']'"},
      {"[node]\njust words\n", "n.ini:2: \"just words\" is neither a section nor key = value"},
      {"[reply]\nscore = high\n",
       "n.ini:2: [reply] score: \"high\" is neither a number from 0 to 65535 nor load"},
      {"[reply]\nqos = 1:2\n", "n.ini:2: [reply] qos: \"1:2\" is not ID:VALUE:SECONDS"},
      {"[reply]\nflags = speed\n",
       "n.ini:2: [reply] flags: \"speed\" is not score, qoslist or none"},
      {"[reply]\nmask = 0123456789012345678901234567890123\n",
       "n.ini:2: [reply] mask: longer than 31 characters"},
      {"[limits]\nreply_burst = 0\n",
       "n.ini:2: [limits] reply_burst: \"0\" is not a number from 1 to 100000000"},
      {"[store]\nbackend = oracle\n",
       "n.ini:2: [store] backend: \"oracle\" is not sqlite, postgresql or jsonl"},
      {"[store]\nbackend = sqlite\npath =\n",
       "n.ini:3: [store] path: the sqlite store needs the database file's path"},
      {"[store]\nbackend = postgresql\n",
       "n.ini:2: [store] conninfo: the postgresql store needs a connection string"},
      {"[store]\nbackend = sqlite\npath = r.db\nwriters = 2\n",
       "n.ini:4: [store] writers: only the postgresql store takes more than one writer"},
      {"[store]\nbackend = postgresql\nconninfo = x\nwriters = 0\n",
       "n.ini:4: [store] writers: \"0\" is not a number from 1 to 64"},
      {"[store]\nbackend = jsonl\nstop_wait = -1\n",
       "n.ini:3: [store] stop_wait: \"-1\" is not a number of seconds above 0 and at most 3600"},
      {"[store]\nbackend = jsonl\n[metrics]\naddress = 127.0.0.1\n",
       "n.ini:4: [metrics] address: \"127.0.0.1\" is not ADDRESS:PORT (a dotted IPv4 address and "
       "a port)"},
  };
  for (const BadCase& c : cases) {
    qos_node::NodeSettings settings;
    std::string problem;
    EXPECT_FALSE(qos_node::ParseNodeSettings("n.ini", c.text, &settings, &problem)) << c.text;
    EXPECT_EQ(problem, c.problem) << c.text;
  }
}

TEST(NodeSettings, AGoodFileGivesItsValues) {
  const char text[] =
      "\xEF\xBB\xBF; a relay node\r\n"
      "[Node]\r\naddress = 127.0.0.9\nport=7011\nworkers = 4\nname = \"eu-1\"\n"
      "[reply]\ngroup = 3\nscore = load\nflags = score\nqos = 1:30:60, 2:-12:5\n"
      "mask = 255.255.0.0\ngame_servers = 10.0.0.1, 10.0.0.2\n"
      "[limits]\nreply_rate = 5\nreply_burst = 9\nreport_rate = 0\n"
      "[store]\nbackend = jsonl\npath = -\nbatch = 64\n"
      "[metrics]\naddress = 127.0.0.1:0\n";
  qos_node::NodeSettings s;
  std::string problem;
  ASSERT_TRUE(qos_node::ParseNodeSettings("n.ini", text, &s, &problem)) << problem;
  EXPECT_EQ(s.address, "127.0.0.9");
  EXPECT_EQ(s.port, 7011);
  EXPECT_EQ(s.workers, 4);
  EXPECT_EQ(s.name, "eu-1");
  EXPECT_EQ(s.reply.group, 3);
  EXPECT_TRUE(s.reply.score_from_load);
  EXPECT_EQ(s.reply.extra_flags, QOS_RESFLAG_SCORE);
  ASSERT_EQ(s.reply.qos.size(), 2u);
  EXPECT_EQ(s.reply.qos[1].QosVal, -12);
  EXPECT_EQ(s.reply.qos[1].DurationTime, 5);
  EXPECT_EQ(s.reply.mask, "255.255.0.0");
  EXPECT_EQ(s.reply.game_servers, (std::vector<std::string>{"10.0.0.1", "10.0.0.2"}));
  EXPECT_EQ(s.reply.reply_per_source.rate, 5);
  EXPECT_EQ(s.reply.reply_per_source.burst, 9);
  EXPECT_EQ(s.reply.reports_per_source.rate, 0);
  EXPECT_EQ(s.store.backend, "jsonl");
  EXPECT_EQ(s.writer.batch, 64u);
  EXPECT_EQ(s.writers, 1);
  EXPECT_TRUE(s.metrics);
  EXPECT_EQ(s.metrics_port, 0);
}

TEST(NodeSettings, WritersForPostgreSQLByDefaultOrAsGiven) {
  const struct {
    const char* text;
    int writers;
  } cases[] = {
      {"[store]\nbackend = postgresql\nconninfo = x\n", qos_node::kPostgresWriters},
      {"[store]\nbackend = postgresql\nconninfo = x\nwriters = 5\n", 5},
      {"[store]\nbackend = sqlite\npath = r.db\nwriters = 1\n", 1},
      {"[store]\nbackend = jsonl\n", 1},
  };
  for (const auto& c : cases) {
    qos_node::NodeSettings s;
    std::string problem;
    ASSERT_TRUE(qos_node::ParseNodeSettings("n.ini", c.text, &s, &problem)) << problem;
    EXPECT_EQ(s.writers, c.writers) << c.text;
  }
}

TEST(ServerSettings, NodesInOrderAndTheirFaults) {
  qos_server::ServerSettings s;
  std::string problem;
  ASSERT_TRUE(qos_server::ParseServerSettings(
      "s.ini", "[server]\ninterval = 0.25\n[nodes]\nnode = 127.0.0.3:7001\nnode = 127.0.0.2:7002\n",
      &s, &problem))
      << problem;
  ASSERT_EQ(s.nodes.size(), 2u);
  EXPECT_EQ(s.nodes[0].address, "127.0.0.3");
  EXPECT_EQ(s.nodes[1].port, 7002);
  EXPECT_EQ(s.interval_s, 0.25);

  const BadCase cases[] = {
      {"[nodes]\nnode = 127.0.0.2\n", "s.ini:2: [nodes] node: \"127.0.0.2\" is not ADDRESS:PORT"},
      {"[nodes]\nnode = 127.0.0.2:1\nnode = 127.0.0.2:1\n",
       "s.ini:3: [nodes] node: \"127.0.0.2:1\" is listed twice"},
      {"[server]\ninterval = 0\n",
       "s.ini:2: [server] interval: \"0\" is not a number of seconds above 0 and at most 3600"},
  };
  for (const BadCase& c : cases) {
    EXPECT_FALSE(qos_server::ParseServerSettings("s.ini", c.text, &s, &problem)) << c.text;
    EXPECT_EQ(problem, c.problem) << c.text;
  }
}

TEST(SettingsFile, AFileThatCannotBeReadIsNamed) {
  service::SettingsFile file;
  std::string problem;
  EXPECT_FALSE(service::SettingsFile::Read("/nonexistent/q.ini", &file, &problem));
  EXPECT_EQ(problem,
            "/nonexistent/q.ini: cannot read the settings file: No such file or directory");
  EXPECT_FALSE(service::SettingsFile::Read("/", &file, &problem));
  EXPECT_EQ(problem, "/: cannot read the settings file: it is not a regular file");
}

}  // namespace
