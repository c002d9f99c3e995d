// Bounded text helpers. The primitives are reached only through TextOpTable;
// the wrappers test first so that a refused call leaves its destination as it
// was.
#include "util/text_helpers.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "os/os.h"

namespace {

int FormatPrimitive(char* destination, int size, int max_count, const char* format, va_list args) {
  if (destination == nullptr || size < 1 || (max_count < 1 && max_count != -1) ||
      format == nullptr) {
    return -1;
  }
  // One byte stays reserved for the terminator: size 10 gives count 9 for max_count -1 or 50, and
  // count 4 for max_count 4.
  const int count = (max_count == -1 || max_count > size - 1) ? size - 1 : max_count;
  // vsnprintf writes at most count characters and a terminator; it answers
  // the length the whole text would have had.
  const int wanted = vsnprintf(destination, static_cast<size_t>(count) + 1, format, args);
  // A length above count means the text was cut and a negative one that formatting failed; both
  // answer -1, yet a cut text stays in destination.
  const int result = (wanted >= 0 && wanted <= count) ? wanted : -1;
  destination[count] = '\0';
  return result;
}

int AppendPrimitive(char* destination, int size, const char* source) {
  if (destination == nullptr || source == nullptr || size <= 0) {
    // A size of exactly 0 answers 34 even when a pointer is null as well; a negative size answers
    // 22.
    return size == 0 ? kTextRange : kTextInvalid;
  }
  // The scan stops at size, so a destination without a terminator gives current == size and is
  // refused by the range test below.
  const size_t current = strnlen(destination, static_cast<size_t>(size));
  const size_t extra = strlen(source);
  // The 1 is the terminator: with size 8 and 3 characters present, 4 more fit exactly and 5 are
  // refused.
  if (current + extra + 1 > static_cast<size_t>(size)) return kTextRange;
  memcpy(destination + current, source, extra + 1);
  return kTextOk;
}

int CopyNPrimitive(char* destination, int size, const char* source, int n) {
  if (destination == nullptr || source == nullptr || size <= 0 || n <= 0) return kTextInvalid;
  // The terminator goes to position n, so n may be size - 1 at most. CopyTextN refuses a larger n
  // itself and never reaches this branch, which empties the destination.
  if (n > size - 1) {
    destination[0] = '\0';
    return kTextInvalid;
  }
  // strncpy's zero fill past a shorter source is wanted here.
  const size_t length = strnlen(source, static_cast<size_t>(n));
  memcpy(destination, source, length);
  memset(destination + length, 0, static_cast<size_t>(n) - length);
  destination[n] = '\0';
  return kTextOk;
}

int CopyPrimitive(char* destination, int size, const char* source) {
  if (destination == nullptr || source == nullptr || size <= 0) {
    return size == 0 ? kTextRange : kTextInvalid;
  }
  const size_t length = strlen(source);
  // Size is at least 1 here, so the unsigned subtraction cannot wrap.
  if (length > static_cast<size_t>(size) - 1) return kTextRange;
  // memmove lets source and destination overlap.
  memmove(destination, source, length + 1);
  return kTextOk;
}

}  // namespace

const TextOps TextOpTable = {FormatPrimitive, AppendPrimitive, CopyNPrimitive, CopyPrimitive};

int CopyText(char* destination, int size, const char* source) {
  if (destination == nullptr || source == nullptr || size <= 0) return 0;
  if (strlen(source) >= static_cast<size_t>(size)) return 0;
  BoundedCopy(destination, size, source);
  return 1;
}

int CopyTextN(char* destination, int size, const char* source, int n) {
  if (destination == nullptr || source == nullptr || n <= 0 || n >= size) return 0;
  BoundedCopyN(destination, size, source, n);
  destination[n] = '\0';
  return 1;
}

int AppendText(char* destination, int size, const char* source) {
  if (destination == nullptr || source == nullptr || size <= 0) return 0;
  const size_t current = strnlen(destination, static_cast<size_t>(size));
  if (current + strlen(source) >= static_cast<size_t>(size)) return 0;
  BoundedAppend(destination, size, source);
  return 1;
}

int FormatText(char* destination, int size, int max_count, const char* format, ...) {
  if (destination == nullptr || size < 1 || max_count < 1 || format == nullptr) return -1;
  const int count = max_count < size - 1 ? max_count : size - 1;
  va_list args;
  va_start(args, format);
  // Size count + 1 makes the primitive write exactly the count worked out
  // here (count is 0 when size is 1; -1 then asks for size - 1, also 0).
  const int result = BoundedFormat(destination, count + 1, count > 0 ? count : -1, format, args);
  va_end(args);
  return result;
}

void DebugPrint(const char* format, ...) {
  char message[kMessageSize] = {};
  va_list args;
  va_start(args, format);
  // The result is ignored, so a message that was cut is still sent.
  BoundedFormat(message, kMessageSize - 1, kMessageSize - 1, format, args);
  va_end(args);
  os_debug_output(message);
}

bool IsBlank(const char* text) {
  if (text == nullptr) return true;
  for (; *text != '\0'; ++text) {
    if (*text != ' ' && *text != '\t') return false;
  }
  return true;
}

bool IsRelativePath(const char* path) {
  if (path == nullptr) return true;
  if (path[0] == '\\') return false;
  // A ':' at any position counts, so "C:file" is not relative either.
  return strchr(path, ':') == nullptr;
}

const char* FindLastSeparator(const char* path) {
  if (path == nullptr) return nullptr;
  const char* separator = strrchr(path, '\\');
  // A '\' wins even when a '/' comes later: in "a\b/c" the answer points at the '\' after "a".
  return separator != nullptr ? separator : strrchr(path, '/');
}

namespace {

struct ExeDirectoryCache {
  char text[kPathSize];
};

// The cache is made on first use and published once: two threads that ask at
// the same moment may both fill one, the first to publish wins and the other
// frees its own, so every caller sees the complete, cut text. It is freed
// when the module or program ends.
struct ExeDirectoryHolder {
  std::atomic<ExeDirectoryCache*> cache{nullptr};
  ~ExeDirectoryHolder() { free(cache.exchange(nullptr)); }
};
ExeDirectoryHolder g_exe_directory;

ExeDirectoryCache* FillExeDirectory() {
  ExeDirectoryCache* cache = static_cast<ExeDirectoryCache*>(calloc(1, sizeof(ExeDirectoryCache)));
  if (cache == nullptr) return nullptr;
  os_executable_path(cache->text, kPathSize);
  cache->text[kPathSize - 1] = '\0';
  char* separator = strrchr(cache->text, '\\');
  if (separator != nullptr) *separator = '\0';
  return cache;
}

}  // namespace

const char* GetExeDirectory() {
  ExeDirectoryCache* cache = g_exe_directory.cache.load(std::memory_order_acquire);
  if (cache != nullptr) return cache->text;
  ExeDirectoryCache* filled = FillExeDirectory();
  if (filled == nullptr) return "";  // out of memory: no directory
  if (g_exe_directory.cache.compare_exchange_strong(cache, filled, std::memory_order_acq_rel)) {
    return filled->text;
  }
  free(filled);
  return cache->text;
}

int JoinExeDirectory(const char* name, char* destination, int size) {
  if (name == nullptr || destination == nullptr || size < 2) return 0;
  // Passing size - 1 leaves room for size - 2 characters, so size 20 holds at most 18. The -1 for
  // a cut text is ignored and the function still answers 1.
  FormatText(destination, size - 1, size - 1, "%s\\%s", GetExeDirectory(), name);
  destination[size - 1] = '\0';
  return 1;
}

int JoinFileDirectory(const char* file_path, const char* name, char* destination, int size) {
  if (file_path == nullptr || name == nullptr || destination == nullptr || size <= 0) return 0;
  // Emptied first so that the appends below find a terminated text even if the copy is refused.
  // For the same reason neither file_path nor name may be the destination buffer.
  destination[0] = '\0';
  const char* separator = FindLastSeparator(file_path);
  if (separator != nullptr) {
    // The + 1 keeps the separator: in "C:\logs\a.txt" it stands at index 7, so 8 characters,
    // "C:\logs\", are copied.
    CopyTextN(destination, size, file_path, static_cast<int>(separator - file_path) + 1);
  } else {
    CopyText(destination, size, file_path);
    AppendText(destination, size, "\\");
  }
  // A name that does not fit is left out whole, and the answer is still 1 with only the directory
  // in destination.
  AppendText(destination, size, name);
  return 1;
}

int TrimSpaces(const char* text, char* destination, int size) {
  if (text == nullptr || destination == nullptr || size <= 0) return 0;
  const char* first = text;
  while (*first == ' ') ++first;
  const char* end = first + strlen(first);
  while (end > first && end[-1] == ' ') --end;
  // For "  ab " first stops at index 2 and end at index 4, giving length 2. A text of spaces only
  // leaves both at its terminator, giving 0.
  const size_t length = static_cast<size_t>(end - first);
  if (length == 0 || length >= static_cast<size_t>(size)) {
    destination[0] = '\0';
    return 0;
  }
  // The destination may be the text itself, so the ranges can overlap and memcpy would not do.
  memmove(destination, first, length);
  destination[length] = '\0';
  return static_cast<int>(length);
}

bool IsEmptyTrimmed(const char* text) {
  // The zero fill matters for a null text: TrimSpaces then leaves the buffer untouched, and it
  // must read as empty.
  char trimmed[kMessageSize] = {};
  TrimSpaces(text, trimmed, kMessageSize);
  return trimmed[0] == '\0';
}
