// The benchmark peers: protobuf C++ and nanopb, each holding one message with
// the same content as a qos_cs packet. The generated code stays behind these
// functions, so the codec benchmark includes neither library's headers.
#ifndef LINKPROBE_BENCH_PEERS_H
#define LINKPROBE_BENCH_PEERS_H

#include <stdint.h>

#include "schema/qos_cs.h"

// protobuf C++: a generated message, filled once from the host packet; encode
// serialises it; fill fills a fresh arena message from the host packet again
// (the step a sender pays before encoding); decode parses into a fresh message
// on an arena whose memory is kept between parses.
struct ProtobufPeer;
ProtobufPeer* protobuf_peer_create(const QOSCSPkg& pkg);
void protobuf_peer_destroy(ProtobufPeer* peer);
// Bytes written, or -1.
int32_t protobuf_peer_encode(ProtobufPeer* peer, unsigned char* wire, int32_t capacity);
bool protobuf_peer_fill(ProtobufPeer* peer);
bool protobuf_peer_decode(ProtobufPeer* peer, const unsigned char* wire, int32_t size);
// Turns the peer's current message back into a host packet (zeroed first).
void protobuf_peer_to_host(ProtobufPeer* peer, QOSCSPkg* pkg);

// nanopb: a generated C struct with static arrays, filled once from the host
// packet; decode goes into a second struct of the same type.
struct NanopbPeer;
NanopbPeer* nanopb_peer_create(const QOSCSPkg& pkg);
void nanopb_peer_destroy(NanopbPeer* peer);
int32_t nanopb_peer_encode(NanopbPeer* peer, unsigned char* wire, int32_t capacity);
bool nanopb_peer_decode(NanopbPeer* peer, const unsigned char* wire, int32_t size);
// Turns the last decoded struct back into a host packet (zeroed first).
void nanopb_peer_to_host(NanopbPeer* peer, QOSCSPkg* pkg);

#endif  // LINKPROBE_BENCH_PEERS_H
