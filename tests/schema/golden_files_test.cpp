// The golden datagrams kept as files (for qos-codec's test and the fuzz seed
// corpus) hold the same bytes as the vectors in golden.h.
#include <gtest/gtest.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "golden.h"

namespace {

// Compares the bytes of each golden vector with two files named after it: a hex text that
// parse_hex turns into bytes, and a raw binary taken as it is. A file that cannot be opened reads
// as empty, so it shows up as a byte mismatch.
std::vector<uint8_t> read_file(const std::string& path) {
  std::vector<uint8_t> bytes;
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) return bytes;
  int c;
  while ((c = fgetc(f)) != EOF) bytes.push_back(static_cast<uint8_t>(c));
  fclose(f);
  return bytes;
}

std::vector<uint8_t> parse_hex(const std::vector<uint8_t>& text) {
  std::vector<uint8_t> bytes;
  // Holds the first digit of a pair, or -1 between bytes. Other characters are skipped even inside
  // a pair, so "7 5" gives 0x75.
  int high = -1;
  for (uint8_t c : text) {
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (d < 0) continue;
    if (high < 0) {
      high = d;
    } else {
      bytes.push_back(static_cast<uint8_t>(high * 16 + d));
      high = -1;
    }
  }
  return bytes;
}

TEST(GoldenFiles, HoldTheVectorsBytes) {
  for (const auto& c : golden_cases()) {
    const golden_vector g = c.vector();
    SCOPED_TRACE(g.name);
    const std::string hex = std::string(LINKPROBE_GOLDEN_DIR) + "/" + g.name + ".hex";
    const std::string seed = std::string(LINKPROBE_CORPUS_DIR) + "/" + g.name;
    EXPECT_EQ(parse_hex(read_file(hex)), g.bytes()) << hex;
    EXPECT_EQ(read_file(seed), g.bytes()) << seed;
  }
}

}  // namespace
