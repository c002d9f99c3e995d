// Golden datagrams written by hand from the wire rules, one row per field with
// its byte range, and the host structs they stand for.
#ifndef LINKPROBE_TESTS_SCHEMA_GOLDEN_H
#define LINKPROBE_TESTS_SCHEMA_GOLDEN_H

#include <stdint.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "schema/qos_cs.h"

// A datagram as rows of whole fields: a string is its prefix and its bytes, an
// array of integers all its elements in use (the codec checks each as one).
struct golden_vector {
  const char* name;
  std::vector<std::vector<uint8_t>> fields;

  std::vector<uint8_t> bytes() const {
    std::vector<uint8_t> out;
    for (const auto& f : fields) out.insert(out.end(), f.begin(), f.end());
    return out;
  }
  // The largest field boundary not beyond `limit`: how far a walk gets before
  // the field that does not fit.
  int32_t boundary_at_or_before(int32_t limit) const {
    int32_t at = 0;
    for (const auto& f : fields) {
      const int32_t next = at + static_cast<int32_t>(f.size());
      if (next > limit) break;
      at = next;
    }
    return at;
  }
};

// A zeroed packet on the heap (20152 bytes is large for a test's stack).
inline std::unique_ptr<QOSCSPkg> zeroed_pkg() {
  std::unique_ptr<QOSCSPkg> p(new QOSCSPkg);
  memset(p.get(), 0, sizeof *p);
  return p;
}

inline void set_text(char* buffer, const char* text) { memcpy(buffer, text, strlen(text) + 1); }

inline void fill_head(QOSCSPkg& p, uint16_t cmd, uint16_t body_len) {
  p.Head.Magic = QOS_CS_MAGIC;
  p.Head.HeadLen = 16;
  p.Head.BodyLen = body_len;
  p.Head.Cmd = cmd;
  p.Head.ProtoVer = 10;
  p.Head.Seq = 0x01020304u;
}

#define LP_GOLDEN_HEAD(BODYLEN, CMD)                      \
  {0x75, 0x72},                 /* [0:2)   Magic 30066 */ \
      {0x00, 0x10},             /* [2:4)   HeadLen 16 */  \
      {0x00, BODYLEN},          /* [4:6)   BodyLen */     \
      {0x00, CMD},              /* [6:8)   Cmd */         \
      {0x00, 0x00, 0x00, 0x0A}, /* [8:12)  ProtoVer 10 */ \
  {                                                       \
    0x01, 0x02, 0x03, 0x04                                \
  } /* [12:16) Seq 0x01020304 */

// QOS_GET_REQ without speed data: 24 bytes.
inline golden_vector golden_get_req() {
  return {"get_req",
          {
              LP_GOLDEN_HEAD(0x08, 0x03),
              {0x00, 0x00, 0x03, 0xE9},  // [16:20) BusinessID 1001
              {0x00, 0x1E},              // [20:22) QosResFlag 2|4|8|16
              {0x00, 0x00},              // [22:24) SpdFlag 0
          }};
}

inline std::unique_ptr<QOSCSPkg> host_get_req() {
  auto p = zeroed_pkg();
  fill_head(*p, QOS_GET_REQ, 8);
  p->Body.QOSGetReq.BusinessID = 1001;
  p->Body.QOSGetReq.QosResFlag =
      QOS_RESFLAG_SCORE | QOS_RESFLAG_QOSLIST | QOS_RESFLAG_GAMESVR_LIST | QOS_RESFLAG_CONNDIP_LIST;
  return p;
}

// QOS_GET_REQ with speed data: 32 bytes.
inline golden_vector golden_get_req_speed() {
  return {"get_req_speed",
          {
              LP_GOLDEN_HEAD(0x10, 0x03),
              {0x00, 0x00, 0x03, 0xE9},  // [16:20) BusinessID 1001
              {0x00, 0x1E},              // [20:22) QosResFlag 2|4|8|16
              {0x00, 0x01},              // [22:24) SpdFlag 1
              {0x00, 0x78},              // [24:26) SpdData.Rtt 120
              {0x00, 0x0F},              // [26:28) SpdData.StdDev 15
              {0x00, 0x03},              // [28:30) SpdData.LostRate 3
              {0x00, 0x00},              // [30:32) SpdData.Res 0
          }};
}

inline std::unique_ptr<QOSCSPkg> host_get_req_speed() {
  auto p = host_get_req();
  p->Head.BodyLen = 16;
  p->Body.QOSGetReq.SpdFlag = 1;
  p->Body.QOSGetReq.SpdData.Rtt = 120;
  p->Body.QOSGetReq.SpdData.StdDev = 15;
  p->Body.QOSGetReq.SpdData.LostRate = 3;
  return p;
}

// QOS_GET_RES with one quality item, two relay nodes and two game servers:
// 16 + 112 bytes.
inline golden_vector golden_get_res() {
  return {"get_res",
          {
              LP_GOLDEN_HEAD(0x70, 0x04),
              {0x00, 0x55},              // [16:18) Score 85
              {0x00, 0x01},              // [18:20) QosNum 1
              {0x00, 0x07},              // [20:22) GroupID 7
              {0x00, 0x1E},              // [22:24) QosResFlag 30
              {0x00, 0x00, 0x00, 0x01},  // [24:28) QosList[0].QosID 1
              {0x00, 0x00, 0x00, 0xC8},  // [28:32) QosList[0].QosVal 200
              {0x00, 0x00, 0x00, 0x3C},  // [32:36) QosList[0].DurationTime 60
              {0x00, 0x00, 0x00, 0x02},  // [36:40) ConndIPPortNum 2
              {0x00, 0x00, 0x00, 0x0A, '1', '2', '7', '.', '0', '.', '0', '.', '2',
               0x00},                    // [40:54) ConndIPPortList[0].ConndIP
              {0x00, 0x00, 0x1F, 0x41},  // [54:58) ConndIPPortList[0].ConndPort 8001
              {0x00, 0x00, 0x00, 0x0A, '1', '2', '7', '.', '0', '.', '0', '.', '3',
               0x00},                    // [58:72) ConndIPPortList[1].ConndIP
              {0x00, 0x00, 0x1F, 0x42},  // [72:76) ConndIPPortList[1].ConndPort 8002
              {0x00, 0x00, 0x00, 0x0E, '2', '5', '5', '.', '2', '5', '5', '.', '2', '5', '5', '.',
               '0', 0x00},               // [76:94) GameSvrList.Mask
              {0x00, 0x00, 0x00, 0x02},  // [94:98) GameSvrList.GameSvrNum 2
              {0x00, 0x00, 0x00, 0x0B, '1', '2', '7', '.', '0', '.', '0', '.', '1', '0',
               0x00},  // [98:113) GameSvrIPList[0]
              {0x00, 0x00, 0x00, 0x0B, '1', '2', '7', '.', '0', '.', '0', '.', '1', '1',
               0x00},  // [113:128) GameSvrIPList[1]
          }};
}

inline std::unique_ptr<QOSCSPkg> host_get_res() {
  auto p = zeroed_pkg();
  fill_head(*p, QOS_GET_RES, 112);
  QOSGetRes& r = p->Body.QOSGetRes;
  r.Score = 85;
  r.QosNum = 1;
  r.GroupID = 7;
  r.QosResFlag = 30;
  r.QosList[0] = {1, 200, 60};
  r.ConndIPPortNum = 2;
  set_text(r.ConndIPPortList[0].ConndIP, "127.0.0.2");
  r.ConndIPPortList[0].ConndPort = 8001;
  set_text(r.ConndIPPortList[1].ConndIP, "127.0.0.3");
  r.ConndIPPortList[1].ConndPort = 8002;
  set_text(r.GameSvrList.Mask, "255.255.255.0");
  r.GameSvrList.GameSvrNum = 2;
  set_text(r.GameSvrList.GameSvrIPList[0], "127.0.0.10");
  set_text(r.GameSvrList.GameSvrIPList[1], "127.0.0.11");
  return p;
}

// QOS_REP with one QOS_APPEND_DESC_COMM item holding two integers and one
// string: 16 + 66 bytes.
inline golden_vector golden_rep_comm() {
  return {"rep_comm",
          {
              LP_GOLDEN_HEAD(0x42, 0x05),
              {0x00, 0x00, 0x03, 0xE9},  // [16:20) BusinessID 1001
              {0x00, 0x00, 0x00, 0x09, 'c', 'l', 'i', 'e', 'n', 't', '-', '7',
               0x00},                                              // [20:33) CltID "client-7"
              {0x00, 0x00, 0x00, 0x05, 'g', 's', '-', '1', 0x00},  // [33:42) ServerID "gs-1"
              {0x00, 0x00, 0x00, 0x01},                            // [42:46) QosNum 1
              {0x00, 0x00, 0x00, 0x03},                            // [46:50) QosList[0].QosID 3
              {0x00, 0x00, 0x01, 0xC2},                            // [50:54) QosList[0].QosVal 450
              {0x00, 0x00, 0x00, 0x02},  // [54:58) AppendDescFlag QOS_APPEND_DESC_COMM
              {0x00, 0x00, 0x00, 0x02},  // [58:62) Comm.IntNum 2
              {0x00, 0x00, 0x00, 0x11,   // [62:66) Comm.IntList[0] 17
               0xFF, 0xFF, 0xFF, 0xFF},  // [66:70) Comm.IntList[1] -1
              {0x00, 0x00, 0x00, 0x01},  // [70:74) Comm.StrNum 1
              {0x00, 0x00, 0x00, 0x04, 'l', 'a', 'g', 0x00},  // [74:82) Comm.StrList[0] "lag"
          }};
}

inline std::unique_ptr<QOSCSPkg> host_rep_comm() {
  auto p = zeroed_pkg();
  fill_head(*p, QOS_REP, 66);
  QOSRep& r = p->Body.QOSRep;
  r.BusinessID = 1001;
  set_text(r.CltID, "client-7");
  set_text(r.ServerID, "gs-1");
  r.QosNum = 1;
  r.QosList[0].QosID = 3;
  r.QosList[0].QosVal = 450;
  r.QosList[0].AppendDescFlag = QOS_APPEND_DESC_COMM;
  QOSAppendDescComm& c = r.QosList[0].AppendDesc.Comm;
  c.IntNum = 2;
  c.IntList[0] = 17;
  c.IntList[1] = -1;
  c.StrNum = 1;
  set_text(c.StrList[0], "lag");
  return p;
}

#undef LP_GOLDEN_HEAD

struct golden_case {
  golden_vector (*vector)();
  std::unique_ptr<QOSCSPkg> (*host)();
};

inline std::vector<golden_case> golden_cases() {
  return {{golden_get_req, host_get_req},
          {golden_get_req_speed, host_get_req_speed},
          {golden_get_res, host_get_res},
          {golden_rep_comm, host_rep_comm}};
}

#endif  // LINKPROBE_TESTS_SCHEMA_GOLDEN_H
