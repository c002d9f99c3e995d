// Rows in the binary form of PostgreSQL's COPY: a header, then each row as
// its field count and each field as its length and its bytes (integers in
// network order, texts as they are, jsonb as its version byte and the
// JSON text), then a trailer. The buffer is kept from batch to batch and
// can be sent in pieces while it is filled.
#ifndef LINKPROBE_SERVICE_REPORT_PG_COPY_H
#define LINKPROBE_SERVICE_REPORT_PG_COPY_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <string_view>

namespace service {

class CopyBinary {
 public:
  void Header();
  void Row(int16_t fields) { Put16(static_cast<uint16_t>(fields)); }
  void Int4(int32_t value) {
    Put32(4);
    Put32(static_cast<uint32_t>(value));
  }
  void Int8(int64_t value) {
    Put32(8);
    Put32(static_cast<uint32_t>(static_cast<uint64_t>(value) >> 32));
    Put32(static_cast<uint32_t>(value));
  }
  void Text(std::string_view text) {
    Put32(static_cast<uint32_t>(text.size()));
    out_.append(text.data(), text.size());
  }
  void Jsonb(std::string_view json);
  void Trailer() { Put16(0xFFFF); }

  const char* data() const { return out_.data(); }
  size_t size() const { return out_.size(); }
  // Forgets what was sent; the room stays.
  void Clear() { out_.clear(); }

 private:
  void Put16(uint16_t value) {
    const char bytes[2] = {static_cast<char>(value >> 8), static_cast<char>(value)};
    out_.append(bytes, 2);
  }
  void Put32(uint32_t value) {
    const char bytes[4] = {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
                           static_cast<char>(value >> 8), static_cast<char>(value)};
    out_.append(bytes, 4);
  }

  std::string out_;
};

}  // namespace service

#endif
