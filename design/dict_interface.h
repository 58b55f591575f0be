// The dictionary interface object: how the development environment reaches the driver's two
// design-time services, the import of a dBase III file's structure and the driver string
// builder. The environment calls the creation procedure named in the registration record and
// talks to the object through this table of operations; the object is reference counted
// (CInterface) and owns the builder object.
#ifndef XB_DESIGN_DICT_INTERFACE_H_
#define XB_DESIGN_DICT_INTERFACE_H_

#include <cstdint>

#include "abi/runtime_objects.h"

// Interface kinds the object answers to.
constexpr int32_t kDictKindImport = 1;   // the dictionary import
constexpr int32_t kDictKindBuilder = 2;  // the driver string builder

// The operations as the environment sees them, in table order. The object is destroyed by the
// Release that takes its count below 0, never by the environment's delete.
class IDrvInterface {
 public:
  virtual int32_t AddRef() = 0;
  virtual int32_t Release() = 0;  // 1 when the object was destroyed
  virtual int32_t Supports(int32_t kind) = 0;
  // Imports the structure of the file's data file into its Drv_FCB (built when it has none):
  // 0, 37 for an open file, or the failure's code, which is also posted.
  virtual int32_t ImportFile(RuntimeFile* file) = 0;
  // The builder: 1 after OK with the new driver string in buffer[capacity], 0 otherwise.
  virtual int32_t EditDriverString(int32_t capacity, char* buffer) = 0;

 protected:
  ~IDrvInterface() = default;
};

#endif  // XB_DESIGN_DICT_INTERFACE_H_
