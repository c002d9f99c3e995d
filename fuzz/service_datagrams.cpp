// Fuzz target: every datagram handler of the QoS service on arbitrary bytes.
// The first byte chooses the handler (the relay node's, the discovery
// server's, the server's watch of its nodes' answers) and the source address
// (a client, broadcast or multicast); the rest is the datagram. A reply must
// be a QOS_GET_RES that decodes, carries the request's Seq, fits its room,
// and answers only a well-formed request from a source that may be
// answered. Any breach aborts.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string_view>
#include <vector>

#include "datagram/datagram_loop.h"
#include "datagram/wire.h"
#include "metrics/metrics_board.h"
#include "qos-node/node_handler.h"
#include "qos-server/node_watch.h"
#include "qos-server/server_handler.h"
#include "report/report_batch.h"
#include "report/report_queue.h"
#include "report/report_writer.h"

namespace {

class NullStore : public service::ReportStore {
 public:
  service::StoreResult Open() override { return {}; }
  service::StoreResult WriteBatch(const service::ReportBatch&) override { return {}; }
  service::StoreResult Flush() override { return {}; }
  void Close() override {}
};

[[noreturn]] void Breach(const char* what) {
  fprintf(stderr, "service_datagrams: %s\n", what);
  abort();
}

struct World {
  World()
      : queue(64, 1 << 24),
        writer(&queue, &store, service::WriterSettings(), &board, "qos_node"),
        node_shared(Reply(), &queue, &writer, &board, 64),
        node(&node_shared),
        watch("127.0.0.1", &board),
        server_shared(Server(), &watch, &board),
        server(&server_shared) {
    watch.SetNodes({{"127.0.0.2", 7001}, {"127.0.0.1", 7000}}, 1.0);
  }
  static qos_node::ReplySettings Reply() {
    qos_node::ReplySettings reply;
    reply.qos = {{1, 2, 3}};
    reply.game_servers = {"10.0.0.1"};
    reply.reply_per_source = {0, 1};
    reply.reply_total = {0, 1};
    reply.reports_per_source = {0, 1};
    reply.reports_total = {0, 1};
    return reply;
  }
  static qos_server::ServerSettings Server() {
    qos_server::ServerSettings settings;
    settings.game_servers = {"10.0.0.9"};
    settings.reply_per_source = {0, 1};
    settings.reply_total = {0, 1};
    return settings;
  }

  service::MetricsBoard board;
  NullStore store;
  service::ReportQueue queue;
  service::ReportWriter writer;
  qos_node::NodeShared node_shared;
  qos_node::NodeHandler node;
  qos_server::NodeWatch watch;
  qos_server::ServerShared server_shared;
  qos_server::ServerHandler server;
};

// A queued report's rows: every text inside its row, every appendix column
// a JSON array, no more integers than the lists hold.
void CheckRow(const service::ReportRow& row) {
  if (row.item_count > QOS_CS_MAX_REP) Breach("a report with more items than a QOSRep holds");
  if (row.row_bytes % 8 != 0) Breach("a row whose length breaks the alignment");
  auto inside = [&row](service::TextRef ref) {
    if (static_cast<size_t>(ref.offset) + ref.size > row.row_bytes)
      Breach("a text outside its row");
  };
  for (service::TextRef ref : {row.sender_text, row.clt_id, row.server_id}) inside(ref);
  for (uint32_t i = 0; i < row.item_count; ++i) {
    const service::ItemRow& item = row.items()[i];
    for (service::TextRef ref : {item.ints, item.texts, item.bytes}) {
      inside(ref);
      const std::string_view json = row.text(ref);
      if (json.size() < 2 || json.front() != '[' || json.back() != ']')
        Breach("an appendix column that is no JSON array");
    }
    const std::string_view ints = row.text(item.ints);
    size_t count = ints.size() > 2 ? 1 : 0;
    for (char c : ints) count += c == ',' ? 1 : 0;
    if (count > 3 + 7 + QOS_CS_ADINFO_MAX_INT) Breach("an appendix longer than its lists");
  }
}

void CheckReply(const uint8_t* request, int32_t length, uint32_t source,
                const std::vector<uint8_t>& reply, int32_t reply_length) {
  if (reply_length <= 0) return;
  if (reply_length > static_cast<int32_t>(reply.size())) Breach("a reply longer than its room");
  auto asked = std::make_unique<QOSCSPkg>();
  memset(asked.get(), 0, sizeof(QOSCSPkg));
  if (service::DecodePacket(request, length, asked.get()) < 0)
    Breach("a reply to bytes that do not decode");
  if (!service::IsWellFormedRequest(*asked, length))
    Breach("a reply to a request that is not well formed");
  if (service::IsBroadcastOrMulticast(source)) Breach("a reply to a broadcast or multicast source");
  auto answer = std::make_unique<QOSCSPkg>();
  memset(answer.get(), 0, sizeof(QOSCSPkg));
  if (service::DecodePacket(reply.data(), reply_length, answer.get()) < 0)
    Breach("a reply that does not decode");
  if (answer->Head.Cmd != QOS_GET_RES) Breach("a reply that is no QOS_GET_RES");
  if (answer->Head.Seq != asked->Head.Seq) Breach("a reply with another Seq");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World* world = new World();
  if (size < 1 || size > service::kDatagramRoom + 1) return 0;
  const uint8_t choice = data[0];
  static const uint32_t kSources[4] = {0x7F000001u, 0xFFFFFFFFu, 0xE0000001u, 0x7F000002u};
  const uint32_t source = kSources[(choice >> 2) & 3];
  // The datagram in a buffer of its own size, so a read past it is seen.
  std::vector<uint8_t> bytes(data + 1, data + size);
  const int32_t length = static_cast<int32_t>(bytes.size());
  service::Datagram datagram{bytes.data(), length, false, {source, 7001}};
  std::vector<uint8_t> reply(service::kDatagramRoom);
  switch (choice & 3) {
    case 0: {
      world->node.BeginBatch();
      const int32_t n =
          world->node.Handle(datagram, reply.data(), static_cast<int32_t>(reply.size()));
      CheckReply(bytes.data(), length, source, reply, n);
      world->node.EndBatch();
      service::ReportBatch taken;
      world->queue.PopBatch(64, 0, &taken);
      for (const service::ReportRow& row : taken) CheckRow(row);
      world->queue.Finish(&taken);
      break;
    }
    case 1: {
      world->server.BeginBatch();
      const int32_t n =
          world->server.Handle(datagram, reply.data(), static_cast<int32_t>(reply.size()));
      CheckReply(bytes.data(), length, source, reply, n);
      break;
    }
    default:
      world->watch.TakeAnswer(bytes.data(), length, {source, 7001}, 1.0);
      if (world->watch.Listed(1.5).size() > 2) Breach("more nodes listed than watched");
      break;
  }
  return 0;
}
