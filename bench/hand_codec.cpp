// One function per struct, written for exactly these layouts: fixed stretches
// checked once, integers loaded and stored whole and swapped in registers,
// texts scanned and copied inline sixteen bytes at a time with the size of
// their host buffer known at compile time, and the checks of a text and the
// field after it folded into one where the wire has room for both. Nothing of
// the codec's own code is used: this is the floor for the generic walk.
#include "hand_codec.h"

#include <string.h>

#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Every step goes inline into its struct's function, so the cursors stay in
// registers (a call would keep them in memory, where each host byte store
// through a char pointer makes them reload).
#define HAND_INLINE inline __attribute__((always_inline))

// The integer lists are converted as packed runs of 4-byte integers.
static_assert(sizeof(QOSCSQos) == 12 && std::is_standard_layout<QOSCSQos>::value,
              "a quality item is three packed integers");

namespace {

// ---- bytes ------------------------------------------------------------------------
HAND_INLINE uint32_t swap16(uint32_t v) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  return v & 0xFFFFu;
#else
  return __builtin_bswap16(static_cast<uint16_t>(v));
#endif
}

HAND_INLINE uint32_t swap32(uint32_t v) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  return v;
#else
  return __builtin_bswap32(v);
#endif
}

HAND_INLINE uint32_t be16(const unsigned char* p) {
  uint16_t v;
  memcpy(&v, p, 2);
  return swap16(v);
}

HAND_INLINE uint32_t be32(const unsigned char* p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return swap32(v);
}

HAND_INLINE void put16(unsigned char* p, uint32_t v) {
  const uint16_t w = static_cast<uint16_t>(swap16(v));
  memcpy(p, &w, 2);
}

HAND_INLINE void put32(unsigned char* p, uint32_t v) {
  const uint32_t w = swap32(v);
  memcpy(p, &w, 4);
}

// 16 bytes from s to d (fixed-size memcpy: one vector load and store).
HAND_INLINE void copy16(unsigned char* d, const unsigned char* s) { memcpy(d, s, 16); }

// n bytes, 1 <= n <= 16, by two overlapping moves of one width.
HAND_INLINE void copy_upto16(unsigned char* d, const unsigned char* s, size_t n) {
  if (n >= 8) {
    uint64_t a, b;
    memcpy(&a, s, 8);
    memcpy(&b, s + n - 8, 8);
    memcpy(d, &a, 8);
    memcpy(d + n - 8, &b, 8);
  } else if (n >= 4) {
    uint32_t a, b;
    memcpy(&a, s, 4);
    memcpy(&b, s + n - 4, 4);
    memcpy(d, &a, 4);
    memcpy(d + n - 4, &b, 4);
  } else {
    d[0] = s[0];
    d[n / 2] = s[n / 2];
    d[n - 1] = s[n - 1];
  }
}

// n bytes, 1 <= n <= N: sixteen at a time, the last sixteen overlapping.
template <size_t N>
HAND_INLINE void copy_text(unsigned char* d, const unsigned char* s, size_t n) {
  if (n <= 16) {
    copy_upto16(d, s, n);
    return;
  }
  for (size_t i = 0; i + 16 < n && i + 16 < N; i += 16) copy16(d + i, s + i);
  copy16(d + n - 16, s + n - 16);
}

// One bit for each NUL among the 32 bytes at s, bit i for byte i.
HAND_INLINE uint32_t nuls_in32(const unsigned char* s) {
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16));
  const uint32_t low = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(a, zero)));
  const uint32_t high = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(b, zero)));
  return low | high << 16;
#else
  uint32_t bits = 0;
  for (uint32_t i = 0; i < 32; ++i) bits |= static_cast<uint32_t>(s[i] == 0) << i;
  return bits;
#endif
}

// n 4-byte integers from s to d, each byte-swapped between host order and
// big-endian (the swap is its own inverse): four at a time in a vector
// register where the target has SSE2, the rest one by one.
HAND_INLINE void swap_ints(unsigned char* d, const unsigned char* s, size_t n) {
  size_t i = 0;
#if defined(__SSE2__) && !(defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__)
  for (; i + 4 <= n; i += 4) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4 * i));
    v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));  // bytes within halves
    v = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0xB1), 0xB1);   // the halves
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 4 * i), v);
  }
#endif
  for (; i < n; ++i) {
    uint32_t v;
    memcpy(&v, s + 4 * i, 4);
    put32(d + 4 * i, v);
  }
}

// ---- encoding -------------------------------------------------------------------
struct Out {
  unsigned char* p;
  unsigned char* end;
  size_t room() const { return static_cast<size_t>(end - p); }
  void u16(uint32_t v) {
    put16(p, v);
    p += 2;
  }
  void u32(uint32_t v) {
    put32(p, v);
    p += 4;
  }
  void i32(int32_t v) { u32(static_cast<uint32_t>(v)); }
};

// The text of the N-byte host buffer `text` (N a multiple of 32), up to and
// with its first NUL, after a 4-byte length that counts the NUL. With room
// for the whole buffer the scan and the copy are one pass: 32 bytes without
// a NUL are stored as they were loaded, and the block with it ends the text
// with one overlapping move. Otherwise the text is measured first, then the
// room checked for exactly it.
template <size_t N>
HAND_INLINE int32_t put_text(Out& o, const char* text) {
  static_assert(N % 32 == 0, "host text buffers here are whole blocks");
  const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
  if (o.room() >= 4 + N) {
    unsigned char* d = o.p + 4;
    for (size_t i = 0; i < N; i += 32) {
      const uint32_t nuls = nuls_in32(s + i);
      if (nuls != 0) {
        const size_t n = i + static_cast<size_t>(__builtin_ctz(nuls)) + 1;
        if (n > 16) {
          copy16(d + i, s + i);
          copy16(d + n - 16, s + n - 16);
        } else {
          copy_upto16(d, s, n);
        }
        put32(o.p, static_cast<uint32_t>(n));
        o.p += 4 + n;
        return 0;
      }
      copy16(d + i, s + i);
      copy16(d + i + 16, s + i + 16);
    }
    return SCHEMA_ERR_STRING;
  }
  size_t n = 0;
  for (size_t i = 0; i < N && n == 0; i += 32) {
    const uint32_t nuls = nuls_in32(s + i);
    if (nuls != 0) n = i + static_cast<size_t>(__builtin_ctz(nuls)) + 1;
  }
  if (n == 0) return SCHEMA_ERR_STRING;
  if (o.room() < 4 + n) return SCHEMA_ERR_NET_SPACE;
  put32(o.p, static_cast<uint32_t>(n));
  copy_text<N>(o.p + 4, s, n);
  o.p += 4 + n;
  return 0;
}

template <size_t N>
HAND_INLINE int32_t put_texts(Out& o, const char (*list)[N], int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    const int32_t r = put_text<N>(o, list[i]);
    if (r != 0) return r;
  }
  return 0;
}

HAND_INLINE int32_t put_ints(Out& o, const int32_t* v, int32_t n) {
  if (o.room() < 4 * static_cast<size_t>(n)) return SCHEMA_ERR_NET_SPACE;
  swap_ints(o.p, reinterpret_cast<const unsigned char*>(v), static_cast<size_t>(n));
  o.p += 4 * n;
  return 0;
}

HAND_INLINE int32_t put_bytes(Out& o, const char* v, int32_t n) {
  if (o.room() < static_cast<size_t>(n)) return SCHEMA_ERR_NET_SPACE;
  if (n > 0) memcpy(o.p, v, static_cast<size_t>(n));
  o.p += n;
  return 0;
}

#define TRY(expr)              \
  do {                         \
    const int32_t r_ = (expr); \
    if (r_ != 0) return r_;    \
  } while (0)

// A 4-byte count field: written, then checked against the capacity; n
// receives the elements in use (0 when not positive).
#define PUT_COUNT(o, value, capacity, n)             \
  int32_t n = (value);                               \
  do {                                               \
    if ((o).room() < 4) return SCHEMA_ERR_NET_SPACE; \
    (o).i32(n);                                      \
    if (n > (capacity)) return SCHEMA_ERR_COUNT;     \
    if (n < 0) n = 0;                                \
  } while (0)

int32_t enc_get_req(Out& o, const QOSGetReq& b) {
  if (o.room() < 8) return SCHEMA_ERR_NET_SPACE;
  o.i32(b.BusinessID);
  o.u16(b.QosResFlag);
  o.u16(b.SpdFlag);
  if (b.SpdFlag > 1) return SCHEMA_ERR_COUNT;
  if (b.SpdFlag == 1) {
    if (o.room() < 8) return SCHEMA_ERR_NET_SPACE;
    o.u16(b.SpdData.Rtt);
    o.u16(b.SpdData.StdDev);
    o.u16(b.SpdData.LostRate);
    o.u16(b.SpdData.Res);
  }
  return 0;
}

int32_t enc_get_res(Out& o, const QOSGetRes& b) {
  if (o.room() < 8) return SCHEMA_ERR_NET_SPACE;
  o.u16(b.Score);
  o.u16(b.QosNum);
  o.u16(b.GroupID);
  o.u16(b.QosResFlag);
  const int32_t items = b.QosNum;
  if (items > QOS_CS_MAX_QOSLIST) return SCHEMA_ERR_COUNT;
  if (o.room() < 12u * static_cast<uint32_t>(items)) return SCHEMA_ERR_NET_SPACE;
  // The items are three packed integers each, on the wire and in the host.
  swap_ints(o.p, reinterpret_cast<const unsigned char*>(b.QosList), 3 * static_cast<size_t>(items));
  o.p += 12 * items;
  PUT_COUNT(o, static_cast<int32_t>(b.ConndIPPortNum), QOS_CS_MAX_CONNDIP, nodes);
  for (int32_t i = 0; i < nodes; ++i) {
    const QOSConndIPPortList& node = b.ConndIPPortList[i];
    if (o.room() >= 4 + XQOS_CS_STRING_LEN + 4) {
      // Room for the longest address and the port: the port needs no check.
      TRY(put_text<XQOS_CS_STRING_LEN>(o, node.ConndIP));
      o.u32(node.ConndPort);
    } else {
      TRY(put_text<XQOS_CS_STRING_LEN>(o, node.ConndIP));
      if (o.room() < 4) return SCHEMA_ERR_NET_SPACE;
      o.u32(node.ConndPort);
    }
  }
  TRY(put_text<XQOS_CS_STRING_LEN>(o, b.GameSvrList.Mask));
  PUT_COUNT(o, b.GameSvrList.GameSvrNum, QOS_CS_MAX_GAMESVR, servers);
  return put_texts(o, b.GameSvrList.GameSvrIPList, servers);
}

int32_t enc_ad_info(Out& o, const QosAdInfo& a) {
  if (o.room() < 16) return SCHEMA_ERR_NET_SPACE;
  o.i32(a.StatType);
  o.i32(a.StatID);
  o.i32(a.Reserved1);
  o.i32(a.Reserved2);
  TRY(put_text<XQOS_CS_STRING_LEN>(o, a.IP));
  PUT_COUNT(o, a.IntNum, QOS_CS_ADINFO_MAX_INT, ints);
  TRY(put_ints(o, a.IntList, ints));
  PUT_COUNT(o, a.StrNum, QOS_CS_ADINFO_MAX_STR, strings);
  TRY(put_texts(o, a.StrList, strings));
  PUT_COUNT(o, a.Resvlen, QOS_CS_ADINFO_BLOB_LEN, resv);
  TRY(put_bytes(o, a.Resv, resv));
  PUT_COUNT(o, a.Bloblen, QOS_CS_ADINFO_BLOB_LEN, blob);
  return put_bytes(o, a.Blob, blob);
}

int32_t enc_rep_item(Out& o, const QOSCSQosRep& q) {
  if (o.room() < 12) return SCHEMA_ERR_NET_SPACE;
  o.i32(q.QosID);
  o.i32(q.QosVal);
  o.i32(q.AppendDescFlag);
  switch (q.AppendDescFlag) {
    case QOS_APPEND_DESC_NO:
      if (o.room() < 4) return SCHEMA_ERR_NET_SPACE;
      o.i32(q.AppendDesc.No.Res);
      return 0;
    case QOS_APPEND_DESC_LUMORA:
      if (o.room() < 8) return SCHEMA_ERR_NET_SPACE;
      o.i32(q.AppendDesc.Lumora.Uin);
      o.i32(q.AppendDesc.Lumora.Time);
      return enc_ad_info(o, q.AppendDesc.Lumora.AdInfo);
    case QOS_APPEND_DESC_COMM: {
      const QOSAppendDescComm& c = q.AppendDesc.Comm;
      PUT_COUNT(o, c.IntNum, QOS_CS_ADINFO_MAX_INT, ints);
      TRY(put_ints(o, c.IntList, ints));
      PUT_COUNT(o, c.StrNum, QOS_CS_ADINFO_MAX_STR, strings);
      return put_texts(o, c.StrList, strings);
    }
    default:
      return 0;
  }
}

int32_t enc_rep(Out& o, const QOSRep& b) {
  if (o.room() < 4) return SCHEMA_ERR_NET_SPACE;
  o.i32(b.BusinessID);
  TRY(put_text<XQOS_CS_STRING_LEN>(o, b.CltID));
  TRY(put_text<XQOS_CS_STRING_LEN>(o, b.ServerID));
  PUT_COUNT(o, b.QosNum, QOS_CS_MAX_REP, items);
  for (int32_t i = 0; i < items; ++i) TRY(enc_rep_item(o, b.QosList[i]));
  return 0;
}

HAND_INLINE void enc_time(Out& o, const QOSCSTime& t) {
  o.i32(t.tv_sec);
  o.i32(t.tv_usec);
}

// The body the head's Cmd chooses; *present is false when it chooses none.
HAND_INLINE int32_t enc_body(Out& o, const QOSCSPkg& pkg, bool* present) {
  *present = true;
  switch (pkg.Head.Cmd) {
    case QOS_SPDTST_REQ:
      if (o.room() < 8) return SCHEMA_ERR_NET_SPACE;
      enc_time(o, pkg.Body.TestReq.CSendTime);
      return 0;
    case QOS_SPDTST_RES:
      if (o.room() < 24) return SCHEMA_ERR_NET_SPACE;
      enc_time(o, pkg.Body.TestRes.CSendTime);
      enc_time(o, pkg.Body.TestRes.SRecvTime);
      enc_time(o, pkg.Body.TestRes.SSendTime);
      return 0;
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
  size_t left() const { return static_cast<size_t>(end - p); }
  uint32_t u16() {
    const uint32_t v = be16(p);
    p += 2;
    return v;
  }
  uint32_t u32() {
    const uint32_t v = be32(p);
    p += 4;
    return v;
  }
  int32_t i32() { return static_cast<int32_t>(u32()); }
};

// A 4-byte length n, 1 <= n <= the bytes after it, then n bytes ending in a
// NUL that fit the N-byte host buffer `text`; exactly the n bytes are copied.
// Extra is the bytes of fixed fields that follow the text: with room for the
// longest text and them, one comparison covers the length's bounds and the
// fields need no check of their own (*fields_checked says so).
template <size_t N, size_t Extra = 0>
HAND_INLINE int32_t get_text(In& in, char* text, bool* fields_checked = nullptr) {
  const size_t left = in.left();
  unsigned char* d = reinterpret_cast<unsigned char*>(text);
  const unsigned char* s = in.p + 4;
  if (left >= 4 + N + Extra) {
    const size_t n = be32(in.p);
    if (n - 1 < N && s[n - 1] == 0) {
      copy_text<N>(d, s, n);
      in.p = s + n;
      if (fields_checked != nullptr) *fields_checked = true;
      return 0;
    }
  }
  if (left <= 4) return SCHEMA_ERR_NET_SPACE;
  const size_t n = be32(in.p);
  if (n - 1 >= left - 4) return SCHEMA_ERR_NET_SPACE;
  if (n > N || s[n - 1] != 0) return SCHEMA_ERR_STRING;
  copy_text<N>(d, s, n);
  in.p = s + n;
  if (fields_checked != nullptr) *fields_checked = false;
  return 0;
}

template <size_t N>
HAND_INLINE int32_t get_texts(In& in, char (*list)[N], int32_t n) {
  for (int32_t i = 0; i < n; ++i) TRY(get_text<N>(in, list[i]));
  return 0;
}

HAND_INLINE int32_t get_ints(In& in, int32_t* v, int32_t n) {
  if (in.left() < 4 * static_cast<size_t>(n)) return SCHEMA_ERR_NET_SPACE;
  swap_ints(reinterpret_cast<unsigned char*>(v), in.p, static_cast<size_t>(n));
  in.p += 4 * n;
  return 0;
}

HAND_INLINE int32_t get_bytes(In& in, char* v, int32_t n) {
  if (in.left() < static_cast<size_t>(n)) return SCHEMA_ERR_NET_SPACE;
  if (n > 0) memcpy(v, in.p, static_cast<size_t>(n));
  in.p += n;
  return 0;
}

// A 4-byte count field: stored in the host, then checked against the
// capacity; n receives the elements in use (0 when not positive).
#define GET_COUNT(in, field, capacity, n)             \
  int32_t n;                                          \
  do {                                                \
    if ((in).left() < 4) return SCHEMA_ERR_NET_SPACE; \
    n = (in).i32();                                   \
    (field) = n;                                      \
    if (n > (capacity)) return SCHEMA_ERR_COUNT;      \
    if (n < 0) n = 0;                                 \
  } while (0)

int32_t dec_get_req(In& in, QOSGetReq& b) {
  if (in.left() < 8) return SCHEMA_ERR_NET_SPACE;
  b.BusinessID = in.i32();
  b.QosResFlag = static_cast<uint16_t>(in.u16());
  const uint32_t speed = in.u16();
  b.SpdFlag = static_cast<uint16_t>(speed);
  if (speed > 1) return SCHEMA_ERR_COUNT;
  if (speed == 1) {
    if (in.left() < 8) return SCHEMA_ERR_NET_SPACE;
    b.SpdData.Rtt = static_cast<uint16_t>(in.u16());
    b.SpdData.StdDev = static_cast<uint16_t>(in.u16());
    b.SpdData.LostRate = static_cast<uint16_t>(in.u16());
    b.SpdData.Res = static_cast<uint16_t>(in.u16());
  }
  return 0;
}

int32_t dec_get_res(In& in, QOSGetRes& b) {
  if (in.left() < 8) return SCHEMA_ERR_NET_SPACE;
  b.Score = static_cast<uint16_t>(in.u16());
  const int32_t items = static_cast<int32_t>(in.u16());
  b.QosNum = static_cast<uint16_t>(items);
  b.GroupID = static_cast<uint16_t>(in.u16());
  b.QosResFlag = static_cast<uint16_t>(in.u16());
  if (items > QOS_CS_MAX_QOSLIST) return SCHEMA_ERR_COUNT;
  if (in.left() < 12u * static_cast<uint32_t>(items)) return SCHEMA_ERR_NET_SPACE;
  swap_ints(reinterpret_cast<unsigned char*>(b.QosList), in.p, 3 * static_cast<size_t>(items));
  in.p += 12 * items;
  if (in.left() < 4) return SCHEMA_ERR_NET_SPACE;
  const int32_t count = in.i32();
  b.ConndIPPortNum = static_cast<uint32_t>(count);
  if (count > QOS_CS_MAX_CONNDIP) return SCHEMA_ERR_COUNT;
  for (int32_t i = 0; i < count; ++i) {
    QOSConndIPPortList& node = b.ConndIPPortList[i];
    bool port_checked = false;
    TRY((get_text<XQOS_CS_STRING_LEN, 4>(in, node.ConndIP, &port_checked)));
    if (!port_checked && in.left() < 4) return SCHEMA_ERR_NET_SPACE;
    node.ConndPort = in.u32();
  }
  TRY(get_text<XQOS_CS_STRING_LEN>(in, b.GameSvrList.Mask));
  GET_COUNT(in, b.GameSvrList.GameSvrNum, QOS_CS_MAX_GAMESVR, servers);
  return get_texts(in, b.GameSvrList.GameSvrIPList, servers);
}

int32_t dec_ad_info(In& in, QosAdInfo& a) {
  if (in.left() < 16) return SCHEMA_ERR_NET_SPACE;
  a.StatType = in.i32();
  a.StatID = in.i32();
  a.Reserved1 = in.i32();
  a.Reserved2 = in.i32();
  TRY(get_text<XQOS_CS_STRING_LEN>(in, a.IP));
  GET_COUNT(in, a.IntNum, QOS_CS_ADINFO_MAX_INT, ints);
  TRY(get_ints(in, a.IntList, ints));
  GET_COUNT(in, a.StrNum, QOS_CS_ADINFO_MAX_STR, strings);
  TRY(get_texts(in, a.StrList, strings));
  GET_COUNT(in, a.Resvlen, QOS_CS_ADINFO_BLOB_LEN, resv);
  TRY(get_bytes(in, a.Resv, resv));
  GET_COUNT(in, a.Bloblen, QOS_CS_ADINFO_BLOB_LEN, blob);
  return get_bytes(in, a.Blob, blob);
}

int32_t dec_rep_item(In& in, QOSCSQosRep& q) {
  if (in.left() < 12) return SCHEMA_ERR_NET_SPACE;
  q.QosID = in.i32();
  q.QosVal = in.i32();
  const int32_t flag = in.i32();
  q.AppendDescFlag = flag;
  switch (flag) {
    case QOS_APPEND_DESC_NO:
      if (in.left() < 4) return SCHEMA_ERR_NET_SPACE;
      q.AppendDesc.No.Res = in.i32();
      return 0;
    case QOS_APPEND_DESC_LUMORA:
      if (in.left() < 8) return SCHEMA_ERR_NET_SPACE;
      q.AppendDesc.Lumora.Uin = in.i32();
      q.AppendDesc.Lumora.Time = in.i32();
      return dec_ad_info(in, q.AppendDesc.Lumora.AdInfo);
    case QOS_APPEND_DESC_COMM: {
      QOSAppendDescComm& c = q.AppendDesc.Comm;
      GET_COUNT(in, c.IntNum, QOS_CS_ADINFO_MAX_INT, ints);
      TRY(get_ints(in, c.IntList, ints));
      GET_COUNT(in, c.StrNum, QOS_CS_ADINFO_MAX_STR, strings);
      return get_texts(in, c.StrList, strings);
    }
    default:
      return 0;
  }
}

int32_t dec_rep(In& in, QOSRep& b) {
  if (in.left() < 4) return SCHEMA_ERR_NET_SPACE;
  b.BusinessID = in.i32();
  TRY(get_text<XQOS_CS_STRING_LEN>(in, b.CltID));
  TRY(get_text<XQOS_CS_STRING_LEN>(in, b.ServerID));
  GET_COUNT(in, b.QosNum, QOS_CS_MAX_REP, items);
  for (int32_t i = 0; i < items; ++i) TRY(dec_rep_item(in, b.QosList[i]));
  return 0;
}

HAND_INLINE void dec_time(In& in, QOSCSTime& t) {
  t.tv_sec = in.i32();
  t.tv_usec = in.i32();
}

HAND_INLINE int32_t dec_body(In& in, QOSCSPkg& pkg, uint32_t cmd, bool* present) {
  *present = true;
  switch (cmd) {
    case QOS_SPDTST_REQ:
      if (in.left() < 8) return SCHEMA_ERR_NET_SPACE;
      dec_time(in, pkg.Body.TestReq.CSendTime);
      return 0;
    case QOS_SPDTST_RES:
      if (in.left() < 24) return SCHEMA_ERR_NET_SPACE;
      dec_time(in, pkg.Body.TestRes.CSendTime);
      dec_time(in, pkg.Body.TestRes.SRecvTime);
      dec_time(in, pkg.Body.TestRes.SSendTime);
      return 0;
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
  if (o.room() < 16) return SCHEMA_ERR_NET_SPACE;
  const QOSCSPkgHead& h = pkg.Head;
  o.u16(h.Magic);
  o.u16(16);  // the head's own encoded size
  o.u16(h.BodyLen);
  o.u16(h.Cmd);
  o.i32(h.ProtoVer);
  o.u32(h.Seq);
  unsigned char* body = o.p;
  bool present = false;
  const int32_t r = enc_body(o, pkg, &present);
  *written = static_cast<int32_t>(o.p - wire);
  if (r != 0) return r;
  // The largest body these structs can encode (a report of eight full
  // Lumora items) is about 20 KB, so its size always fits BodyLen.
  if (present) put16(wire + 4, static_cast<uint32_t>(o.p - body));
  return 0;
}

int32_t hand_decode(QOSCSPkg* pkg, const unsigned char* wire, int32_t size) {
  In in{wire, wire + size};
  if (in.left() < 16) return SCHEMA_ERR_NET_SPACE;
  QOSCSPkgHead& h = pkg->Head;
  h.Magic = static_cast<uint16_t>(in.u16());
  const uint32_t head_size = in.u16();
  h.HeadLen = static_cast<uint16_t>(head_size);
  const uint32_t body_size = in.u16();
  h.BodyLen = static_cast<uint16_t>(body_size);
  const uint32_t cmd = in.u16();
  h.Cmd = static_cast<uint16_t>(cmd);
  h.ProtoVer = in.i32();
  h.Seq = in.u32();
  // The declared sizes place the cursor: a sender may append fields we do not
  // know, or declare less than it sent.
  if (head_size > static_cast<uint32_t>(size)) return SCHEMA_ERR_NET_SPACE;
  in.p = wire + head_size;
  const unsigned char* body = in.p;
  bool present = false;
  TRY(dec_body(in, *pkg, cmd, &present));
  if (present && body_size > static_cast<size_t>(in.end - body)) return SCHEMA_ERR_NET_SPACE;
  return 0;
}
