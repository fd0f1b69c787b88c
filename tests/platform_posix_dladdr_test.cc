// The part of the POSIX platform for systems with no more than dladdr: the
// module and the program's path are the loader's answers.
#include "console/platform_posix_dladdr.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "console/platform_posix.h"

namespace tarvomex::testing {
namespace {

struct ScriptedLoader {
  std::uintptr_t start = 0;  // 0: dladdr finds no module
  const char* path = nullptr;
  std::vector<std::uintptr_t> asked;
};

ScriptedLoader* loader = nullptr;

int ScriptedDladdr(const void* address, Dl_info* info) {
  loader->asked.push_back(reinterpret_cast<std::uintptr_t>(address));
  if (loader->start == 0) return 0;
  *info = {};
  info->dli_fbase = reinterpret_cast<void*>(loader->start);
  info->dli_fname = loader->path;
  return 1;
}

class DladdrPlatformTest : public ::testing::Test {
 protected:
  void SetUp() override {
    loader = &loader_;
    DladdrCalls.dladdr = ScriptedDladdr;
  }
  void TearDown() override {
    DladdrCalls = RealDladdrSystemCalls();
    loader = nullptr;
  }
  ScriptedLoader loader_;
};

TEST_F(DladdrPlatformTest, ModuleIsTheLoadersAnswer) {
  LoadedModule module{};
  EXPECT_FALSE(FindLoadedModule(0x1234, module));
  loader_.start = 0x1000;
  loader_.path = "/usr/lib/libc.so.6";
  ASSERT_TRUE(FindLoadedModule(0x1234, module));
  EXPECT_EQ(module.start, 0x1000u);
  EXPECT_STREQ(module.path, "/usr/lib/libc.so.6");
  EXPECT_EQ(loader_.asked, (std::vector<std::uintptr_t>{0x1234, 0x1234}));
}

TEST_F(DladdrPlatformTest, OwnPathIsTheNameOfTheModuleHoldingTheOwnCode) {
  const std::string longPath = "/" + std::string(300, 'p');
  const struct {
    std::uintptr_t start;
    const char* path;
    std::string shown;
  } cases[] = {
      {0x400000, "./tarvomex", "./tarvomex"},
      {0x400000, longPath.c_str(), longPath.substr(longPath.size() - 260)},
      {0x400000, nullptr, ""},
      {0, nullptr, ""},
  };
  for (const auto& c : cases) {
    loader_ = {c.start, c.path, {}};
    char path[ModulePathBufferSize];
    EXPECT_EQ(OwnProgramPath(0x401234, path), c.shown.size());
    EXPECT_EQ(path, c.shown);
    EXPECT_EQ(loader_.asked, std::vector<std::uintptr_t>{0x401234});
  }
}

// The real loader: the module holding this test's own code is the test
// program, named by the path it was started by.
TEST(DladdrPlatform, RealLoaderNamesTheRunningProgram) {
  char path[ModulePathBufferSize];
  ASSERT_NE(OwnProgramPath(reinterpret_cast<std::uintptr_t>(&OwnProgramPath), path), 0u);
  EXPECT_TRUE(std::string(path).ends_with("tarvomex_tests")) << path;
}

}  // namespace
}  // namespace tarvomex::testing
