// The steps of the import that its files share.
#ifndef XB_DESIGN_IMP_INTERNAL_H_
#define XB_DESIGN_IMP_INTERNAL_H_

#include <cstdint>

#include "abi/control_blocks.h"

constexpr int32_t kImpMaxKeys = 1023;  // as many keys as a declaration may have

// Asks for the data file and its indexes; *chosen is false when the user chose no file.
int32_t imp_ChooseFiles(Drv_FCB* fcb, bool* chosen);
// Describes the open data file's fields and memos in the state.
int32_t imp_ReadDataFile(Drv_FCB* fcb, int32_t dbf_handle);
// Describes every key's index; the data file is open for the expression checks.
int32_t imp_ReadIndexes(Drv_FCB* fcb, int32_t dbf_handle);

#endif  // XB_DESIGN_IMP_INTERNAL_H_
