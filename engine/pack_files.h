// Names shared by the data file pack and the memo pack: the backups they keep and the temporary
// files they write beside the files they replace.
//
// A pack never changes a file in place: it writes the new file under a temporary name in the same
// directory (so that moving it over the old one is one step of the file system) and keeps the old
// file under the backup name. Names are as long as they need to be; every result is a new block
// that the caller frees with xbFree, and null (with xbLastError set) when it cannot be made.
//
// Threads: as the engine's operations, one thread at a time.
#ifndef XB_ENGINE_PACK_FILES_H_
#define XB_ENGINE_PACK_FILES_H_

#include <cstddef>
#include <cstdint>

// Length of the directory part of a name: up to and with its last ':', '\' or '/'.
size_t xbPackDirLength(const char* name);
// Length of the name without the extension of its last component (the whole name when it has none).
size_t xbPackStemLength(const char* name);
// a (alen bytes), b (blen bytes) and the NUL-terminated c, joined.
char* xbPackJoin(const char* a, size_t alen, const char* b, size_t blen, const char* c);
// The name with the extension of its last component replaced by ext (appended when it has none).
char* xbPackWithExtension(const char* name, const char* ext);
// The first "<directory of name><n><ext>" (n = 0, 1, 2 ...) that names no file.
char* xbPackFreeName(const char* name, const char* ext);
// A refusal of the system as the engine's code: a missing directory, the name in use or not
// writable (denied access), or any other failure to write.
int32_t xbPackSystemFailure();

#endif  // XB_ENGINE_PACK_FILES_H_
