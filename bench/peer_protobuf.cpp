// protobuf C++ peer: host packet <-> generated message, and the timed calls.
//
// Both timed calls run protobuf at its best, as a careful user would.
// Decoding merges into a message kept on an arena whose first block the peer
// owns: before each parse the head and the body case that the last parse
// filled are cleared, which keeps all their storage (repeated elements, the
// capacity of their texts, and the nested messages, since the .proto's
// singular message fields are `optional` and Clear() then clears them rather
// than dropping them), so a parse makes no heap call once the message has
// been filled the first time; the arena is reset only when half its block is
// used. Encoding serialises a message filled once; filling it from the host
// packet is timed on its own, into a fresh arena message.
#include <google/protobuf/arena.h>
#include <string.h>

#include <memory>
#include <string>

#include "peers.h"
#include "qos_bench.pb.h"

namespace {

// Carries a host packet through the generated protobuf message in both directions, with encode,
// fill and decode as separate steps. Creation keeps a copy of the packet in `host` and builds
// `source` from it; encode reads `source`, while the fill step builds the same content again from
// `host` in its own arena. Decode works on a message in a second arena and leaves its pointer in
// `decoded`, which protobuf_peer_to_host reads. The to_proto helpers append to repeated fields, so
// they need an empty target, and the to_host helpers need a zeroed packet.
constexpr size_t kArenaBlock = 1 << 20;  // far more than any message here needs

// An arena whose first block is owned here, so a Reset never frees to the
// heap and the next message starts in the same memory.
struct OwnedArena {
  // Declared before the arena on purpose: members are built in this order and destroyed in
  // reverse, so the block exists before the arena takes it and outlives it.
  std::unique_ptr<char[]> block{new char[kArenaBlock]};
  google::protobuf::Arena arena{options(block.get())};
  static google::protobuf::ArenaOptions options(char* block) {
    google::protobuf::ArenaOptions o;
    o.initial_block = block;
    o.initial_block_size = kArenaBlock;
    return o;
  }
  // Reset destroys whatever was created on the arena before, so each earlier pointer from here is
  // dead after this call. The arena owns the new message, and it must not be deleted.
  qosbench::Pkg* fresh() {
    arena.Reset();
    return google::protobuf::Arena::CreateMessage<qosbench::Pkg>(&arena);
  }
  // Memory that a message gives up stays taken in an arena until Reset, so use can creep up over
  // many parses. The limit is 524288 bytes, half of the 1048576-byte block, which leaves room for
  // the next parse.
  bool half_used() { return arena.SpaceUsed() > kArenaBlock / 2; }
};

}  // namespace

// `host` is a copy, so the fill step can run at any time without the caller's packet. Decoding and
// filling have an arena each, because a reset for one would destroy the other's message.
struct ProtobufPeer {
  QOSCSPkg host;           // the packet the content comes from
  qosbench::Pkg source;    // filled once from it; encoded
  OwnedArena parse_arena;  // decode target
  // Null until the first decode. It points into parse_arena and is replaced whenever that arena is
  // reset.
  qosbench::Pkg* decoded = nullptr;
  OwnedArena fill_arena;  // fill target
};

namespace {

// Cuts the text to leave room for the NUL: with capacity 16, 20 characters become 15 and the NUL.
// Capacity must be at least 1, since capacity - 1 is unsigned and would wrap at zero.
void copy_text(char* dst, size_t capacity, const std::string& src) {
  size_t n = src.size() < capacity - 1 ? src.size() : capacity - 1;
  memcpy(dst, src.data(), n);
  dst[n] = '\0';
}

// For raw bytes: no NUL is added, so the whole capacity can be used. The return value is the count
// really stored, which keeps the host's length field in step with its array after a cut.
int32_t copy_bytes(char* dst, size_t capacity, const std::string& src) {
  size_t n = src.size() < capacity ? src.size() : capacity;
  memcpy(dst, src.data(), n);
  return static_cast<int32_t>(n);
}

// A zero or negative count runs no loop pass, so nothing is added. The texts are read up to their
// NUL.
void to_proto(const QosAdInfo& a, qosbench::AdInfo* m) {
  m->set_stat_type(a.StatType);
  m->set_stat_id(a.StatID);
  m->set_reserved1(a.Reserved1);
  m->set_reserved2(a.Reserved2);
  m->set_ip(a.IP);
  for (int32_t i = 0; i < a.IntNum; ++i) m->add_int_list(a.IntList[i]);
  for (int32_t i = 0; i < a.StrNum; ++i) m->add_str_list(a.StrList[i]);
  // The test also guards the cast, as a negative length would become a huge size_t. An unset field
  // reads back as an empty string, so the length returns as 0.
  if (a.Resvlen > 0) m->set_resv(a.Resv, static_cast<size_t>(a.Resvlen));
  if (a.Bloblen > 0) m->set_blob(a.Blob, static_cast<size_t>(a.Bloblen));
}

void to_host(const qosbench::AdInfo& m, QosAdInfo* a) {
  a->StatType = m.stat_type();
  a->StatID = m.stat_id();
  a->Reserved1 = m.reserved1();
  a->Reserved2 = m.reserved2();
  copy_text(a->IP, sizeof a->IP, m.ip());
  a->IntNum = m.int_list_size();
  for (int i = 0; i < m.int_list_size() && i < QOS_CS_ADINFO_MAX_INT; ++i)
    a->IntList[i] = m.int_list(i);
  a->StrNum = m.str_list_size();
  for (int i = 0; i < m.str_list_size() && i < QOS_CS_ADINFO_MAX_STR; ++i)
    copy_text(a->StrList[i], QOS_CS_ADINFO_STR_LEN, m.str_list(i));
  a->Resvlen = copy_bytes(a->Resv, sizeof a->Resv, m.resv());
  a->Bloblen = copy_bytes(a->Blob, sizeof a->Blob, m.blob());
}

void to_proto(const QOSCSTime& t, qosbench::Time* m) {
  m->set_tv_sec(t.tv_sec);
  m->set_tv_usec(t.tv_usec);
}

void to_host(const qosbench::Time& m, QOSCSTime* t) {
  t->tv_sec = m.tv_sec();
  t->tv_usec = m.tv_usec();
}

// Each add_ call appends one element and returns a pointer to it, which is then filled in place.
void to_proto(const QOSGetRes& b, qosbench::GetRes* m) {
  m->set_score(b.Score);
  m->set_group_id(b.GroupID);
  m->set_qos_res_flag(b.QosResFlag);
  for (int i = 0; i < b.QosNum; ++i) {
    qosbench::Qos* q = m->add_qos_list();
    q->set_qos_id(b.QosList[i].QosID);
    q->set_qos_val(b.QosList[i].QosVal);
    q->set_duration_time(b.QosList[i].DurationTime);
  }
  for (uint32_t i = 0; i < b.ConndIPPortNum; ++i) {
    qosbench::ConndIPPort* c = m->add_connd_ip_port_list();
    c->set_connd_ip(b.ConndIPPortList[i].ConndIP);
    c->set_connd_port(b.ConndIPPortList[i].ConndPort);
  }
  // Calling mutable_ marks the submessage as present, even if the mask is empty and no address
  // follows.
  qosbench::GameSvrList* g = m->mutable_game_svr_list();
  g->set_mask(b.GameSvrList.Mask);
  for (int i = 0; i < b.GameSvrList.GameSvrNum; ++i)
    g->add_game_svr_ip_list(b.GameSvrList.GameSvrIPList[i]);
}

void to_host(const qosbench::GetRes& m, QOSGetRes* b) {
  // protobuf has no 16-bit integers, so these fields are wider in the message. The casts keep the
  // low 16 bits: 65535 survives, 65537 would come back as 1.
  b->Score = static_cast<uint16_t>(m.score());
  b->GroupID = static_cast<uint16_t>(m.group_id());
  b->QosResFlag = static_cast<uint16_t>(m.qos_res_flag());
  b->QosNum = static_cast<uint16_t>(m.qos_list_size());
  for (int i = 0; i < m.qos_list_size() && i < QOS_CS_MAX_QOSLIST; ++i) {
    b->QosList[i].QosID = m.qos_list(i).qos_id();
    b->QosList[i].QosVal = m.qos_list(i).qos_val();
    b->QosList[i].DurationTime = m.qos_list(i).duration_time();
  }
  b->ConndIPPortNum = static_cast<uint32_t>(m.connd_ip_port_list_size());
  for (int i = 0; i < m.connd_ip_port_list_size() && i < QOS_CS_MAX_CONNDIP; ++i) {
    copy_text(b->ConndIPPortList[i].ConndIP, XQOS_CS_STRING_LEN,
              m.connd_ip_port_list(i).connd_ip());
    b->ConndIPPortList[i].ConndPort = m.connd_ip_port_list(i).connd_port();
  }
  // If the list was absent, the getter returns a default instance and not null, so the mask is
  // empty and the count zero without a presence test.
  const qosbench::GameSvrList& g = m.game_svr_list();
  copy_text(b->GameSvrList.Mask, XQOS_CS_STRING_LEN, g.mask());
  b->GameSvrList.GameSvrNum = g.game_svr_ip_list_size();
  for (int i = 0; i < g.game_svr_ip_list_size() && i < QOS_CS_MAX_GAMESVR; ++i)
    copy_text(b->GameSvrList.GameSvrIPList[i], XQOS_CS_STRING_LEN, g.game_svr_ip_list(i));
}

void to_proto(const QOSRep& b, qosbench::Rep* m) {
  m->set_business_id(b.BusinessID);
  m->set_clt_id(b.CltID);
  m->set_server_id(b.ServerID);
  for (int i = 0; i < b.QosNum; ++i) {
    const QOSCSQosRep& q = b.QosList[i];
    qosbench::QosRep* r = m->add_qos_list();
    r->set_qos_id(q.QosID);
    r->set_qos_val(q.QosVal);
    // The flag decides which AppendDesc member is read, and the mutable_ call in that branch is
    // what makes the submessage present. With another flag, none is created.
    if (q.AppendDescFlag == QOS_APPEND_DESC_NO) {
      r->mutable_no()->set_res(q.AppendDesc.No.Res);
    } else if (q.AppendDescFlag == QOS_APPEND_DESC_LUMORA) {
      qosbench::AppendLumora* l = r->mutable_lumora();
      l->set_uin(q.AppendDesc.Lumora.Uin);
      l->set_time(q.AppendDesc.Lumora.Time);
      to_proto(q.AppendDesc.Lumora.AdInfo, l->mutable_ad_info());
    } else if (q.AppendDescFlag == QOS_APPEND_DESC_COMM) {
      const QOSAppendDescComm& c = q.AppendDesc.Comm;
      qosbench::AppendComm* mc = r->mutable_comm();
      for (int k = 0; k < c.IntNum; ++k) mc->add_int_list(c.IntList[k]);
      for (int k = 0; k < c.StrNum; ++k) mc->add_str_list(c.StrList[k]);
    }
  }
}

void to_host(const qosbench::Rep& m, QOSRep* b) {
  b->BusinessID = m.business_id();
  copy_text(b->CltID, XQOS_CS_STRING_LEN, m.clt_id());
  copy_text(b->ServerID, XQOS_CS_STRING_LEN, m.server_id());
  b->QosNum = m.qos_list_size();
  for (int i = 0; i < m.qos_list_size() && i < QOS_CS_MAX_REP; ++i) {
    const qosbench::QosRep& r = m.qos_list(i);
    QOSCSQosRep& q = b->QosList[i];
    q.QosID = r.qos_id();
    q.QosVal = r.qos_val();
    // Tested in a fixed order, so `no` is taken first if several are present. If none is,
    // AppendDescFlag keeps the zero it was given when the packet was cleared.
    if (r.has_no()) {
      q.AppendDescFlag = QOS_APPEND_DESC_NO;
      q.AppendDesc.No.Res = r.no().res();
    } else if (r.has_lumora()) {
      q.AppendDescFlag = QOS_APPEND_DESC_LUMORA;
      q.AppendDesc.Lumora.Uin = r.lumora().uin();
      q.AppendDesc.Lumora.Time = r.lumora().time();
      to_host(r.lumora().ad_info(), &q.AppendDesc.Lumora.AdInfo);
    } else if (r.has_comm()) {
      q.AppendDescFlag = QOS_APPEND_DESC_COMM;
      QOSAppendDescComm& c = q.AppendDesc.Comm;
      c.IntNum = r.comm().int_list_size();
      for (int k = 0; k < c.IntNum && k < QOS_CS_ADINFO_MAX_INT; ++k)
        c.IntList[k] = r.comm().int_list(k);
      c.StrNum = r.comm().str_list_size();
      for (int k = 0; k < c.StrNum && k < QOS_CS_ADINFO_MAX_STR; ++k)
        copy_text(c.StrList[k], QOS_CS_ADINFO_STR_LEN, r.comm().str_list(k));
    }
  }
}

}  // namespace

namespace {

// Used for both `source` and the arena message. `m` must be empty: a second run on the same
// message would double its lists.
void fill(const QOSCSPkg& pkg, qosbench::Pkg& m) {
  qosbench::Head* h = m.mutable_head();
  h->set_magic(pkg.Head.Magic);
  h->set_head_len(pkg.Head.HeadLen);
  h->set_body_len(pkg.Head.BodyLen);
  h->set_cmd(pkg.Head.Cmd);
  h->set_proto_ver(pkg.Head.ProtoVer);
  h->set_seq(pkg.Head.Seq);
  // Each case's mutable_ call also selects that member of the body oneof. A command outside these
  // cases leaves the body unset and sends only the head.
  switch (pkg.Head.Cmd) {
    case QOS_SPDTST_REQ:
      to_proto(pkg.Body.TestReq.CSendTime, m.mutable_test_req()->mutable_c_send_time());
      break;
    case QOS_SPDTST_RES:
      // The first mutable_test_res() creates the body; the next two return the same message, so
      // the three times end up together.
      to_proto(pkg.Body.TestRes.CSendTime, m.mutable_test_res()->mutable_c_send_time());
      to_proto(pkg.Body.TestRes.SRecvTime, m.mutable_test_res()->mutable_s_recv_time());
      to_proto(pkg.Body.TestRes.SSendTime, m.mutable_test_res()->mutable_s_send_time());
      break;
    case QOS_GET_REQ: {
      const QOSGetReq& b = pkg.Body.QOSGetReq;
      qosbench::GetReq* r = m.mutable_get_req();
      r->set_business_id(b.BusinessID);
      r->set_qos_res_flag(b.QosResFlag);
      // Presence of spd_data stands for SpdFlag on the wire, so the flag itself is not sent, and
      // only the value 1 counts as set.
      if (b.SpdFlag == 1) {
        qosbench::SpdData* s = r->mutable_spd_data();
        s->set_rtt(b.SpdData.Rtt);
        s->set_std_dev(b.SpdData.StdDev);
        s->set_lost_rate(b.SpdData.LostRate);
        s->set_res(b.SpdData.Res);
      }
      break;
    }
    case QOS_GET_RES:
      to_proto(pkg.Body.QOSGetRes, m.mutable_get_res());
      break;
    case QOS_REP:
      to_proto(pkg.Body.QOSRep, m.mutable_rep());
      break;
    default:
      break;
  }
}

}  // namespace

// The caller owns the peer until protobuf_peer_destroy. `decoded` is still null at this point, and
// the first decode creates its message.
ProtobufPeer* protobuf_peer_create(const QOSCSPkg& pkg) {
  ProtobufPeer* peer = new ProtobufPeer;
  peer->host = pkg;
  fill(pkg, peer->source);
  return peer;
}

void protobuf_peer_destroy(ProtobufPeer* peer) { delete peer; }

int32_t protobuf_peer_encode(ProtobufPeer* peer, unsigned char* wire, int32_t capacity) {
  // SerializeToArray sizes the message first (its own pre-pass), then writes.
  if (!peer->source.SerializeToArray(wire, capacity)) return -1;
  // Reads the size that the serialisation above has just stored, which avoids computing it again.
  // It is valid here because nothing changes `source` in between.
  return static_cast<int32_t>(peer->source.GetCachedSize());
}

// Each call resets fill_arena, so the message from the previous call is gone. The result reads a
// field of the new message and is true, as fill creates the head for every command.
bool protobuf_peer_fill(ProtobufPeer* peer) {
  qosbench::Pkg* m = peer->fill_arena.fresh();
  fill(peer->host, *m);
  return m->has_head();
}

bool protobuf_peer_decode(ProtobufPeer* peer, const unsigned char* wire, int32_t size) {
  // True on the first call and again once the arena passes its limit. Otherwise the old message
  // and its storage are used again.
  if (peer->decoded == nullptr || peer->parse_arena.half_used()) {
    peer->decoded = peer->parse_arena.fresh();
  }
  qosbench::Pkg& m = *peer->decoded;
  m.mutable_head()->Clear();
  // Merging appends to repeated fields, so without the clearing a list of three elements parsed
  // twice would hold six. Only the active case needs it: if the wire carries another body, the
  // parser switches the oneof and drops this one.
  switch (m.body_case()) {
    case qosbench::Pkg::kTestReq:
      m.mutable_test_req()->Clear();
      break;
    case qosbench::Pkg::kTestRes:
      m.mutable_test_res()->Clear();
      break;
    case qosbench::Pkg::kGetReq:
      m.mutable_get_req()->Clear();
      break;
    case qosbench::Pkg::kGetRes:
      m.mutable_get_res()->Clear();
      break;
    case qosbench::Pkg::kRep:
      m.mutable_rep()->Clear();
      break;
    case qosbench::Pkg::BODY_NOT_SET:
      break;
  }
  // kMerge leaves out the Clear of the whole message that an ordinary parse starts with; the
  // selective clearing above takes its place. After false the message may be partly filled, and
  // the next call clears that too.
  return m.ParseFrom<google::protobuf::MessageLite::kMerge>(
      google::protobuf::StringPiece(reinterpret_cast<const char*>(wire), size));
}

// Reads the message without changing it, so it can be called again. The result belongs to the
// latest decode.
void protobuf_peer_to_host(ProtobufPeer* peer, QOSCSPkg* pkg) {
  memset(pkg, 0, sizeof *pkg);
  // Before any decode there is nothing to convert, and the caller gets the zeroed packet.
  if (peer->decoded == nullptr) return;
  const qosbench::Pkg& m = *peer->decoded;
  pkg->Head.Magic = static_cast<uint16_t>(m.head().magic());
  pkg->Head.HeadLen = static_cast<uint16_t>(m.head().head_len());
  pkg->Head.BodyLen = static_cast<uint16_t>(m.head().body_len());
  pkg->Head.Cmd = static_cast<uint16_t>(m.head().cmd());
  pkg->Head.ProtoVer = m.head().proto_ver();
  pkg->Head.Seq = m.head().seq();
  // The bodies share a oneof, so at most one of these tests holds and their order does not matter.
  // With no body, only the head is filled.
  if (m.has_test_req()) {
    to_host(m.test_req().c_send_time(), &pkg->Body.TestReq.CSendTime);
  } else if (m.has_test_res()) {
    to_host(m.test_res().c_send_time(), &pkg->Body.TestRes.CSendTime);
    to_host(m.test_res().s_recv_time(), &pkg->Body.TestRes.SRecvTime);
    to_host(m.test_res().s_send_time(), &pkg->Body.TestRes.SSendTime);
  } else if (m.has_get_req()) {
    QOSGetReq& b = pkg->Body.QOSGetReq;
    b.BusinessID = m.get_req().business_id();
    b.QosResFlag = static_cast<uint16_t>(m.get_req().qos_res_flag());
    if (m.get_req().has_spd_data()) {
      const qosbench::SpdData& s = m.get_req().spd_data();
      // Rebuilt from the presence of spd_data; when that is absent, the flag and the four values
      // stay zero.
      b.SpdFlag = 1;
      b.SpdData.Rtt = static_cast<uint16_t>(s.rtt());
      b.SpdData.StdDev = static_cast<uint16_t>(s.std_dev());
      b.SpdData.LostRate = static_cast<uint16_t>(s.lost_rate());
      b.SpdData.Res = static_cast<uint16_t>(s.res());
    }
  } else if (m.has_get_res()) {
    to_host(m.get_res(), &pkg->Body.QOSGetRes);
  } else if (m.has_rep()) {
    to_host(m.rep(), &pkg->Body.QOSRep);
  }
}
