// Bounded text helpers: every copy, append and formatted print of the module
// goes through these, so no text ever runs past the end of its buffer.
//
// Texts are NUL-terminated single-byte strings in caller buffers passed with
// their size in bytes (terminator included). The four primitives live in
// TextOpTable and answer 0 (done), 22 (invalid argument) or 34 (does not
// fit); BoundedFormat answers a character count or -1. The guarded wrappers
// answer 1 (done) or 0 (refused) and leave a refused destination untouched.
// Nothing here allocates, locks or keeps state, except the one-time cache of
// GetExeDirectory.
#ifndef LINKPROBE_UTIL_TEXT_HELPERS_H
#define LINKPROBE_UTIL_TEXT_HELPERS_H

#include <stdarg.h>
#include <stdint.h>

// printf-style checking of format texts; mingw is built with its C99 stdio.
#if defined(__clang__)
#define LP_PRINTF_FORMAT(fmt, args) __attribute__((format(printf, fmt, args)))
#elif defined(__GNUC__)
#define LP_PRINTF_FORMAT(fmt, args) __attribute__((format(gnu_printf, fmt, args)))
#else
#define LP_PRINTF_FORMAT(fmt, args)
#endif

// Result codes of the primitives.
enum : int {
  kTextOk = 0,
  kTextInvalid = 22,  // EINVAL
  kTextRange = 34,    // ERANGE
};

// Path and message buffer sizes used across the module.
enum : int {
  kPathSize = 260,
  kMessageSize = 1024,
};

// The four primitives, in table order. The module calls them only through
// TextOpTable (or the inline forwards below, which read the table).
struct TextOps {
  // Formats into destination, writing at most `count` characters, where count
  // is size - 1 when max_count is -1 or above size - 1, else max_count. The
  // byte at position count is always set to 0. Answers the length when the
  // whole text fit, -1 when it was cut or an argument is invalid (destination
  // null, size < 1, max_count < 1 and not -1, format null: nothing written).
  int (*BoundedFormat)(char* destination, int size, int max_count, const char* format,
                       va_list args);
  // Appends source to the terminated text in destination. 34 when size is 0
  // or the result would not fit, 22 for other invalid arguments; the
  // destination is untouched unless 0 is answered.
  int (*BoundedAppend)(char* destination, int size, const char* source);
  // Copies n characters (zero-filled past the end of a shorter source) and
  // terminates at position n. 22 for invalid arguments (untouched) and for
  // n > size - 1 (destination emptied).
  int (*BoundedCopyN)(char* destination, int size, const char* source, int n);
  // Copies source with its terminator. 34 when size is 0 or source does not
  // fit, 22 for other invalid arguments; untouched unless 0 is answered.
  int (*BoundedCopy)(char* destination, int size, const char* source);
};
extern const TextOps TextOpTable;

inline int BoundedFormat(char* destination, int size, int max_count, const char* format,
                         va_list args) {
  return TextOpTable.BoundedFormat(destination, size, max_count, format, args);
}
inline int BoundedAppend(char* destination, int size, const char* source) {
  return TextOpTable.BoundedAppend(destination, size, source);
}
inline int BoundedCopyN(char* destination, int size, const char* source, int n) {
  return TextOpTable.BoundedCopyN(destination, size, source, n);
}
inline int BoundedCopy(char* destination, int size, const char* source) {
  return TextOpTable.BoundedCopy(destination, size, source);
}

// Guarded wrappers: 1 done, 0 refused (destination exactly as it was).
// CopyText refuses unless strlen(source) < size.
int CopyText(char* destination, int size, const char* source);
// CopyTextN refuses unless 0 < n < size; copies n characters and terminates.
int CopyTextN(char* destination, int size, const char* source, int n);
// AppendText refuses unless strlen(destination) + strlen(source) < size.
int AppendText(char* destination, int size, const char* source);

// Formats at most min(size - 1, max_count) characters (max_count < 1 is
// refused with -1; -1 has no special meaning here). Answers the length, or -1
// when cut or refused.
int FormatText(char* destination, int size, int max_count, const char* format, ...)
    LP_PRINTF_FORMAT(4, 5);

// Formats into a 1024-byte buffer (at most 1022 characters) and sends it to
// the debugger channel. No line end is added.
void DebugPrint(const char* format, ...) LP_PRINTF_FORMAT(1, 2);

// Path helpers. Paths use '\' separators on every platform.
// True for null, empty, or only spaces and tabs.
bool IsBlank(const char* text);
// False when the path holds a ':' or starts with '\'; true otherwise (also
// for null, and for a path starting with '/').
bool IsRelativePath(const char* path);
// The last '\'; only when there is none, the last '/'; null when neither.
const char* FindLastSeparator(const char* path);
// The host executable's directory without a trailing '\' (the module-wide
// cache, filled once, thread-safe). Never null.
const char* GetExeDirectory();
// "<exe directory>\<name>", at most size - 2 characters (cut silently).
// 0 when name or destination is null or size < 2, else 1.
int JoinExeDirectory(const char* name, char* destination, int size);
// The directory of file_path (up to and including its last separator; a path
// without one is taken whole and gets a '\') followed by name. Each piece is
// added only when it fits whole. 0 (untouched) for null arguments or
// size < 1, else 1.
int JoinFileDirectory(const char* file_path, const char* name, char* destination, int size);

// Removes leading and trailing spaces (0x20 only; tabs stay) into destination,
// which may be the text itself. Answers the length; 0 with an empty
// destination when nothing remains or the result does not fit, 0 with an
// untouched destination for null arguments or size < 1.
int TrimSpaces(const char* text, char* destination, int size);
// True when TrimSpaces into a 1024-byte buffer leaves it empty (null, empty,
// spaces only, or a trimmed length of 1024 or more).
bool IsEmptyTrimmed(const char* text);

#endif
