// HashTable and ProtectedHashTable: elements by address through the element factory, chains in
// few buckets, removal, and deletion of what is left with the table.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "host/zr_services.h"

namespace {

int g_live = 0;

// An element with owned texts, as a driver's table of remote files keeps them.
struct NamedElement : HashElement {
  NamedElement() { ++g_live; }
  ~NamedElement() override {
    --g_live;
    delete[] name;
  }
  char* name = nullptr;
};

HashElement* MakeNamed() {
  return new NamedElement();
}

TEST(HashTableTest, AddFindRemoveThroughTheFactory) {
  {
    ProtectedHashTable table(8, &MakeNamed);
    std::vector<int> objects(100);
    for (int& o : objects) {
      auto* e = static_cast<NamedElement*>(table.Add(&o));
      ASSERT_NE(e, nullptr);
      EXPECT_EQ(e->key, &o);
      e->name = new char[8];
      std::strcpy(e->name, "remote");
    }
    EXPECT_EQ(table.Count(), 100);
    EXPECT_EQ(g_live, 100);
    // Adding a key again gives the element it has.
    EXPECT_EQ(table.Add(&objects[5]), table.Find(&objects[5]));
    EXPECT_EQ(table.Count(), 100);
    for (size_t i = 0; i < objects.size(); i += 2) EXPECT_TRUE(table.Remove(&objects[i]));
    EXPECT_FALSE(table.Remove(&objects[0]));
    EXPECT_EQ(table.Count(), 50);
    EXPECT_EQ(g_live, 50);
    for (size_t i = 0; i < objects.size(); ++i) {
      EXPECT_EQ(table.Find(&objects[i]) != nullptr, i % 2 == 1) << i;
    }
    int stranger = 0;
    EXPECT_EQ(table.Find(&stranger), nullptr);
    EXPECT_EQ(table.Find(nullptr), nullptr);
  }
  EXPECT_EQ(g_live, 0);  // the table deletes what is left, through the virtual destructor
}

TEST(HashTableTest, PlainElementsWithoutFactoryAndOneBucket) {
  HashTable table(0);  // treated as one bucket
  int a = 0, b = 0;
  ASSERT_NE(table.Add(&a), nullptr);
  ASSERT_NE(table.Add(&b), nullptr);
  EXPECT_EQ(table.Find(&a)->key, &a);
  EXPECT_EQ(table.Find(&b)->key, &b);
  EXPECT_TRUE(table.Remove(&a));
  EXPECT_EQ(table.Find(&a), nullptr);
  EXPECT_NE(table.Find(&b), nullptr);
}

TEST(HashTableTest, ProtectedTableSerialisesThreadsAndAdmitsItsHolder) {
  ProtectedHashTable table(8);
  std::vector<std::vector<int>> objects(4, std::vector<int>(200));
  std::vector<std::thread> threads;
  for (auto& mine : objects) {
    threads.emplace_back([&table, &mine] {
      for (int& o : mine) table.Add(&o);
      for (size_t i = 0; i < mine.size(); i += 2) table.Remove(&mine[i]);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(table.Count(), 400);
  // A caller holding the table's lock may use the table within it.
  table.Lock();
  EXPECT_NE(table.Find(&objects[0][1]), nullptr);
  table.Unlock();
  std::recursive_mutex outer;
  ProtectedHashTable guarded(8, nullptr, &outer);
  guarded.Lock();
  std::atomic<bool> added{false};
  int k = 0;
  std::thread other([&] {
    guarded.Add(&k);
    added = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(added);  // the external lock is the table's lock
  guarded.Unlock();
  other.join();
  EXPECT_TRUE(added);
}

}  // namespace
