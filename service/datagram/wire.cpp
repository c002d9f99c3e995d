#include "datagram/wire.h"

#include <ctype.h>

#include <string>
#include <vector>

#include "schema/schema.h"

namespace service {
namespace {

const schema_struct* PkgDescription() {
  static const schema_struct* description = schema_find_struct(qos_cs_library(), "QOSCSPkg");
  return description;
}

const schema_struct* HeadDescription() {
  static const schema_struct* description = schema_find_struct(qos_cs_library(), "QOSCSPkgHead");
  return description;
}

const int32_t kDecodeCodes[kDecodeErrorKinds - 1] = {
    SCHEMA_ERR_VERSION, SCHEMA_ERR_NET_SPACE,  SCHEMA_ERR_COUNT,   SCHEMA_ERR_DEPTH,
    SCHEMA_ERR_STRING,  SCHEMA_ERR_HOST_SPACE, SCHEMA_ERR_ARGUMENT};

}  // namespace

int DecodeErrorIndex(int32_t code) {
  for (int i = 0; i < kDecodeErrorKinds - 1; ++i) {
    if (kDecodeCodes[i] == code) return i;
  }
  return kDecodeErrorKinds - 1;
}

const char* DecodeErrorLabel(int index) {
  // The codec's names in lower case, as every label value of the service is.
  static const std::vector<std::string> kLabels = [] {
    std::vector<std::string> labels;
    for (int i = 0; i < kDecodeErrorKinds - 1; ++i) {
      const char* name = schema_error_name(kDecodeCodes[i]);
      std::string label = name ? name : "other";
      for (char& c : label) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
      labels.push_back(label);
    }
    return labels;
  }();
  if (index >= 0 && index < kDecodeErrorKinds - 1)
    return kLabels[static_cast<size_t>(index)].c_str();
  return "other";
}

int32_t DecodePacket(const uint8_t* bytes, int32_t length, QOSCSPkg* pkg) {
  if (length <= 0) return SCHEMA_ERR_NET_SPACE;
  schema_buffer wire{const_cast<uint8_t*>(bytes), length};
  schema_buffer host{pkg, static_cast<int32_t>(sizeof(QOSCSPkg))};
  const int32_t head = schema_decode(HeadDescription(), &host, &wire, 0);
  if (head < 0) return head;
  return schema_decode(PkgDescription(), &host, &wire, pkg->Head.ProtoVer);
}

int32_t EncodePacket(QOSCSPkg* pkg, uint16_t cmd, uint32_t seq, uint8_t* out, int32_t room) {
  pkg->Head.Magic = static_cast<uint16_t>(QOS_CS_MAGIC);
  pkg->Head.Cmd = cmd;
  pkg->Head.ProtoVer = QOS_CS_VERSION;
  pkg->Head.Seq = seq;
  schema_buffer wire{out, room};
  const schema_buffer host{pkg, static_cast<int32_t>(sizeof(QOSCSPkg))};
  const int32_t result = schema_encode(PkgDescription(), &wire, &host, 0);
  return result < 0 ? result : wire.size;
}

bool IsWellFormedRequest(const QOSCSPkg& pkg, int32_t length) {
  if (pkg.Head.Magic != QOS_CS_MAGIC || pkg.Head.HeadLen != 16) return false;
  if (pkg.Head.ProtoVer < QOS_CS_VERSION) return false;
  if (pkg.Head.Cmd != QOS_GET_REQ) return false;
  const int32_t body = pkg.Body.QOSGetReq.SpdFlag == 0 ? 8 : 16;
  return pkg.Head.BodyLen == body && length == 16 + body;
}

int CommandIndex(uint16_t cmd) { return (cmd >= QOS_SPDTST_REQ && cmd <= QOS_REP) ? cmd : 0; }

const char* CommandLabel(uint16_t cmd) {
  static const char* const kNames[kCommandKinds] = {
      "other", "qos_spdtst_req", "qos_spdtst_res", "qos_get_req", "qos_get_res", "qos_rep"};
  return kNames[CommandIndex(cmd)];
}

}  // namespace service
