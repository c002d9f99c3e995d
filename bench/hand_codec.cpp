// One function per struct, fixed stretches checked once, integers swapped in
// registers, texts measured with memchr and copied with memcpy (the C
// library's own routines, nothing of the codec's), and their steps inlined
// into the struct's function: the floor for the generic walk.
#include "hand_codec.h"

#include <string.h>

// The per-text steps go inline into every struct function, as generated code
// would have them; called, they keep the cursor in memory.
#define HAND_INLINE inline __attribute__((always_inline))

namespace {

// ---- encoding -------------------------------------------------------------------
struct Out {
  unsigned char* p;
  unsigned char* end;
  bool room(size_t n) const { return n <= static_cast<size_t>(end - p); }
  void u16(uint32_t v) {
    uint16_t b = __builtin_bswap16(static_cast<uint16_t>(v));
    memcpy(p, &b, 2);
    p += 2;
  }
  void u32(uint32_t v) {
    uint32_t b = __builtin_bswap32(v);
    memcpy(p, &b, 4);
    p += 4;
  }
  void i32(int32_t v) { u32(static_cast<uint32_t>(v)); }
};

HAND_INLINE int32_t put_string(Out& o, const char* s, size_t size) {
  const void* nul = memchr(s, 0, size);
  if (nul == nullptr) return SCHEMA_ERR_STRING;
  const size_t length = static_cast<size_t>(static_cast<const char*>(nul) - s) + 1;
  if (!o.room(4 + length)) return SCHEMA_ERR_NET_SPACE;
  o.u32(static_cast<uint32_t>(length));
  memcpy(o.p, s, length);
  o.p += length;
  return 0;
}

template <size_t N>
int32_t put_strings(Out& o, const char (*list)[N], int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    int32_t r = put_string(o, list[i], N);
    if (r != 0) return r;
  }
  return 0;
}

int32_t put_ints(Out& o, const int32_t* v, int32_t n) {
  if (!o.room(4 * static_cast<size_t>(n))) return SCHEMA_ERR_NET_SPACE;
  for (int32_t i = 0; i < n; ++i) o.i32(v[i]);
  return 0;
}

int32_t put_bytes(Out& o, const char* v, int32_t n) {
  if (!o.room(static_cast<size_t>(n))) return SCHEMA_ERR_NET_SPACE;
  memcpy(o.p, v, static_cast<size_t>(n));
  o.p += n;
  return 0;
}

// Writes a count field and answers the elements in use (0 when not positive),
// or -1 when the count exceeds the capacity.
int32_t put_count(Out& o, int32_t count, int32_t capacity, int32_t* r) {
  if (!o.room(4)) {
    *r = SCHEMA_ERR_NET_SPACE;
    return -1;
  }
  o.i32(count);
  if (count > capacity) {
    *r = SCHEMA_ERR_COUNT;
    return -1;
  }
  *r = 0;
  return count > 0 ? count : 0;
}

#define TRY(expr)           \
  do {                      \
    int32_t r_ = (expr);    \
    if (r_ != 0) return r_; \
  } while (0)

#define COUNT(out, value, capacity, n)        \
  int32_t n;                                  \
  do {                                        \
    int32_t r_;                               \
    n = put_count(out, value, capacity, &r_); \
    if (n < 0) return r_;                     \
  } while (0)

int32_t enc_get_req(Out& o, const QOSGetReq& b) {
  if (!o.room(8)) return SCHEMA_ERR_NET_SPACE;
  o.i32(b.BusinessID);
  o.u16(b.QosResFlag);
  o.u16(b.SpdFlag);
  if (b.SpdFlag > 1) return SCHEMA_ERR_COUNT;
  if (b.SpdFlag == 1) {
    if (!o.room(8)) return SCHEMA_ERR_NET_SPACE;
    o.u16(b.SpdData.Rtt);
    o.u16(b.SpdData.StdDev);
    o.u16(b.SpdData.LostRate);
    o.u16(b.SpdData.Res);
  }
  return 0;
}

int32_t enc_get_res(Out& o, const QOSGetRes& b) {
  if (!o.room(8)) return SCHEMA_ERR_NET_SPACE;
  o.u16(b.Score);
  o.u16(b.QosNum);
  o.u16(b.GroupID);
  o.u16(b.QosResFlag);
  if (b.QosNum > QOS_CS_MAX_QOSLIST) return SCHEMA_ERR_COUNT;
  if (!o.room(12u * b.QosNum)) return SCHEMA_ERR_NET_SPACE;
  for (int32_t i = 0; i < b.QosNum; ++i) {
    o.i32(b.QosList[i].QosID);
    o.i32(b.QosList[i].QosVal);
    o.i32(b.QosList[i].DurationTime);
  }
  COUNT(o, static_cast<int32_t>(b.ConndIPPortNum), QOS_CS_MAX_CONNDIP, nodes);
  for (int32_t i = 0; i < nodes; ++i) {
    TRY(put_string(o, b.ConndIPPortList[i].ConndIP, XQOS_CS_STRING_LEN));
    if (!o.room(4)) return SCHEMA_ERR_NET_SPACE;
    o.u32(b.ConndIPPortList[i].ConndPort);
  }
  TRY(put_string(o, b.GameSvrList.Mask, XQOS_CS_STRING_LEN));
  COUNT(o, b.GameSvrList.GameSvrNum, QOS_CS_MAX_GAMESVR, servers);
  return put_strings(o, b.GameSvrList.GameSvrIPList, servers);
}

int32_t enc_ad_info(Out& o, const QosAdInfo& a) {
  if (!o.room(16)) return SCHEMA_ERR_NET_SPACE;
  o.i32(a.StatType);
  o.i32(a.StatID);
  o.i32(a.Reserved1);
  o.i32(a.Reserved2);
  TRY(put_string(o, a.IP, XQOS_CS_STRING_LEN));
  COUNT(o, a.IntNum, QOS_CS_ADINFO_MAX_INT, ints);
  TRY(put_ints(o, a.IntList, ints));
  COUNT(o, a.StrNum, QOS_CS_ADINFO_MAX_STR, strings);
  TRY(put_strings(o, a.StrList, strings));
  COUNT(o, a.Resvlen, QOS_CS_ADINFO_BLOB_LEN, resv);
  TRY(put_bytes(o, a.Resv, resv));
  COUNT(o, a.Bloblen, QOS_CS_ADINFO_BLOB_LEN, blob);
  return put_bytes(o, a.Blob, blob);
}

int32_t enc_rep_item(Out& o, const QOSCSQosRep& q) {
  if (!o.room(12)) return SCHEMA_ERR_NET_SPACE;
  o.i32(q.QosID);
  o.i32(q.QosVal);
  o.i32(q.AppendDescFlag);
  switch (q.AppendDescFlag) {
    case QOS_APPEND_DESC_NO:
      if (!o.room(4)) return SCHEMA_ERR_NET_SPACE;
      o.i32(q.AppendDesc.No.Res);
      return 0;
    case QOS_APPEND_DESC_LUMORA:
      if (!o.room(8)) return SCHEMA_ERR_NET_SPACE;
      o.i32(q.AppendDesc.Lumora.Uin);
      o.i32(q.AppendDesc.Lumora.Time);
      return enc_ad_info(o, q.AppendDesc.Lumora.AdInfo);
    case QOS_APPEND_DESC_COMM: {
      const QOSAppendDescComm& c = q.AppendDesc.Comm;
      COUNT(o, c.IntNum, QOS_CS_ADINFO_MAX_INT, ints);
      TRY(put_ints(o, c.IntList, ints));
      COUNT(o, c.StrNum, QOS_CS_ADINFO_MAX_STR, strings);
      return put_strings(o, c.StrList, strings);
    }
    default:
      return 0;
  }
}

int32_t enc_rep(Out& o, const QOSRep& b) {
  if (!o.room(4)) return SCHEMA_ERR_NET_SPACE;
  o.i32(b.BusinessID);
  TRY(put_string(o, b.CltID, XQOS_CS_STRING_LEN));
  TRY(put_string(o, b.ServerID, XQOS_CS_STRING_LEN));
  COUNT(o, b.QosNum, QOS_CS_MAX_REP, items);
  for (int32_t i = 0; i < items; ++i) TRY(enc_rep_item(o, b.QosList[i]));
  return 0;
}

int32_t enc_time(Out& o, const QOSCSTime& t) {
  if (!o.room(8)) return SCHEMA_ERR_NET_SPACE;
  o.i32(t.tv_sec);
  o.i32(t.tv_usec);
  return 0;
}

int32_t enc_body(Out& o, const QOSCSPkg& pkg, bool* present) {
  *present = true;
  switch (pkg.Head.Cmd) {
    case QOS_SPDTST_REQ:
      return enc_time(o, pkg.Body.TestReq.CSendTime);
    case QOS_SPDTST_RES:
      TRY(enc_time(o, pkg.Body.TestRes.CSendTime));
      TRY(enc_time(o, pkg.Body.TestRes.SRecvTime));
      return enc_time(o, pkg.Body.TestRes.SSendTime);
    case QOS_GET_REQ:
      return enc_get_req(o, pkg.Body.QOSGetReq);
    case QOS_GET_RES:
      return enc_get_res(o, pkg.Body.QOSGetRes);
    case QOS_REP:
      return enc_rep(o, pkg.Body.QOSRep);
    default:
      *present = false;
      return 0;
  }
}

// ---- decoding ---------------------------------------------------------------------
struct In {
  const unsigned char* p;
  const unsigned char* end;
  bool has(size_t n) const { return n <= static_cast<size_t>(end - p); }
  uint16_t u16() {
    uint16_t b;
    memcpy(&b, p, 2);
    p += 2;
    return __builtin_bswap16(b);
  }
  uint32_t u32() {
    uint32_t b;
    memcpy(&b, p, 4);
    p += 4;
    return __builtin_bswap32(b);
  }
  int32_t i32() { return static_cast<int32_t>(u32()); }
};

HAND_INLINE int32_t get_string(In& in, char* dst, int32_t size) {
  if (!in.has(5)) return SCHEMA_ERR_NET_SPACE;
  int32_t length = in.i32();
  if (length < 1 || !in.has(static_cast<size_t>(length))) return SCHEMA_ERR_NET_SPACE;
  if (length > size || in.p[length - 1] != 0) return SCHEMA_ERR_STRING;
  memcpy(dst, in.p, static_cast<size_t>(length));
  in.p += length;
  return 0;
}

template <size_t N>
int32_t get_strings(In& in, char (*list)[N], int32_t n) {
  for (int32_t i = 0; i < n; ++i) TRY(get_string(in, list[i], static_cast<int32_t>(N)));
  return 0;
}

int32_t get_ints(In& in, int32_t* v, int32_t n) {
  if (!in.has(4 * static_cast<size_t>(n))) return SCHEMA_ERR_NET_SPACE;
  for (int32_t i = 0; i < n; ++i) v[i] = in.i32();
  return 0;
}

int32_t get_bytes(In& in, char* v, int32_t n) {
  if (!in.has(static_cast<size_t>(n))) return SCHEMA_ERR_NET_SPACE;
  memcpy(v, in.p, static_cast<size_t>(n));
  in.p += n;
  return 0;
}

// Reads a count field into *field and answers the elements in use, or -1
// with *r set.
int32_t get_count(In& in, int32_t* field, int32_t capacity, int32_t* r) {
  if (!in.has(4)) {
    *r = SCHEMA_ERR_NET_SPACE;
    return -1;
  }
  *field = in.i32();
  if (*field > capacity) {
    *r = SCHEMA_ERR_COUNT;
    return -1;
  }
  *r = 0;
  return *field > 0 ? *field : 0;
}

#define GET_COUNT(in, field, capacity, n)       \
  int32_t n;                                    \
  do {                                          \
    int32_t r_;                                 \
    n = get_count(in, &(field), capacity, &r_); \
    if (n < 0) return r_;                       \
  } while (0)

int32_t dec_get_req(In& in, QOSGetReq& b) {
  if (!in.has(8)) return SCHEMA_ERR_NET_SPACE;
  b.BusinessID = in.i32();
  b.QosResFlag = in.u16();
  b.SpdFlag = in.u16();
  if (b.SpdFlag > 1) return SCHEMA_ERR_COUNT;
  if (b.SpdFlag == 1) {
    if (!in.has(8)) return SCHEMA_ERR_NET_SPACE;
    b.SpdData.Rtt = in.u16();
    b.SpdData.StdDev = in.u16();
    b.SpdData.LostRate = in.u16();
    b.SpdData.Res = in.u16();
  }
  return 0;
}

int32_t dec_get_res(In& in, QOSGetRes& b) {
  if (!in.has(8)) return SCHEMA_ERR_NET_SPACE;
  b.Score = in.u16();
  b.QosNum = in.u16();
  b.GroupID = in.u16();
  b.QosResFlag = in.u16();
  if (b.QosNum > QOS_CS_MAX_QOSLIST) return SCHEMA_ERR_COUNT;
  if (!in.has(12u * b.QosNum)) return SCHEMA_ERR_NET_SPACE;
  for (int32_t i = 0; i < b.QosNum; ++i) {
    b.QosList[i].QosID = in.i32();
    b.QosList[i].QosVal = in.i32();
    b.QosList[i].DurationTime = in.i32();
  }
  if (!in.has(4)) return SCHEMA_ERR_NET_SPACE;
  b.ConndIPPortNum = in.u32();
  int32_t nodes = static_cast<int32_t>(b.ConndIPPortNum);
  if (nodes > QOS_CS_MAX_CONNDIP) return SCHEMA_ERR_COUNT;
  for (int32_t i = 0; i < nodes; ++i) {
    TRY(get_string(in, b.ConndIPPortList[i].ConndIP, XQOS_CS_STRING_LEN));
    if (!in.has(4)) return SCHEMA_ERR_NET_SPACE;
    b.ConndIPPortList[i].ConndPort = in.u32();
  }
  TRY(get_string(in, b.GameSvrList.Mask, XQOS_CS_STRING_LEN));
  GET_COUNT(in, b.GameSvrList.GameSvrNum, QOS_CS_MAX_GAMESVR, servers);
  return get_strings(in, b.GameSvrList.GameSvrIPList, servers);
}

int32_t dec_ad_info(In& in, QosAdInfo& a) {
  if (!in.has(16)) return SCHEMA_ERR_NET_SPACE;
  a.StatType = in.i32();
  a.StatID = in.i32();
  a.Reserved1 = in.i32();
  a.Reserved2 = in.i32();
  TRY(get_string(in, a.IP, XQOS_CS_STRING_LEN));
  GET_COUNT(in, a.IntNum, QOS_CS_ADINFO_MAX_INT, ints);
  TRY(get_ints(in, a.IntList, ints));
  GET_COUNT(in, a.StrNum, QOS_CS_ADINFO_MAX_STR, strings);
  TRY(get_strings(in, a.StrList, strings));
  GET_COUNT(in, a.Resvlen, QOS_CS_ADINFO_BLOB_LEN, resv);
  TRY(get_bytes(in, a.Resv, resv));
  GET_COUNT(in, a.Bloblen, QOS_CS_ADINFO_BLOB_LEN, blob);
  return get_bytes(in, a.Blob, blob);
}

int32_t dec_rep_item(In& in, QOSCSQosRep& q) {
  if (!in.has(12)) return SCHEMA_ERR_NET_SPACE;
  q.QosID = in.i32();
  q.QosVal = in.i32();
  q.AppendDescFlag = in.i32();
  switch (q.AppendDescFlag) {
    case QOS_APPEND_DESC_NO:
      if (!in.has(4)) return SCHEMA_ERR_NET_SPACE;
      q.AppendDesc.No.Res = in.i32();
      return 0;
    case QOS_APPEND_DESC_LUMORA:
      if (!in.has(8)) return SCHEMA_ERR_NET_SPACE;
      q.AppendDesc.Lumora.Uin = in.i32();
      q.AppendDesc.Lumora.Time = in.i32();
      return dec_ad_info(in, q.AppendDesc.Lumora.AdInfo);
    case QOS_APPEND_DESC_COMM: {
      QOSAppendDescComm& c = q.AppendDesc.Comm;
      GET_COUNT(in, c.IntNum, QOS_CS_ADINFO_MAX_INT, ints);
      TRY(get_ints(in, c.IntList, ints));
      GET_COUNT(in, c.StrNum, QOS_CS_ADINFO_MAX_STR, strings);
      return get_strings(in, c.StrList, strings);
    }
    default:
      return 0;
  }
}

int32_t dec_rep(In& in, QOSRep& b) {
  if (!in.has(4)) return SCHEMA_ERR_NET_SPACE;
  b.BusinessID = in.i32();
  TRY(get_string(in, b.CltID, XQOS_CS_STRING_LEN));
  TRY(get_string(in, b.ServerID, XQOS_CS_STRING_LEN));
  GET_COUNT(in, b.QosNum, QOS_CS_MAX_REP, items);
  for (int32_t i = 0; i < items; ++i) TRY(dec_rep_item(in, b.QosList[i]));
  return 0;
}

int32_t dec_time(In& in, QOSCSTime& t) {
  if (!in.has(8)) return SCHEMA_ERR_NET_SPACE;
  t.tv_sec = in.i32();
  t.tv_usec = in.i32();
  return 0;
}

int32_t dec_body(In& in, QOSCSPkg& pkg, bool* present) {
  *present = true;
  switch (pkg.Head.Cmd) {
    case QOS_SPDTST_REQ:
      return dec_time(in, pkg.Body.TestReq.CSendTime);
    case QOS_SPDTST_RES:
      TRY(dec_time(in, pkg.Body.TestRes.CSendTime));
      TRY(dec_time(in, pkg.Body.TestRes.SRecvTime));
      return dec_time(in, pkg.Body.TestRes.SSendTime);
    case QOS_GET_REQ:
      return dec_get_req(in, pkg.Body.QOSGetReq);
    case QOS_GET_RES:
      return dec_get_res(in, pkg.Body.QOSGetRes);
    case QOS_REP:
      return dec_rep(in, pkg.Body.QOSRep);
    default:
      *present = false;
      return 0;
  }
}

}  // namespace

int32_t hand_encode(const QOSCSPkg& pkg, unsigned char* wire, int32_t capacity, int32_t* written) {
  Out o{wire, wire + capacity};
  *written = 0;
  if (!o.room(16)) return SCHEMA_ERR_NET_SPACE;
  const QOSCSPkgHead& h = pkg.Head;
  o.u16(h.Magic);
  o.u16(16);  // the head's own encoded size
  o.u16(h.BodyLen);
  o.u16(h.Cmd);
  o.i32(h.ProtoVer);
  o.u32(h.Seq);
  unsigned char* body = o.p;
  bool present = false;
  int32_t r = enc_body(o, pkg, &present);
  *written = static_cast<int32_t>(o.p - wire);
  if (r != 0) return r;
  if (present) {
    uint16_t size = __builtin_bswap16(static_cast<uint16_t>(o.p - body));
    memcpy(wire + 4, &size, 2);
  }
  return 0;
}

int32_t hand_decode(QOSCSPkg* pkg, const unsigned char* wire, int32_t size) {
  In in{wire, wire + size};
  if (!in.has(16)) return SCHEMA_ERR_NET_SPACE;
  QOSCSPkgHead& h = pkg->Head;
  h.Magic = in.u16();
  h.HeadLen = in.u16();
  h.BodyLen = in.u16();
  h.Cmd = in.u16();
  h.ProtoVer = in.i32();
  h.Seq = in.u32();
  // The declared sizes place the cursor: a sender may append fields we do not
  // know, or declare less than it sent.
  if (h.HeadLen > size) return SCHEMA_ERR_NET_SPACE;
  in.p = wire + h.HeadLen;
  const unsigned char* body = in.p;
  bool present = false;
  TRY(dec_body(in, *pkg, &present));
  if (present && h.BodyLen > in.end - body) return SCHEMA_ERR_NET_SPACE;
  return 0;
}
