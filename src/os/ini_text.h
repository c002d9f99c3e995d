// INI text held in memory, read with the rules of the Windows profile calls
// (GetPrivateProfileStringA / GetPrivateProfileIntA). The POSIX backend reads
// settings files through it; the INI fuzz target parses in memory with it,
// and the Windows build's corpus replay holds its answers against the real
// calls.
//
// The profile calls work on wide text: a file is decoded by its byte-order
// mark (UTF-8 after EF BB BF, UTF-16 after FF FE or FE FF, else the ANSI code
// page), names are compared in that form with only ASCII letters folded, and
// a value is handed out in the ANSI code page. The ANSI code page here is
// Windows' Western one (1252), with its best-fit conversion of characters it
// lacks ('?' when there is none).
#ifndef LINKPROBE_OS_INI_TEXT_H
#define LINKPROBE_OS_INI_TEXT_H

#include <stddef.h>
#include <stdint.h>

// The largest settings file the POSIX reader reads (the Windows build leaves
// a regular file of any size to the profile calls). A larger one, like
// anything that is not a regular file, reads as a file that cannot be opened.
enum { INI_FILE_MAX_BYTES = 1 << 20 };

// A file's text as the profile calls see it: decoded and split into its
// sections and keys once, for any number of reads.
struct IniText;

// Parses a whole file of `length` bytes; an empty one (also how a missing
// file in a folder that exists reads) gives an empty text. Null when out of
// memory, which then reads as a file that cannot be opened.
IniText* ini_text_parse(const unsigned char* bytes, size_t length);
void ini_text_free(IniText* text);  // null is ignored

// Reads `key` of `section` into `destination` (cut to size - 1; answers the
// number of characters stored): the value, or else the default with one
// pair of surrounding quotes removed. A null text is a file that cannot be
// opened (its folder is missing, or it is not a regular file of at most
// INI_FILE_MAX_BYTES), and so is a null section or key: the default as it
// was given, quotes kept. A default loses its trailing spaces, all but its
// first character.
int ini_text_read_string(const IniText* text, const char* section, const char* key,
                         const char* default_value, char* destination, int size);

// The integer read over the same text: a leading decimal number (or 0x, 0o,
// 0b and a number in that base) of the value's first 29 characters; a value
// that holds no number reads as 0, an absent or empty one as the default.
int32_t ini_text_read_int(const IniText* text, const char* section, const char* key,
                          int32_t default_value);

#endif
