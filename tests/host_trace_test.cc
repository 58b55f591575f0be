// TraceFile: the lines it writes, pieces of a line, sharing one log between traces, and its
// reference count.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "abi/control_blocks.h"
#include "host/zr_services.h"
#include "tests/support/test_util.h"

namespace {

// Checks TraceFile by writing to logs in a temporary directory and reading them back through
// Lines. A trace writes only between StartLogging and StopLogging, or from construction when
// ZRHOST_TRACE names a log. Message builds a line from pieces and ends it when its second argument
// is 1. Traces made with new are given up through Release, which deletes the object with its last
// reference.
std::vector<std::string> Lines(const std::string& path) {
  std::vector<uint8_t> bytes = xbtest::ReadAll(path);
  std::istringstream in(std::string(bytes.begin(), bytes.end()));
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

TEST(TraceFileTest, WritesOneLinePerOperationAndMessageLines) {
  xbtest::TempDir dir;
  const std::string log = dir.file("trace.log");
  Drv_FCB fcb{};
  char name[] = "C:\\DATA\\CUST.DBF";
  fcb.file_name = name;
  Drv_KCB key{};
  char label[] = "CUS:KEYNAME";
  key.label = label;
  TraceFile* t = new TraceFile("dBase3", &fcb);
  EXPECT_FALSE(t->Logging());
  int64_t start = t->StartTiming();
  t->WriteOp(&fcb, nullptr, 25, 0, start);  // not logging: nothing written
  EXPECT_FALSE(xbtest::Exists(log));
  ASSERT_EQ(t->StartLogging(log.c_str()), 0);
  EXPECT_TRUE(t->Logging());
  EXPECT_STREQ(t->LogName(), log.c_str());
  start = t->StartTiming();
  t->WriteOp(&fcb, nullptr, 25, 0, start);
  t->WriteOp(&fcb, &key, 15, 35, t->StartTiming());
  t->WriteOp(&fcb, nullptr, 200, 80, t->StartTiming());
  // The dispatcher's way of writing a line from pieces.
  t->Message("Locking failed with error ", 0);
  // The pieces of one line: the text above is held back by its 0, the number is appended to line
  // directly, and the empty message with 1 ends the line.
  t->StartLine();
  t->line.cat(32);
  t->Message("", 1);
  t->Message("Extended Error Information: ", 0);
  t->Message("no index pages loaded", 1);
  t->StopLogging();
  t->WriteOp(&fcb, nullptr, 7, 0, t->StartTiming());  // stopped: not written
  // Returns 1 because this was the last reference; t is gone from here on.
  EXPECT_EQ(t->Release(), 1);

  std::vector<std::string> lines = Lines(log);
  // Three operations and two composed messages; the calls before the start and after the stop add
  // nothing.
  ASSERT_EQ(lines.size(), 5u);
  for (const std::string& l : lines) {
    // "hh:mm:ss.mmm dBase3 ..."
    ASSERT_GE(l.size(), 20u) << l;
    // The time stamp fills columns 0 to 11 and " dBase3 " columns 12 to 19, so a message's own
    // text begins at column 20.
    EXPECT_EQ(l[2], ':');
    EXPECT_EQ(l[8], '.');
    EXPECT_EQ(l.substr(12, 8), " dBase3 ") << l;
  }
  EXPECT_NE(lines[0].find("OPEN C:\\DATA\\CUST.DBF result 0 "), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find(" ms"), std::string::npos);
  EXPECT_NE(lines[1].find("GETKEY C:\\DATA\\CUST.DBF key CUS:KEYNAME result 35 (Record Not Found)"),
            std::string::npos)
      << lines[1];
  EXPECT_NE(lines[2].find("OPERATION 200"), std::string::npos) << lines[2];
  EXPECT_EQ(lines[3].substr(20), "Locking failed with error 32");
  EXPECT_EQ(lines[4].substr(20), "Extended Error Information: no index pages loaded");
}

TEST(TraceFileTest, TracesShareALogAndTheEnvironmentStartsLogging) {
  xbtest::TempDir dir;
  const std::string log = dir.file("shared.log");
  ASSERT_EQ(setenv("ZRHOST_TRACE", log.c_str(), 1), 0);
  TraceFile* a = new TraceFile("dBase3", nullptr);
  TraceFile* b = new TraceFile("other", nullptr);
  // The variable is read when a trace is constructed: a and b go on logging after it is removed,
  // while quiet, made later, does not log.
  unsetenv("ZRHOST_TRACE");
  ASSERT_TRUE(a->Logging());
  ASSERT_TRUE(b->Logging());
  a->Message("from a", 1);
  b->Message("from b", 1);
  a->Message("a again", 1);
  a->Release();
  b->Release();
  std::vector<std::string> lines = Lines(log);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find("dBase3 from a"), std::string::npos);
  EXPECT_NE(lines[1].find("other from b"), std::string::npos);
  EXPECT_NE(lines[2].find("dBase3 a again"), std::string::npos);
  TraceFile quiet("dBase3", nullptr);
  EXPECT_FALSE(quiet.Logging());
  // The directory does not exist, so the start fails with 5 and the trace stays as it was.
  EXPECT_EQ(quiet.StartLogging(dir.file("no/such/dir/x.log").c_str()), 5);
  EXPECT_FALSE(quiet.Logging());
}

// Counts the virtual operations that the last release runs.
struct CountingTrace : TraceFile {
  // The counters live outside the object, since the test reads them after the object has been
  // deleted.
  CountingTrace(int* cleanups, int* deletes) : TraceFile("t", nullptr), c(cleanups), d(deletes) {}
  void Cleanup() override {
    ++*c;
    // The base version still has to run, so that counting does not replace the real cleanup.
    TraceFile::Cleanup();
  }
  ~CountingTrace() override { ++*d; }
  int* c;
  int* d;
};

TEST(TraceFileTest, ReferenceCountZeroMeansOneReference) {
  int cleanups = 0, deletes = 0;
  TraceFile* t = new CountingTrace(&cleanups, &deletes);
  // The count starts at 0 for one reference. AddRef makes it 1, the first Release brings it to 0
  // and returns 0, and the second takes it to -1, which cleans up, deletes and returns 1.
  t->AddRef();  // two references
  EXPECT_EQ(t->Release(), 0);
  EXPECT_EQ(cleanups + deletes, 0);
  // The driver's own way: an interlocked decrement below zero runs cleanup and deletion.
  EXPECT_EQ(t->Release(), 1);
  EXPECT_EQ(cleanups, 1);
  EXPECT_EQ(deletes, 1);
}

TEST(TraceFileTest, PiecesOfALineBegunWhileNotLoggingAreDropped) {
  xbtest::TempDir dir;
  TraceFile t("dBase3", nullptr);
  t.StartLine();
  t.line.cat("stale");
  t.Message("", 1);
  ASSERT_EQ(t.StartLogging(dir.file("l.log").c_str()), 0);
  t.Message("fresh", 1);
  // The log is read while t is still logging, so a finished line must already be in the file.
  std::vector<std::string> lines = Lines(dir.file("l.log"));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].find("stale"), std::string::npos);
  EXPECT_NE(lines[0].find("fresh"), std::string::npos);
}

}  // namespace
