// The creation procedure of the dictionary interface object that the development environment
// reaches through the registration record. The object itself (import and driver string builder)
// is not part of this library yet, so the procedure answers that none could be made.
#include "driver/driver_api.h"

void* drv_CreateInterface() {
  return nullptr;
}
