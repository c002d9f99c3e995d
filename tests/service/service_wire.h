// Packets for the service's tests, made and read through the service's own
// wire calls (the schema codec).
#ifndef LINKPROBE_TESTS_SERVICE_SERVICE_WIRE_H
#define LINKPROBE_TESTS_SERVICE_SERVICE_WIRE_H

#include <stdint.h>

#include <memory>
#include <vector>

#include "schema/qos_cs.h"

namespace service_test {

std::unique_ptr<QOSCSPkg> ZeroPkg();
// A QOS_GET_REQ with the given Seq and result flags.
std::vector<uint8_t> Query(uint32_t seq, uint16_t flags);
// Encodes pkg with the command and Seq.
std::vector<uint8_t> Encode(QOSCSPkg* pkg, uint16_t cmd, uint32_t seq);
// Decodes; null when it does not decode.
std::unique_ptr<QOSCSPkg> Decode(const std::vector<uint8_t>& bytes);

}  // namespace service_test

#endif
