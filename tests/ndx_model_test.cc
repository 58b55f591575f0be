// Random sequences of adds, deletes, seeks and steps checked against an ordered model after every
// step, with the whole tree checked (order across leaves, separators, pages reached once) after
// every batch. Seeded, so a failure names the seed and step that reproduce it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "engine/ndx/ndx.h"
#include "engine/xb_handles.h"
#include "tests/support/test_util.h"

namespace {

struct Entry {
  std::string key;  // key length bytes (character) or the 8 bytes of the double
  uint32_t recno;
};

// One run of the random test. The seed and the step count fix the whole sequence, so a failing run
// repeats exactly. For numeric indexes key_length and alphabet are 0, because keys are then 8
// bytes and random_text returns before it reads alphabet.
struct Config {
  const char* name;
  char type;       // 'C' or 'N'
  int key_length;  // character keys
  bool unique;
  int alphabet;  // letters used in character keys
  int buffers;   // page cache slots
  uint32_t seed;
  int steps;
  uint32_t open_mode = 0;  // kXbModeLockOnDemand: shared, write-through, locked around each change
};

// GoogleTest finds this by argument lookup and prints the name in failure messages instead of the
// raw bytes of the struct.
void PrintTo(const Config& c, std::ostream* os) {
  *os << c.name;
}

class Model {
 public:
  Model(const Config& c) : c_(c), kl_(c.type == 'N' ? 8 : c.key_length) {}

  // Index order of two stored keys, compared over length bytes (character keys); -0 is 0.
  int Compare(const std::string& a, const std::string& b, size_t length) const {
    if (c_.type == 'N') {
      double x, y;
      std::memcpy(&x, a.data(), 8);
      std::memcpy(&y, b.data(), 8);
      if (x < y) return -1;
      if (x > y) return 1;
      return 0;
    }
    return std::memcmp(a.data(), b.data(), length);
  }
  size_t FirstNotBefore(const std::string& k, size_t len) const {
    size_t i = 0;
    while (i < v.size() && Compare(v[i].key, k, len) < 0) ++i;
    return i;
  }
  size_t FirstAfter(const std::string& k, size_t len) const {
    size_t i = 0;
    while (i < v.size() && Compare(v[i].key, k, len) <= 0) ++i;
    return i;
  }
  // Equal keys stand in record number order.
  void Add(const std::string& k, uint32_t r) {
    size_t i = FirstNotBefore(k, kl_);
    while (i < v.size() && Compare(v[i].key, k, kl_) == 0 && v[i].recno < r) ++i;
    v.insert(v.begin() + std::ptrdiff_t(i), Entry{k, r});
  }
  bool HasKey(const std::string& k) const {
    size_t i = FirstNotBefore(k, kl_);
    return i < v.size() && Compare(v[i].key, k, kl_) == 0;
  }
  // The entry a delete removes, or -1.
  long Victim(const std::string& k, uint32_t r) const {
    for (size_t i = FirstNotBefore(k, kl_); i < v.size() && Compare(v[i].key, k, kl_) == 0; ++i)
      if (c_.unique || v[i].recno == r) return long(i);
    return -1;
  }

  // Expected (index, status) of a seek; index -1 for no position.
  std::pair<long, int32_t> Seek(const std::string& text, uint32_t recno, int mode) const {
    long n = long(v.size());
    if (!n) return {-1, kNdxWarnEmpty};
    std::string k = text;
    size_t len = kl_;
    if (c_.type == 'C') {
      // These modes compare the whole key after padding with blanks, the others only the letters
      // given. With length 5, "B" becomes "B    " and sorts before BAKER in mode 14, while in mode
      // 1 it equals BAKER over one byte.
      bool pad = mode == 2 || mode == 12 || mode == 13 || mode == 14;
      if (pad)
        k.resize(kl_, ' ');
      else
        len = text.size();
    }
    // Entries ge up to but not including gt match the search text. If nothing matches, both name
    // the first larger entry, or n when every entry is smaller.
    long ge = long(FirstNotBefore(k, len)), gt = long(FirstAfter(k, len));
    bool eq = ge < n && Compare(v[size_t(ge)].key, k, len) == 0;
    switch (mode) {
      // A miss lands on the entry before the gap with 204. When the text sorts before everything
      // there is no such entry, so the first one is returned with 203 instead.
      case 1:
        if (eq) return {ge, 0};
        if (ge < n)
          return ge > 0 ? std::pair<long, int32_t>{ge - 1, 204} : std::pair<long, int32_t>{0, 203};
        return {n - 1, 204};
      // The record number is looked up inside the run of equal keys. If it isn't there, the answer
      // is the entry after the run with 204, or the last entry with 203 when the run ends the
      // index.
      case 2:
        for (long i = ge; i < gt; ++i)
          if (v[size_t(i)].recno == recno) return {i, 0};
        return gt < n ? std::pair<long, int32_t>{gt, 204} : std::pair<long, int32_t>{n - 1, 203};
      // This mode looks for the entry strictly before the first match, so a match doesn't stop it.
      // If the match is the first entry, that entry is returned with 204.
      case 11:
        if (ge < n)
          return ge > 0 ? std::pair<long, int32_t>{ge - 1, 0} : std::pair<long, int32_t>{0, 204};
        return {n - 1, 0};
      case 12:
        if (eq) return {ge, 0};
        if (ge < n)
          return ge > 0 ? std::pair<long, int32_t>{ge - 1, 0} : std::pair<long, int32_t>{0, 204};
        return {n - 1, 0};
      case 13:
        if (eq) return {ge, 0};
        if (ge < n)
          return ge > 0 ? std::pair<long, int32_t>{ge - 1, 204} : std::pair<long, int32_t>{0, 204};
        return {n - 1, 204};
      case 14:
        return ge < n ? std::pair<long, int32_t>{ge, 0} : std::pair<long, int32_t>{n - 1, 204};
      // Mode 15 skips the whole matching run and takes the first entry beyond it. With no such
      // entry it stays on the last one with 204.
      default:
        return gt < n ? std::pair<long, int32_t>{gt, 0} : std::pair<long, int32_t>{n - 1, 204};
    }
  }

  std::vector<Entry> v;

 private:
  Config c_;
  size_t kl_;
};

class NdxModel : public ::testing::TestWithParam<Config> {
 protected:
  void SetUp() override { ASSERT_EQ(0, xbEngineStart(255, 15)); }
  void TearDown() override { xbEngineStop(); }
  xbtest::TempDir dir_;
};

std::string Show(const std::string& k, char type) {
  if (type == 'C') return k;
  double d;
  std::memcpy(&d, k.data(), 8);
  return std::to_string(d);
}

TEST_P(NdxModel, RandomOperationsMatchModel) {
  const Config c = GetParam();
  std::mt19937 rng(c.seed);
  const size_t kl = c.type == 'N' ? 8 : size_t(c.key_length);
  std::string path = dir_.file("M.NDX");
  char expr[] = "KEY";
  ASSERT_EQ(0, xbNdxCreate(path.c_str(), uint32_t(c.type) | (c.unique ? kNdxTypeUnique : 0), expr,
                           c.key_length));
  int32_t h = -1;
  // The cache size is set after each open, so a reopen in the middle of a run goes on with the
  // same number of slots. The lambda returns nothing because ASSERT needs a void function.
  auto open = [&] {
    ASSERT_EQ(0, xbNdxOpen(&h, path.c_str(), c.open_mode));
    int32_t n = c.buffers;
    ASSERT_EQ(0, xbNdxBufferCount(h, &n, kNdxBufferSet));
  };
  open();
  Model m(c);
  uint32_t next_recno = 1;

  // Text for adds and random deletes has up to four letters and text for seeks up to three, so a
  // seek is often a prefix of stored keys. Both are capped by the key length, so length 1 gives
  // one letter.
  auto random_text = [&](bool full) {
    if (c.type == 'N') {
      static const double pool[] = {-1e9, -5, -0.5, -0.0, 0.0, 0.25, 2, 10, 1e100, 3.5, -7.25, 42};
      // One draw in four is a multiple of 0.25 between -250 and 250: a draw of 1003 gives 3 / 4 =
      // 0.75. The rest come from the twelve values of the pool, which repeat often and include
      // both zeros.
      double d = (rng() % 4 == 0) ? double(int(rng() % 2001) - 1000) / 4 : pool[rng() % 12];
      return std::string(reinterpret_cast<const char*>(&d), 8);
    }
    // Short texts over a small alphabet make many duplicates and many shared prefixes.
    size_t len = full ? 1 + rng() % std::min<size_t>(kl, 4) : 1 + rng() % std::min<size_t>(kl, 3);
    std::string s;
    for (size_t i = 0; i < len; ++i) s += char('A' + rng() % c.alphabet);
    return s;
  };
  auto stored = [&](const std::string& text) {
    std::string k = text;
    if (c.type == 'C') k.resize(kl, ' ');
    return k;
  };
  // The record number tells duplicates apart, and the byte comparison tells -0.0 from 0.0. An
  // index of -1 fails at once, before it can be used to reach into the vector.
  auto check_entry = [&](long idx, const char* key, uint32_t rec, const std::string& what) {
    ASSERT_GE(idx, 0) << what;
    const Entry& e = m.v[size_t(idx)];
    ASSERT_EQ(e.recno, rec) << what << " expected " << Show(e.key, c.type);
    ASSERT_EQ(0, std::memcmp(e.key.data(), key, kl)) << what;
  };

  char key[128];
  uint32_t rec = 0;
  for (int step = 0; step < c.steps; ++step) {
    std::string where =
        std::string(c.name) + " seed " + std::to_string(c.seed) + " step " + std::to_string(step);
    // Out of 100 draws, 45 add, 30 delete, 20 seek, 2 go to an end, 1 reopens the file and 2 check
    // the whole tree. Adds outnumber deletes so that the tree can grow.
    int op = int(rng() % 100);
    if (op < 45) {
      std::string k = stored(random_text(true));
      // The number is used up even when a unique index refuses the key, so no two entries ever
      // share a record number.
      uint32_t r = next_recno++;
      int32_t expect = (c.unique && m.HasKey(k)) ? kNdxWarnDuplicate : 0;
      ASSERT_EQ(expect, xbNdxAddKey(h, k.data(), r)) << where << " add " << Show(k, c.type);
      if (!expect) m.Add(k, r);
    } else if (op < 75) {
      std::string k;
      uint32_t r;
      // Three deletes in four aim at a stored entry. One in eight of those gets a record number
      // higher than any handed out, which must miss in an ordinary index but still deletes in a
      // unique one.
      if (!m.v.empty() && rng() % 4) {
        const Entry& e = m.v[rng() % m.v.size()];
        k = e.key;
        r = (rng() % 8 == 0) ? e.recno + 100000 : e.recno;
      } else {
        k = stored(random_text(true));
        r = rng() % next_recno + 1;
      }
      long victim = m.Victim(k, r);
      // Removing the only entry succeeds but reports kNdxWarnEmpty, the same status as a delete
      // from an empty index. The model therefore erases according to victim, not according to the
      // status.
      int32_t expect = m.v.empty()  ? kNdxWarnEmpty
                       : victim < 0 ? kNdxWarnNotFound
                                    : (m.v.size() == 1 ? kNdxWarnEmpty : 0);
      ASSERT_EQ(expect, xbNdxDeleteKey(h, k.data(), r))
          << where << " delete " << Show(k, c.type) << " " << r;
      if (victim >= 0) {
        m.v.erase(m.v.begin() + victim);
        if (expect == 0) {
          // Positioned on the entry that followed (or the last one): next gives the one after that.
          long follower = std::min<long>(victim, long(m.v.size()) - 1);
          // After deleting index 2 of 5, the follower is now index 2 and next must give index 3.
          // After deleting index 4 of 5, min(4, 3) = 3 is the last entry, so next reports no
          // position and returns that entry.
          int32_t s = xbNdxNext(h, key, &rec);
          if (follower + 1 < long(m.v.size())) {
            ASSERT_EQ(0, s) << where << " next after delete";
            check_entry(follower + 1, key, rec, where + " next after delete");
          } else {
            ASSERT_EQ(kNdxWarnNoPosition, s) << where << " next after delete at end";
            check_entry(follower, key, rec, where + " next after delete at end");
          }
        }
      }
    } else if (op < 95) {
      static const int modes[] = {1, 2, 11, 12, 13, 14, 15};
      int mode = modes[rng() % 7];
      std::string text = random_text(false);
      uint32_t r = rng() % next_recno + 1;
      // Random record numbers would rarely match their key, so half of the mode 2 seeks take both
      // from a stored entry. Its padding is cut off to make the seek pad the text again.
      if (mode == 2 && !m.v.empty() && rng() % 2) {
        const Entry& e = m.v[rng() % m.v.size()];
        text = c.type == 'C' ? e.key.substr(0, e.key.find_last_not_of(' ') + 1) : e.key;
        r = e.recno;
      }
      // No length is passed to xbNdxSeek, so the zeros mark where a short text ends and wipe what
      // the previous call left in the buffer.
      std::memset(key, 0, sizeof key);
      std::memcpy(key, text.data(), text.size());
      rec = r;
      // The expected answer comes first, because the seek overwrites key and rec with the entry it
      // found. Only mode 2 reads r in the model, so in other modes the number must not change the
      // result.
      auto [idx, status] = m.Seek(text, r, mode);
      ASSERT_EQ(status, xbNdxSeek(h, key, &rec, mode))
          << where << " seek mode " << mode << " " << Show(text, c.type);
      if (status == kNdxWarnEmpty) continue;
      check_entry(idx, key, rec, where + " seek mode " + std::to_string(mode));
      // One step from there.
      bool fwd = rng() % 2;
      int32_t s = fwd ? xbNdxNext(h, key, &rec) : xbNdxPrev(h, key, &rec);
      long to = fwd ? idx + 1 : idx - 1;
      if (to < 0 || to >= long(m.v.size())) {
        ASSERT_EQ(kNdxWarnNoPosition, s) << where << " step off the end";
        // A step past either end must leave the position alone and still hand back the entry the
        // seek found.
        check_entry(idx, key, rec, where + " stays");
      } else {
        ASSERT_EQ(0, s) << where << " step";
        check_entry(to, key, rec, where + " step");
      }
    } else if (op < 97) {
      bool first = rng() % 2;
      int32_t s = first ? xbNdxFirst(h, key, &rec) : xbNdxLast(h, key, &rec);
      if (m.v.empty()) {
        ASSERT_EQ(kNdxWarnEmpty, s) << where;
      } else {
        ASSERT_EQ(0, s) << where;
        check_entry(first ? 0 : long(m.v.size()) - 1, key, rec, where + " first/last");
      }
    } else if (op < 98) {
      // Closing drops the cached pages, so later steps work on what was really written to the
      // file.
      ASSERT_EQ(0, xbNdxClose(h)) << where;
      open();
    } else {
      // The whole tree, then the whole walk.
      uint32_t keys = 0, pages = 0;
      ASSERT_EQ(0, xbNdxVerify(h, &keys, &pages)) << where;
      ASSERT_EQ(m.v.size(), keys) << where;
      size_t i = 0;
      int32_t s = xbNdxFirst(h, key, &rec);
      while (s == 0) {
        // Stops a walk that runs in a circle or returns an entry twice, before it indexes past the
        // model.
        ASSERT_LT(i, m.v.size()) << where;
        check_entry(long(i), key, rec, where + " walk");
        ++i;
        s = xbNdxNext(h, key, &rec);
      }
      ASSERT_EQ(m.v.empty() ? kNdxWarnEmpty : kNdxWarnNoPosition, s) << where;
      ASSERT_EQ(m.v.size(), i) << where;
    }
  }
  uint32_t keys = 0, pages = 0;
  ASSERT_EQ(0, xbNdxVerify(h, &keys, &pages));
  ASSERT_EQ(m.v.size(), keys);
  ASSERT_EQ(0, xbNdxClose(h));
  // Everything reached the file: a fresh open sees the same tree.
  ASSERT_EQ(0, xbNdxOpen(&h, path.c_str(), 0));
  ASSERT_EQ(0, xbNdxVerify(h, &keys, &pages));
  ASSERT_EQ(m.v.size(), keys);
  std::vector<uint8_t> bytes = xbtest::ReadAll(path);
  // The number at byte 4 of the file counts its 512-byte pages. The tree must use fewer pages than
  // that, since the first page holds this header.
  ASSERT_EQ(bytes.size(), size_t(xbtest::Le32(bytes, 4)) * 512);
  ASSERT_LT(pages, xbtest::Le32(bytes, 4));
  ASSERT_EQ(0, xbNdxClose(h));
}

// char100 and char100b10 share seed and steps, so they run the same operations with 3 and with 10
// cache slots. Keys of length 100 fill pages quickly and give a deep tree, and few slots force
// pages out of the cache.
INSTANTIATE_TEST_SUITE_P(
    Sequences, NdxModel,
    ::testing::Values(Config{"char10", 'C', 10, false, 3, 10, 1, 12000},
                      Config{"char10u", 'C', 10, true, 4, 10, 2, 8000},
                      Config{"char100", 'C', 100, false, 3, 3, 3, 8000},
                      Config{"char100b10", 'C', 100, false, 3, 10, 3, 8000},
                      Config{"char100u", 'C', 100, true, 5, 3, 4, 6000},
                      Config{"char1", 'C', 1, false, 26, 10, 5, 6000},
                      Config{"num", 'N', 0, false, 0, 10, 6, 10000},
                      Config{"numu", 'N', 0, true, 0, 4, 7, 6000},
                      Config{"char3big", 'C', 3, false, 6, 50, 8, 8000},
                      Config{"char100shared", 'C', 100, false, 3, 3, 9, 5000, kXbModeLockOnDemand},
                      Config{"numushared", 'N', 0, true, 0, 3, 10, 5000, kXbModeLockOnDemand}),
    [](const ::testing::TestParamInfo<Config>& info) { return std::string(info.param.name); });

}  // namespace
