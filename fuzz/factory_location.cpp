// Fuzz target: the factory-module location over generated INI trees. The
// input builds up to four INI files in a scratch folder, each a list of lines
// drawn from the entries the look-up reads ("Redirect"/"Path", "361"/"DLL",
// "361"/"NotUseDefaultDllPath", "DefaultValue"/"DllPath") with values that
// point at the other files (absolute, relative, in another case), at nothing,
// or are raw bytes. ResolveIniPath and ResolveFactoryDllPath then run from one
// of the files, into destinations of exactly the size given; nothing is
// loaded. They must end, stay inside their buffers, and agree with a model
// that follows the rules in plain strings (reading the entries with the same
// INI reader and joining with the same path helpers, which have targets of
// their own).
#include "module/factory_location.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <set>
#include <string>
#include <vector>

#include "fuzz_files.h"
#include "fuzz_input.h"
#include "os/os.h"
#include "util/text_helpers.h"

namespace {

const int kFiles = 4;

std::string FilePath(int index) {
  return fuzz_files::Folder("loc") + "\\f" + std::to_string(index) + ".ini";
}

std::string Flipped(const std::string& text) {
  std::string other = text;
  for (char& c : other) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return other;
}

// A path value: another file of the tree in one of its spellings, a name
// beside it, something absolute that does not exist, blank, or raw bytes.
std::string PathValue(FuzzInput& in) {
  const int target = in.Range(0, kFiles - 1);
  switch (in.Byte() % 11) {
    case 0:
    case 1:
      return FilePath(target);
    case 2:
      return Flipped(FilePath(target));
    case 3:
      return "f" + std::to_string(target) + ".ini";
    case 4:
      return ".\\f" + std::to_string(target) + ".ini";
    case 5:
      return fuzz_files::Folder("loc") + "\\missing" + std::to_string(target) + ".ini";
    case 6:
      return std::string(in.Range(0, 3), ' ') + std::string(in.Range(0, 2), '\t');
    case 7:
      return "C:" + in.Text(20);
    case 8:
      return std::string(in.Range(200, 300), 'p');
    case 9:
      // Written in the system's own form (with '/' on POSIX).
      return in.Bool() ? test_support::NativePath(FilePath(target))
                       : "sub/f" + std::to_string(target) + ".ini";
    default:
      return in.Text(60);
  }
}

std::string DllValue(FuzzInput& in) {
  const std::string blanks = std::string(in.Range(0, 2), ' ') + std::string(in.Range(0, 1), '\t');
  switch (in.Byte() % 8) {
    case 0:
      return blanks + "Morfab.dll" + blanks;
    case 1:
      return blanks + "\\Program Files\\x\\Morfab.dll";
    case 2:
      return "sub\\Morfab.dll";
    case 3:
      return std::string(in.Range(250, 270), 'd');
    case 4:
      return blanks;
    case 5:
      return blanks + (in.Bool() ? "/opt/game/lib/Morfab" : "lib/libMorfab.so");
    default:
      return in.Text(60);
  }
}

std::string FlagValue(FuzzInput& in) {
  static const char* const kFlags[] = {"1", "10", " 1 ", "0", "123456789", "1234567890", "\t1", ""};
  const uint8_t choice = in.Byte();
  return choice % 9 < 8 ? kFlags[choice % 9] : in.Text(16);
}

std::string MakeFile(FuzzInput& in) {
  std::string file;
  const int lines = in.Range(0, 12);
  for (int i = 0; i < lines; ++i) {
    switch (in.Byte() % 10) {
      case 0:
        file += "[Redirect]\n";
        break;
      case 1:
        file += "[361]\n";
        break;
      case 2:
        file += "[DefaultValue]\n";
        break;
      case 3:
        file += "Path=" + PathValue(in) + "\n";
        break;
      case 4:
        file += "DLL=" + DllValue(in) + "\n";
        break;
      case 5:
        file += "NotUseDefaultDllPath=" + FlagValue(in) + "\n";
        break;
      case 6:
        file += "DllPath=" + PathValue(in) + "\n";
        break;
      default:
        file += in.Text(40) + "\n";
        break;
    }
  }
  return file;
}

// ---- the model ------------------------------------------------------------
std::string ReadEntry(const std::string& file, const char* section, const char* key,
                      const char* fallback, int size) {
  std::vector<char> value(static_cast<size_t>(size), '\0');
  os_ini_read_string(file.c_str(), section, key, fallback, value.data(), size);
  value[static_cast<size_t>(size) - 1] = '\0';
  return value.data();
}

// A path entry as the look-up takes it: the system's form turned into the
// internal one ('/' into '\\' on POSIX, as it is on Windows).
std::string ReadPathEntry(const std::string& file, const char* section, const char* key, int size) {
  std::string value = ReadEntry(file, section, key, "", size);
#if !defined(_WIN32)
  for (char& c : value) {
    if (c == '/') c = '\\';
  }
#endif
  return value;
}

// The directory of `file` joined to `name` in a buffer of `size` bytes.
std::string Join(const std::string& file, const std::string& name, int size = kPathSize) {
  std::vector<char> joined(static_cast<size_t>(size), '\0');
  JoinFileDirectory(file.c_str(), name.c_str(), joined.data(), size);
  return joined.data();
}

// The last step of each look-up writes the caller's buffer: a whole copy
// (refused when it does not fit, the buffer then stays empty) or a join.
struct Outcome {
  bool join = false;
  std::string first;   // the text copied, or the file whose directory is used
  std::string second;  // the name joined
};

std::string Apply(const Outcome& outcome, int size) {
  if (outcome.join) return Join(outcome.first, outcome.second, size);
  return static_cast<int>(outcome.first.size()) < size ? outcome.first : std::string();
}

#if defined(_WIN32)
std::string Folded(const std::string& text) {
  std::string lowered = text;
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lowered;
}
#endif

// The file a path names, as the file system tells files apart: on Windows
// its name without regard to ASCII case; on POSIX the file itself (its real
// path) when it exists, else its name as written.
std::string FileKey(const std::string& path) {
#if defined(_WIN32)
  return "=" + Folded(path);
#else
  std::string native = path;
  for (char& c : native) {
    if (c == '\\') c = '/';
  }
  char real[PATH_MAX];
  if (realpath(native.c_str(), real) != nullptr) return std::string("=") + real;
  return "~" + path;
#endif
}

// Follows the chain; false when it comes back to a file already read or runs
// past the bound.
bool ModelIniPath(const std::string& start, Outcome* result) {
  std::set<std::string> seen;
  std::string current = start;
  for (;;) {
    if (!seen.insert(FileKey(current)).second) return false;
    if (seen.size() > static_cast<size_t>(kMaxRedirects) + 1) return false;
    const std::string value = ReadPathEntry(current, "Redirect", "Path", kPathSize);
    if (IsBlank(value.c_str())) {
      *result = Outcome{false, current, ""};
      return true;
    }
    if (IsRelativePath(value.c_str())) {
      *result = Outcome{true, current, value};
      return true;
    }
    current = value;
  }
}

// Without spaces and tabs at either end; empty when it needs `size` bytes or more.
std::string Trim(const std::string& text, size_t size) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return std::string();
  const std::string kept = text.substr(first, text.find_last_not_of(" \t") - first + 1);
  return kept.size() < size ? kept : std::string();
}

Outcome ModelDllPath(const std::string& ini) {
  const std::string name = Trim(ReadPathEntry(ini, "361", "DLL", kMessageSize), kPathSize);
  if (!IsRelativePath(name.c_str())) return Outcome{false, name, ""};
  const std::string flag =
      Trim(ReadEntry(ini, "361", "NotUseDefaultDllPath", "0", kMessageSize), 10);
  if (!flag.empty() && flag[0] == '1') return Outcome{true, ini, name};
  const std::string directory = ReadPathEntry(ini, "DefaultValue", "DllPath", kPathSize);
  // The directory, "\" and the name, each piece only when it still fits.
  std::string combined;
  if (IsBlank(directory.c_str())) {
    combined = name;
  } else {
    for (const std::string& piece : {directory, std::string("\\"), name}) {
      if (combined.size() + piece.size() < static_cast<size_t>(kPathSize)) combined += piece;
    }
  }
  if (IsRelativePath(combined.c_str())) return Outcome{true, ini, combined};
  return Outcome{false, combined, ""};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  const int start = in.Range(0, kFiles);  // kFiles: a file that does not exist
  const int ini_size = in.Bool() ? kPathSize : in.Range(1, kPathSize);
  const int dll_size = in.Bool() ? kPathSize : in.Range(1, kPathSize);
  for (int i = 0; i < kFiles; ++i) FUZZ_CHECK(test_support::WriteFile(FilePath(i), MakeFile(in)));

  const std::string registry = FilePath(start);
  std::vector<char> ini(static_cast<size_t>(ini_size), 'M');
  ini[0] = '\0';
  const int resolved = ResolveIniPath(registry.c_str(), ini.data(), ini_size);
  Outcome ini_outcome;
  const bool model_resolved = ModelIniPath(registry, &ini_outcome);
  FUZZ_CHECK(resolved == (model_resolved ? 1 : 0));
  if (!resolved) return 0;
  FUZZ_CHECK(memchr(ini.data(), '\0', ini.size()) != nullptr);
  FUZZ_CHECK(Apply(ini_outcome, ini_size) == ini.data());

  // The library's path is worked out from the INI path as the look-up would
  // have it in its own 260-byte buffer.
  const std::string ini_path = Apply(ini_outcome, kPathSize);
  std::vector<char> dll(static_cast<size_t>(dll_size), 'M');
  dll[0] = '\0';
  ResolveFactoryDllPath(ini_path.c_str(), dll.data(), dll_size);
  FUZZ_CHECK(memchr(dll.data(), '\0', dll.size()) != nullptr);
  FUZZ_CHECK(Apply(ModelDllPath(ini_path), dll_size) == dll.data());
  return 0;
}
