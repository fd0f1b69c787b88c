// The Linux part of the POSIX platform over scripted calls: the module
// search, and the program's own path from /proc or, without it, from the
// kernel's record of how the program was started.
#include "console/platform_posix_linux.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <sys/auxv.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "console/platform_posix.h"

namespace tarvomex::testing {
namespace {

struct ScriptedLinux {
  // The target of /proc/self/exe; readlink fails with ENOENT when absent.
  const char* runningProgram = nullptr;
  // The files that exist, by path, as device and inode.
  std::map<std::string, std::pair<dev_t, ino_t>> files;
  const char* startedAs = nullptr;  // AT_EXECFN
  std::vector<std::string> readlinkPaths;
  std::vector<std::size_t> readlinkSizes;
};

ScriptedLinux* scriptedLinux = nullptr;

ssize_t ScriptedReadlink(const char* path, char* target, std::size_t size) {
  scriptedLinux->readlinkPaths.push_back(path);
  scriptedLinux->readlinkSizes.push_back(size);
  if (scriptedLinux->runningProgram == nullptr) {
    errno = ENOENT;
    return -1;
  }
  // As readlink: cut to the size, never terminated.
  const std::size_t length = std::min(size, std::strlen(scriptedLinux->runningProgram));
  std::memcpy(target, scriptedLinux->runningProgram, length);
  return static_cast<ssize_t>(length);
}

int ScriptedStat(const char* path, struct stat* status) {
  const auto file = scriptedLinux->files.find(path);
  if (file == scriptedLinux->files.end()) {
    errno = ENOENT;
    return -1;
  }
  *status = {};
  status->st_dev = file->second.first;
  status->st_ino = file->second.second;
  return 0;
}

unsigned long ScriptedGetauxval(unsigned long type) {
  EXPECT_EQ(type, AT_EXECFN);
  return reinterpret_cast<unsigned long>(scriptedLinux->startedAs);
}

class LinuxPlatformTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scriptedLinux = &system_;
    LinuxCalls.readlink = ScriptedReadlink;
    LinuxCalls.stat = ScriptedStat;
    LinuxCalls.getauxval = ScriptedGetauxval;
  }
  void TearDown() override {
    LinuxCalls = RealLinuxSystemCalls();
    scriptedLinux = nullptr;
  }

  std::string OwnPath() {
    char path[ModulePathBufferSize + 16];
    std::memset(path, '#', sizeof path);
    auto& buffer = *reinterpret_cast<char(*)[ModulePathBufferSize]>(path);
    const std::size_t length = OwnProgramPath(0, buffer);
    EXPECT_EQ(length, std::strlen(path)) << "the path is terminated where its length says";
    for (std::size_t at = ModulePathBufferSize; at < sizeof path; ++at)
      EXPECT_EQ(path[at], '#') << "written beyond the buffer at " << at;
    return std::string(path, length);
  }

  ScriptedLinux system_;
};

TEST_F(LinuxPlatformTest, OwnPathIsTheRunningFileWithoutTheKernelsDeletedMark) {
  const struct {
    const char* what;
    const char* target;
    std::map<std::string, std::pair<dev_t, ino_t>> files;
    std::string shown;
  } cases[] = {
      {"a plain path", "/usr/games/tarvomex", {}, "/usr/games/tarvomex"},
      {"the file was removed", "/tmp/tarvomex (deleted)",
       {{"/proc/self/exe", {1, 10}}}, "/tmp/tarvomex"},
      {"the file's own name ends in the mark", "/tmp/tarvomex (deleted)",
       {{"/proc/self/exe", {1, 10}}, {"/tmp/tarvomex (deleted)", {1, 10}}},
       "/tmp/tarvomex (deleted)"},
      {"the same inode on another device", "/mnt/tarvomex (deleted)",
       {{"/proc/self/exe", {1, 10}}, {"/mnt/tarvomex (deleted)", {2, 10}}}, "/mnt/tarvomex"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    system_ = {};
    system_.runningProgram = c.target;
    system_.files = c.files;
    EXPECT_EQ(OwnPath(), c.shown);
    EXPECT_EQ(system_.readlinkPaths, std::vector<std::string>{"/proc/self/exe"});
  }
}

// A path longer than 260 bytes keeps its last 260, so that the file's name
// is whole in a report; readlink is offered room for any path the kernel
// gives, and one that fills it all is taken as no answer.
TEST_F(LinuxPlatformTest, LongOwnPathKeepsItsEnd) {
  for (const std::size_t length : {259u, 260u, 261u, 300u, PATH_MAX - 1u, PATH_MAX + 0u}) {
    SCOPED_TRACE(length);
    std::string target(length - 9, 'd');
    target[0] = '/';
    target += "/tarvomex";
    system_ = {};
    system_.runningProgram = target.c_str();
    system_.startedAs = "./started";
    const std::string shown =
        length >= PATH_MAX ? "./started" : target.substr(length > 260 ? length - 260 : 0);
    EXPECT_EQ(OwnPath(), shown);
    EXPECT_EQ(system_.readlinkSizes, std::vector<std::size_t>{PATH_MAX});
  }
  const std::string removed = "/" + std::string(300, 'd') + "/tarvomex (deleted)";
  system_ = {};
  system_.runningProgram = removed.c_str();
  system_.files = {{"/proc/self/exe", {1, 10}}};
  EXPECT_EQ(OwnPath(), removed.substr(removed.size() - 10 - 260, 260));
}

// Without /proc (a chroot, a container), the kernel still holds the path
// the program was started by.
TEST_F(LinuxPlatformTest, WithoutProcTheStartedPathIsTaken) {
  const std::string longPath = "./" + std::string(300, 's');
  const struct {
    const char* startedAs;
    std::string shown;
  } cases[] = {
      {"/tarvomex", "/tarvomex"},
      {"./build/tarvomex", "./build/tarvomex"},
      {longPath.c_str(), longPath.substr(longPath.size() - 260)},
      {nullptr, ""},
  };
  for (const auto& c : cases) {
    system_ = {};
    system_.startedAs = c.startedAs;
    EXPECT_EQ(OwnPath(), c.shown);
  }
}

// The loader's list as dl_iterate_phdr gives it: each module's load address,
// name and program headers.
struct ScriptedModule {
  ElfW(Addr) address;
  const char* name;
  std::vector<ElfW(Phdr)> headers;
};
const std::vector<ScriptedModule>* scriptedModules = nullptr;

int ScriptedIteratePhdr(int (*callback)(dl_phdr_info*, std::size_t, void*), void* data) {
  for (const ScriptedModule& module : *scriptedModules) {
    dl_phdr_info info{};
    info.dlpi_addr = module.address;
    info.dlpi_name = module.name;
    info.dlpi_phdr = module.headers.data();
    info.dlpi_phnum = static_cast<ElfW(Half)>(module.headers.size());
    if (const int stop = callback(&info, sizeof info, data)) return stop;
  }
  return 0;
}

long ScriptedSysconf(int name) {
  EXPECT_EQ(name, _SC_PAGESIZE);
  return 0x1000;
}

ElfW(Phdr) Segment(ElfW(Word) type, ElfW(Addr) address, ElfW(Xword) size) {
  ElfW(Phdr) header{};
  header.p_type = type;
  header.p_vaddr = address;
  header.p_memsz = size;
  return header;
}

// A module holds an address when one of its loaded segments does; it starts
// at the page of its lowest loaded segment. Other headers hold nothing.
TEST_F(LinuxPlatformTest, ModuleSearchTakesOnlyLoadedSegments) {
  const std::vector<ScriptedModule> modules = {
      {0x10000, "/lib/a.so", {Segment(PT_PHDR, 0, 0x5000), Segment(PT_LOAD, 0x1234, 0x100),
                              Segment(PT_LOAD, 0x3000, 0x800)}},
      {0x80000, "", {Segment(PT_LOAD, 0, 0x2000)}},
  };
  scriptedModules = &modules;
  LinuxCalls.dl_iterate_phdr = ScriptedIteratePhdr;
  LinuxCalls.sysconf = ScriptedSysconf;
  const struct {
    std::uintptr_t address;
    bool found;
    std::uintptr_t start;
    const char* path;
  } cases[] = {
      {0x11234, true, 0x11000, "/lib/a.so"},  // the first byte of the lowest segment
      {0x13000 + 0x7FF, true, 0x11000, "/lib/a.so"},
      {0x13800, false, 0, nullptr},  // one past the last segment
      {0x11334, false, 0, nullptr},  // between the segments
      {0x10500, false, 0, nullptr},  // in the header table only
      {0x80000, true, 0x80000, ""},
      {0x81FFF, true, 0x80000, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    LoadedModule module{0x99, nullptr};
    ASSERT_EQ(FindLoadedModule(c.address, module), c.found);
    if (!c.found) continue;
    EXPECT_EQ(module.start, c.start);
    EXPECT_STREQ(module.path, c.path);
  }
  scriptedModules = nullptr;
}

// The real loader's list: the module holding this test's own code is the
// test program, which begins at a page boundary before that code.
TEST(LinuxPlatform, ModuleSearchFindsTheRunningProgram) {
  const auto ownCode = reinterpret_cast<std::uintptr_t>(&OwnProgramPath);
  LoadedModule module{};
  ASSERT_TRUE(FindLoadedModule(ownCode, module));
  EXPECT_LT(module.start, ownCode);
  EXPECT_EQ(module.start % static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE)), 0u);
  LoadedModule again{};
  ASSERT_TRUE(FindLoadedModule(module.start, again));
  EXPECT_EQ(again.start, module.start);
  EXPECT_FALSE(FindLoadedModule(0, module));
}

}  // namespace
}  // namespace tarvomex::testing
