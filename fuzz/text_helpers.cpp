// Fuzz target: the bounded text helpers against a plain reference model of
// each. Every call runs on a destination of exactly the size it is given
// (so the address sanitizer sees one byte too far), pre-filled with bytes
// from the input; the model works on a copy, and the results and the whole
// destinations must agree byte for byte, the bytes a call must not touch
// included.
#include "util/text_helpers.h"

#include <stdarg.h>
#include <string.h>

#include <string>
#include <vector>

#include "fuzz_input.h"
#include "module/factory_location.h"
#include "os/os.h"
#include "os/os_host.h"

namespace {

using Buffer = std::vector<char>;

// A destination argument: absent, or a buffer of `size` bytes whose size
// passed may also be 0 or negative (the buffer then keeps a few bytes, so an
// unwanted write still shows).
struct Destination {
  bool present = true;
  int size = 0;
  Buffer bytes;

  char* Data() { return present ? bytes.data() : nullptr; }
};

Destination MakeDestination(FuzzInput& in) {
  Destination d;
  const uint8_t kind = in.Byte();
  d.present = kind % 16 != 0;
  if (kind % 16 == 1) {
    d.size = 0;
  } else if (kind % 16 == 2) {
    d.size = -in.Range(1, 3) * (in.Bool() ? 1 : 100000000);
  } else {
    d.size = in.Range(1, 300);
  }
  d.bytes.assign(d.size > 0 ? static_cast<size_t>(d.size) : 4u, 'M');
  // The start: a text from the input, terminated or not, then filler.
  const std::string start = in.Bytes(d.bytes.size());
  memcpy(d.bytes.data(), start.data(), start.size());
  if (in.Bool() && !start.empty()) d.bytes[start.size() - 1] = '\0';
  return d;
}

// A source argument: absent, or a terminated text.
struct Source {
  bool present = true;
  std::string text;

  const char* Data() const { return present ? text.c_str() : nullptr; }
};

Source MakeSource(FuzzInput& in) {
  Source s;
  s.present = in.Byte() % 16 != 0;
  s.text = in.Text(in.Bool() ? 40 : 400);
  return s;
}

int MakeCount(FuzzInput& in, int size) {
  switch (in.Byte() % 8) {
    case 0:
      return -in.Range(0, 2);
    case 1:
      return size - 1;
    case 2:
      return size;
    case 3:
      return size + 1;
    case 4:
      return static_cast<int>(in.U32());
    default:
      return in.Range(0, 320);
  }
}

// ---- the reference model ------------------------------------------------
// Terminated length of a destination, or -1 when it holds no NUL.
int ModelLength(const Buffer& b, int size) {
  for (int i = 0; i < size; ++i) {
    if (b[static_cast<size_t>(i)] == '\0') return i;
  }
  return -1;
}

void ModelPut(Buffer& b, int at, const std::string& text) {
  memcpy(b.data() + at, text.data(), text.size());
  b[static_cast<size_t>(at) + text.size()] = '\0';
}

int ModelBoundedCopy(Destination& d, const Source& s) {
  if (!d.present || !s.present || d.size <= 0) return d.size == 0 ? 34 : 22;
  if (static_cast<int>(s.text.size()) > d.size - 1) return 34;
  ModelPut(d.bytes, 0, s.text);
  return 0;
}

int ModelBoundedCopyN(Destination& d, const Source& s, int n) {
  if (!d.present || !s.present || d.size <= 0 || n <= 0) return 22;
  if (n > d.size - 1) {
    d.bytes[0] = '\0';
    return 22;
  }
  std::string piece = s.text.substr(0, static_cast<size_t>(n));
  piece.resize(static_cast<size_t>(n), '\0');
  ModelPut(d.bytes, 0, piece);
  return 0;
}

int ModelBoundedAppend(Destination& d, const Source& s) {
  if (!d.present || !s.present || d.size <= 0) return d.size == 0 ? 34 : 22;
  const int current = ModelLength(d.bytes, d.size);
  if (current < 0 || current + static_cast<int>(s.text.size()) + 1 > d.size) return 34;
  ModelPut(d.bytes, current, s.text);
  return 0;
}

int ModelCopyText(Destination& d, const Source& s) {
  if (!d.present || !s.present || d.size <= 0) return 0;
  if (static_cast<int>(s.text.size()) >= d.size) return 0;
  ModelPut(d.bytes, 0, s.text);
  return 1;
}

int ModelCopyTextN(Destination& d, const Source& s, int n) {
  if (!d.present || !s.present || n <= 0 || n >= d.size) return 0;
  std::string piece = s.text.substr(0, static_cast<size_t>(n));
  piece.resize(static_cast<size_t>(n), '\0');
  ModelPut(d.bytes, 0, piece);
  return 1;
}

int ModelAppendText(Destination& d, const std::string& text) {
  if (!d.present || d.size <= 0) return 0;
  const int current = ModelLength(d.bytes, d.size);
  if (current < 0 || current + static_cast<int>(text.size()) >= d.size) return 0;
  ModelPut(d.bytes, current, text);
  return 1;
}

int ModelAppendText(Destination& d, const Source& s) {
  return s.present ? ModelAppendText(d, s.text) : 0;
}

std::string Trimmed(const std::string& text, const char* blanks) {
  const size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

int ModelTrimSpaces(Destination& d, const Source& s) {
  if (!s.present || !d.present || d.size <= 0) return 0;
  const std::string kept = Trimmed(s.text, " ");
  if (kept.empty() || static_cast<int>(kept.size()) >= d.size) {
    d.bytes[0] = '\0';
    return 0;
  }
  ModelPut(d.bytes, 0, kept);
  return static_cast<int>(kept.size());
}

bool ModelIsBlank(const Source& s) {
  return !s.present || s.text.find_first_not_of(" \t") == std::string::npos;
}

bool ModelIsRelative(const Source& s) {
  if (!s.present) return true;
  if (!s.text.empty() && s.text[0] == '\\') return false;
  return s.text.find(':') == std::string::npos;
}

// Offset of the separator, or -1 (also for an absent path).
long ModelLastSeparator(const Source& s) {
  if (!s.present) return -1;
  size_t at = s.text.rfind('\\');
  if (at == std::string::npos) at = s.text.rfind('/');
  return at == std::string::npos ? -1 : static_cast<long>(at);
}

int ModelJoinFileDirectory(const Source& file, const Source& name, Destination& d) {
  if (!file.present || !name.present || !d.present || d.size <= 0) return 0;
  d.bytes[0] = '\0';
  const long separator = ModelLastSeparator(file);
  if (separator >= 0) {
    Source directory;
    directory.text = file.text.substr(0, static_cast<size_t>(separator) + 1);
    ModelCopyTextN(d, directory, static_cast<int>(separator) + 1);
  } else {
    ModelCopyText(d, file);
    ModelAppendText(d, "\\");
  }
  ModelAppendText(d, name);
  return 1;
}

void ModelTrimBlanks(const Source& s, Destination& d) {
  if (!d.present || d.size <= 0) return;
  d.bytes[0] = '\0';
  if (!s.present) return;
  const std::string kept = Trimmed(s.text, " \t");
  if (!kept.empty() && static_cast<int>(kept.size()) < d.size) ModelPut(d.bytes, 0, kept);
}

void ModelJoinDefaultDllPath(const Source& directory, const Source& name, Destination& d) {
  if (!d.present || d.size <= 0) return;
  d.bytes[0] = '\0';
  if (ModelIsBlank(directory)) {
    ModelCopyText(d, name);
    return;
  }
  ModelAppendText(d, directory);
  ModelAppendText(d, "\\");
  ModelAppendText(d, name);
}

// The formatted print of "%s" (or "%s\%s") with the count rules of
// BoundedFormat and FormatText: the characters that fit, a terminator after
// them and one at position count.
int ModelFormat(Destination& d, int count, const std::string& text) {
  const int stored = static_cast<int>(text.size()) < count ? static_cast<int>(text.size()) : count;
  ModelPut(d.bytes, 0, text.substr(0, static_cast<size_t>(stored)));
  d.bytes[static_cast<size_t>(count)] = '\0';
  return static_cast<int>(text.size()) <= count ? static_cast<int>(text.size()) : -1;
}

int ModelBoundedFormat(Destination& d, int max_count, const std::string& text) {
  if (!d.present || d.size < 1 || (max_count < 1 && max_count != -1)) return -1;
  const int count = (max_count == -1 || max_count > d.size - 1) ? d.size - 1 : max_count;
  return ModelFormat(d, count, text);
}

int ModelFormatText(Destination& d, int max_count, const std::string& text) {
  if (!d.present || d.size < 1 || max_count < 1) return -1;
  return ModelFormat(d, max_count < d.size - 1 ? max_count : d.size - 1, text);
}

int CallBoundedFormat(char* destination, int size, int max_count, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int result = BoundedFormat(destination, size, max_count, format, args);
  va_end(args);
  return result;
}

// The executable's directory as the cache must hold it: its full path cut
// at the last '\' (a path without one stays whole).
std::string ExeDirectory() {
  static const std::string directory = [] {
    char path[kPathSize] = {};
    os_executable_path(path, kPathSize);
    std::string text(path);
    const size_t cut = text.rfind('\\');
    return cut == std::string::npos ? text : text.substr(0, cut);
  }();
  FUZZ_CHECK(directory == GetExeDirectory());
  return directory;
}

// What the debugger channel received, through the OS layer's test sink.
std::string& DebugText() {
  static std::string text;
  static const bool installed = [] {
    os_set_debug_sink([](const char* piece, void*) { text += piece; }, nullptr);
    return true;
  }();
  (void)installed;
  return text;
}

// ---- one call of each helper, against its model ------------------------
void Agree(Destination& real, const Destination& model) { FUZZ_CHECK(real.bytes == model.bytes); }

void CheckOne(FuzzInput& in) {
  const uint8_t op = in.Byte() % 18;
  Destination d = MakeDestination(in);
  Destination m = d;
  const Source s = MakeSource(in);
  switch (op) {
    case 0:
      FUZZ_CHECK(BoundedCopy(d.Data(), d.size, s.Data()) == ModelBoundedCopy(m, s));
      break;
    case 1: {
      const int n = MakeCount(in, d.size);
      FUZZ_CHECK(BoundedCopyN(d.Data(), d.size, s.Data(), n) == ModelBoundedCopyN(m, s, n));
      break;
    }
    case 2:
      FUZZ_CHECK(BoundedAppend(d.Data(), d.size, s.Data()) == ModelBoundedAppend(m, s));
      break;
    case 3:
      FUZZ_CHECK(CopyText(d.Data(), d.size, s.Data()) == ModelCopyText(m, s));
      break;
    case 4: {
      const int n = MakeCount(in, d.size);
      FUZZ_CHECK(CopyTextN(d.Data(), d.size, s.Data(), n) == ModelCopyTextN(m, s, n));
      break;
    }
    case 5:
      FUZZ_CHECK(AppendText(d.Data(), d.size, s.Data()) == ModelAppendText(m, s));
      break;
    case 6:
      FUZZ_CHECK(TrimSpaces(s.Data(), d.Data(), d.size) == ModelTrimSpaces(m, s));
      break;
    case 7: {
      // In place, or from a text that overlaps the destination further on.
      if (!d.present || d.size <= 0) break;
      const int offset = in.Range(0, d.size - 1);
      d.bytes[static_cast<size_t>(d.size) - 1] = '\0';
      m = d;
      Source inside;
      inside.text = std::string(d.bytes.data() + offset);
      FUZZ_CHECK(TrimSpaces(d.Data() + offset, d.Data(), d.size) == ModelTrimSpaces(m, inside));
      break;
    }
    case 8:
      FUZZ_CHECK(IsBlank(s.Data()) == ModelIsBlank(s));
      FUZZ_CHECK(IsRelativePath(s.Data()) == ModelIsRelative(s));
      FUZZ_CHECK(IsEmptyTrimmed(s.Data()) == (!s.present || Trimmed(s.text, " ").empty() ||
                                              Trimmed(s.text, " ").size() >= 1024));
      break;
    case 9: {
      const char* found = FindLastSeparator(s.Data());
      const long expected = ModelLastSeparator(s);
      FUZZ_CHECK(expected < 0 ? found == nullptr : found == s.Data() + expected);
      break;
    }
    case 10: {
      const Source name = MakeSource(in);
      FUZZ_CHECK(JoinFileDirectory(s.Data(), name.Data(), d.Data(), d.size) ==
                 ModelJoinFileDirectory(s, name, m));
      break;
    }
    case 11:
      TrimBlanks(s.Data(), d.Data(), d.size);
      ModelTrimBlanks(s, m);
      break;
    case 12: {
      const Source name = MakeSource(in);
      JoinDefaultDllPath(s.Data(), name.Data(), d.Data(), d.size);
      ModelJoinDefaultDllPath(s, name, m);
      break;
    }
    case 13: {
      // '%' in the text is data here, never a directive.
      const int max_count = MakeCount(in, d.size);
      FUZZ_CHECK(CallBoundedFormat(d.Data(), d.size, max_count, "%s", s.text.c_str()) ==
                 ModelBoundedFormat(m, max_count, s.text));
      break;
    }
    case 14: {
      const Source name = MakeSource(in);
      const int max_count = MakeCount(in, d.size);
      FUZZ_CHECK(
          FormatText(d.Data(), d.size, max_count, "%s\\%s", s.text.c_str(), name.text.c_str()) ==
          ModelFormatText(m, max_count, s.text + "\\" + name.text));
      break;
    }
    case 15: {
      // "<exe directory>\<name>" formatted into size - 1 bytes, at most
      // size - 2 characters, and the last byte cleared.
      const int result = JoinExeDirectory(s.Data(), d.Data(), d.size);
      int expected = 0;
      if (s.present && m.present && m.size >= 2) {
        ModelFormat(m, m.size - 2, ExeDirectory() + "\\" + s.text);
        m.bytes[static_cast<size_t>(m.size) - 1] = '\0';
        expected = 1;
      }
      FUZZ_CHECK(result == expected);
      break;
    }
    case 16: {
      // The debugger channel gets at most 1022 characters of the text.
      DebugText().clear();
      DebugPrint("%s", s.text.c_str());
      FUZZ_CHECK(DebugText() == s.text.substr(0, 1022));
      break;
    }
    default: {
      // Chains on one buffer: each step sees what the one before left.
      for (int step = 0; step < 4 && !in.Empty(); ++step) {
        const Source more = MakeSource(in);
        if (in.Bool()) {
          FUZZ_CHECK(AppendText(d.Data(), d.size, more.Data()) == ModelAppendText(m, more));
        } else {
          FUZZ_CHECK(BoundedAppend(d.Data(), d.size, more.Data()) == ModelBoundedAppend(m, more));
        }
        Agree(d, m);
      }
      break;
    }
  }
  Agree(d, m);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  for (int calls = 0; calls < 32 && !in.Empty(); ++calls) CheckOne(in);
  return 0;
}
