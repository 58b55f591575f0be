// db3: look inside dBase III files, get data in and out, build and verify indexes, compact files.
// The argument parser fills one options record per command and hands it to the command's file;
// wrong usage is one line on standard error and exit status 2.
#include <CLI/CLI.hpp>
#include <iostream>

#include "tools/db3/db3.h"

namespace {

constexpr const char* kIntro =
    "db3: dBase III data files (.DBF), indexes (.NDX) and memo files (.DBT) from the command line";

std::string FirstLine(const std::string& s) {
  size_t nl = s.find('\n');
  return nl == std::string::npos ? s : s.substr(0, nl);
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{kIntro, "db3"};
  app.require_subcommand(1);
  app.fallthrough(false);

  db3::InfoOptions info;
  CLI::App* c_info =
      app.add_subcommand("info", "Show the structure of a data file and its indexes");
  c_info->add_option("FILE", info.file, "data file (.DBF)")->required();
  c_info->add_flag("--json", info.json, "print one JSON object");

  db3::DumpOptions dump;
  CLI::App* c_dump = app.add_subcommand("dump", "Print the records of a data file");
  c_dump->add_option("FILE", dump.file, "data file (.DBF)")->required();
  c_dump->add_option("--index", dump.index, "print in the order of this index (.NDX)");
  c_dump->add_option("--format", dump.format, "table, csv or json")
      ->check(CLI::IsMember({"table", "csv", "json"}));
  c_dump->add_flag("--deleted", dump.deleted, "include records marked deleted");
  CLI::Option* o_from = c_dump->add_option("--from", dump.from,
                                           "with --index: start at the first key at or after KEY");
  c_dump->add_option("--count", dump.count, "print at most N records")
      ->check(CLI::NonNegativeNumber);
  c_dump->add_option("--codepage", dump.codepage, "code page of the file's text: ansi or oem")
      ->check(CLI::IsMember({"ansi", "oem"}));

  db3::LoadOptions load;
  CLI::App* c_load =
      app.add_subcommand("load", "Create a data file and append records from CSV or JSON");
  c_load->add_option("FILE", load.file, "data file (.DBF)")->required();
  c_load->add_option("--schema", load.schema,
                     "fields: \"NAME C 20, AMOUNT N 10 2, BORN D, ACTIVE L, NOTES M\"");
  c_load->add_option("--from", load.from, "read records from PATH (default: standard input)");
  c_load->add_option("--format", load.format, "csv or json (one object per line)")
      ->check(CLI::IsMember({"csv", "json"}));
  c_load->add_flag("--append", load.append, "add to an existing file, leaving its structure alone");
  c_load->add_option("--index", load.indexes, "index files (.NDX) kept current while adding");
  c_load->add_option("--codepage", load.codepage, "code page of the file's text: ansi or oem")
      ->check(CLI::IsMember({"ansi", "oem"}));

  db3::IndexOptions index;
  CLI::App* c_index = app.add_subcommand("index", "Build an index file from a key expression");
  c_index->add_option("FILE", index.file, "data file (.DBF)")->required();
  c_index->add_option("NDX", index.index, "index file to build (.NDX)")->required();
  c_index->add_option("--expr", index.expr, "key expression, for example UPPER(NAME)")->required();
  c_index->add_flag("--unique", index.unique, "one entry per distinct key");

  db3::FlagOptions del, recall;
  recall.deleted = false;
  CLI::App* c_delete = app.add_subcommand("delete", "Mark records deleted");
  c_delete->add_option("FILE", del.file, "data file (.DBF)")->required();
  c_delete->add_option("RECNO", del.records, "record numbers")->required();
  CLI::App* c_recall = app.add_subcommand("recall", "Clear the deletion mark of records");
  c_recall->add_option("FILE", recall.file, "data file (.DBF)")->required();
  c_recall->add_option("RECNO", recall.records, "record numbers")->required();

  db3::CheckOptions check;
  CLI::App* c_check = app.add_subcommand("check", "Verify a data file, its memos and indexes");
  c_check->add_option("FILE", check.file, "data file (.DBF)")->required();
  c_check->add_option("NDX", check.indexes, "index files (.NDX) to verify against it");
  c_check->add_flag("--quiet", check.quiet, "print only the problems");

  db3::PackOptions pack;
  CLI::App* c_pack =
      app.add_subcommand("pack", "Remove deleted records, compact memos, rebuild indexes");
  c_pack->add_option("FILE", pack.file, "data file (.DBF)")->required();
  c_pack->add_option("NDX", pack.indexes, "index files (.NDX) to rebuild");

  db3::DemoOptions demo;
  CLI::App* c_demo =
      app.add_subcommand("demo", "Build a customer file and show the system at work");
  c_demo->add_option("DIR", demo.dir, "directory for the demo's files (default ./demo-data)");
  c_demo->add_option("--records", demo.records, "number of customers")
      ->check(CLI::Range(1u, 2000000u));

  std::string help_topic;
  CLI::App* c_help = app.add_subcommand("help", "Show this help, or a command's");
  c_help->add_option("COMMAND", help_topic, "command");

  // A first word that is neither an option nor a command is named as such, not as a stray argument.
  if (argc > 1 && argv[1][0] != '-') {
    std::string word = argv[1];
    bool known = false;
    for (CLI::App* sub : app.get_subcommands({})) known = known || sub->get_name() == word;
    if (!known) return db3::UsageError("unknown command '" + word + "' (see 'db3 help')");
  }
  if (argc == 1) return db3::UsageError("a command is required (see 'db3 help')");

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::string what = FirstLine(e.what());
    return db3::UsageError(what + " (see 'db3 help')");
  }

  if (c_help->parsed()) {
    if (help_topic.empty()) {
      std::cout << app.get_formatter()->make_help(&app, "db3", CLI::AppFormatMode::Normal);
      return db3::kExitOk;
    }
    for (CLI::App* sub : app.get_subcommands({}))
      if (sub->get_name() == help_topic) {
        std::cout << sub->get_formatter()->make_help(sub, "db3 " + help_topic,
                                                     CLI::AppFormatMode::Normal);
        return db3::kExitOk;
      }
    return db3::UsageError("unknown command '" + help_topic + "' (see 'db3 help')");
  }

  if (c_dump->parsed()) {
    dump.has_from = o_from->count() > 0;
    if (dump.has_from && dump.index.empty()) return db3::UsageError("dump: --from needs --index");
  }
  if (c_load->parsed() && load.schema.empty() && !load.append)
    return db3::UsageError("load: --schema is required (unless --append)");

  if (!db3::StartEngine()) return db3::kExitFailed;
  int rc = db3::kExitUsage;
  // The commands report failures as exit codes; a library exception (memory, a malformed value
  // the checks missed) still ends with a message and status 1, never an abort.
  try {
    if (c_info->parsed())
      rc = db3::RunInfo(info);
    else if (c_dump->parsed())
      rc = db3::RunDump(dump);
    else if (c_load->parsed())
      rc = db3::RunLoad(load);
    else if (c_index->parsed())
      rc = db3::RunIndex(index);
    else if (c_delete->parsed())
      rc = db3::RunFlag(del);
    else if (c_recall->parsed())
      rc = db3::RunFlag(recall);
    else if (c_check->parsed())
      rc = db3::RunCheck(check);
    else if (c_pack->parsed())
      rc = db3::RunPack(pack);
    else if (c_demo->parsed())
      rc = db3::RunDemo(demo);
  } catch (const std::exception& e) {
    db3::Message(std::string("internal error: ") + e.what());
    rc = db3::kExitFailed;
  }
  db3::StopEngine();
  return rc;
}
