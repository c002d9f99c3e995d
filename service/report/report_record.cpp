#include "report/report_record.h"

#include <string.h>

namespace service {
namespace {

// A received text: the bytes up to its NUL (the decoder guarantees one).
std::string Text(const char* buffer, size_t size) {
  const void* end = memchr(buffer, 0, size);
  return std::string(buffer, end ? static_cast<const char*>(end) - buffer : size);
}

int32_t InUse(int32_t count, int32_t capacity) {
  if (count <= 0) return 0;
  return count < capacity ? count : capacity;
}

void AddInts(const int32_t* list, int32_t count, int32_t capacity, ReportItem* item) {
  const int32_t used = InUse(count, capacity);
  item->ints.insert(item->ints.end(), list, list + used);
}

void AddTexts(const char (*list)[QOS_CS_ADINFO_STR_LEN], int32_t count, ReportItem* item) {
  const int32_t used = InUse(count, QOS_CS_ADINFO_MAX_STR);
  for (int32_t i = 0; i < used; ++i) item->texts.push_back(Text(list[i], QOS_CS_ADINFO_STR_LEN));
}

void FlattenLumora(const QOSAppendDescLumora& lumora, ReportItem* item) {
  const QosAdInfo& info = lumora.AdInfo;
  item->ints = {lumora.Uin,     lumora.Time,    info.StatType, info.StatID,
                info.Reserved1, info.Reserved2, info.IntNum};
  AddInts(info.IntList, info.IntNum, QOS_CS_ADINFO_MAX_INT, item);
  item->ints.push_back(info.StrNum);
  item->ints.push_back(info.Resvlen);
  item->ints.push_back(info.Bloblen);
  item->texts.push_back(Text(info.IP, sizeof(info.IP)));
  AddTexts(info.StrList, info.StrNum, item);
  item->bytes.emplace_back(info.Resv,
                           static_cast<size_t>(InUse(info.Resvlen, QOS_CS_ADINFO_BLOB_LEN)));
  item->bytes.emplace_back(info.Blob,
                           static_cast<size_t>(InUse(info.Bloblen, QOS_CS_ADINFO_BLOB_LEN)));
}

void FlattenComm(const QOSAppendDescComm& comm, ReportItem* item) {
  item->ints = {comm.IntNum};
  AddInts(comm.IntList, comm.IntNum, QOS_CS_ADINFO_MAX_INT, item);
  item->ints.push_back(comm.StrNum);
  AddTexts(comm.StrList, comm.StrNum, item);
}

}  // namespace

size_t ReportRecord::Footprint() const {
  size_t bytes = sizeof(*this) + clt_id.capacity() + server_id.capacity() +
                 (node.empty() ? 0 : node.capacity());
  for (const ReportItem& item : items) {
    bytes += sizeof(item) + item.ints.capacity() * sizeof(int32_t);
    for (const std::string& text : item.texts) bytes += sizeof(text) + text.capacity();
    for (const std::string& run : item.bytes) bytes += sizeof(run) + run.capacity();
  }
  return bytes;
}

void FlattenReport(const QOSCSPkg& pkg, int64_t received_us, uint32_t sender_address,
                   uint16_t sender_port, ReportRecord* out) {
  const QOSRep& rep = pkg.Body.QOSRep;
  out->received_us = received_us;
  out->sender_address = sender_address;
  out->sender_port = sender_port;
  out->seq = pkg.Head.Seq;
  out->business_id = rep.BusinessID;
  out->clt_id = Text(rep.CltID, sizeof(rep.CltID));
  out->server_id = Text(rep.ServerID, sizeof(rep.ServerID));
  out->qos_num = rep.QosNum;
  out->items.clear();
  const int32_t used = InUse(rep.QosNum, QOS_CS_MAX_REP);
  out->items.resize(static_cast<size_t>(used));
  for (int32_t i = 0; i < used; ++i) {
    const QOSCSQosRep& source = rep.QosList[i];
    ReportItem& item = out->items[static_cast<size_t>(i)];
    item.qos_id = source.QosID;
    item.qos_val = source.QosVal;
    item.append_flag = source.AppendDescFlag;
    // Only the alternative the flag chose was decoded; any other flag has
    // no appendix on the wire.
    switch (source.AppendDescFlag) {
      case QOS_APPEND_DESC_NO:
        item.ints = {source.AppendDesc.No.Res};
        break;
      case QOS_APPEND_DESC_LUMORA:
        FlattenLumora(source.AppendDesc.Lumora, &item);
        break;
      case QOS_APPEND_DESC_COMM:
        FlattenComm(source.AppendDesc.Comm, &item);
        break;
      default:
        break;
    }
  }
}

}  // namespace service
