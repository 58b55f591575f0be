// The dictionary import: the structure of a dBase III data file and of its NDX indexes described
// as a program would declare it, written into a file's Drv_FCB for the development environment
// to read back. The data file becomes a record of typed fields whose NAME attributes tie them to
// the DBF fields, each memo field a memo, and each index a key with its index file, expression
// and components. Without a file name in the state the user picks the files first.
#ifndef XB_DESIGN_IMPORT_H_
#define XB_DESIGN_IMPORT_H_

#include <cstdint>

#include "abi/control_blocks.h"

// What the import writes.
constexpr int32_t kImpScratchSize = 4096;  // the file selection's name buffer
constexpr int32_t kImpOptionsSize = 255;   // the options text typed in the select-file window
constexpr int32_t kImpLabelSize = 256;     // the file label
constexpr int32_t kImpKeyTextSize = 512;   // a key's NAME attribute
constexpr int32_t kImpMemoSize = 65280;    // buffer size of an imported memo
constexpr int32_t kImpMemoAttributes = 1;  // attribute value of an imported memo
constexpr int32_t kImpRealSize = 8;
constexpr int32_t kImpLongSize = 4;

// Texts the import shows.
constexpr const char* kImpCaption = "Importing dBase III File";
constexpr const char* kImpNoExpression = "Cannot understand expresion for index %s.";
constexpr const char* kImpNoComponents = "Cannot find key components for index %s.";

// 0 or a runtime error code; 37 when the user cancelled the choice of the data file.
int32_t imp_ImportFile(Drv_FCB* fcb);
// The fields the key's expression names become its components (flags 0), each once.
int32_t imp_FindKeyComponents(Drv_FCB* fcb, Drv_KCB* key);
// Makes the key's label differ from reserved words, the file label, every field's names and the
// labels of the keys before it.
int32_t imp_UniqueKeyLabel(Drv_FCB* fcb, Drv_KCB* key);

// The runtime's interface to the import: SEND "IMPORTFILE" on a file that is not open.
struct Drv_Call;
int32_t imp_SendImportFile(Drv_Call* call);

#endif  // XB_DESIGN_IMPORT_H_
