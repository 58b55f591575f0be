// A record filter: a dBase condition with .AND., .OR., .NOT. and parentheses over relations
// ("CITY = 'Oslo' .AND. AMOUNT > 1000"); each relation goes to the engine's evaluator over the
// data file's current record buffer.
#ifndef XB_TOOLS_DB3_DB3_WHERE_H_
#define XB_TOOLS_DB3_DB3_WHERE_H_

#include <cstdint>
#include <memory>
#include <string>

namespace db3 {

class Where {
 public:
  // Parses the condition; false with *error when its logic does not parse.
  bool Parse(const std::string& text, std::string* error);
  bool empty() const { return !root_; }
  // Evaluates over the current record of dbf; a negative engine code when a relation fails.
  int32_t Test(int32_t dbf, bool* truth) const;
  // Whether the record (its bytes, put into the engine's record buffer of dbf) passes; true with
  // no condition. A failed evaluation is a message naming the file and record, and *error.
  bool Holds(const std::string& file, int32_t dbf, const uint8_t* record, uint32_t recno,
             bool* error) const;

  struct Node;

 private:
  std::shared_ptr<Node> root_;
};

// Parses and tries the condition over the data file's first record (or a blank one), so that a
// mistake is named before any work: kExitOk, or the exit code after the message.
int PrepareWhere(const std::string& file, int32_t dbf, const std::string& text, Where* where);

}  // namespace db3

#endif  // XB_TOOLS_DB3_DB3_WHERE_H_
