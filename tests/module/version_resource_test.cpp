// The version resource of the built linkprobe.dll carries the project's
// version, as linkprobe/version.h gives it, in its fixed part and its texts.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "linkprobe/version.h"
#include "support/test_support.h"

namespace {

// Read has to succeed before the other calls, which search the block it fills. The pointer from
// Fixed leads into that block and is good only while the block stays unchanged.
struct VersionInfo {
  std::vector<char> block;

  bool Read(const std::string& file) {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeA(file.c_str(), &ignored);
    if (size == 0) return false;
    block.assign(size, 0);
    return GetFileVersionInfoA(file.c_str(), 0, size, block.data()) != 0;
  }

  const VS_FIXEDFILEINFO* Fixed() {
    void* value = nullptr;
    UINT length = 0;
    // The name "\" asks for the root of the resource, where the fixed part lies.
    if (!VerQueryValueA(block.data(), "\\", &value, &length) || length < sizeof(VS_FIXEDFILEINFO)) {
      return nullptr;
    }
    return static_cast<const VS_FIXEDFILEINFO*>(value);
  }

  std::string Text(const char* name) {
    void* value = nullptr;
    UINT length = 0;
    // Texts are looked up under this one language and code page key, so a resource that uses
    // another key answers empty text.
    const std::string path = std::string("\\StringFileInfo\\040904b0\\") + name;
    if (!VerQueryValueA(block.data(), path.c_str(), &value, &length) || length == 0) return "";
    return static_cast<const char*>(value);
  }
};

TEST(VersionResource, CarriesTheProjectVersion) {
  VersionInfo info;
  ASSERT_TRUE(info.Read(test_support::ProgramFile("linkprobe.dll")))
      << "linkprobe.dll has no version resource";
  const VS_FIXEDFILEINFO* fixed = info.Fixed();
  ASSERT_NE(fixed, nullptr);
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  // MAKELONG takes the low word first, so the major number ends up on top: version 1.2.3 would
  // give 0x00010002 here and 0x00030000 below.
  const DWORD high = MAKELONG(LINKPROBE_VERSION_MINOR, LINKPROBE_VERSION_MAJOR);
  const DWORD low = MAKELONG(0, LINKPROBE_VERSION_PATCH);
  EXPECT_EQ(fixed->dwFileVersionMS, high);
  EXPECT_EQ(fixed->dwFileVersionLS, low);
  EXPECT_EQ(fixed->dwProductVersionMS, high);
  EXPECT_EQ(fixed->dwProductVersionLS, low);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));

  // The added ".0" is the text form of the zero low word in the fixed part.
  const std::string text = std::string(LINKPROBE_VERSION_STRING) + ".0";
  EXPECT_EQ(info.Text("FileVersion"), text);
  EXPECT_EQ(info.Text("ProductVersion"), text);
  EXPECT_EQ(info.Text("OriginalFilename"), "linkprobe.dll");
}

}  // namespace
