#include "qos-load/load_reports.h"

#include <stdio.h>
#include <string.h>

namespace qos_load {
namespace {

constexpr int kVariants = 64;

// A text of `length` bytes (below the buffer's size) for variant v, now
// and then with a byte the stores must escape or convert.
void FillText(char* out, size_t room, int v, int n, int length) {
  static const char kSpecial[] = {'\t', '"', '\\', '\n', '\xE9', '\x7F', '\x01', '/'};
  if (static_cast<size_t>(length) >= room) length = static_cast<int>(room) - 1;
  for (int i = 0; i < length; ++i) out[i] = static_cast<char>('a' + (v + n + i) % 26);
  if ((v + n) % 4 == 0 && length > 2) out[length / 2] = kSpecial[(v + n) % 8];
  out[length] = 0;
}

void FillComm(int v, int i, int64_t index, QOSAppendDescComm* comm) {
  comm->IntNum = 2 + (v * 7 + i * 3) % 29;
  for (int k = 0; k < comm->IntNum; ++k) {
    comm->IntList[k] = static_cast<int32_t>((index % 100000) * (k + 1) * ((k % 3) ? 1 : -1));
  }
  comm->StrNum = 2 + (v + i) % 9;
  for (int k = 0; k < comm->StrNum; ++k) {
    FillText(comm->StrList[k], sizeof(comm->StrList[k]), v, i * 10 + k,
             8 + (v * 13 + i * 7 + k * 5) % 56);
  }
}

void FillLumora(int v, int i, int64_t index, QOSAppendDescLumora* lumora) {
  lumora->Uin = static_cast<int32_t>(index);
  lumora->Time = 1700000000 + v;
  QosAdInfo& info = lumora->AdInfo;
  info.StatType = i;
  info.StatID = v;
  info.Reserved1 = -v;
  info.Reserved2 = 0;
  snprintf(info.IP, sizeof(info.IP), "10.%d.%d.1", v, i);
  info.IntNum = 1 + v % 10;
  for (int k = 0; k < info.IntNum; ++k) info.IntList[k] = v * 1000 + k;
  info.StrNum = 1 + (v + i) % 3;
  for (int k = 0; k < info.StrNum; ++k) {
    FillText(info.StrList[k], sizeof(info.StrList[k]), v, 100 + k, 8 + (v * 3 + k) % 40);
  }
  info.Resvlen = (v * 5) % 33;
  for (int k = 0; k < info.Resvlen; ++k) info.Resv[k] = static_cast<char>(k * 37 + v);
  info.Bloblen = (v * 11 + i) % 97;
  for (int k = 0; k < info.Bloblen; ++k) info.Blob[k] = static_cast<char>(255 - k - v);
}

void FillMedium(int v, int i, int64_t index, QOSAppendDescComm* comm) {
  comm->IntNum = 1 + (v + i) % 4;
  for (int k = 0; k < comm->IntNum; ++k) comm->IntList[k] = static_cast<int32_t>(index % 1000) + k;
  comm->StrNum = 1;
  FillText(comm->StrList[0], sizeof(comm->StrList[0]), v, i, 8 + (v * 5 + i * 3) % 12);
}

}  // namespace

bool ParseReportSize(const std::string& text, ReportSize* out) {
  if (text == "small") {
    *out = ReportSize::kSmall;
  } else if (text == "medium") {
    *out = ReportSize::kMedium;
  } else if (text == "large") {
    *out = ReportSize::kLarge;
  } else {
    return false;
  }
  return true;
}

void FillReport(ReportSize size, int64_t index, int thread, int32_t business_id, QOSRep* rep) {
  rep->BusinessID = business_id;
  snprintf(rep->CltID, sizeof(rep->CltID), "load-%lld", static_cast<long long>(index));
  snprintf(rep->ServerID, sizeof(rep->ServerID), "thread-%d", thread);
  if (size == ReportSize::kSmall) {
    rep->QosNum = 1;
    QOSCSQosRep& item = rep->QosList[0];
    item.QosID = static_cast<int32_t>(index);
    item.QosVal = thread;
    item.AppendDescFlag = QOS_APPEND_DESC_COMM;
    item.AppendDesc.Comm.IntNum = 1;
    item.AppendDesc.Comm.IntList[0] = static_cast<int32_t>(index);
    item.AppendDesc.Comm.StrNum = 1;
    snprintf(item.AppendDesc.Comm.StrList[0], sizeof(item.AppendDesc.Comm.StrList[0]), "x");
    return;
  }
  const int v = static_cast<int>(index % kVariants);
  if (size == ReportSize::kMedium) {
    rep->QosNum = 1 + v % 4;
    for (int i = 0; i < rep->QosNum; ++i) {
      QOSCSQosRep& item = rep->QosList[i];
      item.QosID = i == 0 ? static_cast<int32_t>(index) : i;
      item.QosVal = thread * 100 + v;
      item.AppendDescFlag = QOS_APPEND_DESC_COMM;
      FillMedium(v, i, index, &item.AppendDesc.Comm);
    }
    return;
  }
  rep->QosNum = 2 + v % 5;
  for (int i = 0; i < rep->QosNum; ++i) {
    QOSCSQosRep& item = rep->QosList[i];
    item.QosID = i == 0 ? static_cast<int32_t>(index) : i;
    item.QosVal = thread * 100 + v;
    if ((v + i) % 3 == 2) {
      item.AppendDescFlag = QOS_APPEND_DESC_LUMORA;
      FillLumora(v, i, index, &item.AppendDesc.Lumora);
    } else {
      item.AppendDescFlag = QOS_APPEND_DESC_COMM;
      FillComm(v, i, index, &item.AppendDesc.Comm);
    }
  }
}

}  // namespace qos_load
