// Locating the framework's factory module through its INI file (by default
// Varno.ini beside the host executable): follow the "Redirect"/"Path" chain,
// work out the library's path from "361"/"DLL", "361"/"NotUseDefaultDllPath"
// and "DefaultValue"/"DllPath", and load it. Every path is a 260-byte buffer
// in the internal ('\') form. Nothing is cached: each call reads the files
// anew. The resolving steps are exposed so that the path worked out can be
// checked without loading anything.
#ifndef LINKPROBE_MODULE_FACTORY_LOCATION_H
#define LINKPROBE_MODULE_FACTORY_LOCATION_H

// Absolute redirects followed at most before the look-up gives up.
enum : int { kMaxRedirects = 8 };

// Resolves the INI path and the library path and loads the library; null
// when the redirect chain does not end or the load fails.
void* LocateFactoryModule(const char* registry_path);

// The INI file to read: the registry path (empty: "Varno.ini"; relative: below
// the executable's directory), then its redirects. 0 when the redirect chain
// comes back to a file already visited or runs past kMaxRedirects, else 1.
int ResolveIniPath(const char* registry_path, char* ini_path, int size);
// Follows "Redirect"/"Path" from ini_path: a blank value ends at this file; a
// relative one is taken beside this file and is final; an absolute one is
// read in turn. 0 for a chain that does not end, else 1.
int FollowRedirect(const char* ini_path, char* result, int size);
// The library's path from the INI file's "361" entries (result starts empty).
void ResolveFactoryDllPath(const char* ini_path, char* dll_path, int size);
// A relative (or empty) DLL name: beside the INI file when NotUseDefaultDllPath
// begins with '1', else combined with "DefaultValue"/"DllPath" (a relative
// combination is taken beside the INI file).
void ResolveRelativeDll(const char* ini_path, const char* name, char* result, int size);
// "<directory>\<name>", or the name alone when the directory value is blank.
void JoinDefaultDllPath(const char* directory, const char* name, char* result, int size);
// Copies the value without leading and trailing spaces and tabs; the result
// is empty when nothing remains or it does not fit (fewer characters than
// size are needed).
void TrimBlanks(const char* value, char* result, int size);

#endif
