// The declaration error reporters: a driver building its blocks from a FILE declaration reports
// each problem against the field, key, key component or memo it concerns, and the reporter's answer
// becomes the result of the build. Every report is kept so that tests (and a development
// environment) can show what was wrong.
#include <mutex>
#include <vector>

#include "abi/control_blocks.h"
#include "host/zr_api.h"
#include "host/zr_services.h"

namespace {

// A binary memo is declared with an attribute that this runtime reports to the driver, which
// supports such memos: that report is a notice and must not fail the build.
constexpr int32_t kMemoNoticeBinary = 6;
// A field whose NAME differs from the data file's field name is reported with code 0: a notice,
// the open goes on with the file's name.
constexpr int32_t kFieldNoticeName = 0;

std::mutex& ReportLock() {
  static std::mutex m;
  return m;
}

std::vector<zr::Report>& Log() {
  static auto* log = new std::vector<zr::Report>();
  return *log;
}

int32_t& ResultCode() {
  static int32_t code = kZrErrBadDeclaration;
  return code;
}

// The runtime's own words for the declaration errors a driver reports without a text.
const char* OwnText(zr::Report::Kind kind, int32_t code) {
  struct Text {
    zr::Report::Kind kind;
    int32_t code;
    const char* text;
  };
  static const Text kTexts[] = {
      {zr::Report::kField, 0, "NAME differs from the data file's field name"},
      {zr::Report::kField, 1, "Field has neither a label nor a NAME"},
      {zr::Report::kField, 2, "Field type not supported by the driver"},
      {zr::Report::kField, 3, "Array field that is not an overlay"},
      {zr::Report::kField, 4, "String longer than 254 characters"},
      {zr::Report::kField, 5, "Field or record larger than 4000 bytes"},
      {zr::Report::kKey, 1, "Key has neither a label nor a NAME"},
      {zr::Report::kKey, 2, "More than 1023 keys"},
      {zr::Report::kComponent, 1, "Descending component"},
      {zr::Report::kMemo, 1, "Memo has neither a label nor a NAME"},
      {zr::Report::kMemo, 2, "More than 1023 memos"},
      {zr::Report::kMemo, 3, "Memo larger than 2147483647 bytes"},
      {zr::Report::kMemo, 4, "Memo attribute not supported by the driver"},
      {zr::Report::kMemo, 6, "Binary memo"},
  };
  for (const Text& t : kTexts)
    if (t.kind == kind && t.code == code) return t.text;
  return "";
}

const char* Either(const char* a, const char* b) {
  return a != nullptr && a[0] != '\0' ? a : b != nullptr ? b : "";
}

// What the report is against, as a program names it.
std::string BlockName(zr::Report::Kind kind, const void* block) {
  if (block == nullptr) return "";
  switch (kind) {
    case zr::Report::kField: {
      const auto* f = static_cast<const Drv_FLD*>(block);
      return Either(f->label, Either(f->external_name, f->dbf_name));
    }
    case zr::Report::kKey:
    case zr::Report::kComponent: {
      const auto* k = static_cast<const Drv_KCB*>(block);
      return Either(k->label, k->index_name);
    }
    case zr::Report::kMemo: {
      const auto* m = static_cast<const Drv_MCB*>(block);
      return Either(m->label, m->name);
    }
  }
  return "";
}

int32_t Record(zr::Report::Kind kind, const void* block, int32_t component, int32_t code,
               const char* attribute, const char* text, bool notice) {
  std::lock_guard<std::mutex> hold(ReportLock());
  Log().push_back(zr::Report{kind, block, component, code, attribute ? attribute : "",
                             Either(text, OwnText(kind, code)), BlockName(kind, block)});
  return notice ? 0 : ResultCode();
}

}  // namespace

extern "C" {

int32_t DFSetFielderror(Drv_FLD* field, int32_t code, const char* attribute, const char* text) {
  return Record(zr::Report::kField, field, 0, code, attribute, text, code == kFieldNoticeName);
}

int32_t DFSetKeyerror(Drv_KCB* key, int32_t code, const char* attribute, const char* text) {
  return Record(zr::Report::kKey, key, 0, code, attribute, text, false);
}

int32_t DFSetComponentError(Drv_KCB* key, int32_t component, int32_t code, const char* attribute,
                            const char* text) {
  return Record(zr::Report::kComponent, key, component, code, attribute, text, false);
}

int32_t DFSetMemoerror(Drv_MCB* memo, int32_t code, const char* attribute, const char* text) {
  return Record(zr::Report::kMemo, memo, 0, code, attribute, text, code == kMemoNoticeBinary);
}

}  // extern "C"

namespace zr {

std::vector<Report> Reports() {
  std::lock_guard<std::mutex> hold(ReportLock());
  return Log();
}

void ClearReports() {
  std::lock_guard<std::mutex> hold(ReportLock());
  Log().clear();
}

void SetReportResult(int32_t code) {
  std::lock_guard<std::mutex> hold(ReportLock());
  ResultCode() = code;
}

}  // namespace zr
