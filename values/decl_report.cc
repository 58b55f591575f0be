// Reports of declaration errors against a field or a memo: the runtime's translated text for the
// message number when its store has one, else the built-in English text, and the attribute name.
#include "host/zr_services.h"
#include "values/decl.h"

namespace {

constexpr int32_t kFieldMessageBase = 220001;
constexpr int32_t kMemoMessageBase = 250001;

struct ReportText {
  int32_t code;
  const char* text;
  const char* attribute;
};

constexpr ReportText kFieldTexts[] = {
    {kDeclErrName, "Invalid Picture in NAME", "NAME"},
    {kDeclErrPicture, "Invalid Picture", "PICTURE"},
    {kDeclErrNoPointer, "No MEMO is named after this LONG field", "NAME"},
    {kDeclErrNameLength, "Name longer than the 10 characters of a dBase field name", "NAME"},
    {kDeclErrNameTwice, "Name already given to another field of the file", "NAME"},
};
constexpr ReportText kMemoTexts[] = {
    {kDeclErrName, "Incorrectly formed Name", "NAME"},
    {kDeclErrNoPointer, "No Matching LONG or CHAR(10) in record structure", "NAME"},
};
constexpr ReportText kOtherText = {0, "Internal Error", "Unknown"};

template <size_t N>
const ReportText& Lookup(const ReportText (&table)[N], int32_t code) {
  for (const ReportText& t : table)
    if (t.code == code) return t;
  return kOtherText;
}

const char* Text(int32_t number, const ReportText& builtin) {
  const char* stored = Zra$IsfGetMsg(number);
  return stored != nullptr ? stored : builtin.text;
}

}  // namespace

int32_t decl_FieldError(Drv_FLD* field, int32_t code) {
  const ReportText& t = Lookup(kFieldTexts, code);
  return DFSetFielderror(field, code, t.attribute, Text(kFieldMessageBase + code, t));
}

int32_t decl_MemoError(Drv_MCB* memo, int32_t code) {
  const ReportText& t = Lookup(kMemoTexts, code);
  return DFSetMemoerror(memo, code, t.attribute, Text(kMemoMessageBase + code, t));
}
