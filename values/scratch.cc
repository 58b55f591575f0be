// The file's scratch buffer, grown on demand and freed with the file's blocks.
#include "values/scratch.h"

#include <cstdlib>

char* drv_Scratch(Drv_FCB* fcb, int32_t size) {
  if (fcb == nullptr || size < 0) return nullptr;
  if (fcb->scratch != nullptr && size <= fcb->scratch_size) return fcb->scratch;
  int32_t want = size;
  if (fcb->scratch == nullptr && size <= fcb->record_length) want = fcb->record_length + 1;
  if (want <= 0) want = 1;
  char* grown = static_cast<char*>(std::realloc(fcb->scratch, static_cast<size_t>(want)));
  if (grown == nullptr) return nullptr;
  fcb->scratch = grown;
  fcb->scratch_size = want;
  return grown;
}
