// The block number in a record's memo field, read from and written into the bytes of any record:
// the data file's record buffer (field access goes through here) or a copy of a record, as the
// memo pack renumbers them. A field holds the number as decimal text, right-aligned and blank
// padded; all blanks, as other dBase programs write a record without memo text, is block 0.
//
// Threads: these read and write only their arguments and may run on any thread.
#ifndef XB_VALUES_XB_MEMO_FIELD_H_
#define XB_VALUES_XB_MEMO_FIELD_H_

#include <cstdint>

struct DbfField;

// The block number of the memo field f of record: leading blanks, then digits; 0 when there are
// none. A number beyond 32 bits reads as the largest block number, which no memo file has.
uint32_t xbMemoFieldBlock(const DbfField& f, const uint8_t* record);
// Stores block into the memo field f of record: blanks for 0, else the number right-aligned.
// kXbBadData, and the field left as it was, when the number does not fit the field's width.
int32_t xbSetMemoFieldBlock(const DbfField& f, uint8_t* record, uint32_t block);

#endif  // XB_VALUES_XB_MEMO_FIELD_H_
