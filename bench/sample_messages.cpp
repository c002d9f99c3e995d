/*
 * Builds the three host packets that the benchmarks encode and decode. Each filler first calls
 * head(), which zeroes the whole packet and sets command and sequence number, and then writes the
 * body that belongs to that command. The order matters, because the zeroing would wipe a body
 * written earlier. Fields not written, such as HeadLen and BodyLen, stay 0. Values come from
 * constants and loop indices only, so repeated calls give equal packets.
 */
#include "sample_messages.h"

#include <stdio.h>
#include <string.h>

namespace {

void head(QOSCSPkg* pkg, uint16_t cmd, uint32_t seq) {
  memset(pkg, 0, sizeof *pkg);
  pkg->Head.Magic = QOS_CS_MAGIC;
  pkg->Head.Cmd = cmd;
  pkg->Head.ProtoVer = QOS_CS_VERSION;
  pkg->Head.Seq = seq;
}

}  // namespace

void fill_get_request(QOSCSPkg* pkg) {
  head(pkg, QOS_GET_REQ, 1);
  QOSGetReq& b = pkg->Body.QOSGetReq;
  b.BusinessID = 1001;
  b.QosResFlag =
      QOS_RESFLAG_SCORE | QOS_RESFLAG_QOSLIST | QOS_RESFLAG_GAMESVR_LIST | QOS_RESFLAG_CONNDIP_LIST;
  b.SpdFlag = 0;
}

void fill_get_response(QOSCSPkg* pkg) {
  head(pkg, QOS_GET_RES, 1);
  QOSGetRes& b = pkg->Body.QOSGetRes;
  b.Score = 87;
  b.GroupID = 4;
  b.QosResFlag =
      QOS_RESFLAG_SCORE | QOS_RESFLAG_QOSLIST | QOS_RESFLAG_GAMESVR_LIST | QOS_RESFLAG_CONNDIP_LIST;
  b.QosNum = QOS_CS_MAX_QOSLIST;
  for (int i = 0; i < QOS_CS_MAX_QOSLIST; ++i) {
    b.QosList[i].QosID = 100 + i;
    b.QosList[i].QosVal = 40000 + 37 * i;
    b.QosList[i].DurationTime = 300 + i;
  }
  // Relay nodes and game servers are named by host names of 26 to 31
  // characters, so the answer is about 4 KB as a full one is.
  b.ConndIPPortNum = QOS_CS_MAX_CONNDIP;
  for (int i = 0; i < QOS_CS_MAX_CONNDIP; ++i) {
    // The precision i % 5 takes that many letters of "abcde", which varies the length: i = 7 gives
    // "qosconnd-07.relay-groupab.lan".
    snprintf(b.ConndIPPortList[i].ConndIP, XQOS_CS_STRING_LEN, "qosconnd-%02d.relay-group%.*s.lan",
             i, i % 5, "abcde");
    b.ConndIPPortList[i].ConndPort = 27000u + static_cast<uint32_t>(i);
  }
  snprintf(b.GameSvrList.Mask, XQOS_CS_STRING_LEN, "255.255.255.0");
  b.GameSvrList.GameSvrNum = QOS_CS_MAX_GAMESVR;
  for (int i = 0; i < QOS_CS_MAX_GAMESVR; ++i) {
    snprintf(b.GameSvrList.GameSvrIPList[i], XQOS_CS_STRING_LEN, "gamesvr-%03d.zone-%.*s.lan:%d", i,
             i % 5, "abcde", 7000 + i);
  }
}

void fill_report(QOSCSPkg* pkg) {
  head(pkg, QOS_REP, 7);
  QOSRep& b = pkg->Body.QOSRep;
  b.BusinessID = 1001;
  snprintf(b.CltID, XQOS_CS_STRING_LEN, "client-7f3a9c21");
  snprintf(b.ServerID, XQOS_CS_STRING_LEN, "gamesvr-017");
  b.QosNum = 1;
  QOSCSQosRep& item = b.QosList[0];
  item.QosID = 3;
  item.QosVal = 1250;
  item.AppendDescFlag = QOS_APPEND_DESC_COMM;
  QOSAppendDescComm& c = item.AppendDesc.Comm;
  c.IntNum = QOS_CS_ADINFO_MAX_INT;
  // Gives a spread from -5000 to at most 94999, wrapping at 100000: i = 12 gives 90028, i = 13
  // gives -2053.
  for (int i = 0; i < QOS_CS_ADINFO_MAX_INT; ++i) c.IntList[i] = (i * 7919) % 100000 - 5000;
  c.StrNum = QOS_CS_ADINFO_MAX_STR;
  for (int i = 0; i < QOS_CS_ADINFO_MAX_STR; ++i) {
    char* s = c.StrList[i];
    int n = snprintf(s, QOS_CS_ADINFO_STR_LEN, "event=%d;stage=loading;map=harbour_%02d;", i, i);
    // Pad to 95-104 characters with a repeating pattern.
    int want = 95 + (i * 3) % 10;
    // The letter follows from the position, not from the number of pads: for i = 0 the text has 37
    // characters, so padding starts with 'l' (37 % 26 = 11).
    for (int k = n; k < want; ++k) s[k] = static_cast<char>('a' + (k % 26));
    // The first pad overwrote snprintf's terminator, so a new one is due. At most it lands on
    // index 104, which needs room for 105 characters.
    s[want] = '\0';
  }
}
