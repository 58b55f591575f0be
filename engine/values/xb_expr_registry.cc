// The registry of functions that expressions may call: a sorted table searched by binary search,
// grown by 10 entries at a time, released at engine shut-down.
#include <cstring>

#include "engine/values/xb_expr_state.h"
#include "engine/xb_file.h"
#include "engine/xb_handles.h"

// Maps upper-cased function names to handlers through one global table. Registration finds the
// insertion point and shifts the later entries up, so the table stays in byte order, and the
// lookup depends on that order. The two compare differently: registration compares whole names,
// while the lookup accepts an entry whose name merely begins the text. Freeing returns the table
// to its initial empty state.
xbExprRegistryT xbExprRegistry = {nullptr, 0, 0};

namespace {

constexpr uint16_t kFirstCapacity = 20;
constexpr uint16_t kGrowBy = 10;
constexpr size_t kMaxNameLength = 64;

char Upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// Orders the text against an entry over the entry's name length: < 0, 0 (the text starts with the
// name) or > 0. A text that is a proper prefix of the name is smaller.
int CompareToEntry(const char* text, size_t length, const xbExprRegistryEntry& e) {
  size_t n = length < e.name_length ? length : e.name_length;
  int c = std::memcmp(text, e.name, n);
  if (c != 0) return c;
  return length < e.name_length ? -1 : 0;
}

}  // namespace

// The comparison is by bytes and the stored names are upper-case, so the text must arrive
// upper-cased. For "ABS(X)" an entry "ABS" matches and name_length becomes 3; without a match
// name_length is left untouched.
xbExprHandler xbExprLookupRegistered(const char* text, size_t length, uint16_t* name_length) {
  int lo = 0, hi = static_cast<int>(xbExprRegistry.count) - 1;
  while (lo <= hi) {
    int mid = lo + (hi - lo) / 2;
    const xbExprRegistryEntry& e = xbExprRegistry.entries[mid];
    int c = CompareToEntry(text, length, e);
    if (c == 0) {
      *name_length = e.name_length;
      return e.handler;
    }
    if (c < 0)
      hi = mid - 1;
    else
      lo = mid + 1;
  }
  return nullptr;
}

int32_t xbRegisterFunction(const char* name, xbExprHandler handler) {
  if (!name || !handler) return xbFail(kXbBadKeyExpression);
  // Reading stops after 65 bytes, enough to tell a name of 64 characters from one that is too
  // long.
  size_t length = strnlen(name, kMaxNameLength + 1);
  if (length == 0 || length > kMaxNameLength) return xbFail(kXbBadKeyExpression);
  char upper[kMaxNameLength + 1];
  for (size_t i = 0; i < length; ++i) upper[i] = Upper(name[i]);
  upper[length] = '\0';

  // Insertion point by byte comparison of whole names.
  int lo = 0, hi = xbExprRegistry.count;
  while (lo < hi) {
    int mid = lo + (hi - lo) / 2;
    const xbExprRegistryEntry& e = xbExprRegistry.entries[mid];
    size_t n = length < e.name_length ? length : e.name_length;
    int c = std::memcmp(upper, e.name, n);
    // On a common beginning the shorter name sorts first: "AB" comes before "ABC".
    if (c == 0) c = length < e.name_length ? -1 : (length > e.name_length ? 1 : 0);
    // A name already present keeps its first handler, and the caller gets the warning code.
    if (c == 0) return xbLastError = kXbWarnFunctionKnown;
    if (c < 0)
      hi = mid;
    else
      lo = mid + 1;
  }

  if (xbExprRegistry.count == UINT16_MAX) return xbFail(kXbMemoryAllocationError);
  if (xbExprRegistry.count == xbExprRegistry.capacity) {
    uint32_t capacity =
        xbExprRegistry.capacity ? xbExprRegistry.capacity + kGrowBy : kFirstCapacity;
    // The steps run 20, 30, up to 65530; the next would be 65540, which the 16-bit capacity cannot
    // hold.
    if (capacity > UINT16_MAX) capacity = UINT16_MAX;
    void* p = xbExprRegistry.entries;
    int32_t rc = p ? xbRealloc(&p, capacity * sizeof(xbExprRegistryEntry))
                   : xbAlloc(&p, capacity * sizeof(xbExprRegistryEntry));
    if (rc < 0 || !p) return xbFail(kXbMemoryAllocationError);
    xbExprRegistry.entries = static_cast<xbExprRegistryEntry*>(p);
    xbExprRegistry.capacity = static_cast<uint16_t>(capacity);
  }
  // The name is copied before any entry moves, so a failed allocation leaves the entries and the
  // count as they were.
  void* copy = nullptr;
  if (xbAlloc(&copy, length + 1) < 0 || !copy) return xbFail(kXbMemoryAllocationError);
  std::memcpy(copy, upper, length + 1);

  xbExprRegistryEntry* at = xbExprRegistry.entries + lo;
  std::memmove(at + 1, at,
               static_cast<size_t>(xbExprRegistry.count - lo) * sizeof(xbExprRegistryEntry));
  at->name = static_cast<char*>(copy);
  at->handler = handler;
  at->name_length = static_cast<uint16_t>(length);
  ++xbExprRegistry.count;
  xbExprShutdownHook = xbExprShutdown;
  return xbLastError = 0;
}

void xbExprRegistryFree() {
  for (uint16_t i = 0; i < xbExprRegistry.count; ++i) xbFree(xbExprRegistry.entries[i].name);
  if (xbExprRegistry.entries) xbFree(xbExprRegistry.entries);
  xbExprRegistry.entries = nullptr;
  xbExprRegistry.count = 0;
  xbExprRegistry.capacity = 0;
}
