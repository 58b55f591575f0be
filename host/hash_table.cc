// HashTable and ProtectedHashTable: elements keyed by an address, chained in buckets.
#include <cstdint>
#include <new>

#include "host/zr_services.h"

HashElement::HashElement() = default;
HashElement::~HashElement() = default;

HashTable::HashTable(int32_t buckets, Factory factory)
    : bucket_count_(buckets > 0 ? buckets : 1), factory_(factory) {
  buckets_ = new (std::nothrow) HashElement*[static_cast<size_t>(bucket_count_)]();
  // A failed allocation leaves no buckets. With the count at 0, Find, Add and Remove turn back
  // before Bucket would divide by it, and the destructor's loop does not run.
  if (buckets_ == nullptr) bucket_count_ = 0;
}

HashTable::~HashTable() {
  for (int32_t b = 0; b < bucket_count_; ++b) {
    HashElement* e = buckets_[b];
    while (e != nullptr) {
      HashElement* next = e->next;
      delete e;
      e = next;
    }
  }
  delete[] buckets_;
}

// Needs a bucket count above 0. With 16 buckets, 0x1000 folds to 0x1101 and bucket 1, and 0x1010
// to 0x1110 and bucket 0; unfolded, both would share bucket 0.
uint32_t HashTable::Bucket(const void* key) const {
  // Addresses are aligned; fold the low bits away before taking the bucket.
  uintptr_t v = reinterpret_cast<uintptr_t>(key);
  v ^= v >> 4;
  v ^= v >> 12;
  return static_cast<uint32_t>(v % static_cast<uintptr_t>(bucket_count_));
}

// The table frees its elements with delete, so a factory has to allocate with new.
HashElement* HashTable::NewElement() {
  if (factory_ != nullptr) return factory_();
  return new (std::nothrow) HashElement();
}

HashElement* HashTable::Find(const void* key) {
  if (bucket_count_ == 0) return nullptr;
  for (HashElement* e = buckets_[Bucket(key)]; e != nullptr; e = e->next) {
    if (e->key == key) return e;
  }
  return nullptr;
}

HashElement* HashTable::Add(const void* key) {
  if (bucket_count_ == 0) return nullptr;
  // A key is held once: adding it again returns the existing element and leaves the count alone.
  if (HashElement* found = HashTable::Find(key)) return found;
  HashElement* e = NewElement();
  if (e == nullptr) return nullptr;
  e->key = key;
  uint32_t b = Bucket(key);
  e->next = buckets_[b];
  buckets_[b] = e;
  ++count_;
  return e;
}

bool HashTable::Remove(const void* key) {
  if (bucket_count_ == 0) return false;
  // Points at the pointer that leads to the element, so the head of a chain is unlinked like any
  // other.
  HashElement** link = &buckets_[Bucket(key)];
  while (*link != nullptr) {
    HashElement* e = *link;
    if (e->key == key) {
      *link = e->next;
      delete e;
      --count_;
      return true;
    }
    link = &e->next;
  }
  return false;
}

// An external mutex is borrowed and must outlive the table; tables given the same one share its
// lock.
ProtectedHashTable::ProtectedHashTable(int32_t buckets, Factory factory,
                                       std::recursive_mutex* external)
    : HashTable(buckets, factory), lock_(external ? external : &own_) {}

ProtectedHashTable::~ProtectedHashTable() = default;

void ProtectedHashTable::Lock() {
  lock_->lock();
}
void ProtectedHashTable::Unlock() {
  lock_->unlock();
}

// The lock ends on return; a caller that goes on using the element holds Lock() around both, which
// the recursive mutex permits.
HashElement* ProtectedHashTable::Find(const void* key) {
  std::lock_guard<std::recursive_mutex> hold(*lock_);
  return HashTable::Find(key);
}

HashElement* ProtectedHashTable::Add(const void* key) {
  std::lock_guard<std::recursive_mutex> hold(*lock_);
  return HashTable::Add(key);
}

bool ProtectedHashTable::Remove(const void* key) {
  std::lock_guard<std::recursive_mutex> hold(*lock_);
  return HashTable::Remove(key);
}
