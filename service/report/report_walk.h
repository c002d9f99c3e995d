// The one walk over a decoded report's appendix that both flat forms (the
// plain record and the stored rows) are made from, so they cannot disagree
// on what is stored or in which order: every integer (counts included, list
// elements in use only), every text (up to its NUL), every byte run (Resv,
// Blob), each kind in field order.
#ifndef LINKPROBE_SERVICE_REPORT_REPORT_WALK_H
#define LINKPROBE_SERVICE_REPORT_REPORT_WALK_H

#include <stdint.h>
#include <string.h>

#include <string_view>

#include "schema/qos_cs.h"

namespace service {

// A received text: the bytes up to its NUL (the decoder guarantees one).
inline std::string_view ReceivedText(const char* buffer, size_t size) {
  const void* end = memchr(buffer, 0, size);
  return {buffer, end ? static_cast<size_t>(static_cast<const char*>(end) - buffer) : size};
}

// Elements of a list in use: its count bounded by its capacity.
inline int32_t InUse(int32_t count, int32_t capacity) {
  if (count <= 0) return 0;
  return count < capacity ? count : capacity;
}

// Items of a report that are stored: the first QosNum (none when it is 0
// or below).
inline int32_t ItemsInUse(const QOSRep& rep) { return InUse(rep.QosNum, QOS_CS_MAX_REP); }

// Only the alternative the flag chose was decoded; any other flag has no
// appendix on the wire, so it gives nothing.
template <typename F>
void EachAppendixInt(const QOSCSQosRep& item, F&& f) {
  switch (item.AppendDescFlag) {
    case QOS_APPEND_DESC_NO:
      f(item.AppendDesc.No.Res);
      break;
    case QOS_APPEND_DESC_LUMORA: {
      const QOSAppendDescLumora& lumora = item.AppendDesc.Lumora;
      const QosAdInfo& info = lumora.AdInfo;
      for (int32_t v : {lumora.Uin, lumora.Time, info.StatType, info.StatID, info.Reserved1,
                        info.Reserved2, info.IntNum}) {
        f(v);
      }
      for (int32_t i = 0; i < InUse(info.IntNum, QOS_CS_ADINFO_MAX_INT); ++i) f(info.IntList[i]);
      f(info.StrNum);
      f(info.Resvlen);
      f(info.Bloblen);
      break;
    }
    case QOS_APPEND_DESC_COMM: {
      const QOSAppendDescComm& comm = item.AppendDesc.Comm;
      f(comm.IntNum);
      for (int32_t i = 0; i < InUse(comm.IntNum, QOS_CS_ADINFO_MAX_INT); ++i) f(comm.IntList[i]);
      f(comm.StrNum);
      break;
    }
    default:
      break;
  }
}

template <typename F>
void EachAppendixText(const QOSCSQosRep& item, F&& f) {
  const char(*list)[QOS_CS_ADINFO_STR_LEN] = nullptr;
  int32_t count = 0;
  if (item.AppendDescFlag == QOS_APPEND_DESC_LUMORA) {
    const QosAdInfo& info = item.AppendDesc.Lumora.AdInfo;
    f(ReceivedText(info.IP, sizeof(info.IP)));
    list = info.StrList;
    count = info.StrNum;
  } else if (item.AppendDescFlag == QOS_APPEND_DESC_COMM) {
    list = item.AppendDesc.Comm.StrList;
    count = item.AppendDesc.Comm.StrNum;
  }
  for (int32_t i = 0; i < InUse(count, QOS_CS_ADINFO_MAX_STR); ++i) {
    f(ReceivedText(list[i], QOS_CS_ADINFO_STR_LEN));
  }
}

template <typename F>
void EachAppendixByteRun(const QOSCSQosRep& item, F&& f) {
  if (item.AppendDescFlag != QOS_APPEND_DESC_LUMORA) return;
  const QosAdInfo& info = item.AppendDesc.Lumora.AdInfo;
  f(std::string_view(info.Resv, static_cast<size_t>(InUse(info.Resvlen, QOS_CS_ADINFO_BLOB_LEN))));
  f(std::string_view(info.Blob, static_cast<size_t>(InUse(info.Bloblen, QOS_CS_ADINFO_BLOB_LEN))));
}

}  // namespace service

#endif
