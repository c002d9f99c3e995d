// Dotted-address texts: one rule on both builds, whatever the platform's own
// inet_addr would say.
#include <gtest/gtest.h>

#include <cstdint>

#include "os/os.h"

namespace {

// The address as its four bytes in network order, packed big-endian here so
// the expectations read like the dotted text.
uint32_t bytes_of(uint32_t network) {
  const unsigned char* b = reinterpret_cast<const unsigned char*>(&network);
  return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
}

struct InetCase {
  const char* text;
  int accepted;
  uint32_t value;  // big-endian byte order of the result, when accepted
};

const InetCase kInetCases[] = {
    {"127.0.0.1", 1, 0x7F000001},
    {"10.0.0.1", 1, 0x0A000001},
    {"0.0.0.0", 1, 0x00000000},
    {"255.255.255.255", 1, 0xFFFFFFFF},  // a valid text, though it equals INADDR_NONE
    {"1.2.3", 1, 0x01020003},            // a.b.c: c fills the low 16 bits
    {"1.2.65535", 1, 0x0102FFFF},
    {"1.2.65536", 0, 0},
    {"1.2", 1, 0x01000002},  // a.b: b fills the low 24 bits
    {"1.16777215", 1, 0x01FFFFFF},
    {"1.16777216", 0, 0},
    {"16909060", 1, 0x01020304},  // a: the whole address
    {"4294967295", 1, 0xFFFFFFFF},
    {"4294967296", 0, 0},
    {"99999999999999999999", 0, 0},
    {"010.0.0.1", 1, 0x08000001},  // a leading 0 means octal
    {"0377.0.0.1", 1, 0xFF000001},
    {"0400.0.0.1", 0, 0},
    {"08.0.0.1", 0, 0},  // 8 is no octal digit
    {"0x7f.0.0.1", 1, 0x7F000001},
    {"0x.0.0.1", 0, 0},
    {"00.0.0.01", 1, 0x00000001},
    {"", 0, 0},
    {".", 0, 0},
    {"999.0.0.1", 0, 0},
    {"256.0.0.1", 0, 0},
    {"1.2.3.256", 0, 0},
    {"1.2.3.4.5", 0, 0},
    {"1..3.4", 0, 0},
    {".1.2.3", 0, 0},
    {"1.2.3.4.", 0, 0},
    {"1.2.3.", 0, 0},
    {"1.2.3.4 ", 0, 0},
    {" 1.2.3.4", 0, 0},
    {"1.2.3.-4", 0, 0},
    {"localhost", 0, 0},
};

TEST(OsInetAddr, TableOfTexts) {
  for (const InetCase& c : kInetCases) {
    SCOPED_TRACE(c.text);
    uint32_t address = 0xDEADBEEF;
    EXPECT_EQ(c.accepted ? OS_OK : OS_FAILED, os_inet_addr(c.text, &address));
    if (c.accepted) {
      EXPECT_EQ(c.value, bytes_of(address));
    }
  }
}

TEST(OsInetAddr, NullArgumentsAreRejected) {
  uint32_t address = 0;
  EXPECT_EQ(OS_FAILED, os_inet_addr(nullptr, &address));
  EXPECT_EQ(OS_FAILED, os_inet_addr("1.2.3.4", nullptr));
}

TEST(OsInetNtoa, WritesDottedTextAndCutsToBuffer) {
  uint32_t address = 0;
  ASSERT_EQ(OS_OK, os_inet_addr("192.168.100.7", &address));
  char text[16];
  EXPECT_EQ(13, os_inet_ntoa(address, text, sizeof text));
  EXPECT_STREQ("192.168.100.7", text);

  ASSERT_EQ(OS_OK, os_inet_addr("0.0.0.0", &address));
  EXPECT_EQ(7, os_inet_ntoa(address, text, sizeof text));
  EXPECT_STREQ("0.0.0.0", text);

  char small[6];
  ASSERT_EQ(OS_OK, os_inet_addr("255.255.255.255", &address));
  EXPECT_EQ(5, os_inet_ntoa(address, small, sizeof small));
  EXPECT_STREQ("255.2", small);
  EXPECT_EQ(0, os_inet_ntoa(address, small, 0));
}

}  // namespace
