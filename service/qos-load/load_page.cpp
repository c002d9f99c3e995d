#include "qos-load/load_page.h"

namespace qos_load {

service::ProgramPage LoadPage() {
  service::ProgramPage page;
  page.name = "qos-load";
  page.section = 1;
  page.summary = "load generator for qos-node and qos-server";
  page.synopsis = {
      "--target ADDRESS:PORT [--source ADDRESS] [--ports N] [--threads N] [--queries N] "
      "[--reports N] [--rate N] [--time-limit SECONDS] [--wait SECONDS] [--seq-start N] "
      "[--business-id N] [--report-size small|medium|large] [--count-any]",
      "--target ADDRESS:PORT --discover [--wait SECONDS]", "--help | --version"};
  page.description = {
      "Sends queries (QOS_GET_REQ) and reports (QOS_REP) to a qos-node or qos-server and prints "
      "what was sent and answered as one JSON line: {\"queries_sent\", \"reports_sent\", "
      "\"bytes_sent\", \"answers\", \"send_failures\", \"elapsed_s\", \"send_rate\", "
      "\"answer_rate\", "
      "\"timed_out\"}.",
      "Sends on loopback only (127.0.0.0/8), or inside a named network namespace (a lab's, made "
      "with ip netns add). Datagram i (from 0: the queries first, then the reports) has Seq "
      "--seq-start + i; report i carries CltID \"load-i\" and its first item QosID i. Sent "
      "counts what the kernel took."};
  page.options = {
      {"--target ADDRESS:PORT", "the node or server to send to"},
      {"--source ADDRESS", "the address to send from (default 127.0.0.1)"},
      {"--ports N", "source ports, 1 to 4096 (default 1; at least one a thread)"},
      {"--threads N", "sending threads, 1 to 64 (default 1)"},
      {"--queries N", "queries to send (default 0)"},
      {"--reports N", "reports to send (default 0)"},
      {"--rate N", "datagrams a second in all (0, the default: as fast as possible)"},
      {"--time-limit SECONDS", "the sending ends after this time (default 60)"},
      {"--wait SECONDS", "how long answers are waited for after the last send (default 1)"},
      {"--seq-start N", "the Seq of the first datagram (default 1)"},
      {"--business-id N", "the reports' BusinessID (default 7)"},
      {"--report-size small|medium|large",
       "small (the default): one item, a general appendix holding i; medium: one of 64 "
       "variants, 1 to 4 items of integers and a text, about 175 bytes; large: one of 64 "
       "variants, 2 to 6 items of integers, texts and byte runs, about 230 bytes to 2.2 KB"},
      {"--discover", "one discovery query; prints the listed nodes as JSON"},
      {"--count-any", "count every datagram received as an answer (a bare echo's)"},
      {"--help", "print this and end"},
      {"--version", "print the version and end"}};
  page.exit_codes = {{"0", "done"}, {"1", "no answer to --discover"}, {"2", "a bad command line"}};
  page.see_also = {"qos-node(8)", "qos-server(8)"};
  return page;
}

}  // namespace qos_load
