#include "service_wire.h"

#include <string.h>

#include "datagram/wire.h"

namespace service_test {

std::unique_ptr<QOSCSPkg> ZeroPkg() {
  auto pkg = std::make_unique<QOSCSPkg>();
  memset(pkg.get(), 0, sizeof(QOSCSPkg));
  return pkg;
}

std::vector<uint8_t> Encode(QOSCSPkg* pkg, uint16_t cmd, uint32_t seq) {
  std::vector<uint8_t> bytes(sizeof(QOSCSPkg));
  const int32_t length =
      service::EncodePacket(pkg, cmd, seq, bytes.data(), static_cast<int32_t>(bytes.size()));
  bytes.resize(length > 0 ? static_cast<size_t>(length) : 0);
  return bytes;
}

std::vector<uint8_t> Query(uint32_t seq, uint16_t flags) {
  auto pkg = ZeroPkg();
  pkg->Body.QOSGetReq.BusinessID = 5;
  pkg->Body.QOSGetReq.QosResFlag = flags;
  return Encode(pkg.get(), QOS_GET_REQ, seq);
}

std::unique_ptr<QOSCSPkg> Decode(const std::vector<uint8_t>& bytes) {
  auto pkg = ZeroPkg();
  if (service::DecodePacket(bytes.data(), static_cast<int32_t>(bytes.size()), pkg.get()) < 0) {
    return nullptr;
  }
  return pkg;
}

}  // namespace service_test
