// CInterface: reference counting of the development environment's interface objects.
#include <gtest/gtest.h>

#include <cstdlib>

#include "host/zr_services.h"

namespace {

// Counts through pointers to the test's own variables, because the object is gone by the time the
// counts are checked.
struct Probe : CInterface {
  Probe(int* disposed, int* destroyed) : d(disposed), x(destroyed) {}
  void BeforeDispose() override { ++*d; }
  ~Probe() override { ++*x; }
  int* d;
  int* x;
};

// Release returns 1 when it destroys the object and 0 while it lives on. The count starts at 0,
// and that already stands for one holder, so after two AddRef calls it takes three releases to
// delete the object.
TEST(CInterfaceTest, CountZeroIsOneReference) {
  int disposed = 0, destroyed = 0;
  CInterface* fresh = new Probe(&disposed, &destroyed);
  EXPECT_EQ(fresh->Release(), 1);  // a fresh object goes at once
  EXPECT_EQ(disposed, 1);
  EXPECT_EQ(destroyed, 1);

  CInterface* shared = new Probe(&disposed, &destroyed);
  EXPECT_EQ(shared->AddRef(), 1);
  EXPECT_EQ(shared->AddRef(), 2);
  EXPECT_EQ(shared->Release(), 0);
  EXPECT_EQ(shared->Release(), 0);
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(shared->Release(), 1);
  EXPECT_EQ(disposed, 2);
  EXPECT_EQ(destroyed, 2);
}

TEST(CInterfaceTest, TypedAllocationIsZeroed) {
  auto* p = static_cast<unsigned char*>(Zra$NewMemT(64, "IDRVMETAWINDOW"));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(p[i], 0);
  std::free(p);
  // A size of zero still gives a pointer that can be freed, not null.
  void* none = Zra$NewMemT(0, nullptr);
  EXPECT_NE(none, nullptr);
  std::free(none);
}

}  // namespace
