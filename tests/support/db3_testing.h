// Test support for the db3 program's end-to-end tests: runs the built program in a directory and
// returns its exit status, standard output and standard error.
#ifndef XB_TESTS_SUPPORT_DB3_TESTING_H_
#define XB_TESTS_SUPPORT_DB3_TESTING_H_

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_util.h"

namespace db3test {

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs "db3 ARGS" in dir (arguments are passed through the shell as written); stdin_path, when
// given, becomes standard input.
inline Outcome Db3(const std::string& dir, const std::string& args,
                   const std::string& stdin_path = "") {
  Outcome o;
  std::string err_file = dir + "/.db3-stderr";
  std::string cmd = "cd '" + dir + "' && " + std::string(XB_BINARY_DIR) + "/bin/db3 " + args +
                    " 2>'" + err_file + "'";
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

}  // namespace db3test

#endif  // XB_TESTS_SUPPORT_DB3_TESTING_H_
