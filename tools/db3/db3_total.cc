// db3 total: the count of records, exact sums and averages of numeric fields and the least and
// largest values of fields, over the whole file or for each distinct value of --by fields, as a
// table, CSV or JSON Lines. Sums are made from the stored digits and never pass through a double;
// a blank number counts as 0, as dBase counts it, and --min and --max pass over blank values.
#include <algorithm>
#include <cstring>
#include <deque>
#include <string_view>
#include <unordered_map>

#include "engine/dbf.h"
#include "tools/db3/db3_decimal.h"
#include "tools/db3/db3_order.h"
#include "tools/db3/db3_output.h"
#include "tools/db3/db3_source.h"
#include "tools/db3/db3_values.h"

namespace db3 {

namespace {

constexpr size_t kDamageShown = 10;  // damaged values named one by one
constexpr int kMeanDecimals = 4;     // decimals of an average beyond the field's

enum class Format { kTable, kCsv, kJson };

// One column asked for by --sum, --avg, --min or --max; the order of the measures is the order of
// their columns.
struct Measure {
  // The order of the kinds matters: RunTotal indexes its column prefixes by it and takes the kinds
  // up to kAvg as numeric.
  enum Kind { kSum, kAvg, kMin, kMax };
  Kind kind;
  uint16_t field;
  // An index into Group::sums for kSum and kAvg, into Group::extremes for kMin and kMax.
  size_t slot;  // its sum, or its extreme, in a group
};

// The least or the largest value seen: its order key and its stored bytes.
struct Extreme {
  // While false, key and bytes are empty and must not be compared or shown.
  bool seen = false;
  std::vector<uint8_t> key, bytes;
};

// sums runs parallel to Totals::summed and extremes to Totals::compared. Both get their size when
// the group is made, so all measures must be added before the first record.
struct Group {
  uint32_t count = 0;
  std::vector<DecimalSum> sums;
  std::vector<Extreme> extremes;
  std::vector<uint8_t> by;  // the --by fields' stored bytes, from the group's first record
};

// Spaces and zero bytes count as blank in a field of any type, and so does '?' in a logical field.
// One other byte is enough to make the value count.
bool IsBlank(const DbfField& f, const uint8_t* p) {
  for (size_t i = 0; i < f.length; ++i)
    if (p[i] != ' ' && p[i] != 0 && !(f.type == 'L' && p[i] == '?')) return false;
  return true;
}

// Gathers the groups in one pass: AddMeasures settles which sums and extremes a group keeps, then
// Add takes each record to its group through GroupOf and updates it. RunTotal fills this struct by
// position, so a member added or moved here must be added or moved there too.
struct Totals {
  const TotalOptions& o;
  const DbfLayout* d;
  std::vector<uint16_t> by;
  std::vector<Measure> measures;
  std::vector<uint16_t> summed;  // the fields whose sums a group keeps, in slot order
  std::vector<uint16_t> compared;
  // The sum of the order key lengths of the fields in by. GroupOf sizes its buffer with it, so it
  // must be complete before the first record.
  size_t by_key_length = 0;
  std::vector<Group> groups;
  std::unordered_map<std::string, size_t> index;  // group key -> group
  // keys[i] belongs to groups[i]; the hash map itself gives no order to print by.
  std::vector<std::string> keys;                  // of each group, for the order of the rows
  size_t damaged = 0;
  std::vector<uint8_t> scratch;

  // The fields of options like --sum AMOUNT,QTY, each given once or more.
  bool AddMeasures(const std::vector<std::string>& given, Measure::Kind kind, const char* option,
                   std::string* error) {
    // Stops at the first field that will not do and leaves the measures added so far, so the
    // caller must give up on false.
    for (const std::string& text : given) {
      std::vector<uint16_t> fields;
      if (!ParseFieldList(text, d, &fields, error)) {
        *error = std::string(option) + ": " + *error;
        return false;
      }
      for (uint16_t f : fields) {
        const DbfField& fd = d->fields[f];
        bool numeric = fd.type == 'N' || fd.type == 'F';
        if ((kind == Measure::kSum || kind == Measure::kAvg) && !numeric) {
          *error = std::string(option) + ": " + fd.name + " is not a numeric field";
          return false;
        }
        if (!Orderable(fd)) {
          *error = std::string(option) + ": the memo field " + fd.name + " has no order";
          return false;
        }
        // Sums and averages share one slot for a field: --sum QTY --avg QTY gives two measures,
        // both with slot 0, and the digits are added once a record. Extremes get a slot for each
        // measure, since the least and the largest value of one field differ: --min QTY --max QTY
        // takes slots 0 and 1.
        std::vector<uint16_t>& list =
            kind == Measure::kSum || kind == Measure::kAvg ? summed : compared;
        size_t slot = std::find(list.begin(), list.end(), f) - list.begin();
        if (kind == Measure::kMin || kind == Measure::kMax || slot == list.size()) {
          slot = list.size();
          list.push_back(f);
        }
        measures.push_back({kind, f, slot});
      }
    }
    return true;
  }

  // The group of the record (recno 0: a record that is none of the file's).
  Group& GroupOf(const uint8_t* record, uint32_t recno) {
    // Without --by fields the key is empty, so all records fall into one group. The reference
    // returned holds only until the next call, which may grow the vector and move the groups.
    scratch.resize(by_key_length);
    uint8_t* k = scratch.data();
    for (uint16_t f : by) {
      // A value without a key is reported but does not drop the record. Record number 0 keeps this
      // silent.
      if (!PutOrderKey(d->fields[f], record, false, k) && recno)
        Damage(recno, d->fields[f], record, "it counts with the blanks");
      k += OrderKeyLength(d->fields[f]);
    }
    // Built with its length, since a key may hold zero bytes that must not end it.
    std::string key(reinterpret_cast<const char*>(scratch.data()), scratch.size());
    // A new key is given the index its group is about to have: the third distinct key gets 2. A
    // known key keeps its old index and nothing is added.
    auto [it, added] = index.try_emplace(std::move(key), groups.size());
    if (added) {
      Group g;
      for (uint16_t f : summed) g.sums.emplace_back(d->fields[f].decimals);
      g.extremes.resize(compared.size());
      for (uint16_t f : by)
        g.by.insert(g.by.end(), record + d->fields[f].offset,
                    record + d->fields[f].offset + d->fields[f].length);
      groups.push_back(std::move(g));
      // Taken from the map, because key was moved into it above.
      keys.push_back(it->first);
    }
    return groups[it->second];
  }

  void Damage(uint32_t recno, const DbfField& f, const uint8_t* record,
              const char* what = "it is left out") {
    // Counted before the limit is tested, so the count runs on after the messages stop. With 13
    // damaged values 10 are named here and RunTotal tells of 3 more.
    if (++damaged > kDamageShown) return;
    Message(o.file + ": record " + std::to_string(recno) + ", field " + f.name + ": '" +
            std::string(reinterpret_cast<const char*>(record + f.offset), f.length) +
            "' is not a number; " + what);
  }

  void Add(const uint8_t* record, uint32_t recno) {
    Group& g = GroupOf(record, recno);
    ++g.count;
    // Goes over the summed fields and not the measures, so a field with both a sum and an average
    // is added once.
    for (size_t i = 0; i < summed.size(); ++i) {
      const DbfField& f = d->fields[summed[i]];
      std::string_view text(reinterpret_cast<const char*>(record + f.offset), f.length);
      if (!g.sums[i].Add(text)) Damage(recno, f, record);
    }
    for (const Measure& m : measures) {
      if (m.kind != Measure::kMin && m.kind != Measure::kMax) continue;
      const DbfField& f = d->fields[m.field];
      const uint8_t* p = record + f.offset;
      if (IsBlank(f, p)) continue;
      // The group key in scratch is no longer needed here: GroupOf has copied it into its map.
      scratch.resize(OrderKeyLength(f));
      if (!PutOrderKey(f, record, false, scratch.data())) {
        Damage(recno, f, record);
        continue;
      }
      Extreme& e = g.extremes[m.slot];
      // Keys of one field have one length, so comparing their bytes is enough. The comparison is
      // strict: of equal values the first one seen stays.
      int c = e.seen ? std::memcmp(scratch.data(), e.key.data(), scratch.size()) : 0;
      if (!e.seen || (m.kind == Measure::kMin ? c < 0 : c > 0)) {
        e.seen = true;
        e.key = scratch;
        e.bytes.assign(p, p + f.length);
      }
    }
  }
};

// A table, CSV or JSON Lines, all from the cells of each row.
struct Rows {
  Format format;
  CodePage page;
  std::vector<std::string> names;  // UTF-8
  std::vector<bool> numeric;       // right-aligned in a table
  std::vector<std::vector<Cell>> cells;
  // A deque, because push_back leaves its earlier strings where they are. In a vector, growing
  // would move them and the views in the cells would dangle.
  std::deque<std::string> held;  // bytes the cells view
  Output out;

  void Csv(std::string_view s) {
    // Spaces at either end are quoted too, so that a reader does not trim them. An empty text
    // stays without quotes.
    bool quote = !s.empty() && (s.find_first_of(",\"\r\n") != std::string_view::npos ||
                                s.front() == ' ' || s.back() == ' ');
    if (!quote) return out.Put(s);
    out.Put('"');
    for (char c : s) {
      // A quote inside is doubled: a"b is written as "a""b".
      if (c == '"') out.Put('"');
      out.Put(c);
    }
    out.Put('"');
  }

  // Each row must have as many cells as there are names, since names, numeric and widths are
  // indexed by the cell's place. With no rows JSON Lines writes nothing, while CSV and the table
  // still write their names.
  void Write() {
    std::string text;
    if (format == Format::kJson) {
      for (const std::vector<Cell>& row : cells) {
        out.Put('{');
        for (size_t k = 0; k < row.size(); ++k) {
          if (k) out.Put(',');
          PutJsonString(&out, names[k]);
          out.Put(':');
          PutJson(&out, row[k], page);
        }
        out.Put("}\n");
      }
      return;
    }
    if (format == Format::kCsv) {
      for (size_t k = 0; k < names.size(); ++k) {
        if (k) out.Put(',');
        Csv(names[k]);
      }
      out.Put('\n');
      for (const std::vector<Cell>& row : cells) {
        for (size_t k = 0; k < row.size(); ++k) {
          if (k) out.Put(',');
          CellText(row[k], page, &text);
          Csv(text);
        }
        out.Put('\n');
      }
      return;
    }
    // The table takes two passes: the texts are all made first, because a column's width is known
    // only after its last row.
    std::vector<std::vector<std::string>> texts;
    std::vector<size_t> widths;
    for (const std::string& n : names) widths.push_back(Utf8Width(n));
    for (const std::vector<Cell>& row : cells) {
      texts.emplace_back();
      for (size_t k = 0; k < row.size(); ++k) {
        CellText(row[k], page, &text);
        // A line break or tab inside a value would break the row. The cast keeps UTF-8 bytes from
        // 0x80 up from passing as negative numbers.
        for (char& c : text)
          if (uint8_t(c) < 0x20) c = ' ';
        widths[k] = std::max(widths[k], Utf8Width(text));
        texts.back().push_back(text);
      }
    }
    auto line = [&](const std::vector<std::string>& row) {
      std::string s;
      for (size_t k = 0; k < row.size(); ++k) {
        // Cannot go below zero, since widths[k] is the largest width of the column, its name
        // included. A number 42 in a column 5 wide gets three spaces before it.
        std::string pad(widths[k] - Utf8Width(row[k]), ' ');
        s += (k ? " " : "") + (numeric[k] ? pad + row[k] : row[k] + pad);
      }
      while (!s.empty() && s.back() == ' ') s.pop_back();
      out.Put(s);
      out.Put('\n');
    };
    line(names);
    std::vector<std::string> rule;
    for (size_t w : widths) rule.emplace_back(w, '-');
    line(rule);
    for (const std::vector<std::string>& row : texts) line(row);
  }
};

}  // namespace

// Options are checked before a record is read, and rows are written only after the whole file was
// read, so a failed read prints no partial totals.
int RunTotal(const TotalOptions& o) {
  Format format = o.format == "csv"    ? Format::kCsv
                  : o.format == "json" ? Format::kJson
                                       : Format::kTable;
  Source src;
  int rc = src.Open("total", o.file, o.codepage, o.where, false);
  if (rc != kExitOk) return rc;
  Totals t{o, src.layout(), {}, {}, {}, {}, 0, {}, {}, {}, 0, {}};
  std::string error;
  if (!o.by.empty() && !ParseFieldList(o.by, t.d, &t.by, &error))
    return UsageError("total: --by: " + error);
  for (uint16_t f : t.by) {
    if (!Orderable(t.d->fields[f]))
      return UsageError(std::string("total: --by: the memo field ") + t.d->fields[f].name +
                        " has no value to group by");
    t.by_key_length += OrderKeyLength(t.d->fields[f]);
  }
  if (!t.AddMeasures(o.sum, Measure::kSum, "--sum", &error) ||
      !t.AddMeasures(o.avg, Measure::kAvg, "--avg", &error) ||
      !t.AddMeasures(o.min, Measure::kMin, "--min", &error) ||
      !t.AddMeasures(o.max, Measure::kMax, "--max", &error))
    return UsageError("total: " + error);
  // With no measure asked for, the count is the result.
  bool count = o.count || t.measures.empty();

  RecordReader reader;
  if (!src.StartReading(&reader)) return kExitFailed;
  Progress bar("total", src.count());
  uint32_t recno = 0;
  bool failed = false;
  // A null record means the end or a failure; only failed tells them apart.
  for (const uint8_t* r; (r = src.NextWanted(reader, &recno, false, &failed));) {
    t.Add(r, recno);
    if (recno % 65536 == 0) bar.Update(recno);
  }
  bar.Done();
  if (failed) return kExitFailed;
  if (t.damaged > kDamageShown)
    Message(o.file + ": " + std::to_string(t.damaged - kDamageShown) +
            " more values are not numbers");
  // With --by an empty selection gives no rows. Without it the group made here has a count of 0,
  // and GroupOf reads none of the record's bytes, as there are no fields in by.
  if (t.groups.empty() && t.by.empty()) t.GroupOf(t.d->record, 0);  // no records: still one row

  Rows rows{format, src.page(), {}, {}, {}, {}, {}};
  for (uint16_t f : t.by) {
    std::string name;
    AppendUtf8Of(t.d->fields[f].name, src.page(), &name);
    rows.names.push_back(name);
    rows.numeric.push_back(t.d->fields[f].type == 'N' || t.d->fields[f].type == 'F');
  }
  if (count) rows.names.push_back("count"), rows.numeric.push_back(true);
  static constexpr const char* kPrefix[] = {"sum_", "avg_", "min_", "max_"};
  for (const Measure& m : t.measures) {
    const DbfField& f = t.d->fields[m.field];
    rows.names.push_back(std::string(kPrefix[m.kind]) + f.name);
    rows.numeric.push_back(m.kind <= Measure::kAvg || f.type == 'N' || f.type == 'F');
  }
  std::vector<size_t> order(t.groups.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Sorts indexes, so the groups stay in place. Strings compare as unsigned bytes, the same order
  // memcmp gives the keys.
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return t.keys[a] < t.keys[b]; });
  // A cell views its stored bytes where the group keeps them, or a text of rows.held.
  auto stored = [&](const DbfField& field, const uint8_t* bytes) {
    // The group keeps the field's bytes alone, so the copy of the field starts at offset 0 and not
    // at its place in a record.
    DbfField at = field;
    at.offset = 0;
    std::string problem, memo;
    char date[10];
    Cell c = ReadCell(at, bytes, -1, &memo, date, &problem);
    if (c.kind == Cell::kDate) {
      // The date's text is in a local array that ends with this call, so it is moved to rows.held
      // before the cell leaves.
      rows.held.emplace_back(date, 10);
      c.bytes = rows.held.back();
    }
    return c;
  };
  auto number = [&](std::string text) {
    rows.held.push_back(std::move(text));
    return Cell{Cell::kNumber, rows.held.back()};
  };
  for (size_t gi : order) {
    const Group& g = t.groups[gi];
    std::vector<Cell> row;
    // Walks the stored bytes in the order GroupOf appended them: fields of 3 and 8 bytes start at
    // 0 and 3.
    size_t at = 0;
    for (uint16_t f : t.by) {
      row.push_back(stored(t.d->fields[f], g.by.data() + at));
      at += t.d->fields[f].length;
    }
    if (count) row.push_back(number(std::to_string(g.count)));
    for (const Measure& m : t.measures) {
      const DbfField& f = t.d->fields[m.field];
      if (m.kind == Measure::kSum) {
        row.push_back(number(g.sums[m.slot].Text()));
      } else if (m.kind == Measure::kAvg) {
        // Divides by all records of the group, blanks included: 10, blank and 20 average to 10. A
        // group without records gets an empty cell.
        row.push_back(g.count ? number(g.sums[m.slot].Mean(g.count, kMeanDecimals)) : Cell{});
      } else {
        const Extreme& e = g.extremes[m.slot];
        row.push_back(e.seen ? stored(f, e.bytes.data()) : Cell{});
      }
    }
    rows.cells.push_back(std::move(row));
  }
  rows.Write();
  if (!rows.out.Flush()) return kExitFailed;
  // Damaged values fail the command even though the totals were written.
  return t.damaged ? kExitFailed : kExitOk;
}

}  // namespace db3
