// The two naming steps of an imported key: the fields its expression names, and a label that
// no field, reserved word or the file itself already uses.
#include <cstdlib>
#include <cstring>
#include <string>

#include "design/import.h"
#include "host/zr_services.h"

namespace {

bool WordChar(unsigned char c) {
  return Zra$isfisalnum(c) || c == '_';
}

bool SameText(const std::string& a, const char* b) {
  if (b == nullptr || a.size() != std::strlen(b)) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Zra$isftoupper(static_cast<unsigned char>(a[i])) !=
        Zra$isftoupper(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// The field's DBF name without the type that the import wrote after '=' (AMOUNT=N(10.2)).
std::string NameProper(const Drv_FLD* f) {
  std::string name = f->dbf_name != nullptr ? f->dbf_name : "";
  size_t eq = name.find('=');
  return eq == std::string::npos ? name : name.substr(0, eq);
}

// The field a word of an expression names: by its label (or DBF name source without label),
// else by its DBF name, so that a field whose label became NAME_FIELD is still found.
int32_t FieldOfWord(const Drv_FCB* fcb, const std::string& word) {
  for (int32_t i = 0; i < fcb->field_count; ++i) {
    const Drv_FLD* f = &fcb->fields[i];
    if (SameText(word, f->label != nullptr ? f->label : f->dbf_name)) return i;
  }
  for (int32_t i = 0; i < fcb->field_count; ++i)
    if (SameText(word, NameProper(&fcb->fields[i]).c_str())) return i;
  return -1;
}

bool HasComponent(const Drv_KCB* key, const Drv_FLD* field) {
  for (int32_t i = 0; i < key->component_count; ++i)
    if (key->components[i].field == field) return true;
  return false;
}

// Prefixes the label with "KEY_"; false when memory runs out.
bool Prefix(Drv_KCB* key) {
  std::string label = std::string("KEY_") + (key->label != nullptr ? key->label : "");
  char* copy = drv_MakeCSTRING(label.c_str(), kZrNulTerminated);
  if (copy == nullptr) return false;
  std::free(key->label);
  key->label = copy;
  return true;
}

}  // namespace

int32_t imp_FindKeyComponents(Drv_FCB* fcb, Drv_KCB* key) {
  const char* text = key->expression != nullptr ? key->expression : "";
  size_t n = std::strlen(text);
  for (size_t i = 0; i < n;) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\'' || c == '"') {  // a quoted literal names no field
      const char* close = std::strchr(text + i + 1, c);
      i = close != nullptr ? static_cast<size_t>(close - text) + 1 : n;
      continue;
    }
    if (!WordChar(c)) {
      ++i;
      continue;
    }
    size_t start = i;
    while (i < n && WordChar(static_cast<unsigned char>(text[i]))) ++i;
    size_t after = i;
    while (after < n && text[after] == ' ') ++after;
    if (after < n && text[after] == '(') continue;  // a function name
    int32_t f = FieldOfWord(fcb, std::string(text + start, i - start));
    if (f < 0 || HasComponent(key, &fcb->fields[f])) continue;
    auto* grown = static_cast<Drv_KeyComponent*>(std::realloc(
        key->components, sizeof(Drv_KeyComponent) * static_cast<size_t>(key->component_count + 1)));
    if (grown == nullptr) return kZrErrNoMemory;
    key->components = grown;
    Drv_KeyComponent component = {&fcb->fields[f], 0};
    key->components[key->component_count] = component;
    key->component_count = key->component_count + 1;
  }
  return kZrOk;
}

int32_t imp_UniqueKeyLabel(Drv_FCB* fcb, Drv_KCB* key) {
  if (key->label == nullptr) return kZrOk;
  size_t len = std::strlen(key->label);
  while (len > 0 && key->label[len - 1] == ' ') key->label[--len] = '\0';
  if (drv_IsReservedWord(key->label) || SameText(key->label, fcb->second_name)) {
    if (!Prefix(key)) return kZrErrNoMemory;
  }
  // Each prefix makes the label longer than before, so the walk ends once it is longer than
  // every field's names and every label of the keys before this one.
  for (bool clash = true; clash;) {
    clash = false;
    for (int32_t i = 0; i < fcb->field_count && !clash; ++i) {
      const Drv_FLD* f = &fcb->fields[i];
      clash = SameText(key->label, f->label) || SameText(key->label, f->dbf_name);
    }
    for (int32_t i = 0; i < fcb->key_count && &fcb->keys[i] != key && !clash; ++i)
      clash = SameText(key->label, fcb->keys[i].label);
    if (clash && !Prefix(key)) return kZrErrNoMemory;
  }
  return kZrOk;
}
