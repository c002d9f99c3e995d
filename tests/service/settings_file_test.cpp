// Settings files: every fault is reported with the file, the line and the
// key; good files give the values written.
#include "base/settings_file.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include "qos-node/node_settings.h"
#include "qos-server/server_settings.h"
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
  EXPECT_TRUE(s.metrics);
  EXPECT_EQ(s.metrics_port, 0);
}

TEST(NodeSettings, TheStreamBackendsKeys) {
  const char text[] =
      "[node]\nname = eu-west.1\n[store]\nbackend = nats\n"
      "[stream]\nservers = nats://127.0.0.1:4222, tls://10.0.0.1:4222\nprefix = fleet.qos\n"
      "message_bytes = 65536\nin_flight = 8\nack_wait = 2.5\nlinger = 0.2\nca_file = /etc/ca.pem\n"
      "credentials_file = /run/credentials/qos-node.service/nats.creds\n";
  qos_node::NodeSettings s;
  std::string problem;
  ASSERT_TRUE(qos_node::ParseNodeSettings("n.ini", text, &s, &problem)) << problem;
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
