// Putting files back as they were when a change to them fails: every db3 command that changes
// files goes through here, so that a failure (a full disk, a refused write, a value that does not
// fit) leaves the data file, its memo file and every index byte for byte as they were.
//
// Before its first change, a command declares each file in the way it will change it:
//   Grows     the file is appended to and its header rewritten (a data file's new records, a memo
//             file's new blocks): its length, its first bytes and its last bytes are kept;
//   Keep      bytes about to be changed in place (deletion flags, a header): kept as they are;
//   Replaced  the change puts a new file in its place by renaming (a pack, an index build): the
//             file as it is now is kept under a second name, a hard link (a copy where the file
//             system has no links); a file not there yet is to be removed again;
//   WorkOnCopy  the change works on a copy beside the file that takes the file's name at Commit
//             (an index kept current key by key, whose pages change anywhere).
// Restore puts every file back; Commit makes the change final. What is kept lives in memory and
// beside the files (db3-XXXXXX names in their directories), and needs no more room on the disk
// than a directory entry, except for the copies, which are made before anything changes: a disk
// too full for them stops the command before its first change.
#ifndef XB_TOOLS_DB3_DB3_UNDO_H_
#define XB_TOOLS_DB3_DB3_UNDO_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace db3 {

class Undo {
 public:
  Undo() = default;
  ~Undo();  // neither restored nor committed: copies and kept names are removed, files left be
  Undo(const Undo&) = delete;
  Undo& operator=(const Undo&) = delete;

  // Each prints the error and returns false; nothing has changed then.
  // head: bytes at the start that the change rewrites; from: where the change begins to write.
  bool Grows(const std::string& name, uint64_t head, uint64_t from);
  // The bytes at offset as they are now, before the change writes over them; bytes kept once stay
  // kept as they were first.
  void Keep(const std::string& name, uint64_t offset, std::string_view bytes);
  bool Replaced(const std::string& name);
  bool WorkOnCopy(const std::string& name, std::string* copy);

  // Requires: nothing will write the files any more (the engine has closed them, or stopped).
  // Puts every file back as it was; false (with the message) when one could not be.
  bool Restore();
  // Restore after a failed change, the engine stopped first so that nothing it still holds of the
  // files is written after them, and the outcome told: "FILE: <nothing_done>: <files> are as they
  // were", or that the change could not be undone entirely.
  bool RestoreTelling(const std::string& file, const std::string& nothing_done,
                      const std::string& files);
  // Copies take their names, kept files are let go. On a failure the change is restored and
  // false returned (after the message).
  bool Commit();

 private:
  struct Grown {
    std::string name;
    uint64_t size = 0;
    std::string head;
    uint64_t tail_at = 0;
    std::string tail;
  };
  struct Kept {
    std::string name;
    std::vector<std::pair<uint64_t, std::string>> bytes;
  };
  struct Moved {
    std::string name;
    std::string keep;  // the file as it was, under a name of ours; "" when it was not there
    std::string work;  // the copy the change works on, which takes the name at Commit; or ""
  };
  bool PutBack(const Grown& g);
  bool PutBack(const Kept& k);
  bool PutBack(const Moved& m);
  std::vector<Grown> grown_;
  std::vector<Kept> kept_;
  std::vector<Moved> moved_;
  bool done_ = false;
  bool restored_ = false, restored_ok_ = true;
};

}  // namespace db3

#endif  // XB_TOOLS_DB3_DB3_UNDO_H_
