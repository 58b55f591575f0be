// CInterface: the reference-counted base of the development environment's interface objects,
// and the runtime's typed allocator for such objects.
#include <cstdlib>

#include "host/zr_services.h"

CInterface::CInterface() = default;
CInterface::~CInterface() = default;

void CInterface::BeforeDispose() {}

int32_t CInterface::AddRef() {
  return ++ref_count;
}

int CInterface::Release() {
  if (--ref_count < 0) {
    BeforeDispose();
    delete this;
    return 1;
  }
  return 0;
}

extern "C" void* Zra$NewMemT(size_t size, const char* type_name) {
  (void)type_name;
  return std::calloc(1, size == 0 ? 1 : size);
}
