/*
 * Assembles a pcap file through stdio. Open puts the global header, each Write builds one record
 * header, IPv4 head, UDP head and payload in a single buffer and hands it to one fwrite, and Close
 * tells whether it all got out. Numbers are split into bytes by shifts, so the output does not
 * depend on the host's byte order. A short write sets failed_, after which later Writes and the
 * Close of that file answer false too.
 */
#include "pcap_file.h"

#include <errno.h>
#include <string.h>

#include <vector>

namespace lptool {

namespace {

constexpr uint32_t kPcapMagic = 0xa1b2c3d4;  // microsecond time stamps
constexpr uint32_t kLinkTypeRaw = 101;       // the packet starts with its IP head
constexpr uint32_t kSnapLength = 65535;

// Lowest byte first, as the file's own headers are written here: 0xa1b2c3d4 goes out as d4 c3 b2
// a1.
void Little32(std::vector<unsigned char>* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<unsigned char>(v >> (8 * i)));
}
void Little16(std::vector<unsigned char>* out, uint16_t v) {
  out->push_back(static_cast<unsigned char>(v));
  out->push_back(static_cast<unsigned char>(v >> 8));
}
void Big16(std::vector<unsigned char>* out, uint32_t v) {
  out->push_back(static_cast<unsigned char>(v >> 8));
  out->push_back(static_cast<unsigned char>(v));
}
void Big32(std::vector<unsigned char>* out, uint32_t v) {
  Big16(out, v >> 16);
  Big16(out, v & 0xFFFF);
}

// The IPv4 head's checksum: the ones' complement of the ones' complement sum
// of its 16-bit words.
uint16_t HeadChecksum(const unsigned char* head, size_t size) {
  // Carries are folded back until none is left, since one fold can make another: 0x2FFFF becomes
  // 0x10001, then 0x0002.
  uint32_t sum = 0;
  for (size_t i = 0; i + 1 < size; i += 2) sum += static_cast<uint32_t>(head[i] << 8 | head[i + 1]);
  while (sum > 0xFFFF) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

std::string Reason() { return strerror(errno); }

}  // namespace

// A destructor cannot answer, so call Close to learn whether the data was stored.
PcapFile::~PcapFile() {
  if (file_ != nullptr) fclose(file_);
}

bool PcapFile::Open(const std::string& path, std::string* error) {
  if (file_ != nullptr) fclose(file_);
  path_ = path;
  failed_ = false;
  file_ = fopen(path.c_str(), "wb");
  if (file_ == nullptr) {
    *error = "cannot write " + path + ": " + Reason();
    return false;
  }
  std::vector<unsigned char> header;
  Little32(&header, kPcapMagic);
  Little16(&header, 2);  // format version 2.4
  Little16(&header, 4);
  Little32(&header, 0);  // time zone: UTC
  Little32(&header, 0);  // accuracy
  Little32(&header, kSnapLength);
  Little32(&header, kLinkTypeRaw);
  if (fwrite(header.data(), 1, header.size(), file_) != header.size()) {
    *error = "cannot write " + path + ": " + Reason();
    fclose(file_);
    file_ = nullptr;
    return false;
  }
  return true;
}

bool PcapFile::Write(const PcapDatagram& d) {
  // A refused datagram leaves failed_ alone, so the capture stays usable; null bytes are accepted
  // when the size is 0.
  if (file_ == nullptr || d.size > kMaxDatagram || (d.size > 0 && d.bytes == nullptr)) return false;
  // 100 payload bytes give a UDP length of 108 and an IP length of 128. The largest, 65507, gives
  // 65535, which just fits the 16-bit length field.
  const uint32_t udp_length = static_cast<uint32_t>(8 + d.size);
  const uint32_t ip_length = 20 + udp_length;
  std::vector<unsigned char> packet;
  packet.reserve(16 + ip_length);
  // 1500000 microseconds split into 1 second and 500000 microseconds.
  const int64_t seconds = d.time_us / 1000000;
  Little32(&packet, static_cast<uint32_t>(seconds));
  Little32(&packet, static_cast<uint32_t>(d.time_us - seconds * 1000000));
  Little32(&packet, ip_length);  // captured
  Little32(&packet, ip_length);  // on the wire
  const size_t ip = packet.size();
  packet.push_back(0x45);  // version 4, 20-byte head
  packet.push_back(0);
  Big16(&packet, ip_length);
  Big16(&packet, next_id_++);
  Big16(&packet, 0x4000);  // do not fragment
  packet.push_back(64);    // time to live
  packet.push_back(17);    // UDP
  Big16(&packet, 0);       // checksum, filled in below
  Big32(&packet, d.from);
  Big32(&packet, d.to);
  // The sum must run while the checksum field is still zero. The field sits at offset 10 of the
  // head, which itself starts after the 16-byte record header.
  const uint16_t checksum = HeadChecksum(packet.data() + ip, 20);
  packet[ip + 10] = static_cast<unsigned char>(checksum >> 8);
  packet[ip + 11] = static_cast<unsigned char>(checksum);
  Big16(&packet, d.from_port);
  Big16(&packet, d.to_port);
  Big16(&packet, udp_length);
  Big16(&packet, 0);  // no UDP checksum, which IPv4 allows
  packet.insert(packet.end(), d.bytes, d.bytes + d.size);
  if (fwrite(packet.data(), 1, packet.size(), file_) != packet.size()) failed_ = true;
  return !failed_;
}

bool PcapFile::Close(std::string* error) {
  if (file_ == nullptr) return true;
  // Flushing first brings out errors of buffered data while errno can still be read; fclose could
  // change it.
  const bool flushed = fflush(file_) == 0 && !failed_;
  const std::string reason = flushed ? "" : Reason();
  const bool closed = fclose(file_) == 0;
  file_ = nullptr;
  if (!flushed || !closed) {
    *error = "cannot write " + path_ + (reason.empty() ? "" : ": " + reason);
    return false;
  }
  return true;
}

}  // namespace lptool
