// GETPROP, SETPROP and GETKEYPROP through the entry procedure, on a FILE with fields of every
// kind, a group, an overlaid array, two memos (one binary) and three keys (one an INDEX). A
// property nobody answers gives 80; a truth value is "1" or no text.
#include <gtest/gtest.h>

#include <cinttypes>
#include <climits>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "driver/driver_api.h"
#include "driver/prop.h"
#include "engine/xb_handles.h"
#include "host/zr_api.h"
#include "tests/support/test_util.h"

namespace {

// The case table uses this name for the refusal code, while the tests after it write the same
// result as a plain 80.
constexpr int32_t kUnanswered = kZrErrNotSupported;

// The FILE of these tests.
struct Props {
  // The order of declaration is part of the tests. Each declared item, the group included, takes
  // the next number from 1, so CODE is 1, ADDR 3, PART 6 and BIG 14. The case table holds these
  // numbers as literals, and a field added in the middle would shift them along with the expected
  // field count of 14.
  explicit Props(const std::string& path) : d(path, "DELETED=NO", "OWNER1") {
    d.Create();
    code = d.String("CODE", 6, zr::FieldOpts().Name("CUSTNO"));
    name = d.String("NAME", 20, zr::FieldOpts().Picture("@S20"));
    addr = d.BeginGroup("ADDR");
    city = d.String("CITY", 12);
    zip = d.String("ZIP", 5);
    d.EndGroup();
    // Two by three elements of 2 bytes make 12 bytes, exactly the length of CITY that they lie
    // over. The table reads this back as 6 elements of size 2.
    part = d.String("PART", 2, zr::FieldOpts().Dims({2, 3}).Over(city));
    amount = d.Decimal("AMOUNT", 9, 2);
    born = d.Date("BORN");
    notes = d.Long("NOTES");
    photo = d.String("PHOTO", 10);
    price = d.Real("PRICE");
    flag = d.Byte("FLAG");
    small = d.Short("SMALL");
    big = d.Ulong("BIG");
    d.Key("BYCODE", "", {code});
    // The only key here with two components, fields 2 and 8, and the only one that ignores case.
    // The component checks in KeyProperties depend on both facts.
    d.Key("BYNAME", "", {name, born}, kZrKeyDuplicates | kZrKeyNoCase);
    d.Key("CITIES", "CITIES", {city}, kZrKeyIndex);
    // Memos are addressed by negative arguments in order of declaration, so this one is -1 and
    // PHOTO is -2. Its empty external name is what the "memo 1: name" row reads, and its 200 bytes
    // are the buffer size other tests count on.
    d.Memo("NOTES", "", 200);
    d.Memo("PHOTO", "PICTURE", 100, kZrMemoBinary);
  }
  zr::FileDecl d;
  // These are field numbers counted from 1, so a test that indexes the block's own field array
  // subtracts 1 first.
  int code, name, addr, city, zip, part, amount, born, notes, photo, price, flag, small, big;
};

// A FILE that CREATE can make: a key and both kinds of memo.
struct Small {
  // Tests that really create and open a data file use this FILE. Props is only ever declared and
  // queried, so its tests see a closed file.
  explicit Small(const std::string& path) : d(path) {
    d.Create();
    int code = d.String("CODE", 6);
    d.String("NAME", 20);
    d.Long("NOTES");
    d.String("PHOTO", 10);
    d.Key("BYCODE", "", {code});
    d.Memo("NOTES", "", 200);
    d.Memo("PHOTO", "", 100, kZrMemoBinary);
  }
  zr::FileDecl d;
};

// A null and an empty expected text are checked alike, as an empty result. The choice between them
// in a row only tells the reader what is meant.
struct PropCase {
  const char* what;
  int32_t property;
  int32_t argument;
  int32_t error;         // 0, or the result code (80: not answered)
  const char* expected;  // the text; null for no text
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// PropCase. Without it a failing row would be printed as raw bytes.
void PrintTo(const PropCase& c, std::ostream* os) {
  *os << c.what << " (" << c.property << ", " << c.argument << ")";
}

// Resets the state the tests share before each one: the driver in use, the argument stack, the
// reports and the report result. Each test then declares a FILE in its own temporary directory,
// works on it through the zr calls and ends with Detach while the declaration is still in scope. A
// new test has to keep that last step, since TearDown has no access to the FILE and checks only
// the stack.
class DriverProp : public ::testing::Test {
 protected:
  void SetUp() override {
    zr::UseDriver(&DBASE3);
    zr::ClearStack();
    zr::ClearReports();
    zr::SetReportResult(0);
  }
  void TearDown() override {
    zr::SetReportResult(47);
    // SetUp emptied the stack, so a depth other than 0 here comes from a call in this test that
    // left arguments behind.
    EXPECT_EQ(zr::StackDepth(), 0);
  }
  static void Detach(RuntimeFile* f) { zr::Call(kOpDetach, f, nullptr, {0}); }
  // The expected form of an address is signed decimal, so one with the top bit set reads as
  // negative. With 32-bit pointers, 0x80000000 would give "-2147483648". The longest 64-bit value
  // takes 20 characters and a NUL, which fits the 32 bytes.
  static std::string Address(const void* p) {
    char text[32];
    std::snprintf(text, sizeof text, "%" PRIdPTR,
                  static_cast<intptr_t>(reinterpret_cast<uintptr_t>(p)));
    return text;
  }
  // A file that cannot be opened gives an empty string, not an error, so callers have to check the
  // content they get.
  static std::string Slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  xbtest::TempDir dir_;
};

// Every property of the tables that has a fixed answer for this FILE, closed.
const PropCase kFileCases[] = {
    {"file: field count", 29458, 0, 0, "14"},
    {"file: key count", 29455, 0, 0, "3"},
    {"file: binary memos", 29456, 0, 0, "1"},
    {"file: text memos", 29457, 0, 0, "1"},
    {"file: driver name", 29453, 0, 0, "dBase3"},
    {"file: capability bit 24", 29454, 0, 0, nullptr},
    {"file: capability bit 22", 29508, 0, 0, nullptr},
    {"file: driver string", 29460, 0, 0, "DELETED=NO"},
    {"file: owner", 29461, 0, 0, "OWNER1"},
    {"file: second name", 29463, 0, 0, nullptr},
    {"file: create attribute", 31942, 0, 0, "1"},
    {"file: OEM attribute", 29464, 0, 0, nullptr},
    {"file: attribute bit 0", 29459, 0, 0, nullptr},
    {"file: attribute bit 2", 29465, 0, 0, nullptr},
    {"file: attribute bit 3", 31893, 0, 0, nullptr},
    {"file: no trace", 29443, 0, 0, nullptr},
    {"file: watch next", 29444, 0, 0, nullptr},
    {"file: hold next", 29445, 0, 0, nullptr},
    {"file: runtime key kept", 29446, 0, 0, nullptr},
    {"file: kept value without the kept key", 29447, 0, 0, "0"},
    {"file: trace detail 1", 29481, 0, 0, "0"},
    {"file: trace detail 2", 29518, 0, 0, "0"},
    {"file: no remote name", 29510, 0, 0, nullptr},
    {"file: no current key", 29440, 0, 0, nullptr},
    {"file: reactivation word", 29522, 0, 0, nullptr},
    {"file: unknown property", 12345, 0, kUnanswered, nullptr},
    {"file: property 0", 0, 0, kUnanswered, nullptr},
    {"file: INT_MIN as property", INT32_MIN, 0, kUnanswered, nullptr},
    {"lists: OPEN is in the first", 29512, 25, 0, "1"},
    {"lists: 8 is not in the first", 29512, 8, 0, nullptr},
    {"lists: 22 is in the second", 29513, 22, 0, "1"},
    {"lists: 2 is not in the second", 29513, 2, 0, nullptr},
    {"field 1: external name", 29462, 1, 0, "CUSTNO"},
    {"field 2: no external name", 29462, 2, 0, ""},
    {"field 1: label", 29463, 1, 0, "CODE"},
    {"field 3: group members", 29458, 3, 0, "2"},
    {"field 4: not a group", 29458, 4, 0, "1"},
    {"field 6: elements", 29475, 6, 0, "6"},
    {"field 4: one element", 29475, 4, 0, "0"},
    {"field 2: picture", 29523, 2, 0, "@S20"},
    {"field 1: string type", 31745, 1, 0, "STRING"},
    {"field 7: decimal type", 31745, 7, 0, "DECIMAL"},
    {"field 8: date type", 31745, 8, 0, "DATE"},
    {"field 6: element size", 31929, 6, 0, "2"},
    {"field 7: decimal size", 31929, 7, 0, "9"},
    {"field 11: real size", 31929, 11, 0, "8"},
    {"field 14: unsigned size", 31929, 14, 0, "4"},
    {"field 15: beyond the fields", 29458, 15, kUnanswered, nullptr},
    {"field: INT_MAX", 29458, INT32_MAX, kUnanswered, nullptr},
    {"field 1: no such field property", 29455, 1, kUnanswered, nullptr},
    {"key 4: beyond the keys", 31851, 4, 0, nullptr},
    {"memo 1: name", 29462, -1, 0, nullptr},
    {"memo 2: name", 29462, -2, 0, "PICTURE"},
    {"memo 1: label", 29463, -1, 0, "NOTES"},
    {"memo 1: type", 31745, -1, 0, "MEMO"},
    {"memo 2: type", 31745, -2, 0, "BLOB"},
    {"memo 2: binary", 29473, -2, 0, "1"},
    {"memo 1: not binary", 29473, -1, 0, nullptr},
    {"memo 1: size", 31929, -1, 0, "200"},
    {"memo 2: no size", 31929, -2, kUnanswered, nullptr},
    {"memo 2: no buffer", 31744, -2, kUnanswered, nullptr},
    {"memo 1: no blob reference", 31945, -1, 0, nullptr},
    {"memo 3: beyond the memos", 29462, -3, kUnanswered, nullptr},
    {"memo: INT_MIN", 29462, INT32_MIN, kUnanswered, nullptr},
    {"memo: blob reference of argument 0", 31945, 0, kUnanswered, nullptr},
};

// GoogleTest does not allow TEST_F and TEST_P in one suite, so the table runs under its own class
// and inherits the set-up.
class DriverPropTable : public DriverProp, public ::testing::WithParamInterface<PropCase> {};

// Every row declares a new FILE, and its GetProp is the first property call on it. No row can
// therefore depend on what another one set or read.
TEST_P(DriverPropTable, ReadsTheFileFieldAndMemoProperties) {
  const PropCase& c = GetParam();
  Props p(dir_.file("PROPS.DBF"));
  zr::Result r = zr::GetProp(p.d.file(), c.property, c.argument);
  EXPECT_EQ(r.error, c.error);
  // A text is handed back even when the property is refused. A row with kUnanswered expects this
  // flag too, with an empty text.
  EXPECT_TRUE(r.has_text);
  EXPECT_EQ(r.text, c.expected != nullptr ? c.expected : "");
  Detach(p.d.file());
}

INSTANTIATE_TEST_SUITE_P(Table, DriverPropTable, ::testing::ValuesIn(kFileCases),
                         [](const ::testing::TestParamInfo<PropCase>& info) {
                           // Parameter names must be unique within a suite. The index keeps them
                           // apart even if two descriptions come out the same once reduced to
                           // legal characters.
                           return xbtest::CaseName(info.param.what) + "_" +
                                  std::to_string(info.index);
                         });

TEST_F(DriverProp, ReadsAddressesAndBuffers) {
  Props p(dir_.file("PROPS.DBF"));
  RuntimeFile* f = p.d.file();
  zr::GetProp(f, 29458);  // builds the blocks
  Drv_FCB* fcb = f->fcb;
  ASSERT_NE(fcb, nullptr);
  // The property counts keys from 1 and the declaration from 0, so argument 2 has to give key(1).
  EXPECT_EQ(zr::GetProp(f, 31851, 2).text, Address(p.d.key(1)));
  EXPECT_EQ(
      zr::GetProp(f, 29515).text,
      Address(f->record) + ":" + std::to_string(f->record_length) + ":" + Address(f->descriptor));
  // The record is filled with a visible byte so that the comparison covers its full length,
  // numeric fields included, and not just a leading text.
  std::memset(f->record, 'R', static_cast<size_t>(f->record_length));
  zr::Result r = zr::GetProp(f, 31935);
  EXPECT_EQ(r.text, std::string(static_cast<size_t>(f->record_length), 'R'));
  // A binary memo's reference is the address of the FILE, a colon and the memo's number, counted
  // from 1 without the sign.
  EXPECT_EQ(zr::GetProp(f, 31945, -2).text, Address(f) + ":2");
  EXPECT_EQ(zr::GetProp(f, 31744, -1).text, std::string(200, ' '));  // blank-filled
  EXPECT_EQ(zr::GetProp(f, 29476, p.zip).text, std::to_string(fcb->fields[p.zip - 1].group_first));
  // The current key is set directly in the block, without a SET call. While no key is marked as
  // kept, 29440 answers from this pointer.
  fcb->current_key = &fcb->keys[2];
  EXPECT_EQ(zr::GetProp(f, 29440).text, Address(p.d.key(2)));
  // With this bit on, the kept key wins: 29440 now gives key 0 although current_key still points
  // at the third key. The pointer and the 16-bit value are copied in with memcpy because they sit
  // at offsets in a raw area that need not be aligned.
  fcb->status |= kStatusKeyKept;
  RuntimeKey* kept = p.d.key(0);
  uint16_t value = 7;
  std::memcpy(fcb->runtime_kept + kFcbKeptKey, &kept, sizeof kept);
  std::memcpy(fcb->runtime_kept + kFcbKeptValue, &value, sizeof value);
  EXPECT_EQ(zr::GetProp(f, 29440).text, Address(kept));
  EXPECT_EQ(zr::GetProp(f, 29446).text, "1");
  EXPECT_EQ(zr::GetProp(f, 29447).text, "7");
  fcb->current_key = nullptr;
  Detach(f);
}

TEST_F(DriverProp, SetsTextsAndBitsOfTheFile) {
  Props p(dir_.file("PROPS.DBF"));
  RuntimeFile* f = p.d.file();
  std::string other = dir_.file("OTHER.DBF");
  EXPECT_EQ(zr::SetProp(f, 29462, other).error, 0);
  EXPECT_EQ(zr::SetProp(f, 29461, "OWNER2").error, 0);
  EXPECT_EQ(zr::SetProp(f, 29460, "EXTERRORS").error, 0);
  // The unary plus promotes the field to int, so a failure prints a number. Equality, rather than
  // a bit test, also shows that the three calls marked nothing else.
  EXPECT_EQ(+f->fcb->set_by_property, kSetByFileName | kSetByOwner | kSetByDriverString);
  // The declaration's names do not come back when the state is refreshed.
  EXPECT_EQ(zr::GetProp(f, 29462).text, other);
  EXPECT_EQ(zr::GetProp(f, 29461).text, "OWNER2");
  EXPECT_EQ(zr::GetProp(f, 29460).text, "EXTERRORS");
  EXPECT_EQ(zr::SetProp(f, 29464, "1").error, 0);
  EXPECT_EQ(zr::GetProp(f, 29464).text, "1");
  EXPECT_EQ(zr::SetProp(f, 29464, "0").error, 0);
  EXPECT_EQ(zr::GetProp(f, 29464).text, "");
  // A non-zero number switches the attribute on, and it reads back as the truth value "1", not as
  // the 5 that was given.
  EXPECT_EQ(zr::SetProp(f, 29459, "5").error, 0);
  EXPECT_EQ(zr::GetProp(f, 29459).text, "1");
  // 258 is 256 + 2, so 2 is what remains in the byte.
  EXPECT_EQ(zr::SetProp(f, 29481, "258").error, 0);  // the low byte
  EXPECT_EQ(zr::GetProp(f, 29481).text, "2");
  EXPECT_EQ(zr::SetProp(f, 29518, "7").error, 0);
  EXPECT_EQ(zr::GetProp(f, 29518).text, "7");
  EXPECT_EQ(zr::SetProp(f, 29441, "1").error, 80);
  EXPECT_EQ(zr::SetProp(f, 12345, "1").error, 80);
  EXPECT_EQ(zr::SetProp(f, 29462, "X", 15).error, 80);  // no field 15
  EXPECT_EQ(zr::SetProp(f, 29463, "X", 1).error, 80);   // fields take only their name
  // INT32_MIN has no positive counterpart in 32 bits, so code that negates the argument to get a
  // memo number must refuse it first.
  EXPECT_EQ(zr::SetProp(f, 29462, "X", INT32_MIN).error, 80);
  EXPECT_EQ(zr::SetProp(f, 29462, "X", -3).error, 80);
  // These go through Call because the property has to arrive as text. A trailing letter and a
  // number beyond 32 bits must both be refused whole. Had "29462x" been read as 29462, the file
  // name would now be "Y", which the last GetProp would show.
  EXPECT_EQ(zr::Call(kOpSetProp, f, nullptr, {0}, {"29462x", "Y"}).error, 80);
  EXPECT_EQ(zr::Call(kOpSetProp, f, nullptr, {0}, {"99999999999", "Y"}).error, 80);
  EXPECT_EQ(zr::GetProp(f, 29462).text, other);
  Detach(f);
}

TEST_F(DriverProp, BuildQueryValueIsKeptWithinItsRange) {
  Props p(dir_.file("PROPS.DBF"));
  RuntimeFile* f = p.d.file();
  // The steps run in order on one FILE. The stored numbers equal 101 minus the value after it is
  // held to 1 to 100: 250 becomes 100 and stores 1, -5 becomes 1 and stores 100, 40 stores 61. A
  // zero clears the status bit but leaves the stored number from the step before, so moving a step
  // changes what the zeros expect.
  struct {
    const char* value;
    bool query;
    uint16_t stored;
  } steps[] = {{"250", true, 1},  {"0", false, 1},  {"-5", true, 100},
               {"40", false, 61}, {"0", false, 61}, {"2147483647", true, 1}};
  for (const auto& s : steps) {
    ASSERT_EQ(zr::SetProp(f, 29446, s.value).error, 0) << s.value;
    uint16_t stored;
    std::memcpy(&stored, f->fcb->runtime_kept + kFcbBuildQueryValue, sizeof stored);
    EXPECT_EQ((f->fcb->status & kStatusBuildQuery) != 0, s.query) << s.value;
    EXPECT_EQ(stored, s.stored) << s.value;
  }
  Detach(f);
}

TEST_F(DriverProp, SetsFieldAndMemoTexts) {
  Props p(dir_.file("PROPS.DBF"));
  RuntimeFile* f = p.d.file();
  EXPECT_EQ(zr::SetProp(f, 29462, "CUSTNAME", p.name).error, 0);
  // The new name is checked in the driver's own field block as well as through GETPROP, so an
  // answer taken from elsewhere would not pass.
  EXPECT_STREQ(f->fcb->fields[p.name - 1].dbf_name, "CUSTNAME");
  EXPECT_EQ(zr::GetProp(f, 29462, p.name).text, "CUSTNAME");
  EXPECT_EQ(zr::SetProp(f, 29462, "REMARKS", -1).error, 0);
  EXPECT_EQ(zr::GetProp(f, 29462, -1).text, "REMARKS");
  EXPECT_EQ(zr::SetProp(f, 31744, "hello", -1).error, 0);
  // The text set with 31744 is read back with 31935, which gives the whole 200-byte buffer, so
  // only its first five bytes are compared.
  std::string buffer = zr::GetProp(f, 31935, -1).text;
  EXPECT_EQ(buffer.substr(0, 5), "hello");
  EXPECT_EQ(zr::SetProp(f, 31744, "bytes", -2).error, 80);  // a binary memo is not set as text
  EXPECT_EQ(zr::SetProp(f, 31935, std::string(300, 'x'), -1).error, 0);
  EXPECT_EQ(zr::GetProp(f, 31935, -1).text.size(), 200u);  // never past the buffer
  Detach(f);
}

// The handler is called directly with a call block built by hand, because the texts need exact
// lengths and no NUL behind them.
TEST_F(DriverProp, ValuesWithoutTerminatorAreReadOverTheirLength) {
  Props p(dir_.file("PROPS.DBF"));
  RuntimeFile* f = p.d.file();
  // The block is passed by hand below, so it has to exist before f->fcb is read.
  zr::GetProp(f, 29458);
  // A property number and a value that do not end in a NUL: the bytes after them are not read.
  char number[5] = {'2', '9', '4', '6', '1'};
  char value[3] = {'A', 'B', 'C'};
  char after[16] = "9999";
  (void)after;
  Drv_Call call{};
  call.operation = kOpSetProp;
  call.file = f;
  call.fcb = f->fcb;
  ZrSlot args[1] = {0};
  call.args = args;
  // A length of 2 for three bytes: the owner must become "AB", and a "C" in it would mean the
  // length was ignored.
  call.s1 = {value, 2};
  call.s2 = {number, 5};
  EXPECT_EQ(drv_SetPropHandler(&call), 0);
  EXPECT_STREQ(f->fcb->owner, "AB");
  int32_t n = 0;
  EXPECT_TRUE(prop_Number(number, 5, &n));
  EXPECT_EQ(n, 29461);
  EXPECT_FALSE(prop_Number("", 0, &n));
  EXPECT_FALSE(prop_Number(nullptr, 0, &n));
  // A length of -1 goes with a NUL-terminated text. The two calls stand on either side of the
  // lower limit: one below INT32_MIN is refused, INT32_MIN itself is accepted.
  EXPECT_FALSE(prop_Number("-2147483649", -1, &n));
  EXPECT_TRUE(prop_Number("-2147483648", -1, &n));
  EXPECT_EQ(n, INT32_MIN);
  Detach(f);
}

TEST_F(DriverProp, KeyProperties) {
  Props p(dir_.file("PROPS.DBF"));
  RuntimeFile* f = p.d.file();
  // Here key counts from 0, as in the declaration, while a component argument counts from 1. For
  // BYNAME, 29471 gives fields 2 and 8 for components 1 and 2, and refuses 0, 3 and INT32_MIN.
  struct {
    int key;
    int32_t property, argument, error;
    const char* expected;
  } cases[] = {
      {0, 29462, 0, 0, ""},    {2, 29462, 0, 0, "CITIES"}, {0, 29463, 0, 0, "BYCODE"},
      {1, 29466, 0, 0, "2"},   {0, 29467, 0, 0, ""},       {1, 29467, 0, 0, "1"},
      {2, 29467, 0, 0, "1"},  // an INDEX counts as allowing duplicates
      {1, 29468, 0, 0, "1"},  // no case
      {0, 29468, 0, 0, ""},    {0, 29469, 0, 0, ""},       {0, 29470, 0, 0, ""},
      {1, 29471, 1, 0, "2"},   {1, 29471, 2, 0, "8"},      {2, 29471, 1, 0, "4"},
      {1, 29471, 3, 80, ""},   {1, 29471, 0, 80, ""},      {1, 29471, INT32_MIN, 80, ""},
      {1, 29472, 1, 0, ""},    {1, 29472, 3, 80, ""},      {1, 29478, 0, 0, "2"},
      {0, 31745, 0, 0, "KEY"}, {2, 31745, 0, 0, "INDEX"},  {0, 11111, 0, 80, ""},
  };
  // The rows share one FILE and only read from it, so their order does not matter. The message
  // names the row because the loop is a single test.
  for (const auto& c : cases) {
    zr::Result r = zr::GetKeyProp(p.d.key(c.key), c.property, c.argument);
    EXPECT_EQ(r.error, c.error) << "key " << c.key << " property " << c.property << " argument "
                                << c.argument;
    EXPECT_EQ(r.text, c.expected) << "key " << c.key << " property " << c.property << " argument "
                                  << c.argument;
  }
  Detach(f);
}

TEST_F(DriverProp, DescendingComponentReadsAsDescending) {
  zr::FileDecl d(dir_.file("DESC.DBF"));
  d.Create();
  int a = d.String("A", 4);
  int b = d.String("B", 4);
  // The minus sign on the field number marks the component as descending. The first component
  // reads as no text and the second as "1", which shows that the direction is held per component.
  d.Key("AB", "", {a, -b}, kZrKeyDuplicates);
  RuntimeFile* f = d.file();  // lays the FILE out, so its key knows its file
  zr::Result first = zr::GetKeyProp(d.key(0), 29472, 1);
  EXPECT_EQ(first.error, 0);
  EXPECT_EQ(first.text, "");
  zr::Result second = zr::GetKeyProp(d.key(0), 29472, 2);
  EXPECT_EQ(second.error, 0);
  EXPECT_EQ(second.text, "1");
  Detach(f);
}

// The log has to hold five lines: the SETPROP that starts the trace, the GETPROP, the OPEN, the
// program's own line and the SETPROP that ends it. The later write and the CLOSE come after the
// end and must leave nothing, though both still return 0.
TEST_F(DriverProp, TraceStartedByPropertyHoldsOneLinePerOperation) {
  Small p(dir_.file("SMALL.DBF"));
  RuntimeFile* f = p.d.file();
  ASSERT_EQ(zr::Call(kOpCreate, f).error, 0);
  std::string log = dir_.file("trace.log");
  EXPECT_EQ(zr::SetProp(f, 29443, log).error, 0);
  EXPECT_EQ(zr::GetProp(f, 29443).text, log);
  EXPECT_EQ(zr::Call(kOpOpen, f, nullptr, {18}).error, 0);
  EXPECT_EQ(zr::SetProp(f, 29442, "a line of the program").error, 0);
  EXPECT_EQ(zr::SetProp(f, 29443, "").error, 0);
  EXPECT_EQ(zr::GetProp(f, 29443).text, "");
  EXPECT_EQ(zr::SetProp(f, 29442, "not written").error, 0);
  EXPECT_EQ(zr::Call(kOpClose, f).error, 0);
  // A log in a directory that does not exist gives the error to the caller. The first trace is
  // already over, so this call cannot add to the log counted below.
  EXPECT_EQ(zr::SetProp(f, 29443, dir_.file("no/such/dir/t.log")).error, 5);

  std::vector<std::string> lines;
  std::stringstream in(Slurp(log));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // This has to stop the test on a wrong count, since the loop indexes the five entries of names
  // by line.
  ASSERT_EQ(lines.size(), 5u) << Slurp(log);
  // The null stands for the program's own line, which is searched only for its text and not for an
  // operation, a result or a time.
  const char* names[] = {"SETPROP", "GETPROP", "OPEN", nullptr, "SETPROP"};
  for (size_t i = 0; i < lines.size(); ++i) {
    if (names[i] == nullptr) {
      EXPECT_NE(lines[i].find("a line of the program"), std::string::npos) << lines[i];
      continue;
    }
    EXPECT_NE(lines[i].find(std::string(" dBase3 ") + names[i] + " "), std::string::npos)
        << lines[i];
    EXPECT_NE(lines[i].find(" result 0 "), std::string::npos) << lines[i];
    EXPECT_NE(lines[i].find(" ms"), std::string::npos) << lines[i];
  }
  Detach(f);
}

TEST_F(DriverProp, NameOfAnOpenFileIsNotReplaced) {
  Small p(dir_.file("SMALL.DBF"));
  RuntimeFile* f = p.d.file();
  ASSERT_EQ(zr::Call(kOpCreate, f).error, 0);
  ASSERT_EQ(zr::Call(kOpOpen, f, nullptr, {18}).error, 0);
  // A copy of the name taken before the attempt, so that a change made in place in the block would
  // still be noticed.
  std::string name = f->fcb->file_name;
  EXPECT_EQ(zr::SetProp(f, 29462, dir_.file("OTHER.DBF")).error, kZrErrFileOpen);
  EXPECT_EQ(zr::GetProp(f, 29462).text, name);
  EXPECT_EQ(zr::Call(kOpClose, f).error, 0);
  // After the close no handle may remain, which also shows that the refused SETPROP did not open
  // anything under the other name.
  EXPECT_EQ(xbHandleTable.in_use, 0);
  Detach(f);
}

}  // namespace
