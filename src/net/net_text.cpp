/*
 * Copies and formats text into fixed-size buffers, cutting what does not fit; a null or zero-sized
 * destination is left alone and answers 0.
 */
#include "net/net_text.h"

#include <stdarg.h>
#include <stdio.h>

size_t NetCopyText(char* destination, size_t size, const char* source, size_t length) {
  if (destination == nullptr || size == 0) return 0;
  size_t stored = 0;
  if (source != nullptr) {
    // The length test comes before the read, so `source` needs no NUL when it holds `length`
    // characters.
    while (stored + 1 < size && stored < length && source[stored] != '\0') {
      destination[stored] = source[stored];
      ++stored;
    }
  }
  destination[stored] = '\0';
  return stored;
}

size_t NetFormat(char* destination, size_t size, const char* format, ...) {
  if (destination == nullptr || size == 0) return 0;
  destination[0] = '\0';
  if (format == nullptr) return 0;
  va_list arguments;
  va_start(arguments, format);
  int written = vsnprintf(destination, size, format, arguments);
  va_end(arguments);
  destination[size - 1] = '\0';
  if (written < 0) {
    destination[0] = '\0';
    return 0;
  }
  // vsnprintf reports the uncut length: 12 characters formatted into a size of 8 answer 7.
  return static_cast<size_t>(written) < size ? static_cast<size_t>(written) : size - 1;
}
