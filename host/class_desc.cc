// ClassDesc: the record descriptor of a declared FILE as drivers walk it.
#include "host/zr_services.h"

// Gives bounds-checked read access to a record descriptor that it points to but does not copy, so
// the descriptor must outlive the object. A null descriptor, a null field array or a negative
// count reads as zero fields.
class_descriptor::~class_descriptor() = default;

ClassDesc::ClassDesc(const void* descriptor)
    : desc_(static_cast<const RuntimeRecordDesc*>(descriptor)) {}

int32_t ClassDesc::NFields() const {
  if (desc_ == nullptr || desc_->fields == nullptr || desc_->count < 0) return 0;
  return desc_->count;
}

const RuntimeFieldDesc* ClassDesc::FieldDesc(int32_t i) const {
  if (i < 0 || i >= NFields()) return nullptr;
  return &desc_->fields[i];
}

int32_t ClassDesc::Elements(const RuntimeFieldDesc* field) {
  if (field == nullptr) return 0;
  int64_t n = 1;
  int32_t dims = field->dim_count;
  if (dims > kZrMaxDims) dims = kZrMaxDims;
  for (int32_t d = 0; d < dims; ++d) {
    // A dimension of zero or less counts as one, so 3, 0, 4 give 12.
    n *= field->dims[d] > 0 ? field->dims[d] : 1;
    if (n > INT32_MAX) return INT32_MAX;
  }
  return static_cast<int32_t>(n);
}
