/*
 * Puts the page together from fixed prose and from NodeSettingsTable(), which supplies the
 * settings part, so a key added to that table is documented without an edit here.
 */
#include "qos-node/node_page.h"

#include "qos-node/node_settings.h"

namespace qos_node {

service::ProgramPage NodePage() {
  service::ProgramPage page;
  page.name = "qos-node";
  page.section = 8;
  page.summary = "QoS relay node: answers queries, stores every report";
  page.description = {
      "A QoS relay node: answers QOS_GET_REQ with its score, group, quality items and game "
      "servers, and stores every QOS_REP it receives (SQLite, PostgreSQL or JSON lines).",
      "Between the receiving workers and the one writer is a bounded queue: a report that does "
      "not fit is dropped and counted. A store that goes away is tried again with a growing "
      "pause while the queue fills. Events are logged one a line on standard error."};
  service::AddDaemonBasics("/etc/linkprobe/qos-node.ini", &page);
  // Inserted at the front so that stopping comes before the signals already on the page; the exit
  // codes and files below are appended after theirs.
  page.signals.insert(page.signals.begin(),
                      {"SIGTERM, SIGINT", "stop after the queued reports are written"});
  page.exit_codes.push_back({"4", "the store could not be opened at start"});
  page.files.push_back(
      {"/var/lib/qos-node/reports.db", "the SQLite store of the default settings"});
  page.files.push_back({"/etc/linkprobe/qos-node.pgpass",
                        "the PostgreSQL password file the unit hands over as its credential "
                        "pgpass"});
  page.environment = {
      {"PGPASSFILE",
       "the PostgreSQL password file libpq reads; the unit names its credential "
       "pgpass here. The other libpq variables (PGHOST, PGSSLMODE, ...) apply too"}};
  page.see_also = {"qos-node.ini(5)", "qos-server(8)", "qos-load(1)"};
  // Only a pointer to the sections is kept, which stays good after the return because the table is
  // a function static. The keys' documentation is handed over as the result of Docs().
  page.sections = &NodeSettingsTable().sections();
  page.keys = NodeSettingsTable().Docs();
  return page;
}

}  // namespace qos_node
