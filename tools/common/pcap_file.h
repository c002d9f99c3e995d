// Writes UDP datagrams into a capture file that Wireshark and tshark open:
// the classic pcap format, each datagram as a raw IPv4 packet (link type
// 101) with its IPv4 and UDP heads made up from the addresses given.
#ifndef LINKPROBE_TOOLS_COMMON_PCAP_FILE_H
#define LINKPROBE_TOOLS_COMMON_PCAP_FILE_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <string>

namespace lptool {

struct PcapDatagram {
  uint32_t from;       // IPv4 address, a.b.c.d as (a << 24) | ... | d
  uint16_t from_port;  // host order
  uint32_t to;
  uint16_t to_port;
  const unsigned char* bytes;
  size_t size;
  int64_t time_us;  // microseconds since 1970-01-01 00:00:00 UTC
};

class PcapFile {
 public:
  // The largest datagram an IPv4 packet carries.
  static constexpr size_t kMaxDatagram = 65535 - 20 - 8;

  PcapFile() = default;
  PcapFile(const PcapFile&) = delete;
  PcapFile& operator=(const PcapFile&) = delete;
  ~PcapFile();

  // Creates (or empties) the file and writes its header; false with *error
  // saying why the file cannot be written.
  bool Open(const std::string& path, std::string* error);
  // Appends one datagram; false when the file is not open, the datagram is
  // larger than kMaxDatagram, or the write fails.
  bool Write(const PcapDatagram& datagram);
  // Flushes and closes; false with *error when anything written was lost.
  bool Close(std::string* error);

 private:
  FILE* file_ = nullptr;
  std::string path_;
  bool failed_ = false;
  uint16_t next_id_ = 0;
};

}  // namespace lptool

#endif  // LINKPROBE_TOOLS_COMMON_PCAP_FILE_H
