// The three messages of the benchmarks, filled as they occur in the system: a
// node query without speed data, a full node answer, and a report with one
// general-format appendix. Contents are fixed so every run measures the same
// bytes.
#ifndef LINKPROBE_BENCH_SAMPLE_MESSAGES_H
#define LINKPROBE_BENCH_SAMPLE_MESSAGES_H

#include "schema/qos_cs.h"

// QOS_GET_REQ, SpdFlag 0: 24 bytes on the wire.
void fill_get_request(QOSCSPkg* pkg);
// QOS_GET_RES with 32 quality items, 32 relay nodes and 64 game servers.
void fill_get_response(QOSCSPkg* pkg);
// QOS_REP with one QOS_APPEND_DESC_COMM item: 30 integers, 10 strings of about
// 100 characters.
void fill_report(QOSCSPkg* pkg);

#endif  // LINKPROBE_BENCH_SAMPLE_MESSAGES_H
