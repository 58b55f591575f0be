// Data files for tests and benchmarks: field lists for xbDbfCreate and the engine's block of an
// open data file. Free of the test framework, so the benchmarks link it too.
#ifndef XB_TESTS_SUPPORT_DBF_FIXTURE_H_
#define XB_TESTS_SUPPORT_DBF_FIXTURE_H_

#include <cstdint>
#include <string>

#include "engine/dbf.h"
#include "engine/dbf_control.h"

namespace xbtest {

// One entry of a create list; the name is cut to what the entry holds.
CreateFieldEntry Field(const char* name, char type, int length, int decimals = 0);

// The small file of the record and lock tests, replacing any file of that name: ID N 4 and NAME C
// 5, so 10-byte records after a 97-byte header (128 with selector 9). xbDbfCreate's result.
int32_t CreateIdNameDbf(const std::string& path, uint32_t selector = 1);

// The engine's control block of the data file open under handle h.
DbfControl* DbfBlock(int32_t h);
// Puts the numbered record of the ID/NAME file, "   <n>rec<n>" (n % 10000, n % 100), in the
// record buffer of the open file h.
void SetNumberedRecord(int32_t h, uint32_t n);

}  // namespace xbtest

#endif  // XB_TESTS_SUPPORT_DBF_FIXTURE_H_
