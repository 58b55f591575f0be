// The dictionary interface object and its creation procedure, and the import's place behind
// SEND "IMPORTFILE". The object takes neither the entry lock nor the critical section: it serves
// the development environment, where one thread uses the driver.
#include "design/dict_interface.h"

#include <new>

#include "design/builder.h"
#include "design/import.h"
#include "driver/driver_api.h"
#include "host/zr_services.h"

namespace {

class DrvInterface final : public IDrvInterface, public CInterface {
 public:
  explicit DrvInterface(IDRVMETAWINDOW* builder) : builder_(builder) {}
  ~DrvInterface() override {
    if (builder_ != nullptr) builder_->ops->release(builder_);
  }

  int32_t AddRef() override { return CInterface::AddRef(); }
  int32_t Release() override { return CInterface::Release(); }

  int32_t Supports(int32_t kind) override {
    if (kind == kDictKindImport) return 1;
    return builder_ != nullptr ? builder_->ops->query(builder_, kind) : 0;
  }

  int32_t ImportFile(RuntimeFile* file) override {
    Zra$clearerror();
    int32_t rc = Import(file);
    if (rc != kZrOk && rc != kZrErrReported) {
      Zra$seterror(rc);
      Zra$SetErrorFile(file);
    }
    return rc;
  }

  int32_t EditDriverString(int32_t capacity, char* buffer) override {
    return builder_ != nullptr ? builder_->ops->edit(builder_, capacity, buffer) : 0;
  }

 private:
  static int32_t Import(RuntimeFile* file) {
    if (file == nullptr) return kZrErrBadDeclaration;
    if (file->fcb == nullptr) {
      int32_t rc = drv_BuildState(file, drv_Registration());
      if (rc != kZrOk) return rc;
    }
    if (file->fcb->status & kStatusOpen) return kZrErrFileNotOpen;
    return imp_ImportFile(file->fcb);
  }

  IDRVMETAWINDOW* builder_;
};

// SEND "IMPORTFILE" reaches the import through the dispatcher's hook, set when the library loads.
const bool kImportInstalled = (drv_ImportHandler = &imp_SendImportFile, true);

}  // namespace

void* drv_CreateInterface() {
  (void)kImportInstalled;
  IDRVMETAWINDOW* builder = bld_NewBuilder();
  auto* object = new (std::nothrow) DrvInterface(builder);
  if (object == nullptr) {
    if (builder != nullptr) builder->ops->release(builder);
    return nullptr;
  }
  return static_cast<IDrvInterface*>(object);
}
