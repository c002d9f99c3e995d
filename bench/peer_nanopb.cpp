// nanopb peer: host packet <-> generated C struct, and the timed calls.
#include <pb_decode.h>
#include <pb_encode.h>
#include <string.h>

#include "peers.h"
#include "qos_bench.pb.h"

// Carries a host packet through nanopb's generated struct in both directions and times the
// pb_encode and pb_decode calls apart from that copying. Creation zeroes the peer and fills
// `source` from the packet, and encode then only reads `source`. Decode writes `decoded`, which
// nanopb_peer_to_host turns back into a packet, so a decode has to come before that step for it to
// carry content. The overloaded to_nanopb and to_host helpers mirror each other per body type and
// rely on their target having been zeroed, since they set presence flags but do not clear them.
struct NanopbPeer {
  qosbench_Pkg source;   // filled once from the host packet; encoded
  qosbench_Pkg decoded;  // decode target
};

namespace {

// Host texts to nanopb bytes fields (the text without its NUL) and back.
template <class Bytes>
void copy_text(Bytes& dst, const char* src) {
  // strnlen stops at the end of the destination's storage, so a longer text is cut to fit, and one
  // that fills it exactly is taken whole. The length travels in `size`, which is why no NUL is
  // stored.
  size_t n = strnlen(src, sizeof dst.bytes);
  memcpy(dst.bytes, src, n);
  dst.size = static_cast<pb_size_t>(n);
}

// The way back is chosen by overload: here the target is a char array whose length N is deduced,
// and the source is the bytes struct.
template <size_t N, class Bytes>
void copy_text(char (&dst)[N], const Bytes& src) {
  // One byte is held back for the NUL. With N = 16, a 20-byte source gives 15 bytes and the NUL at
  // index 15, while a 4-byte source gives 4 and the NUL at index 4.
  size_t n = src.size < N - 1 ? src.size : N - 1;
  memcpy(dst, src.bytes, n);
  dst[n] = '\0';
}

void to_nanopb(const QosAdInfo& a, qosbench_AdInfo* m) {
  m->stat_type = a.StatType;
  m->stat_id = a.StatID;
  m->reserved1 = a.Reserved1;
  m->reserved2 = a.Reserved2;
  copy_text(m->ip, a.IP);
  // A negative count becomes zero before the cast, because pb_size_t is unsigned and -1 would turn
  // into its largest value. The copy below then moves count * 4 bytes: 12 for three integers, none
  // for zero.
  m->int_list_count = static_cast<pb_size_t>(a.IntNum > 0 ? a.IntNum : 0);
  memcpy(m->int_list, a.IntList, sizeof(int32_t) * m->int_list_count);
  m->str_list_count = static_cast<pb_size_t>(a.StrNum > 0 ? a.StrNum : 0);
  for (pb_size_t i = 0; i < m->str_list_count; ++i) copy_text(m->str_list[i], a.StrList[i]);
  // Resv and Blob are raw bytes, so their length comes from the host's length field and not from a
  // search for a NUL; zero bytes inside them survive.
  m->resv.size = static_cast<pb_size_t>(a.Resvlen > 0 ? a.Resvlen : 0);
  memcpy(m->resv.bytes, a.Resv, m->resv.size);
  m->blob.size = static_cast<pb_size_t>(a.Bloblen > 0 ? a.Bloblen : 0);
  memcpy(m->blob.bytes, a.Blob, m->blob.size);
}

// Writes just the elements that the counts cover. The slots after them keep the zeros that
// nanopb_peer_to_host put there.
void to_host(const qosbench_AdInfo& m, QosAdInfo* a) {
  a->StatType = m.stat_type;
  a->StatID = m.stat_id;
  a->Reserved1 = m.reserved1;
  a->Reserved2 = m.reserved2;
  copy_text(a->IP, m.ip);
  a->IntNum = m.int_list_count;
  memcpy(a->IntList, m.int_list, sizeof(int32_t) * m.int_list_count);
  a->StrNum = m.str_list_count;
  for (pb_size_t i = 0; i < m.str_list_count; ++i) copy_text(a->StrList[i], m.str_list[i]);
  a->Resvlen = m.resv.size;
  memcpy(a->Resv, m.resv.bytes, m.resv.size);
  a->Bloblen = m.blob.size;
  memcpy(a->Blob, m.blob.bytes, m.blob.size);
}

// nanopb skips an optional submessage whose has_ flag is false, whatever its fields hold, so the
// flag has to be set together with the values.
void to_nanopb(const QOSCSTime& t, bool* has, qosbench_Time* m) {
  *has = true;
  m->tv_sec = t.tv_sec;
  m->tv_usec = t.tv_usec;
}

void to_host(const qosbench_Time& m, QOSCSTime* t) {
  t->tv_sec = m.tv_sec;
  t->tv_usec = m.tv_usec;
}

void to_nanopb(const QOSGetRes& b, qosbench_GetRes* m) {
  m->score = b.Score;
  m->group_id = b.GroupID;
  m->qos_res_flag = b.QosResFlag;
  m->qos_list_count = b.QosNum;
  for (pb_size_t i = 0; i < m->qos_list_count; ++i) {
    m->qos_list[i].qos_id = b.QosList[i].QosID;
    m->qos_list[i].qos_val = b.QosList[i].QosVal;
    m->qos_list[i].duration_time = b.QosList[i].DurationTime;
  }
  m->connd_ip_port_list_count = static_cast<pb_size_t>(b.ConndIPPortNum);
  for (pb_size_t i = 0; i < m->connd_ip_port_list_count; ++i) {
    copy_text(m->connd_ip_port_list[i].connd_ip, b.ConndIPPortList[i].ConndIP);
    m->connd_ip_port_list[i].connd_port = b.ConndIPPortList[i].ConndPort;
  }
  // Set even when the mask is empty and there are no addresses, so the submessage is still
  // written.
  m->has_game_svr_list = true;
  copy_text(m->game_svr_list.mask, b.GameSvrList.Mask);
  m->game_svr_list.game_svr_ip_list_count = static_cast<pb_size_t>(b.GameSvrList.GameSvrNum);
  for (pb_size_t i = 0; i < m->game_svr_list.game_svr_ip_list_count; ++i)
    copy_text(m->game_svr_list.game_svr_ip_list[i], b.GameSvrList.GameSvrIPList[i]);
}

// Lists are rebuilt from nanopb's own counts, and each text gets its NUL back through copy_text.
void to_host(const qosbench_GetRes& m, QOSGetRes* b) {
  b->Score = static_cast<uint16_t>(m.score);
  b->GroupID = static_cast<uint16_t>(m.group_id);
  b->QosResFlag = static_cast<uint16_t>(m.qos_res_flag);
  b->QosNum = m.qos_list_count;
  for (pb_size_t i = 0; i < m.qos_list_count; ++i) {
    b->QosList[i].QosID = m.qos_list[i].qos_id;
    b->QosList[i].QosVal = m.qos_list[i].qos_val;
    b->QosList[i].DurationTime = m.qos_list[i].duration_time;
  }
  b->ConndIPPortNum = m.connd_ip_port_list_count;
  for (pb_size_t i = 0; i < m.connd_ip_port_list_count; ++i) {
    copy_text(b->ConndIPPortList[i].ConndIP, m.connd_ip_port_list[i].connd_ip);
    b->ConndIPPortList[i].ConndPort = m.connd_ip_port_list[i].connd_port;
  }
  // Read without looking at has_game_svr_list: pb_decode leaves an absent submessage at its
  // defaults, which gives an empty mask and a count of zero.
  copy_text(b->GameSvrList.Mask, m.game_svr_list.mask);
  b->GameSvrList.GameSvrNum = m.game_svr_list.game_svr_ip_list_count;
  for (pb_size_t i = 0; i < m.game_svr_list.game_svr_ip_list_count; ++i)
    copy_text(b->GameSvrList.GameSvrIPList[i], m.game_svr_list.game_svr_ip_list[i]);
}

void to_nanopb(const QOSRep& b, qosbench_Rep* m) {
  m->business_id = b.BusinessID;
  copy_text(m->clt_id, b.CltID);
  copy_text(m->server_id, b.ServerID);
  m->qos_list_count = static_cast<pb_size_t>(b.QosNum > 0 ? b.QosNum : 0);
  for (pb_size_t i = 0; i < m->qos_list_count; ++i) {
    const QOSCSQosRep& q = b.QosList[i];
    qosbench_QosRep& r = m->qos_list[i];
    r.qos_id = q.QosID;
    r.qos_val = q.QosVal;
    // AppendDescFlag says which member of AppendDesc holds data, so just that member is read and
    // one has_ flag is set. A flag matching none of the three leaves all of them false, and the
    // element is encoded with its id and value alone.
    if (q.AppendDescFlag == QOS_APPEND_DESC_NO) {
      r.has_no = true;
      r.no.res = q.AppendDesc.No.Res;
    } else if (q.AppendDescFlag == QOS_APPEND_DESC_LUMORA) {
      r.has_lumora = true;
      r.lumora.uin = q.AppendDesc.Lumora.Uin;
      r.lumora.time = q.AppendDesc.Lumora.Time;
      r.lumora.has_ad_info = true;
      to_nanopb(q.AppendDesc.Lumora.AdInfo, &r.lumora.ad_info);
    } else if (q.AppendDescFlag == QOS_APPEND_DESC_COMM) {
      r.has_comm = true;
      const QOSAppendDescComm& c = q.AppendDesc.Comm;
      qosbench_AppendComm& mc = r.comm;
      mc.int_list_count = static_cast<pb_size_t>(c.IntNum > 0 ? c.IntNum : 0);
      memcpy(mc.int_list, c.IntList, sizeof(int32_t) * mc.int_list_count);
      mc.str_list_count = static_cast<pb_size_t>(c.StrNum > 0 ? c.StrNum : 0);
      for (pb_size_t k = 0; k < mc.str_list_count; ++k) copy_text(mc.str_list[k], c.StrList[k]);
    }
  }
}

// Inverse of the Rep filling above; the flag that the host uses is worked out again from which
// submessage arrived.
void to_host(const qosbench_Rep& m, QOSRep* b) {
  b->BusinessID = m.business_id;
  copy_text(b->CltID, m.clt_id);
  copy_text(b->ServerID, m.server_id);
  b->QosNum = m.qos_list_count;
  for (pb_size_t i = 0; i < m.qos_list_count; ++i) {
    const qosbench_QosRep& r = m.qos_list[i];
    QOSCSQosRep& q = b->QosList[i];
    q.QosID = r.qos_id;
    q.QosVal = r.qos_val;
    // The three are separate flags, so the order of the tests decides if more than one is set:
    // `no` wins over `lumora`, and `lumora` over `comm`. With none set, AppendDescFlag stays at
    // the zero from the packet's memset.
    if (r.has_no) {
      q.AppendDescFlag = QOS_APPEND_DESC_NO;
      q.AppendDesc.No.Res = r.no.res;
    } else if (r.has_lumora) {
      q.AppendDescFlag = QOS_APPEND_DESC_LUMORA;
      q.AppendDesc.Lumora.Uin = r.lumora.uin;
      q.AppendDesc.Lumora.Time = r.lumora.time;
      to_host(r.lumora.ad_info, &q.AppendDesc.Lumora.AdInfo);
    } else if (r.has_comm) {
      q.AppendDescFlag = QOS_APPEND_DESC_COMM;
      const qosbench_AppendComm& mc = r.comm;
      QOSAppendDescComm& c = q.AppendDesc.Comm;
      c.IntNum = mc.int_list_count;
      memcpy(c.IntList, mc.int_list, sizeof(int32_t) * mc.int_list_count);
      c.StrNum = mc.str_list_count;
      for (pb_size_t k = 0; k < mc.str_list_count; ++k) copy_text(c.StrList[k], mc.str_list[k]);
    }
  }
}

}  // namespace

// The caller owns the returned peer and gives it back through nanopb_peer_destroy. The content is
// copied into the peer, so `pkg` need not outlive the call.
NanopbPeer* nanopb_peer_create(const QOSCSPkg& pkg) {
  NanopbPeer* peer = new NanopbPeer;
  // Zeroing turns off every has_ flag, count and which_body. The filling code sets only those it
  // needs, and pb_encode would act on whatever the others held.
  memset(peer, 0, sizeof *peer);
  qosbench_Pkg& m = peer->source;
  m.has_head = true;
  m.head.magic = pkg.Head.Magic;
  m.head.head_len = pkg.Head.HeadLen;
  m.head.body_len = pkg.Head.BodyLen;
  m.head.cmd = pkg.Head.Cmd;
  m.head.proto_ver = pkg.Head.ProtoVer;
  m.head.seq = pkg.Head.Seq;
  // Head.Cmd picks the body to copy. For any other command which_body stays zero, and the message
  // goes out with its head alone.
  switch (pkg.Head.Cmd) {
    case QOS_SPDTST_REQ:
      // which_body holds the field tag of the active union member; pb_encode uses it to find the
      // body, so it must match the member filled next.
      m.which_body = qosbench_Pkg_test_req_tag;
      to_nanopb(pkg.Body.TestReq.CSendTime, &m.body.test_req.has_c_send_time,
                &m.body.test_req.c_send_time);
      break;
    case QOS_SPDTST_RES:
      m.which_body = qosbench_Pkg_test_res_tag;
      to_nanopb(pkg.Body.TestRes.CSendTime, &m.body.test_res.has_c_send_time,
                &m.body.test_res.c_send_time);
      to_nanopb(pkg.Body.TestRes.SRecvTime, &m.body.test_res.has_s_recv_time,
                &m.body.test_res.s_recv_time);
      to_nanopb(pkg.Body.TestRes.SSendTime, &m.body.test_res.has_s_send_time,
                &m.body.test_res.s_send_time);
      break;
    case QOS_GET_REQ: {
      const QOSGetReq& b = pkg.Body.QOSGetReq;
      m.which_body = qosbench_Pkg_get_req_tag;
      m.body.get_req.business_id = b.BusinessID;
      m.body.get_req.qos_res_flag = b.QosResFlag;
      // Only the value 1 marks the speed data as present. A packet with SpdFlag 2 is sent without
      // it and comes back with SpdFlag 0.
      if (b.SpdFlag == 1) {
        m.body.get_req.has_spd_data = true;
        m.body.get_req.spd_data.rtt = b.SpdData.Rtt;
        m.body.get_req.spd_data.std_dev = b.SpdData.StdDev;
        m.body.get_req.spd_data.lost_rate = b.SpdData.LostRate;
        m.body.get_req.spd_data.res = b.SpdData.Res;
      }
      break;
    }
    case QOS_GET_RES:
      m.which_body = qosbench_Pkg_get_res_tag;
      to_nanopb(pkg.Body.QOSGetRes, &m.body.get_res);
      break;
    case QOS_REP:
      m.which_body = qosbench_Pkg_rep_tag;
      to_nanopb(pkg.Body.QOSRep, &m.body.rep);
      break;
    default:
      break;
  }
  return peer;
}

void nanopb_peer_destroy(NanopbPeer* peer) { delete peer; }

// `source` is left unchanged, so repeated calls give the same bytes. A buffer too small for the
// message makes pb_encode fail, and the result is -1.
int32_t nanopb_peer_encode(NanopbPeer* peer, unsigned char* wire, int32_t capacity) {
  pb_ostream_t out = pb_ostream_from_buffer(wire, static_cast<size_t>(capacity));
  if (!pb_encode(&out, qosbench_Pkg_fields, &peer->source)) return -1;
  return static_cast<int32_t>(out.bytes_written);
}

// pb_decode resets the target to its defaults first, so values from an earlier message do not
// linger. After false the struct may be partly filled.
bool nanopb_peer_decode(NanopbPeer* peer, const unsigned char* wire, int32_t size) {
  pb_istream_t in = pb_istream_from_buffer(wire, static_cast<size_t>(size));
  return pb_decode(&in, qosbench_Pkg_fields, &peer->decoded);
}

void nanopb_peer_to_host(NanopbPeer* peer, QOSCSPkg* pkg) {
  // The helpers below skip what was absent, so absent parts read as zero only because of this.
  memset(pkg, 0, sizeof *pkg);
  const qosbench_Pkg& m = peer->decoded;
  pkg->Head.Magic = static_cast<uint16_t>(m.head.magic);
  pkg->Head.HeadLen = static_cast<uint16_t>(m.head.head_len);
  pkg->Head.BodyLen = static_cast<uint16_t>(m.head.body_len);
  pkg->Head.Cmd = static_cast<uint16_t>(m.head.cmd);
  pkg->Head.ProtoVer = m.head.proto_ver;
  pkg->Head.Seq = m.head.seq;
  // The body is chosen by the tag that was decoded, not by Head.Cmd.
  switch (m.which_body) {
    case qosbench_Pkg_test_req_tag:
      to_host(m.body.test_req.c_send_time, &pkg->Body.TestReq.CSendTime);
      break;
    case qosbench_Pkg_test_res_tag:
      to_host(m.body.test_res.c_send_time, &pkg->Body.TestRes.CSendTime);
      to_host(m.body.test_res.s_recv_time, &pkg->Body.TestRes.SRecvTime);
      to_host(m.body.test_res.s_send_time, &pkg->Body.TestRes.SSendTime);
      break;
    case qosbench_Pkg_get_req_tag: {
      QOSGetReq& b = pkg->Body.QOSGetReq;
      b.BusinessID = m.body.get_req.business_id;
      b.QosResFlag = static_cast<uint16_t>(m.body.get_req.qos_res_flag);
      if (m.body.get_req.has_spd_data) {
        b.SpdFlag = 1;
        b.SpdData.Rtt = static_cast<uint16_t>(m.body.get_req.spd_data.rtt);
        b.SpdData.StdDev = static_cast<uint16_t>(m.body.get_req.spd_data.std_dev);
        b.SpdData.LostRate = static_cast<uint16_t>(m.body.get_req.spd_data.lost_rate);
        b.SpdData.Res = static_cast<uint16_t>(m.body.get_req.spd_data.res);
      }
      break;
    }
    case qosbench_Pkg_get_res_tag:
      to_host(m.body.get_res, &pkg->Body.QOSGetRes);
      break;
    case qosbench_Pkg_rep_tag:
      to_host(m.body.rep, &pkg->Body.QOSRep);
      break;
    default:
      break;
  }
}
