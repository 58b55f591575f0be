// Test support for the design-time import: a data file made by python3-dbf with every field type
// and indexes made by the db3 program, and the interface object as the development environment
// reaches it through the registration record.
#ifndef XB_TESTS_SUPPORT_DESIGN_FIXTURE_H_
#define XB_TESTS_SUPPORT_DESIGN_FIXTURE_H_

#include <string>
#include <vector>

#include "design/dict_interface.h"
#include "tests/support/test_util.h"

namespace xbtest {

// people.dbf: CUSTNO C(6), LAST C(10), FIRST C(8), BORN D, ACTIVE L, NOTES M, AMOUNT N(10,2),
// RATE F(6,3), DATE C(8) and three records, and the indexes
//   CUSTNO.NDX CUSTNO, names.ndx UPPER(LAST)+FIRST, const.ndx 'ABC', "my names.ndx" LAST,
//   date.ndx DATE, people.ndx LAST, unique.ndx CUSTNO (unique), and bad.ndx, names.ndx with an
//   expression the evaluator does not know.
void MakePeopleFiles(const std::string& dir);
// The same files, made once per test program and copied into dir.
void CopyPeopleFiles(const std::string& dir);

// Runs db3 in dir; returns its standard output (status in *status when given).
std::string RunDb3(const std::string& dir, const std::string& args, int* status = nullptr);

// A new interface object from the creation procedure of the registration record.
IDrvInterface* NewDictInterface();

}  // namespace xbtest

#endif  // XB_TESTS_SUPPORT_DESIGN_FIXTURE_H_
