// Test helper: writes wire bytes by the wire rules (big-endian integers,
// length-prefixed strings), independently of the encoder under test.
#ifndef LINKPROBE_TESTS_SCHEMA_WIRE_BUILDER_H
#define LINKPROBE_TESTS_SCHEMA_WIRE_BUILDER_H

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

class wire_builder {
 public:
  wire_builder& u16(uint32_t v) {
    bytes_.push_back(static_cast<uint8_t>(v >> 8));
    bytes_.push_back(static_cast<uint8_t>(v));
    return *this;
  }
  wire_builder& u32(uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) bytes_.push_back(static_cast<uint8_t>(v >> shift));
    return *this;
  }
  wire_builder& i32(int32_t v) { return u32(static_cast<uint32_t>(v)); }
  // A string with its terminating NUL, prefixed by its length.
  wire_builder& str(const std::string& text) {
    u32(static_cast<uint32_t>(text.size() + 1));
    raw(text);
    bytes_.push_back(0);
    return *this;
  }
  wire_builder& raw(const std::string& text) {
    bytes_.insert(bytes_.end(), text.begin(), text.end());
    return *this;
  }
  wire_builder& raw(const std::vector<uint8_t>& more) {
    bytes_.insert(bytes_.end(), more.begin(), more.end());
    return *this;
  }
  // The packet head: Magic, HeadLen, BodyLen, Cmd, ProtoVer, Seq.
  wire_builder& head(uint32_t cmd, uint32_t body_len, uint32_t head_len = 16,
                     int32_t proto_ver = 10, uint32_t seq = 1) {
    return u16(30066).u16(head_len).u16(body_len).u16(cmd).i32(proto_ver).u32(seq);
  }
  // Overwrites a big-endian 16-bit value already written.
  wire_builder& patch16(size_t at, uint32_t v) {
    bytes_[at] = static_cast<uint8_t>(v >> 8);
    bytes_[at + 1] = static_cast<uint8_t>(v);
    return *this;
  }
  size_t size() const { return bytes_.size(); }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

#endif  // LINKPROBE_TESTS_SCHEMA_WIRE_BUILDER_H
