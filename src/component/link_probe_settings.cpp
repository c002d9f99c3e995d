// The settings-file readers CLinkProbe carries: paths under the client's root
// directory, and integer and text reads of config\Service.ini.
#include "component/link_probe.h"
#include "util/system.h"
#include "util/text_helpers.h"

namespace linkprobe {

void CIniFileReader::OnSettingRead(const char*, const char*) {}

CIniFileOwner::~CIniFileOwner() = default;

bool CIniFileReader::IsEmptyTrimmed(const char* text) { return ::IsEmptyTrimmed(text); }

int CIniFileReader::JoinRootDirectory(const char* name, char* destination, int size) {
  if (name == nullptr || destination == nullptr || size < 2) return 0;
  // A path too long for the buffer is cut there; the read then simply finds
  // no file.
  (void)FormatText(destination, size, size - 1, "%s\\%s", GetRootDirectory(), name);
  destination[size - 1] = 0;
  return 1;
}

int CIniFileReader::ResolveConfigPath(const char* name, char* destination, int size) {
  if (name == nullptr || IsRelativePath(name)) return JoinRootDirectory(name, destination, size);
  if (destination == nullptr || size <= 0) return 0;
  return CopyText(destination, size, name);
}

int CIniFileReader::ReadIniInt(const char* file_name, const char* section, const char* key,
                               int32_t* value) {
  char path[kPathSize] = {};
  if (!ResolveConfigPath(file_name, path, kPathSize)) return 0;
  if (!FileExists(path)) return 0;
  if (value == nullptr) return 1;
  // Two reads with different defaults tell a number from a missing key: only
  // a key that holds a number gives the same value both times.
  int32_t with_zero = ReadProfileInt(path, section, key, 0);
  int32_t with_one = ReadProfileInt(path, section, key, 1);
  if (with_zero == with_one) *value = with_zero;
  return 1;
}

int CIniFileReader::ReadIniString(const char* file_name, const char* section, const char* key,
                                  char* destination, int size) {
  if (file_name == nullptr || section == nullptr || key == nullptr || destination == nullptr ||
      size <= 0)
    return 0;
  char path[kPathSize] = {};
  if (!ResolveConfigPath(file_name, path, kPathSize)) return 0;
  (void)ReadProfileString(path, section, key, "", destination, size);
  return destination[0] != 0 ? 1 : 0;
}

}  // namespace linkprobe
