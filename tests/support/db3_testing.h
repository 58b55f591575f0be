// Test support for the db3 program's end-to-end tests: runs the built program in a directory and
// returns its exit status, standard output and standard error.
#ifndef XB_TESTS_SUPPORT_DB3_TESTING_H_
#define XB_TESTS_SUPPORT_DB3_TESTING_H_

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/test_util.h"

namespace db3test {

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs "db3 ARGS" in dir (arguments are passed through the shell as written); stdin_path, when
// given, becomes standard input; env, variables set for the run.
inline Outcome Db3(const std::string& dir, const std::string& args,
                   const std::string& stdin_path = "",
                   const std::vector<std::pair<std::string, std::string>>& env = {}) {
  Outcome o;
  std::string err_file = dir + "/.db3-stderr";
  std::string vars;
  for (const auto& [name, value] : env) vars += name + "='" + value + "' ";
  std::string cmd = "cd '" + dir + "' && " + vars + std::string(XB_BINARY_DIR) + "/bin/db3 " +
                    args + " 2>'" + err_file + "'";
  if (!stdin_path.empty())
    cmd += " <'" + stdin_path + "'";
  else
    cmd += " </dev/null";
  o.out = xbtest::RunCommand(cmd, &o.status);
  auto bytes = xbtest::ReadAll(err_file);
  o.err.assign(bytes.begin(), bytes.end());
  return o;
}

// Runs a Python program with the peers' modules in dir; the output, with "FAILED" on a non-zero
// exit.
inline std::string Py(const std::string& dir, const std::string& body) {
  int status = 0;
  std::string out = xbtest::RunPython(
      "import os, datetime, dbf, dbfread\nos.chdir('" + dir + "')\n" + body, &status);
  if (status != 0) out += "\nFAILED";
  return out;
}

// The objects of JSON Lines output.
inline std::vector<nlohmann::json> JsonLines(const std::string& text) {
  std::vector<nlohmann::json> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(nlohmann::json::parse(line));
  return out;
}

// A data file the peer makes: cust.dbf (NAME C 10, QTY N 5, NOTES M) with four records
// (delta, alpha, echo, bravo) and their memos, code page 1252; the program prints ok.
constexpr const char* kPeerCustomers = R"(
t = dbf.Table('cust.dbf', 'NAME C(10); QTY N(5,0); NOTES M', dbf_type='db3', codepage='cp1252')
t.open(dbf.READ_WRITE)
for i, name in enumerate(['delta', 'alpha', 'echo', 'bravo']):
    t.append((name, i * 3, 'memo of %s' % name))
t.close()
print('ok')
)";

// A test in a directory of its own, with kPeerCustomers at hand.
class Db3Test : public ::testing::Test {
 protected:
  xbtest::TempDir dir;
  std::string d() const { return dir.path(); }
  std::string f(const std::string& n) const { return dir.file(n); }
  std::vector<uint8_t> Bytes(const std::string& n) const { return xbtest::ReadAll(f(n)); }
  std::string Text(const std::string& n) const {
    auto b = Bytes(n);
    return std::string(b.begin(), b.end());
  }
  void MakePeerFile() { ASSERT_EQ(Py(d(), kPeerCustomers), "ok\n"); }
  // The names in the directory, but for the test's own (beginning with a dot).
  std::set<std::string> Files() const {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(d()))
      if (e.path().filename().string()[0] != '.') names.insert(e.path().filename().string());
    return names;
  }

  // Writes over bytes of records of a data file: each (record number, offset in the record,
  // text), as a damaged or foreign file would hold them.
  struct Put {
    uint32_t recno;
    size_t offset;
    std::string text;
  };
  void PutInRecords(const std::string& file, const std::vector<Put>& puts) const {
    auto bytes = Bytes(file);
    size_t first = xbtest::Le16(bytes, 8), length = xbtest::Le16(bytes, 10);
    for (const Put& p : puts)
      std::memcpy(&bytes[first + (p.recno - 1) * length + p.offset], p.text.data(), p.text.size());
    xbtest::WriteAll(f(file), bytes);
  }
  // Runs a shell command in the directory, $DB3 standing for the program; its output with
  // standard error, and its status.
  std::string Shell(std::string cmd, int* status) const {
    for (size_t at; (at = cmd.find("$DB3")) != std::string::npos;)
      cmd.replace(at, 4, std::string(XB_BINARY_DIR) + "/bin/db3");
    return xbtest::RunCommand("cd '" + d() + "' && " + cmd + " 2>&1", status);
  }
};

}  // namespace db3test

#endif  // XB_TESTS_SUPPORT_DB3_TESTING_H_
