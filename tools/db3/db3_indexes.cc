// The indexes of a data file: reading an index's header, telling whether it belongs to the file
// (its key names the file's fields and has the type and length they give), finding those beside
// the file, and building an index so that an existing one is replaced only when the new one is
// complete.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>

#include "engine/dbf.h"
#include "engine/ndx/ndx.h"
#include "engine/xb_handles.h"
#include "tools/db3/db3.h"

namespace db3 {

namespace {

std::string Lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// True when every name in the expression that is not a function resolves to a field of the data
// file and there is at least one; quoted literals and .AND.-style words are skipped.
bool NamesFieldsOf(const DbfControl* d, const std::string& e) {
  int names = 0;
  for (size_t i = 0; i < e.size();) {
    char c = e[i];
    if (c == '"' || c == '\'') {
      size_t close = e.find(c, i + 1);
      if (close == std::string::npos) return false;
      i = close + 1;
    } else if (c == '.') {
      size_t close = e.find('.', i + 1);
      i = close == std::string::npos ? e.size() : close + 1;
    } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
      size_t j = i;
      while (j < e.size() && (std::isalnum(static_cast<unsigned char>(e[j])) || e[j] == '_')) ++j;
      size_t k = j;
      while (k < e.size() && e[k] == ' ') ++k;
      if (k >= e.size() || e[k] != '(') {
        // The whole name, not the evaluator's abbreviation: an index of another file whose
        // names only begin like ours is not one of ours.
        std::string name = e.substr(i, j - i);
        if (xbDbfFieldNumber(d, name.c_str()) < 0) return false;
        ++names;
      }
      i = j;
    } else {
      ++i;
    }
  }
  return names > 0;
}

// A name for the new index in the target's directory, claimed so that no other file is taken.
bool ClaimTemporary(const std::string& target, std::string* temp) {
  int fd = ClaimBeside(target, ".NDX", temp);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

}  // namespace

bool ReadIndexFact(const std::string& name, IndexFact* out, std::string* error) {
  int32_t h = kXbNoHandle;
  int32_t rc = xbNdxOpen(&h, name.c_str(), kDbfSelectorStandard | kXbModeReadOnly | kXbModeShared);
  if (rc < 0) {
    xbLastError = 0;
    *error = "cannot open the index: " + IndexRefusal(name, rc);
    return false;
  }
  NdxInfo ni{};
  char expr[kNdxMaxExpression + 1] = {};
  rc = xbNdxInfo(h, &ni);
  if (rc >= 0) rc = xbNdxExpression(h, expr);
  xbNdxClose(h);
  xbLastError = 0;
  if (rc < 0) {
    *error = "cannot read the index's header: " + ErrorText(rc);
    return false;
  }
  out->file = name;
  out->expression = expr;
  out->type = ni.key_type == 'C' ? 'C' : 'N';
  out->key_length = ni.key_length;
  out->unique = ni.unique != 0;
  return true;
}

bool IndexFits(int32_t dbf, const IndexFact& f) {
  const DbfControl* d = static_cast<const DbfControl*>(xbHandleBlock(dbf, kXbKindDbf));
  if (!d || !NamesFieldsOf(d, f.expression)) return false;
  char type = 0;
  int32_t length = 0;
  std::string error;
  if (!KeyShape(dbf, f.expression, &type, &length, &error)) return false;
  if ((type == 'C') != (f.type == 'C')) return false;
  return type != 'C' || length == f.key_length;
}

std::vector<IndexFact> IndexesOf(const std::string& dbf_name, int32_t dbf) {
  std::vector<IndexFact> out;
  std::filesystem::path given_dir = std::filesystem::path(dbf_name).parent_path();
  std::filesystem::path dir = given_dir.empty() ? "." : given_dir;
  std::error_code ec;
  std::vector<std::string> found;
  for (auto it = std::filesystem::directory_iterator(dir, ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    if (Lower(it->path().extension().string()) != ".ndx") continue;
    found.push_back(given_dir.empty() ? it->path().filename().string() : it->path().string());
  }
  std::sort(found.begin(), found.end());
  for (const std::string& name : found) {
    IndexFact f;
    std::string error;
    if (ReadIndexFact(name, &f, &error) && IndexFits(dbf, f)) out.push_back(f);
  }
  return out;
}

bool AllIndexesNamed(const std::string& cmd, const std::string& dbf_name, int32_t dbf,
                     const std::vector<std::string>& named, bool ignore) {
  std::string left_out;
  for (const IndexFact& f : IndexesOf(dbf_name, dbf)) {
    bool listed = std::any_of(named.begin(), named.end(),
                              [&](const std::string& n) { return SameFile(n, f.file); });
    if (!listed) left_out += (left_out.empty() ? "" : ", ") + f.file;
  }
  if (left_out.empty()) return true;
  if (ignore) {
    Message(dbf_name + ": warning: " + left_out +
            " will no longer match the file (--ignore-index)");
    return true;
  }
  Message(dbf_name + ": its indexes " + left_out + " are not named; " + cmd +
          " would leave them stale. Name them too, or give --ignore-index");
  return false;
}

int IndexesDistinct(const std::string& cmd, const std::vector<std::string>& named) {
  for (size_t i = 0; i < named.size(); ++i)
    for (size_t j = 0; j < i; ++j)
      if (named[i] == named[j] || SameFile(named[i], named[j]))
        return UsageError(cmd + ": the index " + named[i] + " is named twice");
  return kExitOk;
}

bool IndexTargetAllowed(const std::string& dbf_name, const std::string& ndx_name) {
  if (SameFile(ndx_name, dbf_name) || ndx_name == dbf_name) {
    Message(ndx_name + ": is the data file itself; an index needs a file of its own");
    return false;
  }
  std::string memo = MemoNameFor(dbf_name);
  if (SameFile(ndx_name, memo)) {
    Message(ndx_name + ": is the memo file of " + dbf_name + "; an index needs a file of its own");
    return false;
  }
  std::error_code ec;
  if (std::filesystem::is_directory(ndx_name, ec)) {
    Message(ndx_name + ": is a directory");
    return false;
  }
  if (!std::filesystem::exists(ndx_name, ec)) return true;
  IndexFact f;
  std::string error;
  if (!std::filesystem::is_regular_file(ndx_name, ec) || !ReadIndexFact(ndx_name, &f, &error)) {
    Message(ndx_name + ": exists and is not an index file; it is left alone (remove it first)");
    return false;
  }
  return true;
}

bool BuildIndexInPlace(const std::string& dbf_name, int32_t dbf, const std::string& ndx_name,
                       const std::string& expression, bool unique) {
  std::string temp;
  if (!ClaimTemporary(ndx_name, &temp)) return false;
  std::error_code ec;
  if (!BuildIndex(dbf_name, dbf, temp, expression, unique)) {
    std::filesystem::remove(temp, ec);
    return false;
  }
  std::filesystem::rename(temp, ndx_name, ec);
  if (ec) {
    Message(ndx_name + ": the new index cannot take its name: " + ec.message());
    std::filesystem::remove(temp, ec);
    return false;
  }
  return true;
}

}  // namespace db3
