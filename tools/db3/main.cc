// db3: look inside dBase III files, get data in and out, build and verify indexes, compact files.
// main reads as its steps: the commands and their options are declared, the first word is
// checked, the line is parsed, help is answered, the combinations of options are checked, the
// chosen command runs, and what it printed is checked to have been written. Wrong usage is one
// line on standard error and exit status 2.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <csignal>
#include <iostream>
#include <tuple>

#include "tools/db3/db3.h"
#include "tools/db3/db3_design.h"
#include "tools/db3/db3_output.h"
#include "tools/db3/db3_where.h"

namespace {

// Turns a command line into one call of a db3::Run function and its exit status. The Declare
// functions bind each option to a field of a single Options object and keep the parser's handles
// in Commands, so parsing fills the structs directly and parsed() later tells which command was
// chosen. FindNamedFiles then rewrites file names in place, CheckCombinations refuses what the
// parser let through, and RunChosen passes the chosen struct on between StartEngine and
// StopEngine. Both objects live in main, because the parser writes through references into
// Options.
constexpr const char* kIntro =
    "db3: dBase III data files (.DBF), indexes (.NDX) and memo files (.DBT) from the command line";
constexpr const char* kVersion = "db3 1.1";
constexpr const char* kCodePages = "code page of the file's text: 437 (oem) or 1252 (ansi)";
constexpr size_t kSuggestDistance = 2;  // the largest edit distance a suggestion may have

// Every command's options, filled by the parser.
struct Options {
  db3::InfoOptions info;
  db3::DumpOptions dump;
  db3::CountOptions count;
  db3::LoadOptions load;
  db3::IndexOptions index;
  db3::ReindexOptions reindex;
  // Both commands go through RunFlag; the deleted member tells them apart, and DeclareWriting
  // clears it for recall.
  db3::FlagOptions del, recall;
  db3::ReplaceOptions replace;
  db3::AlterOptions alter;
  db3::CheckOptions check;
  db3::PackOptions pack;
  db3::DemoOptions demo;
  db3::SortOptions sort;
  db3::CopyOptions copy;
  db3::TotalOptions total;
  db3::SeekOptions seek;
  db3::ExportOptions exp;
  db3::DeclareOptions declare;
  db3::SwitchesOptions switches;
  // Empty when help is asked for without a command, which shows the general help.
  std::string help_topic;
};

// The parsed command and the options that need to know whether they were given.
struct Commands {
  // The parser owns what these point to. They are set by the Declare functions, and the later
  // steps use them without a null test, so a new command must be declared before the line is
  // parsed.
  CLI::App* info = nullptr;
  CLI::App* dump = nullptr;
  CLI::App* count = nullptr;
  CLI::App* load = nullptr;
  CLI::App* index = nullptr;
  CLI::App* reindex = nullptr;
  CLI::App* del = nullptr;
  CLI::App* recall = nullptr;
  CLI::App* replace = nullptr;
  CLI::App* alter = nullptr;
  CLI::App* check = nullptr;
  CLI::App* pack = nullptr;
  CLI::App* demo = nullptr;
  CLI::App* sort = nullptr;
  CLI::App* copy = nullptr;
  CLI::App* total = nullptr;
  CLI::App* seek = nullptr;
  CLI::App* exp = nullptr;
  CLI::App* declare = nullptr;
  CLI::App* switches = nullptr;
  CLI::App* help = nullptr;
  // The Option handles are kept for their count(): an option given with an empty value leaves the
  // same empty string as one not given, and only the count tells the two apart.
  CLI::Option* dump_from = nullptr;
  CLI::Option* dump_to = nullptr;
  CLI::Option* dump_delimiter = nullptr;
  CLI::Option* load_delimiter = nullptr;
  CLI::Option* load_format = nullptr;
  CLI::Option* seek_delimiter = nullptr;
};

// Parser messages may run over several lines, while a usage error is to be one line. A text
// without a newline comes back whole.
std::string FirstLine(const std::string& s) {
  size_t nl = s.find('\n');
  return nl == std::string::npos ? s : s.substr(0, nl);
}

// The Levenshtein distance, kept in one row of the table instead of all of it: after round i,
// row[j] is the cost of turning the first i characters of a into the first j of b. Two swapped
// letters cost 2, so "dmup" is still close enough to suggest "dump".
size_t EditDistance(const std::string& a, const std::string& b) {
  std::vector<size_t> row(b.size() + 1);
  // Row 0: an empty text becomes the first j characters of b by j insertions.
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    // Holds the previous row's value at j - 1, which the loop below has overwritten by the time it
    // is needed.
    size_t diagonal = row[0];
    // Turning i characters into an empty text takes i deletions.
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t up = row[j];
      // The cheapest of a deletion, an insertion, and a substitution that costs nothing when the
      // characters are equal. At this point row[j] is still the previous row's value and row[j -
      // 1] already the new one.
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
      diagonal = up;
    }
  }
  return row[b.size()];
}

// " (did you mean 'X'?)" for the closest candidate, or "".
std::string Suggestion(const std::string& word, const std::vector<std::string>& candidates) {
  std::string best;
  // One more than the limit, so that the strict comparison below accepts distances up to
  // kSuggestDistance, and of equally close candidates the first one listed wins.
  size_t best_distance = kSuggestDistance + 1;
  for (const std::string& c : candidates) {
    size_t dist = EditDistance(word, c);
    if (dist < best_distance) best = c, best_distance = dist;
  }
  return best.empty() ? "" : " (did you mean '" + best + "'?)";
}

// A whole number from min up (to max when given), its message in plain numbers.
CLI::Validator WholeNumber(uint64_t min, uint64_t max = 0) {
  // The limits are captured by value, since the validator is called during parsing, long after
  // this function has returned. An empty string tells the parser that the value is good; any other
  // text is the error message.
  return CLI::Validator(
      [min, max](std::string& s) -> std::string {
        // At most 18 digits, so the value stays below 10^18 and std::stoull can neither overflow
        // nor throw. Signs, blanks and forms such as 0x10 are refused because they are not digits
        // only.
        bool digits = !s.empty() && s.size() <= 18 &&
                      std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
        uint64_t v = digits ? std::stoull(s) : 0;
        // The digits test is needed even though v is 0 for bad text, because a minimum of 0 would
        // let that 0 pass. A max of 0 stands for no upper limit: WholeNumber(1, UINT32_MAX) takes
        // 4294967295 and refuses 4294967296, WholeNumber(0) takes both.
        if (digits && v >= min && (max == 0 || v <= max)) return "";
        return "'" + s + "' is not a whole number " +
               (max ? "from " + std::to_string(min) + " to " + std::to_string(max)
                    : "of " + std::to_string(min) + " or more");
      },
      "N");
}

void DeclareReading(CLI::App& app, Options& o, Commands& c) {
  c.info = app.add_subcommand("info", "Show the structure of a data file and its indexes");
  c.info->add_option("FILE", o.info.file, "data file (.DBF)")->required();
  c.info->add_flag("--json", o.info.json, "print one JSON object");
  c.info->add_flag("--schema", o.info.schema, "print only the schema, as load --schema takes it");
  c.info->add_option("--codepage", o.info.codepage, kCodePages);

  // A reference, not a copy: the options below are bound to its members, and the parsed values
  // have to arrive in the caller's Options.
  db3::DumpOptions& d = o.dump;
  c.dump = app.add_subcommand("dump", "Print the records of a data file");
  c.dump->add_option("FILE", d.file, "data file (.DBF)")->required();
  c.dump->add_option("-i,--index", d.index, "print in the order of this index (.NDX)");
  c.dump
      ->add_option("-f,--format", d.format,
                   "table, csv, tsv, json (one object per line), json-array")
      ->check(CLI::IsMember({"table", "csv", "tsv", "json", "json-array"}));
  c.dump->add_option("--fields", d.fields, "only these fields, in this order: NAME,CITY");
  c.dump->add_option("-w,--where", d.where, "only records for which the condition holds (below)");
  c.dump->add_option("-o,--output", d.output,
                     "write to this file (put in place when complete) instead of standard output");
  c.dump->add_flag("--deleted", d.deleted, "include records marked deleted");
  // Kept so that CheckCombinations can see that the option was given, even with an empty key.
  c.dump_from =
      c.dump->add_option("--from", d.from, "with --index: start at the first key at or after KEY");
  c.dump_to = c.dump->add_option("--to", d.to, "with --index: stop after the keys up to KEY");
  // Record numbers count from 1 and are 32 bits wide, so 0 is refused while the line is parsed.
  c.dump->add_option("--start", d.start, "in file order: begin at this record number")
      ->check(WholeNumber(1, UINT32_MAX));
  c.dump->add_option("-n,--count", d.count, "print at most N records")->check(WholeNumber(0));
  c.dump_delimiter = c.dump->add_option(
      "--delimiter", d.delimiter, "csv: the cell separator (default ,), \\t or tab for a tab");
  c.dump->add_flag("--no-header", d.no_header, "csv and tsv: no header line");
  c.dump->add_flag("--recno", d.recno, "csv and tsv: a _recno column first");
  c.dump->add_flag("--salvage", d.salvage, "read the whole records of a truncated file");
  c.dump->add_flag("--lenient", d.lenient,
                   "exit 0 even when values are not what their type allows (still shown as "
                   "stored, and warned about)");
  c.dump->add_option("--codepage", d.codepage, kCodePages);
  // The condition language is printed after the options; this is what "(below)" in the text of
  // --where points to.
  c.dump->footer(db3::kWhereHelp);

  c.count = app.add_subcommand("count", "Count the records: all, deleted, live");
  c.count->add_option("FILE", o.count.file, "data file (.DBF)")->required();
  c.count->add_option("-w,--where", o.count.where,
                      "print only the number of live records for which this holds (below)");
  c.count->footer(db3::kWhereHelp);
}

// The text ends in a blank line because DeclareChanging puts kWhereHelp directly after it. The
// examples show --set values in the condition language, so that reference has to follow.
constexpr const char* kReplaceHelp =
    R"(Values (--set) are FIELD = EXPRESSION, several separated by commas, each in the language
of --where below and computed over the record as the values before it have left it:
  --set 'AMOUNT = AMOUNT * 1.1'        numbers are computed exactly from the digits
                                       stored and rounded half away from zero to the
                                       field's decimals
  --set 'NOTE = "checked", OK = .T.'   texts, memos, logical values
  --set 'BORN = BORN + 30'             a date plus or minus days is a date
  --set 'CODE = UPPER(TRIM(CODE))'     functions of the conditions
A value that does not fit its field (a number too wide, a text too long) refuses the
whole change, naming the records.

)";

// Stands alone as the footer of alter, which has no --where and so no need of the condition
// reference.
constexpr const char* kAlterHelp =
    R"(Fields are named as the file names them now; new fields go at the end:
  --add 'EMAIL C 40, SEEN D'     new fields, blank in every record
  --drop FAX                     fields removed with their values
  --rename TEL=PHONE             a field named anew
  --widen NAME=40                a character or numeric field made wider (numbers
                                 keep their decimals)
  --type 'ZIP C 10'              a field's new type and size; values are converted
                                 (numbers, dates and logical values to and from
                                 text, text to and from memos, numbers to other
                                 widths and decimals)
A value that the new field cannot hold (a number that no longer fits, a text that is
not a number) refuses the change before the file is touched, naming the records. The
old files stay as FILE.BAK and its memo file as FILE.BKT.)";

// The commands that change the values or the structure of a data file.
void DeclareChanging(CLI::App& app, Options& o, Commands& c) {
  db3::ReplaceOptions& r = o.replace;
  c.replace = app.add_subcommand("replace", "Give fields new values computed from each record");
  c.replace->add_option("FILE", r.file, "data file (.DBF)")->required();
  c.replace->add_option("--set", r.set, "FIELD = VALUE, ...: the values to give (below)")
      ->required();
  c.replace->add_option("-w,--where", r.where, "only records for which the condition holds");
  // Bound to a vector, so several names may follow one -i, and -i may also be repeated.
  c.replace->add_option("-i,--index", r.indexes, "index files (.NDX) kept current");
  c.replace->add_flag("--ignore-index", r.ignore_index,
                      "replace even when indexes of the file beside it are not named");
  c.replace->add_flag("--force", r.force,
                      "keep a named index current even when its entries do not match the file");
  c.replace->add_flag("--deleted", r.deleted, "the records marked deleted take the values too");
  // One side has to be a std::string, since two C strings cannot be joined with +.
  c.replace->footer(std::string(kReplaceHelp) + db3::kWhereHelp);

  db3::AlterOptions& a = o.alter;
  c.alter = app.add_subcommand("alter", "Change the fields of a data file, keeping its records");
  c.alter->add_option("FILE", a.file, "data file (.DBF)")->required();
  c.alter->add_option("--add", a.add, "new fields: 'EMAIL C 40'");
  c.alter->add_option("--drop", a.drop, "fields to remove: FAX");
  c.alter->add_option("--rename", a.rename, "a field's new name: TEL=PHONE");
  c.alter->add_option("--widen", a.widen, "a field's new width: NAME=40");
  c.alter->add_option("--type", a.type, "a field's new type and size: 'ZIP C 10'");
  c.alter->add_option("-i,--index", a.indexes, "index files (.NDX) to rebuild over the new file");
  c.alter->add_flag("--ignore-index", a.ignore_index,
                    "alter even when indexes of the file are not named, or name fields that go");
  c.alter->add_flag("--force", a.force,
                    "rebuild a named index even when its entries do not match the file");
  c.alter->footer(kAlterHelp);
}

void DeclareWriting(CLI::App& app, Options& o, Commands& c) {
  db3::LoadOptions& l = o.load;
  c.load = app.add_subcommand("load", "Create a data file and append records from CSV or JSON");
  c.load->add_option("FILE", l.file, "data file (.DBF)")->required();
  c.load->add_option("--schema", l.schema,
                     "fields: \"NAME C 20, AMOUNT N 10 2, BORN D, ACTIVE L, NOTES M\"");
  c.load->add_option("--like", l.like, "the schema of this data file");
  c.load->add_option("--from", l.from, "read records from PATH, - for standard input (default)");
  // Kept because a format that was not given is derived from the name in --from; CheckCombinations
  // asks this handle, not the string.
  c.load_format =
      c.load
          ->add_option("-f,--format", l.format,
                       "csv, tsv, json (one object per line or an array); default: from the "
                       "--from file's extension (.json, .jsonl, .tsv), else csv")
          ->check(CLI::IsMember({"csv", "tsv", "json"}));
  c.load_delimiter = c.load->add_option("--delimiter", l.delimiter,
                                        "csv: the cell separator, \\t or tab for a tab");
  // This also changes how FILE is looked up: FindNamedFiles treats it as an existing file with
  // --append and as a new one without.
  c.load->add_flag("--append", l.append, "add to an existing file, leaving its structure alone");
  c.load->add_option("-i,--index", l.indexes, "index files (.NDX) kept current while adding");
  c.load->add_flag("--ignore-index", l.ignore_index,
                   "--append even when indexes of the file beside it are not named");
  c.load->add_flag("--force", l.force,
                   "keep a named index current even when its entries do not match the file");
  c.load->add_option("--codepage", l.codepage, kCodePages);
  c.load->add_flag("-n,--dry-run", l.dry_run,
                   "read and check every record, print the schema and the first problems, write "
                   "nothing");
  c.load->add_option("--room", l.room,
                     "make inferred character fields wider by N characters, or by N%, for longer "
                     "values appended later");
  c.load->add_flag("--replace", l.replace,
                   "store ? for a character the file's code page lacks instead of refusing it");

  c.index = app.add_subcommand("index", "Build an index file from a key expression");
  c.index->add_option("FILE", o.index.file, "data file (.DBF)")->required();
  // Positional arguments are filled in the order they are declared, so FILE has to stay ahead of
  // NDX.
  c.index->add_option("NDX", o.index.index, "index file to build (.NDX)")->required();
  c.index->add_option("--expr", o.index.expr, "key expression, for example UPPER(NAME)")
      ->required();
  c.index->add_flag("--unique", o.index.unique, "one entry per distinct key");
  c.index->add_flag("--force", o.index.force,
                    "replace an existing index even when its entries are another file's");

  c.reindex = app.add_subcommand(
      "reindex", "Build indexes again from the key expression stored in each, mending them");
  c.reindex->add_option("FILE", o.reindex.file, "data file (.DBF)")->required();
  // Takes all the remaining names; required here means at least one.
  c.reindex->add_option("NDX", o.reindex.indexes, "index files (.NDX) to rebuild")->required();
  c.reindex->add_flag("--force", o.reindex.force,
                      "rebuild an index even when none of its entries match the file");

  // RunFlag serves both commands, so this must be set before recall runs; for delete the member
  // keeps its default.
  o.recall.deleted = false;
  c.del = app.add_subcommand("delete", "Mark records deleted");
  c.del->add_option("FILE", o.del.file, "data file (.DBF)")->required();
  // Neither RECNO nor --where is required on its own here, because the parser would then demand it
  // beside the other. CheckCombinations asks for exactly one of them.
  c.del->add_option("RECNO", o.del.records, "record numbers");
  c.del->add_option("-w,--where", o.del.where, "the records for which the condition holds (below)");
  c.del->footer(db3::kWhereHelp);
  c.recall = app.add_subcommand("recall", "Clear the deletion mark of records");
  c.recall->add_option("FILE", o.recall.file, "data file (.DBF)")->required();
  c.recall->add_option("RECNO", o.recall.records, "record numbers");
  c.recall->add_option("-w,--where", o.recall.where,
                       "the records for which the condition holds (below)");
  c.recall->footer(db3::kWhereHelp);

  // Called at this point so that replace and alter stand between recall and check: the help lists
  // commands in the order they were declared.
  DeclareChanging(app, o, c);

  c.check = app.add_subcommand("check", "Verify a data file, its memos and indexes");
  c.check->add_option("FILE", o.check.file, "data file (.DBF)")->required();
  c.check->add_option("NDX", o.check.indexes, "index files (.NDX) to verify against it");
  c.check->add_flag("--quiet", o.check.quiet, "print only the problems");

  c.pack = app.add_subcommand("pack", "Remove deleted records, compact memos, rebuild indexes");
  c.pack->add_option("FILE", o.pack.file, "data file (.DBF)")->required();
  c.pack->add_option("NDX", o.pack.indexes, "index files (.NDX) to rebuild");
  c.pack->add_flag("--ignore-index", o.pack.ignore_index,
                   "pack even when indexes of the file beside it are not named");
  c.pack->add_flag("--force", o.pack.force,
                   "rebuild a named index even when its entries do not match the file");

  c.demo = app.add_subcommand("demo", "Build a customer file and show the system at work");
  c.demo->add_option("DIR", o.demo.dir, "directory for the demo's files (default ./demo-data)");
  // Both ends are included: 1 and 2000000 are accepted, 0 and 2000001 are not.
  c.demo->add_option("--records", o.demo.records, "number of customers")
      ->check(CLI::Range(1u, 2000000u));

  c.declare = app.add_subcommand(
      "declare", "Print the FILE declaration that the dictionary import derives from the files");
  c.declare->add_option("FILE", o.declare.file, "data file (.DBF)")->required();
  c.declare->add_option("NDX", o.declare.indexes, "its index files (.NDX)");
  c.declare->add_option("--options", o.declare.options, "a driver string for the declaration");
  c.declare->add_flag("--json", o.declare.json, "print one JSON object");

  c.switches =
      app.add_subcommand("switches", "Read a driver string as the driver string builder does");
  // A string to be analysed, not a file name, so FindNamedFiles leaves it as typed.
  c.switches->add_option("DRIVER_STRING", o.switches.driver_string, "the driver string")
      ->required();
  c.switches->add_flag("--json", o.switches.json, "print one JSON object");

  c.help = app.add_subcommand("help", "Show this help, or a command's");
  // Optional and not checked by the parser; ShowHelp refuses an unknown name itself, with a
  // suggestion.
  c.help->add_option("COMMAND", o.help_topic, "command");
}

// The commands that write a new file from a data file, total it or look records up in it.
void DeclareMoving(CLI::App& app, Options& o, Commands& c) {
  // Shared texts, so that the same flag reads the same in each command that has it. The parser
  // copies them, so locals are enough.
  constexpr const char* kForce = "replace the file when it exists";
  constexpr const char* kDeleted = "carry the records marked deleted too (still marked)";
  c.sort = app.add_subcommand("sort", "Write the records into a new data file in another order");
  c.sort->add_option("FILE", o.sort.file, "data file (.DBF)")->required();
  c.sort->add_option("--to", o.sort.to, "the new data file (.DBF); memos go to its .DBT")
      ->required();
  c.sort
      ->add_option("--by", o.sort.by, "fields, each ASC (the default) or DESC: 'CITY, AMOUNT DESC'")
      ->required();
  c.sort->add_option("--where", o.sort.where, "only records for which the condition holds (below)");
  c.sort->footer(db3::kWhereHelp);
  c.sort->add_flag("--deleted", o.sort.deleted, kDeleted);
  c.sort->add_flag("--force", o.sort.force, kForce);

  c.copy = app.add_subcommand("copy", "Copy records into a new data file, with their memos");
  c.copy->add_option("FILE", o.copy.file, "data file (.DBF)")->required();
  c.copy->add_option("--to", o.copy.to, "the new data file (.DBF); memos go to its .DBT")
      ->required();
  c.copy->add_option("--fields", o.copy.fields, "only these fields, in this order: NAME,CITY");
  c.copy->add_option("--where", o.copy.where, "only records for which the condition holds (below)");
  c.copy->footer(db3::kWhereHelp);
  c.copy->add_flag("--deleted", o.copy.deleted, kDeleted);
  c.copy->add_flag("--force", o.copy.force, kForce);

  // The --sum, --avg, --min, --max and --by options are each optional to the parser, so a plain
  // total with only a file name gets through to RunTotal.
  db3::TotalOptions& t = o.total;
  c.total = app.add_subcommand("total", "Sum, average, count and the least and largest values");
  c.total->add_option("FILE", t.file, "data file (.DBF)")->required();
  c.total->add_option("--sum", t.sum, "exact sum of numeric fields: AMOUNT or AMOUNT,QTY");
  c.total->add_option("--avg", t.avg, "average of numeric fields (a blank counts as 0)");
  c.total->add_option("--min", t.min, "least value of fields (blanks left out)");
  c.total->add_option("--max", t.max, "largest value of fields (blanks left out)");
  c.total->add_flag("--count", t.count, "the number of records (the default without others)");
  c.total->add_option("--by", t.by, "one row for each distinct value of these fields: CITY");
  c.total->add_option("--where", t.where, "only records for which the condition holds (below)");
  c.total->footer(db3::kWhereHelp);
  c.total->add_option("--format", t.format, "table, csv or json (one object per line)")
      ->check(CLI::IsMember({"table", "csv", "json"}));
  c.total->add_option("--codepage", t.codepage, kCodePages);

  // seek prints with the options of dump, kept in a DumpOptions of its own. The members without an
  // option here, such as where and output, keep their defaults.
  db3::DumpOptions& p = o.seek.print;
  c.seek = app.add_subcommand("seek", "Print the records of keys looked up in an index");
  c.seek->add_option("FILE", o.seek.file, "data file (.DBF)")->required();
  c.seek->add_option("KEY", o.seek.keys,
                     "keys as dump --from takes them; none: one per line from "
                     "standard input");
  // Required, unlike the --index of dump, since the keys are looked up there.
  c.seek->add_option("--index", o.seek.index, "the index (.NDX) to look them up in")->required();
  c.seek->add_flag("--near", o.seek.near, "a key without records gives those of the next key");
  c.seek->add_flag("--prefix", o.seek.prefix, "the records of keys that begin with the one given");
  c.seek
      ->add_option("--format", p.format, "table, csv, tsv, json (one object per line), json-array")
      ->check(CLI::IsMember({"table", "csv", "tsv", "json", "json-array"}));
  c.seek->add_option("--fields", p.fields, "only these fields, in this order: NAME,CITY");
  c.seek->add_flag("--deleted", p.deleted, "include records marked deleted");
  c.seek_delimiter = c.seek->add_option(
      "--delimiter", p.delimiter, "csv: the cell separator (default ,), \\t or tab for a tab");
  c.seek->add_flag("--no-header", p.no_header, "csv and tsv: no header line");
  c.seek->add_flag("--recno", p.recno, "csv and tsv: a _recno column first");
  c.seek->add_option("--codepage", p.codepage, kCodePages);

  db3::ExportOptions& e = o.exp;
  c.exp =
      app.add_subcommand("export", "Write a data file as a SQLite database or a PostgreSQL script");
  c.exp->add_option("FILE", e.file, "data file (.DBF)")->required();
  // The two targets are both optional to the parser; that exactly one is given is checked in
  // CheckCombinations.
  c.exp->add_option("--sqlite", e.sqlite, "the SQLite database to write (.db)");
  c.exp->add_option("--postgres", e.postgres,
                    "the SQL script for psql to write, - for standard "
                    "output");
  c.exp->add_option("--table", e.table, "the table's name (default: the file's, in lower case)");
  c.exp->add_option("--index", e.indexes,
                    "indexes (.NDX) to carry (default: the file's own "
                    "beside it)");
  c.exp->add_flag("--keep-deleted", e.keep_deleted,
                  "the records marked deleted too, with a boolean column deleted");
  c.exp->add_flag("--lenient", e.lenient,
                  "write a value the database cannot hold as null, with a warning");
  c.exp->add_flag("--force", e.force, kForce);
  c.exp->add_option("--codepage", e.codepage, kCodePages);
}

std::vector<std::string> CommandNames(CLI::App& app) {
  std::vector<std::string> names;
  // The empty filter makes the parser return all declared subcommands. Without the argument the
  // call would return those found on the line, which is none before parsing.
  for (CLI::App* sub : app.get_subcommands({})) names.push_back(sub->get_name());
  return names;
}

// A first word that is neither an option nor a command is named as such, not as a stray
// argument. kExitOk when the line may be parsed.
int CheckFirstWord(CLI::App& app, int argc, char** argv) {
  // The parser would also refuse an empty line; answering here gives the message in the same form
  // as the other usage errors.
  if (argc == 1) return db3::UsageError("a command is required (see 'db3 help')");
  std::string word = argv[1];
  if (word == "--version") {
    std::cout << kVersion << "\n";
    // Negative, so that main can tell a line already answered from an exit code to return.
    return -1;
  }
  // An option in first place is left to the parser. An empty first argument has '\0' here, so it
  // goes on and is refused as an unknown command.
  if (word[0] == '-') return db3::kExitOk;
  std::vector<std::string> names = CommandNames(app);
  if (std::find(names.begin(), names.end(), word) != names.end()) return db3::kExitOk;
  return db3::UsageError("unknown command '" + word + "'" + Suggestion(word, names) +
                         " (see 'db3 help')");
}

// The parse error in one line, with a suggestion for a misspelt option and the help to read.
int ParseFailure(CLI::App& app, const CLI::ParseError& e, int argc, char** argv) {
  // Only the first line is used, and the pointer to the help is added behind it.
  std::string what = FirstLine(e.what());
  CLI::App* sub = nullptr;
  // The command is taken from the raw first word, because parsing stopped with an error. When that
  // word is an option, sub stays null and the general help is named instead.
  std::string name = argc > 1 ? argv[1] : "";
  for (CLI::App* s : app.get_subcommands({}))
    if (s->get_name() == name) sub = s;
  if (sub) {
    std::vector<std::string> options;
    // Long names only, with the dashes put back so that they compare with the words as typed;
    // short options get no suggestion.
    for (const CLI::Option* opt : sub->get_options())
      for (const std::string& l : opt->get_lnames()) options.push_back("--" + l);
    // Starts after the program name and the command.
    for (int i = 2; i < argc; ++i) {
      std::string a = argv[i];
      // Drops a value joined with '=': "--formt=csv" is compared as "--formt", which is one
      // insertion away from "--format". Without '=' the whole word is kept.
      std::string flag = a.substr(0, a.find('='));
      // The word must be a long option, unknown to this command, and named in the parser's
      // message. The last test ties the suggestion to the error being reported, so a second
      // misspelling elsewhere on the line is not mixed in.
      if (flag.rfind("--", 0) == 0 &&
          std::find(options.begin(), options.end(), flag) == options.end() &&
          what.find(flag) != std::string::npos) {
        what += Suggestion(flag, options);
        break;
      }
    }
    return db3::UsageError(what + " (see 'db3 " + name + " --help')");
  }
  return db3::UsageError(what + " (see 'db3 help')");
}

int ShowHelp(CLI::App& app, const std::string& topic) {
  if (topic.empty()) {
    // The formatter is called directly because app.help() passes on to the subcommand that was
    // parsed, which here is help itself, and would show that one's text.
    std::cout << app.get_formatter()->make_help(&app, "db3", CLI::AppFormatMode::Normal);
    return db3::kExitOk;
  }
  for (CLI::App* sub : app.get_subcommands({}))
    if (sub->get_name() == topic) {
      // The name passed in is what the usage line shows, so it carries the program's name before
      // the command's.
      std::cout << sub->get_formatter()->make_help(sub, "db3 " + topic, CLI::AppFormatMode::Normal);
      return db3::kExitOk;
    }
  // Usage error rather than an empty help, with the same suggestion a mistyped first word gets.
  return db3::UsageError("unknown command '" + topic + "'" + Suggestion(topic, CommandNames(app)) +
                         " (see 'db3 help')");
}

// Files named as people name them: "air" for air.dbf or AIR.DBF, an index without its .ndx.
void FindNamedFiles(Options& o, const Commands& c) {
  // Rewrites the name in place, without a test for an empty one, so callers with an optional name
  // have to test first.
  auto data = [](std::string* name) { *name = db3::FindFile(*name, ".dbf"); };
  auto index = [](std::string* name) {
    // An index that was not given has to stay empty, because CheckCombinations, which runs
    // afterwards, reads emptiness as "no --index".
    if (!name->empty()) *name = db3::FindFile(*name, ".ndx");
  };
  auto indexes = [&](std::vector<std::string>* names) {
    for (std::string& n : *names) index(&n);
  };
  // One line for each command whose names are looked up here; a command without a line passes its
  // names on as typed, so a new command needs its own line to get short names.
  if (c.info->parsed()) data(&o.info.file);
  // The comma joins both calls into the one statement the if governs.
  if (c.dump->parsed()) data(&o.dump.file), index(&o.dump.index);
  if (c.count->parsed()) data(&o.count.file);
  if (c.load->parsed()) {
    // With --append the file is one that exists, so looking it up is enough. Otherwise the name is
    // for a file to be created and goes through NewFileName as well.
    o.load.file = o.load.append ? db3::FindFile(o.load.file, ".dbf")
                                : db3::NewFileName(db3::FindFile(o.load.file, ".dbf"), ".dbf");
    // The lambda does not skip empty names, so an absent --like is kept out here.
    if (!o.load.like.empty()) data(&o.load.like);
    indexes(&o.load.indexes);
  }
  if (c.index->parsed())
    data(&o.index.file),
        o.index.index = db3::NewFileName(db3::FindFile(o.index.index, ".ndx"), ".ndx");
  if (c.reindex->parsed()) data(&o.reindex.file), indexes(&o.reindex.indexes);
  if (c.del->parsed()) data(&o.del.file);
  if (c.recall->parsed()) data(&o.recall.file);
  if (c.replace->parsed()) data(&o.replace.file), indexes(&o.replace.indexes);
  if (c.alter->parsed()) data(&o.alter.file), indexes(&o.alter.indexes);
  if (c.check->parsed()) data(&o.check.file), indexes(&o.check.indexes);
  if (c.pack->parsed()) data(&o.pack.file), indexes(&o.pack.indexes);
}

// Combinations the parser cannot see; kExitOk when the options go together.
int CheckCombinations(Options& o, const Commands& c) {
  if (c.dump->parsed()) {
    // Taken from the count and not from the text, so that an empty key, as in --from "", still
    // counts as given.
    o.dump.has_from = c.dump_from->count() > 0;
    o.dump.has_to = c.dump_to->count() > 0;
    // Key limits only mean something in index order. When both are given without an index, the
    // message names --from.
    if ((o.dump.has_from || o.dump.has_to) && o.dump.index.empty())
      return db3::UsageError(std::string("dump: ") + (o.dump.has_from ? "--from" : "--to") +
                             " needs --index (see 'db3 dump --help')");
  }
  if (c.load->parsed()) {
    // A format that was given wins over the one the file name suggests. With none given, the
    // result for the name in --from replaces whatever the struct held.
    if (c.load_format->count() == 0) o.load.format = db3::FormatOfName(o.load.from);
    if (!o.load.schema.empty() && !o.load.like.empty())
      return db3::UsageError("load: --schema and --like both give the schema; give one");
    if (!o.load.codepage.empty()) {
      db3::CodePage page;
      // Only whether the name can be read matters here; the page itself is dropped. Checking now
      // refuses a mistyped name before the engine starts.
      if (!db3::ParseCodePage(o.load.codepage, &page))
        return db3::UsageError("load: unknown code page " + o.load.codepage + " (437 or 1252)");
    }
  }
  // Equal emptiness covers both mistakes at once: neither target given, or both.
  if (c.exp->parsed() && o.exp.sqlite.empty() == o.exp.postgres.empty())
    return db3::UsageError(
        "export: give --sqlite FILE or --postgres FILE, one of them "
        "(see 'db3 export --help')");
  // The pairs hold pointers into Options, so the names are read where the parser stored them. The
  // first entry spells out std::pair to give the list its type; the others follow it.
  for (auto [sub, opt] : {std::pair{c.info, &o.info.codepage},
                          {c.dump, &o.dump.codepage},
                          {c.seek, &o.seek.print.codepage},
                          {c.total, &o.total.codepage},
                          {c.exp, &o.exp.codepage}}) {
    db3::CodePage page;
    // An empty name means the option was not used and is left for the command to deal with.
    if (sub->parsed() && !opt->empty() && !db3::ParseCodePage(*opt, &page))
      return db3::UsageError(sub->get_name() + ": unknown code page " + *opt + " (437 or 1252)");
  }
  // An empty delimiter given is refused as any other that is not one character.
  for (auto [cmd, opt, value] : {std::tuple{"dump", c.dump_delimiter, &o.dump.delimiter},
                                 {"load", c.load_delimiter, &o.load.delimiter},
                                 {"seek", c.seek_delimiter, &o.seek.print.delimiter}}) {
    char delimiter;
    std::string error;
    // Only the empty value is parsed here, because a command cannot tell it from an absent option.
    // The count stays 0 for commands that were not chosen, so no parsed() test is needed.
    if (opt->count() > 0 && value->empty() && !db3::ParseDelimiter(*value, &delimiter, &error))
      return db3::UsageError(std::string(cmd) + ": " + error);
  }
  for (auto [sub, flags] : {std::pair{c.del, &o.del}, {c.recall, &o.recall}}) {
    if (!sub->parsed()) continue;
    // True when both are empty or both are filled. "delete F.DBF" alone is refused instead of
    // being read as all records, and so is "delete F.DBF 3 --where ..." with two selections.
    if (flags->records.empty() == flags->where.empty())
      return db3::UsageError(sub->get_name() +
                             ": give record numbers or --where, one of them (see 'db3 " +
                             sub->get_name() + " --help')");
  }
  return db3::kExitOk;
}

// The commands report failures as exit codes; a library exception (memory, a malformed value
// the checks missed) still ends with a message and status 1, never an abort.
int RunChosen(const Options& o, const Commands& c) {
  // If the engine does not start, no command runs and StopEngine is not called.
  if (!db3::StartEngine()) return db3::kExitFailed;
  // Remains only when no branch below matches. main does not come here for help, so a command
  // declared without a branch would show up as this status.
  int rc = db3::kExitUsage;
  // The block covers just the command, so an exception caught below still passes through
  // StopEngine.
  try {
    if (c.info->parsed())
      rc = db3::RunInfo(o.info);
    else if (c.dump->parsed())
      rc = db3::RunDump(o.dump);
    else if (c.count->parsed())
      rc = db3::RunCount(o.count);
    else if (c.load->parsed())
      rc = db3::RunLoad(o.load);
    else if (c.index->parsed())
      rc = db3::RunIndex(o.index);
    else if (c.reindex->parsed())
      rc = db3::RunReindex(o.reindex);
    else if (c.del->parsed())
      rc = db3::RunFlag(o.del);
    else if (c.recall->parsed())
      rc = db3::RunFlag(o.recall);
    else if (c.replace->parsed())
      rc = db3::RunReplace(o.replace);
    else if (c.alter->parsed())
      rc = db3::RunAlter(o.alter);
    else if (c.check->parsed())
      rc = db3::RunCheck(o.check);
    else if (c.pack->parsed())
      rc = db3::RunPack(o.pack);
    else if (c.demo->parsed())
      rc = db3::RunDemo(o.demo);
    else if (c.sort->parsed())
      rc = db3::RunSort(o.sort);
    else if (c.copy->parsed())
      rc = db3::RunCopy(o.copy);
    else if (c.total->parsed())
      rc = db3::RunTotal(o.total);
    else if (c.seek->parsed())
      rc = db3::RunSeek(o.seek);
    else if (c.exp->parsed())
      rc = db3::RunExport(o.exp);
    else if (c.declare->parsed())
      rc = db3::RunDeclare(o.declare);
    else if (c.switches->parsed())
      rc = db3::RunSwitches(o.switches);
  } catch (const std::exception& e) {
    db3::Message(std::string("internal error: ") + e.what());
    // Replaces the starting value, since an exception leaves rc without the command's own result.
    rc = db3::kExitFailed;
  }
  db3::StopEngine();
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  // A reader that goes away (db3 dump | head) ends the output, not the program: a write to a
  // closed pipe fails with EPIPE and the work stops quietly.
  std::signal(SIGPIPE, SIG_IGN);
  CLI::App app{kIntro, "db3"};
  app.set_version_flag("--version", kVersion, "print the release and exit");
  // Exactly one command: a line without any, such as options alone, becomes a parse error.
  app.require_subcommand(1);
  // An option the command does not know is an error of that command and is not tried on the
  // program itself. Subcommands take this setting over when they are added, so it comes before the
  // Declare calls.
  app.fallthrough(false);
  Options o;
  Commands c;
  // The order of these calls is the order of the commands in the help, and also decides which of
  // two equally close names is suggested.
  DeclareReading(app, o, c);
  DeclareMoving(app, o, c);
  DeclareWriting(app, o, c);

  int first = CheckFirstWord(app, argc, argv);
  // A negative result means the version was printed. It becomes success only if standard output
  // took the text.
  if (first != db3::kExitOk)
    return first < 0 ? (db3::StandardOutputWritten() ? db3::kExitOk : db3::kExitFailed) : first;
  try {
    // Help and version requests arrive as exceptions derived from ParseError, so their handlers
    // must stand before the general one; otherwise asking for help would be reported as wrong
    // usage.
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    // Errors go through the program's own one-line form instead of app.exit, which would print the
    // parser's text.
    return ParseFailure(app, e, argc, argv);
  }
  // Names are settled before the combinations are checked and before the command runs, so both see
  // the final ones. help has no files to look up.
  if (!c.help->parsed()) FindNamedFiles(o, c);
  // Showing help and checking options share rc: kExitOk from the check means go on, which is why
  // help is excluded again below.
  int rc = c.help->parsed() ? ShowHelp(app, o.help_topic) : CheckCombinations(o, c);
  if (rc == db3::kExitOk && !c.help->parsed()) rc = RunChosen(o, c);
  // A result that did not reach its destination (a full disk, a closed pipe) is a failure.
  if (!db3::StandardOutputWritten() && rc == db3::kExitOk) rc = db3::kExitFailed;
  // A failure status from an earlier step is kept as it was; only a success is turned into a
  // failure when output was lost.
  return rc;
}
