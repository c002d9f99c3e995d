// Settings files: every fault of a file is reported, each with the file, the
// line and the key; good files give the values written; lists are written
// one way for every list key, and earlier spellings still read.
#include "base/settings_file.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include <map>

#include "qos-node/node_settings.h"
#include "qos-server/server_settings.h"
#include "settings_dump.h"
#include "stream/stream_link.h"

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
      {"[node]\naddress = ::1\n",
       "n.ini:2: [node] address: \"::1\" is not a dotted IPv4 address; IPv6 is not supported, "
       "the service speaks IPv4 only"},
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
       "n.ini:2: [store] backend: \"oracle\" is not sqlite, postgresql, jsonl or nats"},
      {"[store]\nbackend = nats\n",
       "n.ini:2: [stream] servers: the stream needs at least one server URL"},
      {"[store]\nbackend = nats\n[stream]\nservers = nats://qos:secret@127.0.0.1:4222\n",
       "n.ini:4: [stream] servers: a server URL carries no user or password: put them in "
       "user_file"},
      {"[store]\nbackend = nats\n[stream]\nservers = nats://127.0.0.1:1, http://127.0.0.1:2\n",
       "n.ini:4: [stream] servers: \"http://127.0.0.1:2\" is not nats://HOST:PORT or "
       "tls://HOST:PORT"},
      {"[node]\nname = eu 1\n[store]\nbackend = nats\n[stream]\nservers = tls://h:1\n",
       "n.ini:2: [node] name: the name goes into the stream's subject, and it holds a blank, a "
       "control character, '*' or '>', which a subject cannot"},
      {"[store]\nbackend = nats\n[stream]\nservers = tls://h:1\nprefix = qos..reports\n",
       "n.ini:5: [stream] prefix: the prefix has an empty part between dots, which a subject "
       "cannot"},
      {"[store]\nbackend = nats\n[stream]\nservers = tls://h:1\nuser_file = /nonexistent/u\n",
       "n.ini:5: [stream] user_file: /nonexistent/u: cannot read the user file: No such file or "
       "directory"},
      {"[store]\nbackend = nats\n[stream]\nservers = tls://h:1\ncert_file = /c.pem\n",
       "n.ini:5: [stream] cert_file: cert_file and key_file go together"},
      {"[store]\nbackend = nats\n[stream]\nservers = tls://h:1\nmessage_bytes = 100\n",
       "n.ini:5: [stream] message_bytes: \"100\" is not a number from 65536 to 67108864"},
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
      {"[store]\nbackend = jsonl\n[metrics]\naddress = [::1]:9464\n",
       "n.ini:4: [metrics] address: \"[::1]:9464\" is not ADDRESS:PORT (a dotted IPv4 address and "
       "a port); IPv6 is not supported, the service speaks IPv4 only"},
      {"[reply]\nqos = 1:1:1\nqos = 2:x:2\n",
       "n.ini:3: [reply] qos: \"2:x:2\" is not ID:VALUE:SECONDS"},
  };
  for (const BadCase& c : cases) {
    qos_node::NodeSettings settings;
    std::vector<std::string> faults;
    EXPECT_FALSE(qos_node::ParseNodeSettings("n.ini", c.text, &settings, &faults)) << c.text;
    EXPECT_EQ(faults, std::vector<std::string>{c.problem}) << c.text;
  }
}

TEST(NodeSettings, AGoodFileGivesItsValues) {
  const char text[] =
      "\xEF\xBB\xBF; a relay node\r\n"
      "[Node]\r\naddress = 127.0.0.9\nport=7011\nworkers = 4\nname = \"eu-1\"\n"
      "[reply]\ngroup = 3\nscore = load\nflags = score\nqos = 1:30:60, 2:-12:5\n"
      "mask = 255.255.0.0\ngame_servers = 10.0.0.1, 10.0.0.2\n"
      "[limits]\nreply_rate = 5\nreply_burst = 9\nreport_rate = 0\nreport_total_rate = 300\n"
      "report_total_burst = 700\n"
      "[store]\nbackend = jsonl\npath = -\nbatch = 64\n"
      "[metrics]\naddress = 127.0.0.1:0\n";
  qos_node::NodeSettings s;
  std::vector<std::string> faults;
  ASSERT_TRUE(qos_node::ParseNodeSettings("n.ini", text, &s, &faults)) << faults[0];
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
  EXPECT_EQ(s.reply.reports_total.rate, 300);
  EXPECT_EQ(s.reply.reports_total.burst, 700);
  EXPECT_EQ(s.store.backend, "jsonl");
  EXPECT_EQ(s.writer.batch, 64u);
  EXPECT_EQ(s.writers, 1);
  EXPECT_TRUE(s.metrics);
  EXPECT_EQ(s.metrics_port, 0);
}

// A fault found when the store is tried names the key that places it:
// the path for the file stores, the connection string for PostgreSQL.
TEST(NodeSettings, TheStoresPlaceIsNamedForFaultsFoundLater) {
  const struct {
    const char* text;
    const char* fault;
  } cases[] = {
      {"[node]\nport = 1\n[store]\nbackend = sqlite\npath = /x/r.db\n",
       "n.ini:5: [store] path: no room"},
      {"[store]\nbackend = jsonl\npath = /x/r.jsonl\n", "n.ini:3: [store] path: no room"},
      {"[store]\nconninfo = host=db\nbackend = postgresql\n", "n.ini:2: [store] conninfo: no room"},
      {"[node]\nport = 1\n", "n.ini: [store] path (the default): no room"},
  };
  for (const auto& c : cases) {
    qos_node::NodeSettings settings;
    std::vector<std::string> faults;
    ASSERT_TRUE(qos_node::ParseNodeSettings("n.ini", c.text, &settings, &faults)) << faults[0];
    EXPECT_EQ(settings.store_spot.Fault("no room"), c.fault) << c.text;
  }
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
    std::vector<std::string> faults;
    ASSERT_TRUE(qos_node::ParseNodeSettings("n.ini", c.text, &s, &faults)) << faults[0];
    EXPECT_EQ(s.writers, c.writers) << c.text;
  }
}

TEST(NodeSettings, TheStreamBackendsKeys) {
  const char text[] =
      "[node]\nname = eu-west.1\n[store]\nbackend = nats\n"
      "[stream]\nservers = nats://127.0.0.1:4222, tls://10.0.0.1:4222\nprefix = fleet.qos\n"
      "message_bytes = 65536\nin_flight = 8\nack_wait = 2.5\nlinger = 0.2\nca_file = /etc/ca.pem\n"
      "credentials_file = /run/credentials/qos-node.service/nats.creds\n";
  qos_node::NodeSettings s;
  std::vector<std::string> faults;
  ASSERT_TRUE(qos_node::ParseNodeSettings("n.ini", text, &s, &faults)) << faults[0];
  EXPECT_EQ(s.publish.link.servers,
            (std::vector<std::string>{"nats://127.0.0.1:4222", "tls://10.0.0.1:4222"}));
  EXPECT_EQ(s.publish.prefix, "fleet.qos");
  EXPECT_EQ(s.publish.message_bytes, 65536u);
  EXPECT_EQ(s.publish.in_flight, 8u);
  EXPECT_EQ(s.publish.ack_wait_s, 2.5);
  EXPECT_EQ(s.publish.linger_s, 0.2);
  EXPECT_EQ(s.publish.link.ca_file, "/etc/ca.pem");
  EXPECT_EQ(s.publish.link.credentials_file, "/run/credentials/qos-node.service/nats.creds");
  EXPECT_EQ(stream::NodeSubject(s.publish.prefix, s.name), "fleet.qos.eu-west.1");
}

// A user file's two lines; a fault names the file and the line, never the
// text of a line (it could be the password).
TEST(StreamLink, AUserFileGivesUserAndPasswordAndNeverEchoesALine) {
  const std::string path = testing::TempDir() + "lp-user-file";
  struct Case {
    const char* text;
    const char* problem;
  } cases[] = {
      {"# the node's\nuser = qos-node\npassword = s3cr=t w0rd \n", ""},
      {"user = qos-node\npasword = s3cret\n", ":2: not \"user = NAME\" or \"password = SECRET\""},
      {"user = qos-node\n", ": the user file needs a user line and a password line"},
      {"qos-node s3cret\n", ":1: not \"user = NAME\" or \"password = SECRET\""},
  };
  for (const Case& c : cases) {
    FILE* file = fopen(path.c_str(), "w");
    ASSERT_NE(file, nullptr);
    fputs(c.text, file);
    fclose(file);
    std::string user, password, problem;
    const bool read = stream::ReadUserFile(path, &user, &password, &problem);
    EXPECT_EQ(read, *c.problem == 0) << c.text;
    if (read) {
      EXPECT_EQ(user, "qos-node");
      EXPECT_EQ(password, "s3cr=t w0rd");
    } else {
      EXPECT_EQ(problem, path + c.problem);
      EXPECT_EQ(problem.find("s3cret"), std::string::npos);
    }
  }
  remove(path.c_str());
}

TEST(ServerSettings, NodesInOrderAndTheirFaults) {
  qos_server::ServerSettings s;
  std::vector<std::string> faults;
  ASSERT_TRUE(qos_server::ParseServerSettings(
      "s.ini", "[server]\ninterval = 0.25\n[nodes]\nnode = 127.0.0.3:7001\nnode = 127.0.0.2:7002\n",
      &s, &faults))
      << faults[0];
  ASSERT_EQ(s.nodes.size(), 2u);
  EXPECT_EQ(s.nodes[0].address, "127.0.0.3");
  EXPECT_EQ(s.nodes[1].port, 7002);
  EXPECT_EQ(s.interval_s, 0.25);

  const BadCase cases[] = {
      {"[nodes]\nnode = 127.0.0.2\n",
       "s.ini:2: [nodes] node: \"127.0.0.2\" is not ADDRESS:PORT (a dotted IPv4 address and a "
       "port)"},
      {"[nodes]\nnode = fe80::2:7001\n",
       "s.ini:2: [nodes] node: \"fe80::2:7001\" is not ADDRESS:PORT (a dotted IPv4 address and a "
       "port); IPv6 is not supported, the service speaks IPv4 only"},
      {"[nodes]\nnode = 127.0.0.2:0\n",
       "s.ini:2: [nodes] node: \"127.0.0.2:0\" is not ADDRESS:PORT (a dotted IPv4 address and a "
       "port)"},
      {"[nodes]\nnode = 127.0.0.2:1\nnode = 127.0.0.2:1\n",
       "s.ini:3: [nodes] node: \"127.0.0.2:1\" is listed twice"},
      {"[server]\ninterval = 0\n",
       "s.ini:2: [server] interval: \"0\" is not a number of seconds above 0 and at most 3600"},
  };
  for (const BadCase& c : cases) {
    EXPECT_FALSE(qos_server::ParseServerSettings("s.ini", c.text, &s, &faults)) << c.text;
    EXPECT_EQ(faults, std::vector<std::string>{c.problem}) << c.text;
  }
}

TEST(SettingsFile, AFileThatCannotBeReadIsNamed) {
  qos_node::NodeSettings settings;
  std::vector<std::string> faults;
  EXPECT_FALSE(qos_node::ReadNodeSettings("/nonexistent/q.ini", &settings, &faults));
  EXPECT_EQ(faults, std::vector<std::string>{
                        "/nonexistent/q.ini: cannot read the settings file: No such file or "
                        "directory"});
  EXPECT_FALSE(qos_node::ReadNodeSettings("/", &settings, &faults));
  EXPECT_EQ(faults,
            std::vector<std::string>{"/: cannot read the settings file: it is not a regular file"});
}

TEST(SettingsFile, EveryFaultOfAFileIsNamedInLineOrder) {
  // Value faults, syntax faults, unknown keys and a rule over several keys,
  // all in one file; the keys under a broken section line are not blamed too.
  const char text[] =
      "[node]\n"
      "port = 70000\n"
      "workers = 0\n"
      "colour = blue\n"
      "just words\n"
      "[store\n"
      "backend = oracle\n"
      "[store]\n"
      "backend = postgresql\n"
      "batch = 0\n"
      "[limits]\n"
      "reply_rate = fast\n"
      "reply_rate = 5\n";
  qos_node::NodeSettings settings;
  settings.workers = 99;
  std::vector<std::string> faults;
  EXPECT_FALSE(qos_node::ParseNodeSettings("n.ini", text, &settings, &faults));
  EXPECT_EQ(faults, (std::vector<std::string>{
                        "n.ini:2: [node] port: \"70000\" is not a number from 0 to 65535",
                        "n.ini:3: [node] workers: \"0\" is not a number from 1 to 256",
                        "n.ini:4: [node] colour: not a setting of this program",
                        "n.ini:5: \"just words\" is neither a section nor key = value",
                        "n.ini:6: a section line without its closing ']'",
                        "n.ini:9: [store] conninfo: the postgresql store needs a connection string",
                        "n.ini:10: [store] batch: \"0\" is not a number from 1 to 100000",
                        "n.ini:13: [limits] reply_rate: given again (first on line 12)",
                    }));
  EXPECT_EQ(settings.workers, 99) << "a file with faults leaves the settings alone";
}

TEST(SettingsFile, CommentsQuotesAndCase) {
  const char text[] =
      "# a comment\n; another\n  # indented\n[NODE]\nName = 'a # b ; c'\nPORT = \"7002\"\n";
  qos_node::NodeSettings s;
  std::vector<std::string> faults;
  ASSERT_TRUE(qos_node::ParseNodeSettings("n.ini", text, &s, &faults)) << faults[0];
  EXPECT_EQ(s.name, "a # b ; c");
  EXPECT_EQ(s.port, 7002);
}

TEST(SettingsFile, EveryListIsCommaSeparatedAndMayContinueOnMoreLines) {
  qos_node::NodeSettings node;
  std::vector<std::string> faults;
  ASSERT_TRUE(qos_node::ParseNodeSettings(
      "n.ini",
      "[reply]\ngame_servers = 10.0.0.1, 10.0.0.2\ngame_servers = 10.0.0.3\n"
      "qos = 1:2:3\nqos = 4:5:6, 7:8:9\nflags = score\nflags = qoslist\n",
      &node, &faults))
      << faults[0];
  EXPECT_EQ(node.reply.game_servers,
            (std::vector<std::string>{"10.0.0.1", "10.0.0.2", "10.0.0.3"}));
  ASSERT_EQ(node.reply.qos.size(), 3u);
  EXPECT_EQ(node.reply.qos[2].QosID, 7);
  EXPECT_EQ(node.reply.extra_flags, QOS_RESFLAG_SCORE | QOS_RESFLAG_QOSLIST);
  // A list given replaces the default; "none" empties the flags.
  ASSERT_TRUE(qos_node::ParseNodeSettings("n.ini", "[reply]\nflags = none\n", &node, &faults));
  EXPECT_EQ(node.reply.extra_flags, 0);

  qos_server::ServerSettings server;
  ASSERT_TRUE(qos_server::ParseServerSettings(
      "s.ini", "[nodes]\nnode = 127.0.0.2:1, 127.0.0.3:2\nnode = 127.0.0.4:3\n", &server, &faults))
      << faults[0];
  ASSERT_EQ(server.nodes.size(), 3u);
  EXPECT_EQ(server.nodes[2].address, "127.0.0.4");
  // The bounds hold over all the lines of a list.
  std::string many = "[nodes]\n";
  for (int i = 1; i <= 33; ++i) many += "node = 127.0.0.2:" + std::to_string(i) + "\n";
  EXPECT_FALSE(qos_server::ParseServerSettings("s.ini", many, &server, &faults));
  EXPECT_EQ(faults, std::vector<std::string>{"s.ini:34: [nodes] node: more than 32 nodes"});
}

TEST(ServerSettings, ReplyFieldsLiveInReplyAndTheirEarlierSpellingStillReads) {
  qos_server::ServerSettings now;
  qos_server::ServerSettings before;
  std::vector<std::string> faults;
  ASSERT_TRUE(qos_server::ParseServerSettings(
      "s.ini", "[reply]\ngroup = 3\nmask = 255.0.0.0\ngame_servers = 10.0.0.1\n", &now, &faults));
  ASSERT_TRUE(qos_server::ParseServerSettings(
      "s.ini", "[server]\ngroup = 3\nmask = 255.0.0.0\ngame_servers = 10.0.0.1\n", &before,
      &faults));
  for (const qos_server::ServerSettings* s : {&now, &before}) {
    EXPECT_EQ(s->group, 3);
    EXPECT_EQ(s->mask, "255.0.0.0");
    EXPECT_EQ(s->game_servers, std::vector<std::string>{"10.0.0.1"});
  }
  // Both spellings of one key are the key given twice.
  EXPECT_FALSE(qos_server::ParseServerSettings("s.ini", "[server]\ngroup = 3\n[reply]\ngroup = 4\n",
                                               &now, &faults));
  EXPECT_EQ(faults,
            std::vector<std::string>{"s.ini:4: [reply] group: given again (first on line 2)"});
}

TEST(SettingsTable, AReloadNamesTheChangedKeysThatWaitForARestart) {
  const auto& table = qos_node::NodeSettingsTable();
  qos_node::NodeSettings running;
  qos_node::NodeSettings fresh;
  std::vector<std::string> faults;
  ASSERT_TRUE(qos_node::ParseNodeSettings("n.ini", "[node]\nport = 1\n", &running, &faults));
  ASSERT_TRUE(qos_node::ParseNodeSettings("n.ini",
                                          "[node]\nport = 2\n[reply]\nscore = 5\n[store]\nbatch = "
                                          "9\n[metrics]\naddress = 127.0.0.1:1\n",
                                          &fresh, &faults));
  EXPECT_EQ(table.RestartKeysChanged(running, fresh),
            (std::vector<std::string>{"[node] port", "[store] batch", "[metrics] address"}));
  EXPECT_TRUE(table.RestartKeysChanged(running, running).empty());
}

}  // namespace

namespace {

// A value other than the default for every key of both programs. A key
// added to a table needs one here too, so that the test below covers it.
const std::map<std::string, std::string>& Samples() {
  static const std::map<std::string, std::string> samples = {
      {"[node] address", "127.0.0.77"},
      {"[node] port", "1"},
      {"[node] workers", "2"},
      {"[node] name", "x"},
      {"[reply] group", "2"},
      {"[reply] score", "3"},
      {"[reply] flags", "none"},
      {"[reply] qos", "1:2:3"},
      {"[reply] mask", "m"},
      {"[reply] game_servers", "g"},
      {"[limits] reply_rate", "1"},
      {"[limits] reply_burst", "2"},
      {"[limits] reply_total_rate", "3"},
      {"[limits] reply_total_burst", "4"},
      {"[limits] report_rate", "5"},
      {"[limits] report_burst", "6"},
      {"[limits] report_total_rate", "7"},
      {"[limits] report_total_burst", "8"},
      {"[store] backend", "jsonl"},
      {"[store] path", "p"},
      {"[store] conninfo", "c"},
      {"[store] writers", "1"},
      {"[store] batch", "2"},
      {"[store] queue_reports", "2"},
      {"[store] queue_bytes", "70000"},
      {"[store] stop_wait", "1"},
      {"[stream] servers", "nats://127.0.0.1:1"},
      {"[stream] ca_file", "c"},
      // The two go together: each sample brings the other.
      {"[stream] cert_file", "c\nkey_file = k"},
      {"[stream] key_file", "k\ncert_file = c"},
      {"[stream] user_file", LP_SERVICE_FIXTURES "/nats-user"},
      {"[stream] credentials_file", "c"},
      {"[stream] prefix", "p"},
      {"[stream] message_bytes", "70000"},
      {"[stream] in_flight", "2"},
      {"[stream] ack_wait", "1"},
      {"[stream] linger", "1"},
      {"[stream] keep", "1"},
      {"[stream] name", "n"},
      {"[metrics] address", "127.0.0.1:1"},
      {"[log] drop_interval", "1"},
      {"[server] address", "127.0.0.77"},
      {"[server] port", "1"},
      {"[server] interval", "1"},
      {"[nodes] node", "127.0.0.2:1"},
  };
  return samples;
}

// The lines of a dump whose names pass `keep`.
std::string Lines(const std::string& dump, bool (*keep)(const std::string& name)) {
  std::string kept;
  size_t start = 0;
  while (start < dump.size()) {
    const size_t end = dump.find('\n', start);
    const std::string line = dump.substr(start, end - start + 1);
    if (keep(line.substr(0, line.find(' ')))) kept += line;
    start = end + 1;
  }
  return kept;
}

// What a node's reload hands on: the reply settings.
bool NodeReloaded(const std::string& name) { return name.compare(0, 6, "reply.") == 0; }
// What a server's reload hands on: everything but its socket and metrics endpoint.
bool ServerReloaded(const std::string& name) {
  return name != "address" && name != "port" && name.compare(0, 7, "metrics") != 0;
}

template <typename Settings, typename Parse, typename Dump>
void CheckReloadColumn(const service::SettingsTable<Settings>& table, Parse parse, Dump dump,
                       bool (*reloaded)(const std::string&)) {
  const std::string defaults = Lines(dump(Settings{}), reloaded);
  for (const service::SettingDoc& key : table.Docs()) {
    const std::string name = "[" + key.section + "] " + key.key;
    const auto sample = Samples().find(name);
    if (sample == Samples().end()) {
      ADD_FAILURE() << "no sample value for " << name << " in Samples()";
      continue;
    }
    Settings read;
    std::vector<std::string> faults;
    ASSERT_TRUE(parse(
        "t.ini", name.substr(0, name.find(' ')) + "\n" + key.key + " = " + sample->second + "\n",
        &read, &faults))
        << faults[0];
    const bool applied = Lines(dump(read), reloaded) != defaults;
    EXPECT_EQ(applied, key.apply == service::SettingApply::kReload)
        << name
        << (applied ? " reaches what a reload hands on but is marked restart"
                    : " is marked reload but a reload does not hand it on");
  }
}

TEST(SettingsTable, TheKeysMarkedReloadAreThoseAReloadHandsOn) {
  CheckReloadColumn(qos_node::NodeSettingsTable(), qos_node::ParseNodeSettings,
                    service_test::DumpNodeSettings, NodeReloaded);
  CheckReloadColumn(qos_server::ServerSettingsTable(), qos_server::ParseServerSettings,
                    service_test::DumpServerSettings, ServerReloaded);
}

}  // namespace
