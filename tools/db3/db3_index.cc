// db3 index: build an index file from a key expression by the engine's external sort, with the key
// type and length the expression gives. The data file, its memo file and any file that is not an
// index are never overwritten; an existing index is replaced only by a complete new one.
#include <iostream>
#include <vector>

#include "engine/dbf.h"
#include "engine/ndx/ndx.h"
#include "engine/xb_handles.h"
#include "tools/db3/db3.h"

namespace db3 {

bool BuildIndex(const std::string& dbf_name, int32_t dbf, const std::string& ndx_name,
                const std::string& expression, bool unique) {
  char type = 0;
  int32_t length = 0;
  if (!KeyTypeOf(dbf_name, dbf, expression, &type, &length)) return false;
  std::vector<char> text(expression.begin(), expression.end());
  text.push_back(0);
  uint32_t type_word = uint32_t(type) | (unique ? kNdxTypeUnique : 0);
  // The engine's build runs as one call: the terminal shows that it is at work.
  Activity activity("index");
  int32_t rc = xbNdxBuild(dbf, ndx_name.c_str(), type_word, text.data(), length);
  activity.Done();
  if (rc < 0) {
    FileError(ndx_name, rc, "cannot build the index");
    return false;
  }
  return true;
}

int RunIndex(const IndexOptions& o) {
  int32_t dbf;
  if (!OpenDbf(o.file, true, &dbf)) return kExitFailed;
  // The engine builds under a name of its own beside the target and puts the new index in its
  // place, durable, only when it is complete: an existing index stays whole until then.
  bool ok =
      IndexTargetAllowed(o.file, o.index) && BuildIndex(o.file, dbf, o.index, o.expr, o.unique);
  uint32_t count = 0;
  xbDbfRecordCount(dbf, &count);
  xbDbfClose(dbf);
  if (!ok) return kExitFailed;
  std::cout << "built " << o.index << " on " << o.expr << (o.unique ? " (unique)" : "") << " over "
            << count << (count == 1 ? " record" : " records") << "\n";
  return kExitOk;
}

}  // namespace db3
