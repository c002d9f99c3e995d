/*
 * Answers for one key and one value, both backed by the settings file. OpenKey gives out this
 * object's address as the handle, and QueryValue accepts no other, so a handle from another
 * instance fails. No open state is kept: each call reads the settings again, and a value may
 * disappear between the two.
 */
#include "registry_service.h"

#include <string.h>

#include <string>

#include "settings.h"

namespace morfab {
namespace {

constexpr int kStringType = 1;

// Folds ASCII letters only, whatever the locale. Both names must end together, so a mere prefix
// does not match.
bool SameName(const char* a, const char* b) {
  if (a == nullptr) return false;
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    char x = (*a >= 'A' && *a <= 'Z') ? static_cast<char>(*a - 'A' + 'a') : *a;
    char y = (*b >= 'A' && *b <= 'Z') ? static_cast<char>(*b - 'A' + 'a') : *b;
    if (x != y) return false;
  }
  return *a == *b;
}

}  // namespace

int RegistryService::OpenKey(uint32_t root, const char* key_name, int, uint32_t,
                             uintptr_t* key_handle) {
  if (key_handle == nullptr || root != varno::kRegistryRoot) return 0;
  if (!SameName(key_name, "varno_rootpath")) return 0;
  if (ReadSettingInt("Registry", "KeyAbsent", 0) != 0) return 0;
  if (ReadSettingString("Registry", "RootPath").empty()) return 0;
  *key_handle = reinterpret_cast<uintptr_t>(this);
  return 1;
}

int RegistryService::QueryValue(uintptr_t key_handle, const char* value_name, int* type,
                                char* destination, int* size) {
  if (key_handle != reinterpret_cast<uintptr_t>(this)) return 0;
  if (!SameName(value_name, "varno_rootpath_data")) return 0;
  if (destination == nullptr || size == nullptr || *size <= 0) return 0;
  if (ReadSettingInt("Registry", "ValueAbsent", 0) != 0) return 0;
  std::string root = ReadSettingString("Registry", "RootPath");
  if (root.empty()) return 0;
  // For "C:\varno", 8 characters, this is 9: a *size of 8 is answered with 0 and becomes 9.
  int needed = static_cast<int>(root.size()) + 1;
  if (needed > *size) {
    *size = needed;
    return 0;
  }
  memcpy(destination, root.c_str(), root.size() + 1);
  *size = needed;
  if (type != nullptr) *type = kStringType;
  return 1;
}

}  // namespace morfab
