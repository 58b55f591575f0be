// Building the per-file control blocks from the declarations: fields, keys, memos, the reports
// of declaration errors, the engine's user count, and a teardown that leaves nothing behind.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "driver/driver_api.h"
#include "engine/xb_handles.h"
#include "host/zr_api.h"
#include "host/zr_services.h"

namespace {

// Field options, one aspect at a time.
zr::FieldOpts Named(const std::string& name, const std::string& picture = "") {
  // Both texts may stay empty: without a name the build takes the field's label, and an empty
  // picture means none is declared.
  zr::FieldOpts o;
  o.name = name;
  o.picture = picture;
  return o;
}
// The number is the one a declaring call returned. Fields count from 1, which leaves 0 for "over
// nothing"; Dims uses that to declare an array that stands on its own.
zr::FieldOpts Over(int field, std::vector<int32_t> dims = {}) {
  zr::FieldOpts o;
  o.over = field;
  o.dims = std::move(dims);
  return o;
}
zr::FieldOpts Dims(std::vector<int32_t> dims) {
  return Over(0, std::move(dims));
}

class DriverState : public ::testing::Test {
 protected:
  void SetUp() override {
    zr::UseDriver(&DBASE3);
    zr::ClearReports();
    zr::ClearActivations();
    zr::ClearStack();
    // The report's result decides whether a build goes on: with 47 a refusing error ends it and
    // becomes its result, with 0 the build continues and further errors can be collected.
    zr::SetReportResult(47);
  }
  void TearDown() override {
    zr::SetReportResult(47);
    // Every test must destroy what it built, and a failed build must not stay counted as an engine
    // user.
    EXPECT_EQ(xbEngineUsers, 0);
  }
  // Calls the builder directly, without the dispatcher, so its result and its reports can be seen
  // unaltered.
  static int32_t Build(zr::FileDecl& d) { return drv_BuildState(d.file(), drv_Registration()); }
  static std::vector<zr::Report> ReportsOf(zr::Report::Kind kind) {
    std::vector<zr::Report> out;
    for (auto& r : zr::Reports())
      if (r.kind == kind) out.push_back(r);
    return out;
  }
};

// Having no fields is not an error: the block is built with a null field list, and the file counts
// as a user of the engine like others.
TEST_F(DriverState, FileWithoutDescriptorHasNoFields) {
  zr::FileDecl d("NOREC.DBF");
  d.NoDescriptor();
  ASSERT_EQ(Build(d), 0);
  Drv_FCB* fcb = d.file()->fcb;
  ASSERT_NE(fcb, nullptr);
  EXPECT_EQ(+fcb->field_count, 0);
  EXPECT_EQ(+fcb->fields, nullptr);
  EXPECT_EQ(xbEngineUsers, 1);
  drv_DestroyState(d.file());
  EXPECT_EQ(d.file()->fcb, nullptr);
}

TEST_F(DriverState, BlockTakesTheDeclaration) {
  zr::FileDecl d("C:\\DATA\\CUST.DBF", "EXTERRORS", "owner");
  d.Create().Oem();
  int code = d.String("CODE", 8, Named("CUSTCODE", "@!"));
  d.BeginGroup("ADDR");
  int street = d.String("STREET", 30);
  d.String("CITY", 20);
  d.EndGroup();
  int amount = d.Real("AMOUNT");
  d.Long("WHOLE", Over(amount));  // lies over AMOUNT
  d.Date("SINCE");
  d.Key("BYCODE", "CUSTCODE", {code}, kZrKeyDuplicates | kZrKeyRuntimeBit | kZrKeyIndex);
  d.Key("BYSTREET", "", {street, code});
  ASSERT_EQ(Build(d), 0);
  RuntimeFile* f = d.file();
  Drv_FCB* fcb = f->fcb;
  EXPECT_STREQ(fcb->file_name, "C:\\DATA\\CUST.DBF");
  EXPECT_STREQ(fcb->owner, "owner");
  EXPECT_STREQ(fcb->driver_string, "EXTERRORS");
  EXPECT_EQ(+fcb->attributes, kFcbAttrCreate | kFcbAttrOem);
  EXPECT_EQ(+fcb->record, f->record);
  EXPECT_EQ(+fcb->record_length, f->record_length);
  EXPECT_EQ(+fcb->runtime_file, f);
  // The name is not copied: the pointer goes to the start of the registration record, where the
  // padded driver name stands.
  EXPECT_EQ(+fcb->driver_name, static_cast<const void*>(&dB3$DrvReg));
  EXPECT_NE(+fcb->trace, nullptr);
  // The build opens no data file, so there is no handle yet.
  EXPECT_EQ(+fcb->dbf_handle, -1);
  EXPECT_EQ(+fcb->dialect, 1u);

  struct {
    uint8_t type;
    const char* dbf_name;
    // dbf_field numbers only what is stored as a column of its own. The group and the overlay get
    // -1 and use up no number, so the run is 0, -1, 1, 2, 3, -1, 4. The group's size is the sum of
    // its members, 30 + 20 = 50.
    int32_t overlay, dbf_field, size;
  } want[] = {
      {kZrTypeString, "CUSTCODE", 0, 0, 8}, {kZrTypeGroup, "ADDR", 0, -1, 50},
      {kZrTypeString, "STREET", 0, 1, 30},  {kZrTypeString, "CITY", 0, 2, 20},
      {kZrTypeReal, "AMOUNT", 0, 3, 8},     {kZrTypeLong, "WHOLE", 1, -1, 4},
      {kZrTypeDate, "SINCE", 0, 4, 4},
  };
  ASSERT_EQ(+fcb->field_count, 7);
  for (int i = 0; i < 7; ++i) {
    const Drv_FLD& fl = fcb->fields[i];
    EXPECT_EQ(+fl.type, want[i].type) << i;
    EXPECT_STREQ(fl.dbf_name, want[i].dbf_name) << i;
    EXPECT_EQ(+fl.overlay, want[i].overlay) << i;
    EXPECT_EQ(+fl.dbf_field, want[i].dbf_field) << i;
    EXPECT_EQ(+fl.size, want[i].size) << i;
    EXPECT_EQ(+fl.desc_index, i + 1);
  }
  // CODE was given the name CUSTCODE, while STREET has none and takes its label; the flag keeps
  // the two cases apart.
  EXPECT_EQ(+fcb->fields[0].name_from_label, 0);
  EXPECT_EQ(+fcb->fields[2].name_from_label, 1);
  EXPECT_STREQ(fcb->fields[0].picture, "@!");
  EXPECT_EQ(+fcb->fields[0].string_length, 8);
  EXPECT_EQ(+fcb->fields[1].group_members, 2);
  // For an overlay this holds the position, counted from 0, of the field below it: CODE, ADDR,
  // STREET and CITY come first, so AMOUNT is 4.
  EXPECT_EQ(+fcb->fields[5].group_first, 4);  // WHOLE lies over AMOUNT

  ASSERT_EQ(+fcb->key_count, 2);
  Drv_KCB* k0 = &fcb->keys[0];
  // Runtime key and control block point at each other, so teardown has to clear the runtime's side
  // or it would keep an address of freed memory.
  EXPECT_EQ(d.key(0)->kcb, k0);
  EXPECT_EQ(+k0->fcb, fcb);
  EXPECT_EQ(+k0->runtime_key, d.key(0));
  EXPECT_EQ(+k0->key_number, 0);
  EXPECT_STREQ(k0->index_name, "CUSTCODE");
  EXPECT_STREQ(k0->label, "BYCODE");
  // The runtime's own bit is carried over under its old value, while the other two appear as the
  // block's own flags.
  EXPECT_EQ(+k0->attributes, kKcbDuplicates | kZrKeyRuntimeBit | kKcbIndex);
  ASSERT_EQ(+k0->component_count, 1);
  EXPECT_EQ(+k0->components[0].field, &fcb->fields[0]);
  Drv_KCB* k1 = &fcb->keys[1];
  EXPECT_EQ(+k1->key_number, 1);
  ASSERT_EQ(+k1->component_count, 2);
  // Components are addresses inside the field list, so that list must not move once the keys are
  // built. Field number 3, STREET, is element 2.
  EXPECT_EQ(+k1->components[0].field, &fcb->fields[2]);
  EXPECT_EQ(+k1->components[1].field, &fcb->fields[0]);
  EXPECT_EQ(+k1->components[0].descending, 0);

  // The build announces the file once, and the teardown must add the matching entry that takes it
  // back.
  auto acts = zr::Activations();
  ASSERT_EQ(acts.size(), 1u);
  EXPECT_TRUE(acts[0].activate);
  drv_DestroyState(f);
  EXPECT_EQ(d.key(0)->kcb, nullptr);
  EXPECT_FALSE(zr::Activations().back().activate);
}

// An index key may be declared without components. The build then adds kKcbDynamicIndex by itself
// and leaves the component list null.
TEST_F(DriverState, KeyWithoutComponentsOfAnIndex) {
  zr::FileDecl d("K.DBF");
  d.String("A", 4);
  d.Key("DYN", "DYN", std::vector<int32_t>{}, kZrKeyIndex);
  ASSERT_EQ(Build(d), 0);
  EXPECT_EQ(+d.file()->fcb->keys[0].attributes, kKcbIndex | kKcbDynamicIndex);
  EXPECT_EQ(+d.file()->fcb->keys[0].components, nullptr);
  drv_DestroyState(d.file());
}

// One field declaration and what the build makes of it.
struct FieldCase {
  const char* what;
  // A plain function pointer, so the lambdas in the table cannot capture anything; each one gets a
  // fresh declaration to fill.
  void (*declare)(zr::FileDecl&);
  int32_t result;         // of the build, the reporter giving 47
  int32_t field_error;    // 0: no field report
  const char* attribute;  // of the report
  const char* field;      // label of the reported field
};

const FieldCase kFieldCases[] = {
    {"exactly 4000 bytes",
     [](zr::FileDecl& d) {
       // 15 strings of 250 bytes make 3750, and the last one brings the record to exactly 4000,
       // the largest size accepted. The next case adds one byte more and is refused.
       for (int i = 0; i < 15; ++i) d.String("S" + std::to_string(i), 250);
       d.String("LAST", 250);
     },
     0, 0, "", ""},
    {"4001 bytes",
     [](zr::FileDecl& d) {
       for (int i = 0; i < 15; ++i) d.String("S" + std::to_string(i), 250);
       d.String("LAST", 251);
     },
     47, 5, "SIZE", "LAST"},
    {"string of 254", [](zr::FileDecl& d) { d.String("A", 254); }, 0, 0, "", ""},
    {"string of 255", [](zr::FileDecl& d) { d.String("A", 255); }, 47, 4, "", "A"},
    {"array on its own", [](zr::FileDecl& d) { d.Long("A", Dims({3})); }, 47, 3, "", "A"},
    {"array over a field",
     [](zr::FileDecl& d) {
       // An array is accepted only when it lies over another field. Here three longs of 4 bytes
       // cover the 12 bytes of the string exactly.
       int a = d.String("A", 12);
       d.Long("PARTS", Over(a, {3}));
     },
     0, 0, "", ""},
    {"a field over 4000 bytes", [](zr::FileDecl& d) { d.Field(kZrTypeByte, "HUGE", 4001); }, 47, 5,
     "DIM", "HUGE"},
    {"unsupported type", [](zr::FileDecl& d) { d.Short("S"); }, 47, 2, "", "S"},
    {"unsupported type as overlay",
     [](zr::FileDecl& d) {
       // The type check concerns fields that are stored themselves; over a supported field the
       // same type passes.
       int a = d.Long("A");
       d.Short("S", Over(a));
     },
     0, 0, "", ""},
    {"all accepted types",
     [](zr::FileDecl& d) {
       d.Byte("B");
       d.Date("D");
       d.Long("L");
       d.Real("R");
       d.String("S", 1);
       d.BeginGroup("G");
       d.Long("GL");
       d.EndGroup();
     },
     0, 0, "", ""},
};

TEST_F(DriverState, FieldDeclarations) {
  for (const FieldCase& c : kFieldCases) {
    zr::ClearReports();
    zr::FileDecl d("F.DBF");
    c.declare(d);
    EXPECT_EQ(Build(d), c.result) << c.what;
    auto reports = ReportsOf(zr::Report::kField);
    if (c.field_error == 0) {
      EXPECT_TRUE(reports.empty()) << c.what;
      EXPECT_NE(d.file()->fcb, nullptr) << c.what;
    } else {
      // Exactly one report is expected, since the refusal must end the build at the first error.
      ASSERT_EQ(reports.size(), 1u) << c.what;
      EXPECT_EQ(reports[0].code, c.field_error) << c.what;
      EXPECT_EQ(reports[0].attribute, c.attribute) << c.what;
      EXPECT_EQ(d.file()->fcb, nullptr) << c.what;  // a failed build leaves nothing
    }
    // Also runs after a failed build, when the file has no block, so the teardown has to accept
    // that.
    drv_DestroyState(d.file());
  }
}

TEST_F(DriverState, ReportedFieldThatCrossesTheLimitIsTheOne) {
  zr::FileDecl d("F.DBF");
  for (int i = 0; i < 15; ++i) d.String("S" + std::to_string(i), 250);
  d.String("LAST", 251);
  zr::SetReportResult(0);  // the runtime lets the build go on
  ASSERT_EQ(Build(d), 0);
  auto reports = ReportsOf(zr::Report::kField);
  ASSERT_EQ(reports.size(), 1u);
  // The total passes 4000 at the sixteenth field: 3750 + 251 = 4001. The address can be compared
  // only because the build was allowed to go on and the block still exists.
  EXPECT_EQ(reports[0].block, &d.file()->fcb->fields[15]);
  drv_DestroyState(d.file());
}

TEST_F(DriverState, CreateAttributeNeedsNames) {
  zr::FileDecl d("N.DBF");
  d.Create();
  d.String("", 4);
  d.Key("", "", {1});
  d.Memo("", "", 10);
  // The reporter now lets everything pass, so one build shows the nameless field, key and memo
  // together instead of stopping at the first.
  zr::SetReportResult(0);
  ASSERT_EQ(Build(d), 0);
  EXPECT_EQ(ReportsOf(zr::Report::kField).size(), 1u);
  EXPECT_EQ(ReportsOf(zr::Report::kField)[0].code, 1);
  ASSERT_EQ(ReportsOf(zr::Report::kKey).size(), 1u);
  EXPECT_EQ(ReportsOf(zr::Report::kKey)[0].code, 1);
  // The memo without a name is reported, and again by the create list: no field carries it.
  ASSERT_EQ(ReportsOf(zr::Report::kMemo).size(), 2u);
  EXPECT_EQ(ReportsOf(zr::Report::kMemo)[0].code, 1);
  EXPECT_EQ(ReportsOf(zr::Report::kMemo)[1].code, 702);
  drv_DestroyState(d.file());

  // With the runtime refusing, the first report ends the build.
  zr::ClearReports();
  zr::SetReportResult(47);
  // The same declaration is built again. A refusal must undo what was already set, including the
  // link from the runtime's key.
  EXPECT_EQ(Build(d), 47);
  EXPECT_EQ(d.file()->fcb, nullptr);
  EXPECT_EQ(d.key(0)->kcb, nullptr);
}

TEST_F(DriverState, DescendingComponentsAreReportedEach) {
  zr::FileDecl d("D.DBF");
  int a = d.String("A", 4);
  int b = d.String("B", 4);
  // A negative number asks for descending order, which is reported for each such component: here
  // positions 0 and 2. The field is found by the absolute value, so -1 still leads to element 0
  // and -2 to element 1.
  d.Key("K", "K", {-a, b, -b});
  zr::SetReportResult(0);
  ASSERT_EQ(Build(d), 0);
  auto reports = ReportsOf(zr::Report::kComponent);
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].component, 0);
  EXPECT_EQ(reports[1].component, 2);
  Drv_KCB* k = &d.file()->fcb->keys[0];
  EXPECT_EQ(+k->components[0].field, &d.file()->fcb->fields[0]);
  EXPECT_EQ(+k->components[0].descending, 1);
  EXPECT_EQ(+k->components[2].field, &d.file()->fcb->fields[1]);
  drv_DestroyState(d.file());

  zr::SetReportResult(47);
  EXPECT_EQ(Build(d), 47);
  EXPECT_EQ(d.file()->fcb, nullptr);
}

TEST_F(DriverState, BadComponentsGive75) {
  struct {
    const char* what;
    std::vector<int32_t> components;
  } cases[] = {
      {"array component", {2}},
      {"field 0", {0}},
      {"past the last field", {4}},
      {"far past", {-100000}},
  };
  for (auto& c : cases) {
    zr::FileDecl d("C.DBF");
    int a = d.String("A", 8);
    d.Long("PARTS", Over(a, {2}));
    d.Long("L");
    d.Key("K", "K", c.components);
    // The reporter would let the build go on, so 75 is the builder's own decision and cannot be
    // waved through: a component without a usable field leaves nothing to point to.
    zr::SetReportResult(0);
    EXPECT_EQ(Build(d), 75) << c.what;
    EXPECT_EQ(d.file()->fcb, nullptr) << c.what;
    EXPECT_EQ(d.key(0)->kcb, nullptr) << c.what;
  }
}

TEST_F(DriverState, MemosAreBlankAndForgottenAtTeardown) {
  zr::FileDecl d("M.DBF");
  d.String("A", 4);
  d.Memo("NOTES", "NOTE", 100);
  d.Memo("EMPTY", "", 0);
  ASSERT_EQ(Build(d), 0);
  Drv_FCB* fcb = d.file()->fcb;
  ASSERT_EQ(+fcb->memo_count, 2);
  Drv_MCB* m = &fcb->memos[0];
  EXPECT_STREQ(m->name, "NOTE");
  EXPECT_STREQ(m->label, "NOTES");
  EXPECT_EQ(+m->size, 100);
  EXPECT_EQ(+m->fcb, fcb);
  EXPECT_EQ(+m->runtime_memo, d.memo(0));
  EXPECT_EQ(d.memo(0)->mcb, m);
  // The runtime's memo and the control block share one buffer that belongs to the block. Teardown
  // must therefore null the runtime's pointer too, as checked below.
  EXPECT_EQ(d.memo(0)->buffer, +m->buffer);
  EXPECT_EQ(d.memo(0)->number, 1);
  EXPECT_EQ(d.memo(1)->number, 2);
  // A fresh buffer holds spaces over its whole declared size, not zeros.
  EXPECT_EQ(std::string(+m->buffer, 100), std::string(100, ' '));
  drv_DestroyState(d.file());
  EXPECT_EQ(d.memo(0)->buffer, nullptr);
  EXPECT_EQ(d.memo(0)->mcb, nullptr);
  EXPECT_EQ(d.memo(1)->buffer, nullptr);
}

TEST_F(DriverState, MemoErrors) {
  // The first refusal decides, whatever notice follows; a binary memo is only a notice.
  struct {
    uint8_t attributes;
    uint32_t size;
    // Codes in the order in which they are reported for the one memo.
    std::vector<int32_t> codes;
    int32_t result;
  } cases[] = {
      {kZrMemoBinary, 10, {6}, 0},
      {kZrMemoUnsupported, 10, {4}, 47},
      {kZrMemoUnsupported | kZrMemoBinary, 10, {4, 6}, 47},
      {0, 0x80000000u, {3}, 47},
  };
  // The reporter answers 47 throughout, yet the purely binary memo builds with result 0, so the
  // answer to code 6 is ignored. In the third case it must not wipe out the refusal of code 4
  // either. The size 0x80000000 is the first that no longer fits a signed 32-bit number.
  for (auto& c : cases) {
    zr::ClearReports();
    zr::FileDecl d("M.DBF");
    d.String("A", 4);
    d.Memo("M", "", c.size, c.attributes);
    EXPECT_EQ(Build(d), c.result);
    auto reports = ReportsOf(zr::Report::kMemo);
    ASSERT_EQ(reports.size(), c.codes.size());
    for (size_t i = 0; i < reports.size(); ++i) EXPECT_EQ(reports[i].code, c.codes[i]);
    EXPECT_EQ(d.file()->fcb != nullptr, c.result == 0);
    EXPECT_EQ(d.memo(0)->mcb != nullptr, c.result == 0);
    drv_DestroyState(d.file());
  }
}

TEST_F(DriverState, EngineStartsWithTheFirstFileAndStopsWithTheLast) {
  zr::FileDecl a("A.DBF"), b("B.DBF");
  a.String("X", 1);
  b.String("X", 1);
  ASSERT_EQ(Build(a), 0);
  EXPECT_EQ(xbEngineUsers, 1);
  // The handle table exists only while the engine has users: 250 entries from the first file on, 0
  // after the last one has gone.
  EXPECT_EQ(xbHandleTable.count, 250);
  EXPECT_EQ(xbDateFormat, 15);
  ASSERT_EQ(Build(b), 0);
  EXPECT_EQ(xbEngineUsers, 2);
  // A rebuild counts the file once.
  ASSERT_EQ(drv_RebuildState(a.file(), drv_Registration()), 0);
  EXPECT_EQ(xbEngineUsers, 2);
  drv_DestroyState(a.file());
  EXPECT_EQ(xbEngineUsers, 1);
  EXPECT_EQ(xbHandleTable.count, 250);
  drv_DestroyState(b.file());
  EXPECT_EQ(xbEngineUsers, 0);
  EXPECT_EQ(xbHandleTable.count, 0);
}

// A bare block is given to the file without starting the engine. Its teardown must know that and
// leave the count alone, or the engine would stop under the other file.
TEST_F(DriverState, BareBlockIsNoEngineUser) {
  zr::FileDecl a("A.DBF"), b("B.DBF");
  a.String("X", 1);
  ASSERT_EQ(Build(a), 0);
  ASSERT_EQ(drv_AllocBareState(b.file()), 0);
  EXPECT_EQ(xbEngineUsers, 1);
  drv_DestroyState(b.file());
  EXPECT_EQ(xbEngineUsers, 1);  // the other file still has its engine
  drv_DestroyState(a.file());
}

TEST_F(DriverState, RebuildFlagRebuildsFromTheCurrentDeclaration) {
  zr::FileDecl d("R.DBF", "BUFFERS=4");
  d.String("A", 4);
  d.Memo("M", "", 8);
  RuntimeFile* f = d.file();
  // The block does not exist yet; this first call through the dispatcher builds it from the
  // declaration.
  ASSERT_EQ(zr::Name(f).error, 0);
  // Leaves a mark in the buffer, so that the blank found after the rebuild proves the contents
  // were set up anew.
  f->fcb->memos[0].buffer[0] = 'x';
  d.SetDriverString("DELETED");
  // The flag only asks for the rebuild; it is carried out, and cleared, at the start of the next
  // call. The block is then read through the file again each time, since its old address may no
  // longer hold.
  f->fcb->rebuild = 1;
  ASSERT_EQ(zr::Name(f).error, 0);
  EXPECT_EQ(+f->fcb->rebuild, 0);
  EXPECT_STREQ(f->fcb->driver_string, "DELETED");
  EXPECT_EQ(+f->fcb->memos[0].buffer[0], ' ');
  // The runtime must be given the address of the new buffer, or it would go on writing to the old
  // one.
  EXPECT_EQ(d.memo(0)->buffer, +f->fcb->memos[0].buffer);
  zr::Call(kOpDetach, f, nullptr, {0});
}

TEST_F(DriverState, ScratchBufferGrowth) {
  zr::FileDecl d("S.DBF");
  d.String("A", 40);
  ASSERT_EQ(Build(d), 0);
  Drv_FCB* fcb = d.file()->fcb;
  ASSERT_NE(drv_Scratch(fcb, 10), nullptr);
  EXPECT_EQ(+fcb->scratch_size, 41);  // first request within the record: record length + 1
  char* same = fcb->scratch;
  // A request that fits in the present size, 41 of 41 bytes, returns the same buffer.
  EXPECT_EQ(drv_Scratch(fcb, 41), same);
  // Growing sets the size to just what was asked for, 300, and may move the buffer, so pointers
  // from earlier calls must not be used after it.
  ASSERT_NE(drv_Scratch(fcb, 300), nullptr);
  EXPECT_EQ(+fcb->scratch_size, 300);
  // A negative size is refused with null and not taken as a huge unsigned number.
  EXPECT_EQ(drv_Scratch(fcb, -1), nullptr);
  drv_DestroyState(d.file());
}

}  // namespace
