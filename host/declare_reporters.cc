// The declaration error reporters: a driver building its blocks from a FILE declaration reports
// each problem against the field, key, key component or memo it concerns, and the reporter's answer
// becomes the result of the build. Every report is kept so that tests (and a development
// environment) can show what was wrong.
#include <mutex>
#include <vector>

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

int32_t Record(zr::Report::Kind kind, const void* block, int32_t component, int32_t code,
               const char* attribute, const char* text, bool notice) {
  std::lock_guard<std::mutex> hold(ReportLock());
  Log().push_back(
      zr::Report{kind, block, component, code, attribute ? attribute : "", text ? text : ""});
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
