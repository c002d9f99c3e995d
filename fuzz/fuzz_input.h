// Shared pieces of the fuzz targets: a reader that turns the fuzzer's bytes
// into the arguments of the calls under test, and a check that stops the run
// with a message when a property fails (an abort is what libFuzzer and the
// corpus replay both report as a finding).
#ifndef LINKPROBE_FUZZ_FUZZ_INPUT_H
#define LINKPROBE_FUZZ_FUZZ_INPUT_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

#define FUZZ_CHECK(condition)                                                          \
  do {                                                                                 \
    if (!(condition)) {                                                                \
      fprintf(stderr, "%s:%d: property failed: %s\n", __FILE__, __LINE__, #condition); \
      fflush(stderr);                                                                  \
      abort();                                                                         \
    }                                                                                  \
  } while (0)

// Reads the input front to back; once it is used up every read answers zero
// or empty, so a target never has to test for the end.
class FuzzInput {
 public:
  FuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  bool Empty() const { return offset_ >= size_; }
  size_t Remaining() const { return Empty() ? 0 : size_ - offset_; }

  uint8_t Byte() { return Empty() ? 0 : data_[offset_++]; }
  bool Bool() { return (Byte() & 1) != 0; }
  uint16_t U16() { return static_cast<uint16_t>(Byte() << 8 | Byte()); }
  uint32_t U32() { return static_cast<uint32_t>(U16()) << 16 | U16(); }

  // A value in [low, high], spread over the range by one or two bytes.
  int Range(int low, int high) {
    const uint32_t span = static_cast<uint32_t>(high - low) + 1u;
    const uint32_t raw = span <= 256u ? Byte() : U16();
    return low + static_cast<int>(raw % span);
  }

  // Up to max_length bytes, the length taken from the input first.
  std::string Bytes(size_t max_length) {
    size_t length = static_cast<size_t>(max_length <= 255 ? Byte() : U16()) % (max_length + 1);
    if (length > Remaining()) length = Remaining();
    std::string text(reinterpret_cast<const char*>(data_ + offset_), length);
    offset_ += length;
    return text;
  }

  // As Bytes, cut at the first NUL: a C text as a caller would pass it.
  std::string Text(size_t max_length) {
    std::string text = Bytes(max_length);
    const size_t nul = text.find('\0');
    if (nul != std::string::npos) text.resize(nul);
    return text;
  }

  // Everything not read yet.
  std::string Rest() {
    std::string rest(reinterpret_cast<const char*>(data_ + offset_), Remaining());
    offset_ = size_;
    return rest;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t offset_ = 0;
};

#endif  // LINKPROBE_FUZZ_FUZZ_INPUT_H
