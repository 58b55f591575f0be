// Declaring a FILE through the API and reading its record back through ClassDesc, as a driver
// builds its field blocks: offsets, groups and their members, overlays, dimensions, names and
// pictures; and clearing the record.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host/zr_api.h"
#include "host/zr_services.h"

namespace {

// Each declaring call returns the number of its field. The record itself is group 0, so ten
// declarations give eleven descriptors, with the groups numbered in the same run as their members.
TEST(ClassDescTest, DescribesADeclaredRecord) {
  zr::FileDecl d("CUST", "/EXTERRORS", "secret");
  int name = d.String("CUS:NAME", 30, zr::FieldOpts().Name("NAME").Picture("@S30"));
  int number = d.Long("CUS:NUMBER");
  int addr = d.BeginGroup("CUS:ADDRESS");
  int street = d.String("CUS:STREET", 20);
  int inner = d.BeginGroup("CUS:CITYLINE");
  int zip = d.String("CUS:ZIP", 5);
  int city = d.String("CUS:CITY", 15);
  d.EndGroup();
  d.EndGroup();
  // Six elements of 8 bytes take 48 bytes from offset 74 to 121, which puts the flag at 122.
  int totals = d.Real("CUS:TOTALS", zr::FieldOpts().Dims({3, 2}));
  // Laid over the address group, so it starts at that group's offset 34 and adds nothing to the
  // record length.
  int raw = d.String("CUS:RAW", 16, zr::FieldOpts().Over(addr));
  int byte = d.Byte("CUS:FLAG");
  RuntimeFile* f = d.file();

  ClassDesc desc(f->descriptor);
  ASSERT_EQ(desc.NFields(), 11);
  const RuntimeFieldDesc* rec = desc.FieldDesc(0);
  EXPECT_EQ(rec->type, kZrTypeGroup);
  // Only direct members count: the street, the inner group and its two fields belong to the
  // address, while the overlay still counts as a member of the record.
  EXPECT_EQ(rec->group_members, 6);  // name, number, address, totals, raw, flag
  EXPECT_EQ(rec->element_size, f->record_length);
  // Name, number, address, totals and flag, 123 bytes in all. The address counts once, as its
  // members lie inside it: 20 for the street and 20 for the inner group.
  EXPECT_EQ(f->record_length, 30 + 4 + 40 + 48 + 1);

  // The offsets run from the start of the record, for members of groups too: the city is at 34 +
  // 20 + 5 = 59. The element size of a group is the sum of its members, and that of an array is
  // one element, not the whole array.
  struct Expect {
    int field;
    uint8_t type;
    int32_t offset, element_size, elements;
    const char* label;
  } rows[] = {
      {name, kZrTypeString, 0, 30, 1, "CUS:NAME"},
      {number, kZrTypeLong, 30, 4, 1, "CUS:NUMBER"},
      {addr, kZrTypeGroup, 34, 40, 1, "CUS:ADDRESS"},
      {street, kZrTypeString, 34, 20, 1, "CUS:STREET"},
      {inner, kZrTypeGroup, 54, 20, 1, "CUS:CITYLINE"},
      {zip, kZrTypeString, 54, 5, 1, "CUS:ZIP"},
      {city, kZrTypeString, 59, 15, 1, "CUS:CITY"},
      {totals, kZrTypeReal, 74, 8, 6, "CUS:TOTALS"},
      {raw, kZrTypeString, 34, 16, 1, "CUS:RAW"},
      {byte, kZrTypeByte, 122, 1, 1, "CUS:FLAG"},
  };
  for (const Expect& e : rows) {
    const RuntimeFieldDesc* fd = desc.FieldDesc(e.field);
    // Stops the test here, as the lines below read through the pointer.
    ASSERT_NE(fd, nullptr) << e.label;
    EXPECT_EQ(fd->type, e.type) << e.label;
    EXPECT_EQ(fd->offset, e.offset) << e.label;
    EXPECT_EQ(fd->element_size, e.element_size) << e.label;
    EXPECT_EQ(ClassDesc::Elements(fd), e.elements) << e.label;
    EXPECT_STREQ(fd->label, e.label);
  }
  // The street and the inner group. The ZIP and the city are counted by the inner group alone.
  EXPECT_EQ(desc.FieldDesc(addr)->group_members, 2);
  EXPECT_EQ(desc.FieldDesc(inner)->group_members, 2);
  EXPECT_STREQ(desc.FieldDesc(name)->external_name, "NAME");
  EXPECT_STREQ(desc.FieldDesc(name)->picture, "@S30");
  // An external name or picture that was not declared is a null pointer, not an empty text.
  EXPECT_EQ(desc.FieldDesc(number)->external_name, nullptr);
  EXPECT_EQ(desc.FieldDesc(number)->picture, nullptr);
  EXPECT_EQ(desc.FieldDesc(totals)->dim_count, 2);
  // Valid numbers are 0 to 10. One past the end and a negative number both give null instead of
  // reading outside the descriptor.
  EXPECT_EQ(desc.FieldDesc(11), nullptr);
  EXPECT_EQ(desc.FieldDesc(-1), nullptr);

  // The runtime's strings and lists.
  EXPECT_STREQ(f->name, "CUST");
  // The name ends with a NUL here, while the owner and the driver string carry a byte count, so
  // those two are built from pointer and length.
  EXPECT_EQ(f->name_length, kZrNulTerminated);
  EXPECT_EQ(std::string(f->owner, static_cast<size_t>(f->owner_length)), "secret");
  EXPECT_EQ(std::string(f->driver_string, static_cast<size_t>(f->driver_string_length)),
            "/EXTERRORS");
  // Without keys the list pointer is null as well as the count zero, so a reader must go by the
  // count first.
  EXPECT_EQ(f->key_count, 0);
  EXPECT_EQ(f->keys, nullptr);
  EXPECT_EQ(f->fcb, nullptr);
}

// Three degrees of emptiness: a null descriptor has no fields at all, a file told to have no
// descriptor still has a record buffer of length 0, and a file without declared fields still
// describes its record as one group with no members.
TEST(ClassDescTest, NoDescriptorOrEmptyOne) {
  ClassDesc none(nullptr);
  EXPECT_EQ(none.NFields(), 0);
  EXPECT_EQ(none.FieldDesc(0), nullptr);
  zr::FileDecl d("EMPTY");
  d.NoDescriptor();
  EXPECT_EQ(d.file()->descriptor, nullptr);
  EXPECT_EQ(d.file()->record_length, 0);
  EXPECT_NE(d.file()->record, nullptr);
  zr::FileDecl e("JUSTRECORD");
  ClassDesc only(e.file()->descriptor);
  ASSERT_EQ(only.NFields(), 1);
  EXPECT_EQ(only.FieldDesc(0)->type, kZrTypeGroup);
  EXPECT_EQ(only.FieldDesc(0)->group_members, 0);
}

// The lists hold the very pointers that the declaring calls returned, in the order of declaration,
// so the test compares addresses and not contents.
TEST(ClassDescTest, KeysAndMemosHangFromTheFile) {
  zr::FileDecl d("ORDERS");
  d.Create();
  int no = d.Long("ORD:NO");
  int cust = d.String("ORD:CUST", 10);
  RuntimeKey* k1 = d.Key("ORD:BYNO", "ORDNO", {no}, kZrKeyDuplicates);
  // A component is a field number, and its sign is kept: here the second one is the negated number
  // of ORD:NO. The empty external name becomes a null name, and the label remains to identify the
  // key.
  RuntimeKey* k2 = d.Key("ORD:BYCUST", "", {cust, -no});
  RuntimeMemo* m = d.Memo("ORD:NOTES", "NOTES", 2000, kZrMemoBinary);
  RuntimeFile* f = d.file();
  EXPECT_EQ(f->attributes & kZrFileCreate, kZrFileCreate);
  ASSERT_EQ(f->key_count, 2);
  EXPECT_EQ(f->keys[0], k1);
  EXPECT_EQ(f->keys[1], k2);
  EXPECT_STREQ(k1->name, "ORDNO");
  EXPECT_EQ(k2->name, nullptr);
  EXPECT_STREQ(k2->label, "ORD:BYCUST");
  ASSERT_EQ(k2->component_count, 2);
  EXPECT_EQ(k2->components[0], cust);
  EXPECT_EQ(k2->components[1], -no);
  EXPECT_EQ(k1->attributes, kZrKeyDuplicates);
  EXPECT_EQ(k1->file, f);
  ASSERT_EQ(f->memo_count, 1);
  EXPECT_EQ(f->memos[0], m);
  EXPECT_EQ(m->size, 2000u);
  EXPECT_EQ(m->attributes, kZrMemoBinary);
  EXPECT_EQ(m->buffer, nullptr);
  // Keys are numbered from 0, so with two keys declared number 2 is past the end and gives null.
  EXPECT_EQ(d.key(1), k2);
  EXPECT_EQ(d.key(2), nullptr);
  // A key declared after the layout joins the list.
  RuntimeKey* k3 = d.Key("ORD:LATE", "", {cust});
  // The list is read again through file() after the late key instead of through the earlier
  // pointer.
  EXPECT_EQ(d.file()->key_count, 3);
  EXPECT_EQ(d.file()->keys[2], k3);
}

// Covers the three ways a name can give its length: a NUL at the end, a length byte in front, or a
// count in name_length. After that, values are written and read back by field number.
TEST(ClassDescTest, NameFormsAndFieldAccess) {
  zr::FileDecl d("C:\\DATA\\CUST.DBF");
  d.NameLengthMode(kZrLengthPrefixed);
  RuntimeFile* f = d.file();
  EXPECT_EQ(f->name_length, kZrLengthPrefixed);
  // The first byte holds the length, 16 for this path, and the text starts one byte later. It is
  // read as unsigned because a plain char could turn a length above 127 negative.
  EXPECT_EQ(static_cast<unsigned char>(f->name[0]), 16);
  EXPECT_EQ(std::string(f->name + 1, 16), "C:\\DATA\\CUST.DBF");
  d.NameLengthMode(0);  // a counted text
  d.SetName("OTHER.DBF");
  EXPECT_EQ(std::string(f->name, static_cast<size_t>(f->name_length)), "OTHER.DBF");

  zr::FileDecl r("R");
  int s = r.String("S", 6);
  int c = r.CString("C", 4);
  int l = r.Long("L");
  int x = r.Real("X");
  r.SetString(s, "abc");
  // Four bytes hold three characters and the closing NUL, so "toolong" is cut to "too".
  r.SetString(c, "toolong");
  r.SetLong(l, -5);
  r.SetReal(x, 2.5);
  EXPECT_EQ(r.GetString(s), "abc");
  // The field holds the text padded with blanks to its 6 bytes, and GetString takes the padding
  // off again.
  EXPECT_EQ(std::string(r.FieldPtr(s), 6), "abc   ");
  EXPECT_EQ(r.GetString(c), "too");
  EXPECT_EQ(r.GetLong(l), -5);
  EXPECT_EQ(r.GetReal(x), 2.5);
  // No pointer is given for the record group 0, for a number past the last field, or for element 1
  // of a field without dimensions.
  EXPECT_EQ(r.FieldPtr(0), nullptr);
  EXPECT_EQ(r.FieldPtr(99), nullptr);
  EXPECT_EQ(r.FieldPtr(s, 1), nullptr);
}

// Fills the record with a known byte, clears it by its descriptor and checks each field by type.
TEST(ClearTest, ClearsStringsToBlanksAndTheRestToZero) {
  zr::FileDecl d("R");
  int s = d.String("S", 4);
  int l = d.Long("L");
  // Clearing this LONG on its own would write zeros over the blanks just put into S, so a field
  // that overlays another must be passed over.
  int over = d.Long("OVER", zr::FieldOpts().Over(s));  // lies over S: S's blanks stay
  int arr = d.String("A", 2, zr::FieldOpts().Dims({3}));
  (void)over;
  RuntimeFile* f = d.file();
  // Any byte the clear misses stays 'x' and shows up in the checks below.
  std::memset(f->record, 'x', static_cast<size_t>(f->record_length));
  Zra$CLEAR(f->record, f->descriptor);
  EXPECT_EQ(std::string(d.FieldPtr(s), 4), "    ");
  EXPECT_EQ(d.GetLong(l), 0);
  EXPECT_EQ(std::string(d.FieldPtr(arr), 6), "      ");
  EXPECT_EQ(f->record_length, 4 + 4 + 6);
  // A null record or a null descriptor leaves nothing to clear, and the call must simply return.
  Zra$CLEAR(nullptr, f->descriptor);
  Zra$CLEAR(f->record, nullptr);

  char memo[6];
  // With a null source the last argument picks the fill: 0 gives blanks, -1 zero bytes and 1 bytes
  // of 0xFF. With a source it is the length, where -1 means up to the NUL; short text is padded
  // with blanks and long text is cut at the 6 bytes, with no NUL added.
  Zra$storestr(memo, 6, nullptr, 0);
  EXPECT_EQ(std::string(memo, 6), "      ");
  Zra$storestr(memo, 6, nullptr, -1);
  EXPECT_EQ(std::string(memo, 6), std::string(6, '\0'));
  Zra$storestr(memo, 6, nullptr, 1);
  EXPECT_EQ(std::string(memo, 6), std::string(6, '\xFF'));
  Zra$storestr(memo, 6, "hi", -1);
  EXPECT_EQ(std::string(memo, 6), "hi    ");
  Zra$storestr(memo, 6, "abcdefgh", 8);
  EXPECT_EQ(std::string(memo, 6), "abcdef");
}

}  // namespace
