// Bounded text operations of the socket transport and the probe engine: every
// copy and formatted print is bounded by its destination, which always ends in
// NUL. The engine and the transport depend only on the OS layer and the codec,
// so they carry this small set of their own.
#ifndef LINKPROBE_NET_NET_TEXT_H
#define LINKPROBE_NET_NET_TEXT_H

#include <stddef.h>

// Copies at most `length` characters of `source` (fewer when a NUL comes first)
// into `destination`, cut to size - 1 characters and terminated. Answers the
// number of characters stored; a null or zero-sized destination stores nothing.
size_t NetCopyText(char* destination, size_t size, const char* source,
                   size_t length = static_cast<size_t>(-1));

// Formats into `destination`, cut to size - 1 characters and terminated.
// Answers the number of characters stored.
#if defined(__GNUC__)
__attribute__((format(printf, 3, 4)))
#endif
size_t
NetFormat(char* destination, size_t size, const char* format, ...);

#endif  // LINKPROBE_NET_NET_TEXT_H
