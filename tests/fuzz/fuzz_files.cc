#include "tests/fuzz/fuzz_files.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "engine/xb_handles.h"

namespace xbfuzz {

namespace {
char dir_name[64];  // no destructor: the exit handler below still needs it
}

const std::string& Dir() {
  static const std::string* dir = [] {
    // In memory where the system offers it: every input creates, commits and renames files.
    std::snprintf(dir_name, sizeof dir_name, "%s/xbfuzz.XXXXXX",
                  access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp");
    if (!mkdtemp(dir_name)) std::abort();
    std::atexit([] {
      Clean();
      rmdir(dir_name);
    });
    return new std::string(dir_name);
  }();
  return *dir;
}

std::string WriteFile(const char* name, const uint8_t* data, size_t size) {
  std::string path = Dir() + "/" + name;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  if (size && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);
  return path;
}

void Clean() {
  if (!dir_name[0]) return;
  DIR* d = opendir(dir_name);
  if (!d) return;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") unlink((std::string(dir_name) + "/" + n).c_str());
  }
  closedir(d);
}

Engine::Engine() {
  Clean();
  xbEngineStart(255, 15);
}

Engine::~Engine() {
  xbEngineStop();
  Clean();
}

}  // namespace xbfuzz
