/*
 * Puts together what the program says of itself. The prose is written here, while the sections and
 * keys come from the table that reads the settings file, so a key added there is documented
 * without a change here.
 */
#include "qos-sink/sink_page.h"

#include "qos-sink/sink_settings.h"

namespace qos_sink {

service::ProgramPage SinkPage() {
  service::ProgramPage page;
  page.name = "qos-sink";
  page.section = 8;
  page.summary = "the fleet's store: stores the reports nodes publish";
  page.description = {
      "The fleet's store: reads the reports qos-nodes publish to a NATS JetStream stream "
      "(through a durable consumer that several sinks share) and writes each batch into SQLite, "
      "PostgreSQL or JSON lines in one transaction, acknowledging it once committed; a report "
      "is stored once by its node, run and number. Makes the stream when missing.",
      "Connections use TLS when [stream] ca_file is given, and a user and password or a NATS "
      "credentials file read from a file, never from the command line. Events are logged one "
      "a line on standard error."};
  service::AddDaemonBasics("/etc/linkprobe/qos-sink.ini", &page);
  // Goes to the front, so the stop signals stand ahead of those already listed; the exit code and
  // the file below go to the end.
  page.signals.insert(page.signals.begin(),
                      {"SIGTERM, SIGINT", "stop after the batch in hand is written"});
  page.exit_codes.push_back(
      {"4",
       "the store or the stream could not be used at start (the database, the stream's servers "
       "unreachable, TLS or credentials refused, the stream there with other settings)"});
  page.files.push_back(
      {"/var/lib/qos-sink/reports.db", "the SQLite store of the default settings"});
  page.see_also = {"qos-sink.ini(5)", "qos-node(8)"};
  // Only the address is kept: the table is a static that lives until the program ends, so the
  // returned page can go on using it.
  page.sections = &SinkSettingsTable().sections();
  page.keys = SinkSettingsTable().Docs();
  return page;
}

}  // namespace qos_sink
