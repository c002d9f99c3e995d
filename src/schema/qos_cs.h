// The client-server message set `qos_cs` (schema version 10): its named
// constants, the host structs every datagram is decoded into and encoded from,
// and the schema library that describes them to the codec.
//
// Host structs use the natural layout of their declared fields. Integers are
// fixed-width: `long` and `int` of the message set are int32_t (a C `long` is
// 8 bytes on LP64 Linux), `smalluint` is uint16_t and `uint` uint32_t. Strings
// are fixed char buffers holding NUL-terminated text.
#ifndef LINKPROBE_SCHEMA_QOS_CS_H
#define LINKPROBE_SCHEMA_QOS_CS_H

#include <stddef.h>
#include <stdint.h>

#include "schema/schema.h"

// ---- constants ---------------------------------------------------------------
enum : int32_t {
  QOS_CS_MAGIC = 30066,
  QOS_CS_MAX_QOSLIST = 32,
  QOS_CS_MAX_GAMESVR = 64,
  QOS_CS_MAX_CONNDIP = 32,
  XQOS_CS_STRING_LEN = 32,
  QOS_CS_MAX_REP = 8,
  QOS_CS_ADINFO_STR_LEN = 128,
  QOS_CS_ADINFO_BLOB_LEN = 512,
  QOS_CS_ADINFO_MAX_INT = 30,
  QOS_CS_ADINFO_MAX_STR = 10,
  QOS_MAX_RTT = 3000,
  QOS_MAX_STDDEV = 3000,
  QOS_RESFLAG_SCORE = 2,
  QOS_RESFLAG_QOSLIST = 4,
  QOS_RESFLAG_GAMESVR_LIST = 8,
  QOS_RESFLAG_CONNDIP_LIST = 16,
  QOS_APPEND_DESC_NO = 0,
  QOS_APPEND_DESC_LUMORA = 1,
  QOS_APPEND_DESC_COMM = 2,
  QOS_SPDTST_REQ = 1,
  QOS_SPDTST_RES = 2,
  QOS_GET_REQ = 3,
  QOS_GET_RES = 4,
  QOS_REP = 5,
};

// Schema version of the library and of every struct and entry in it; the
// version the client sends as ProtoVer.
constexpr int32_t QOS_CS_VERSION = 10;

// ---- host structs ------------------------------------------------------------
struct QOSCSPkgHead {
  uint16_t Magic;
  uint16_t HeadLen;
  uint16_t BodyLen;
  uint16_t Cmd;
  int32_t ProtoVer;
  uint32_t Seq;
};

struct QOSCSTime {
  int32_t tv_sec;
  int32_t tv_usec;
};

struct QOSSpdTstReq {
  QOSCSTime CSendTime;
};

struct QOSSpdTstRes {
  QOSCSTime CSendTime;
  QOSCSTime SRecvTime;
  QOSCSTime SSendTime;
};

struct QOSSpdData {
  uint16_t Rtt;
  uint16_t StdDev;
  uint16_t LostRate;
  uint16_t Res;
};

struct QOSGetReq {
  int32_t BusinessID;
  uint16_t QosResFlag;
  uint16_t SpdFlag;
  QOSSpdData SpdData;
};

struct QOSCSQos {
  int32_t QosID;
  int32_t QosVal;
  int32_t DurationTime;
};

struct QOSConndIPPortList {
  char ConndIP[XQOS_CS_STRING_LEN];
  uint32_t ConndPort;
};

struct QosCSGameSvrList {
  char Mask[XQOS_CS_STRING_LEN];
  int32_t GameSvrNum;
  char GameSvrIPList[QOS_CS_MAX_GAMESVR][XQOS_CS_STRING_LEN];
};

struct QOSGetRes {
  uint16_t Score;
  uint16_t QosNum;
  uint16_t GroupID;
  uint16_t QosResFlag;
  QOSCSQos QosList[QOS_CS_MAX_QOSLIST];
  uint32_t ConndIPPortNum;
  QOSConndIPPortList ConndIPPortList[QOS_CS_MAX_CONNDIP];
  QosCSGameSvrList GameSvrList;
};

struct QosAdInfo {
  int32_t StatType;
  int32_t StatID;
  int32_t Reserved1;
  int32_t Reserved2;
  char IP[XQOS_CS_STRING_LEN];
  int32_t IntNum;
  int32_t IntList[QOS_CS_ADINFO_MAX_INT];
  int32_t StrNum;
  char StrList[QOS_CS_ADINFO_MAX_STR][QOS_CS_ADINFO_STR_LEN];
  int32_t Resvlen;
  char Resv[QOS_CS_ADINFO_BLOB_LEN];
  int32_t Bloblen;
  char Blob[QOS_CS_ADINFO_BLOB_LEN];
};

struct QOSAppendDescNo {
  int32_t Res;
};

struct QOSAppendDescLumora {
  int32_t Uin;
  int32_t Time;
  QosAdInfo AdInfo;
};

struct QOSAppendDescComm {
  int32_t IntNum;
  int32_t IntList[QOS_CS_ADINFO_MAX_INT];
  int32_t StrNum;
  char StrList[QOS_CS_ADINFO_MAX_STR][QOS_CS_ADINFO_STR_LEN];
};

union QOSAppendDesc {
  QOSAppendDescNo No;
  QOSAppendDescLumora Lumora;
  QOSAppendDescComm Comm;
};

struct QOSCSQosRep {
  int32_t QosID;
  int32_t QosVal;
  int32_t AppendDescFlag;
  QOSAppendDesc AppendDesc;
};

struct QOSRep {
  int32_t BusinessID;
  char CltID[XQOS_CS_STRING_LEN];
  char ServerID[XQOS_CS_STRING_LEN];
  int32_t QosNum;
  QOSCSQosRep QosList[QOS_CS_MAX_REP];
};

// Alternatives named like their types are declared with the global name, so the
// member does not change what the type name means inside the union.
union QOSCSPkgBody {
  QOSSpdTstReq TestReq;
  QOSSpdTstRes TestRes;
  ::QOSGetReq QOSGetReq;
  ::QOSGetRes QOSGetRes;
  ::QOSRep QOSRep;
};

struct QOSCSPkg {
  QOSCSPkgHead Head;
  QOSCSPkgBody Body;
};

// ---- host sizes, pinned on every build ----------------------------------------
static_assert(sizeof(QOSCSPkgHead) == 16, "QOSCSPkgHead layout");
static_assert(sizeof(QOSCSTime) == 8, "QOSCSTime layout");
static_assert(sizeof(QOSSpdTstReq) == 8, "QOSSpdTstReq layout");
static_assert(sizeof(QOSSpdTstRes) == 24, "QOSSpdTstRes layout");
static_assert(sizeof(QOSSpdData) == 8, "QOSSpdData layout");
static_assert(sizeof(QOSGetReq) == 16, "QOSGetReq layout");
static_assert(sizeof(QOSCSQos) == 12, "QOSCSQos layout");
static_assert(sizeof(QOSConndIPPortList) == 36, "QOSConndIPPortList layout");
static_assert(sizeof(QosCSGameSvrList) == 2084, "QosCSGameSvrList layout");
static_assert(sizeof(QOSGetRes) == 3632, "QOSGetRes layout");
static_assert(sizeof(QosAdInfo) == 2488, "QosAdInfo layout");
static_assert(sizeof(QOSAppendDescNo) == 4, "QOSAppendDescNo layout");
static_assert(sizeof(QOSAppendDescLumora) == 2496, "QOSAppendDescLumora layout");
static_assert(sizeof(QOSAppendDescComm) == 1408, "QOSAppendDescComm layout");
static_assert(sizeof(QOSAppendDesc) == 2496, "QOSAppendDesc layout");
static_assert(sizeof(QOSCSQosRep) == 2508, "QOSCSQosRep layout");
static_assert(sizeof(QOSRep) == 20136, "QOSRep layout");
static_assert(sizeof(QOSCSPkgBody) == 20136, "QOSCSPkgBody layout");
static_assert(sizeof(QOSCSPkg) == 20152, "QOSCSPkg layout");
static_assert(offsetof(QOSCSPkg, Body) == 16, "QOSCSPkg.Body follows the 16-byte head");
static_assert(offsetof(QOSGetRes, ConndIPPortNum) == 392, "QOSGetRes layout");
static_assert(offsetof(QOSGetRes, GameSvrList) == 1548, "QOSGetRes layout");
static_assert(offsetof(QosAdInfo, Blob) == 1976, "QosAdInfo layout");
static_assert(offsetof(QOSRep, QosList) == 72, "QOSRep layout");
static_assert(offsetof(QOSCSQosRep, AppendDesc) == 12, "QOSCSQosRep layout");

// ---- the library ---------------------------------------------------------------
// Constant module data; every description in it lives as long as the module.
extern const schema_library qos_cs;
const schema_library* qos_cs_library();

#endif  // LINKPROBE_SCHEMA_QOS_CS_H
