// Record declaration matching: tying a program's declared record to a DBF file's fields.
//
// Declared fields and DBF fields pair by position (overlays and groups have no DBF field); names
// are only checked. For a file to be created the declaration decides each field's dBase type,
// width and decimals and yields the engine's create list; for a file opened the file's types are
// taken over and declarations that cannot be converted are refused as field errors of the
// runtime, with a message number, a built-in text and an attribute name. Memos are linked to the
// record field that carries their block number. Declarations come from programs and are checked
// as outside input: no name, picture or attribute text is trusted for its length or form.
#ifndef XB_VALUES_DECL_H_
#define XB_VALUES_DECL_H_

#include <cstddef>
#include <cstdint>

#include "abi/control_blocks.h"

// Field and memo error codes of the reports made here.
constexpr int32_t kDeclErrName = 700;        // field: bad NAME attribute; memo: bad name
constexpr int32_t kDeclErrPicture = 701;     // field: the picture does not fit the DBF field
constexpr int32_t kDeclErrNoPointer = 702;   // memo: no LONG or CHAR(10) field holds its block;
                                             // field: a LONG that no memo is named after
constexpr int32_t kDeclErrNameLength = 703;  // field: a name longer than a DBF field name holds
constexpr int32_t kDeclErrNameTwice = 704;   // field: a name another field of the file has
constexpr int32_t kDeclErrNameMismatch = 0;  // field: a notice, the NAME differs from the file's

constexpr int kDeclNameCompare = 12;       // characters of a name compared with the file's
constexpr size_t kDeclMaxNameLength = 10;  // characters of a DBF field name (an 11th byte ends it)
constexpr int32_t kDeclMaxWidth = 20;      // widest numeric field a NAME or picture may give

// The DBF name source of a field: prefixes dropped, a "=T(...)" type read into the field's DBF
// type, width and decimals. 0, or the result of field error 700.
int32_t decl_ParseName(Drv_FLD* field);
// Builds the engine's create list from the declared fields (the Drv_FCB's engine field list).
int32_t decl_BuildCreateList(Drv_FCB* fcb);
int32_t decl_DeriveDbfType(Drv_FCB* fcb, Drv_FLD* field);
// Before a create: every field of the create list is one that the open of the same declaration
// takes (decl_CheckFieldType), under a name of at most ten characters that no other field has.
// 0, 75 for a name (reported against its field), or the result of the type's field error.
int32_t decl_CheckCreateList(Drv_FCB* fcb);
// After the data file was opened: every declared field against the file's field at its place.
int32_t decl_MatchFields(Drv_FCB* fcb);
int32_t decl_CheckFieldType(Drv_FLD* field);
int32_t decl_ParseNumericPicture(const char* picture, int32_t* width, int32_t* decimals);
int32_t decl_IsDate12Picture(const char* picture);
// The memo file name of a data file name: its extension replaced by ".DBT", through the name
// check into out (kZrNameMax bytes). 0 or the name check's code.
int32_t decl_MemoFileName(const char* data_name, char* out);
// Forms the memo file name (kept in second_name) and links each memo to its pointer field.
int32_t decl_LinkMemos(Drv_FCB* fcb);

// Reports, returning the runtime's answer (the operation's result).
int32_t decl_FieldError(Drv_FLD* field, int32_t code);
int32_t decl_MemoError(Drv_MCB* memo, int32_t code);

// The picture as matching reads it: without the leading "@" a declaration may carry; "" for none.
const char* decl_Picture(const Drv_FLD* field);

#endif  // XB_VALUES_DECL_H_
