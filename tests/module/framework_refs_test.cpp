// Framework-service references of both kinds, the component factory look-up
// with its messages, and the root directory.
#include "module/framework_refs.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "fake_framework.h"
#include "module/module_entry.h"
#include "os/os.h"
#include "support/failing_alloc.h"
#include "support/test_support.h"
#include "util/text_helpers.h"

namespace {

// The fake module keeps this pointer after a test ends, so the factory is a function static rather
// than a fixture member, which would leave the module with a dangling pointer.
FakeFactory& Factory() {
  static FakeFactory factory;
  return factory;
}

class FrameworkRefsTest : public ::testing::Test {
 protected:
  // FactoryLookUpMessages replaces both the module's answer and the handle, so each test sets them
  // anew. The root directory cache is cleared because a path found by one test would otherwise
  // answer the next. requested_paths is left to grow, hence the check on its last element only.
  void SetUp() override {
    module_ = LoadFakeFactoryModule(&Factory());
    ASSERT_NE(nullptr, module_);
    SetFactoryHandle(module_);
    SetDLLRegistry("Z:\\game\\Varno.ini");
    Factory().services.clear();
    Factory().returned.clear();
    Factory().requested_ids.clear();
    Factory().return_answer = 1;
    ClearRootDirectoryCache();
  }
  void TearDown() override { Factory().services.clear(); }
  void* module_ = nullptr;
};

TEST_F(FrameworkRefsTest, HoldingReferenceMarksAndNeverGivesBack) {
  FakeService service(50);
  Factory().services[50] = &service;
  int32_t last_id = 0;
  uint32_t last_creator = 99;
  // The module's count runs for the whole process, so the test compares against this starting
  // value.
  const int32_t calls = FakeFactoryModuleCalls(nullptr, nullptr);
  {
    // The block ends the reference's life before the checks, so they also cover what its
    // destructor does.
    CHoldingServiceRef ref(50);
    EXPECT_EQ(&service, ref.Service());
    EXPECT_EQ(&Factory(), ref.Factory());
  }
  // One reference costs one CreateComponent call, with component id 361 and creator id 0. The
  // start value 99 proves that the creator id was really written.
  EXPECT_EQ(calls + 1, FakeFactoryModuleCalls(&last_id, &last_creator));
  EXPECT_EQ(361, last_id);
  EXPECT_EQ(0u, last_creator);
  EXPECT_EQ(std::vector<int>{1}, service.AutoFreeSets());
  EXPECT_TRUE(Factory().returned.empty());
  EXPECT_TRUE(service.Releases().empty());
  ASSERT_FALSE(Factory().requested_paths.empty());
  EXPECT_EQ("Z:\\game\\Varno.ini", Factory().requested_paths.back());
}

TEST_F(FrameworkRefsTest, ReleasingReferenceGivesBack) {
  struct Case {
    int return_answer;
    size_t releases;
  };
  // What ReturnService answers decides whether the reference releases the service itself. Only 0
  // leads to a Release, with force 0; 1 and -1 both count as taken back, so the test is for zero
  // and not for a positive answer.
  const Case cases[] = {{1, 0}, {0, 1}, {-1, 0}};
  for (const Case& c : cases) {
    FakeService service(51);
    Factory().services[51] = &service;
    Factory().returned.clear();
    Factory().return_answer = c.return_answer;
    { CReleasingServiceRef ref(51); }
    // The releasing kind marks the service with auto-free 0, where the holding kind sets 1.
    EXPECT_EQ(std::vector<int>{0}, service.AutoFreeSets()) << c.return_answer;
    ASSERT_EQ(1u, Factory().returned.size()) << c.return_answer;
    EXPECT_EQ(&service, Factory().returned[0]);
    const std::vector<int> releases = service.Releases();
    ASSERT_EQ(c.releases, releases.size()) << c.return_answer;
    if (c.releases == 1) {
      EXPECT_EQ(0, releases[0]);  // force 0
    }
  }
}

TEST_F(FrameworkRefsTest, MissingServiceGivesAnEmptyReference) {
  {
    CReleasingServiceRef ref(52);
    EXPECT_FALSE(ref.HasService());
    EXPECT_EQ(nullptr, ref.As<varno::IRegistryService>());
  }
  // The look-up was made once and answered null, so the destructor has no service to pass to
  // ReturnService.
  EXPECT_TRUE(Factory().returned.empty());  // nothing to give back
  EXPECT_EQ(std::vector<int32_t>{52}, Factory().requested_ids);
}

TEST_F(FrameworkRefsTest, FactoryLookUpMessages) {
  DebugCapture capture;
  // A module without CreateComponent.
  void* no_export = os_module_load((test_support::ProgramFile("fake_noexport.dll")).c_str());
  ASSERT_NE(nullptr, no_export);
  EXPECT_EQ(nullptr, CreateFactory(no_export, 361));
  // A factory module whose CreateComponent answers null.
  LoadFakeFactoryModule(nullptr);
  EXPECT_EQ(nullptr, LoadComponentFactory(""));
  LoadFakeFactoryModule(&Factory());
  // No factory module at all: none handed over, and the INI file names none.
  SetFactoryHandle(nullptr);
  EXPECT_EQ(nullptr,
            LoadComponentFactory(test_support::ProgramFile("no_such_dir\\Varno.ini").c_str()));
  const std::vector<std::string> expected = {
      "[Varno_Error] Can't find CreateComponent().\n",
      "[Varno_Error] CreateComponent(ComponentId=361) return null.\n",
      "[Varno_Error] Create ComponentFactory in Morfab.dll Fail\n",
      "[Varno_Error] Load Morfab.dll Fail.\n",
  };
  EXPECT_EQ(expected, capture.lines);
  // The handed-over module is used as it is.
  SetFactoryHandle(module_);
  EXPECT_EQ(module_, LoadFactoryModule("ignored"));
}

#if defined(LINKPROBE_FAILING_ALLOC)
// A look-up that cannot list the loaded modules for want of memory says so,
// not that the module lacks CreateComponent.
TEST_F(FrameworkRefsTest, FactoryLookUpWithoutMemoryNamesTheCause) {
  DebugCapture capture;
  varno::IComponent* created = nullptr;
  {
    test_support::FailingAllocations failing(1024);  // the list's copy, not the line
    created = CreateFactory(module_, 361);
  }
  EXPECT_EQ(nullptr, created);
  const std::vector<std::string> expected = {
      "[Varno_Error] Can't look up CreateComponent(): out of memory while listing the loaded "
      "modules.\n"};
  EXPECT_EQ(expected, capture.lines);
}
#endif

TEST_F(FrameworkRefsTest, RootDirectoryFromTheRegistryService) {
  FakeRegistry registry;
  registry.SetRootDirectory("C:\\Game\\Client");
  Factory().services[991] = &registry;
  // The first call opens the key and queries the value; 260 is the buffer size in the recorded
  // query.
  EXPECT_STREQ("C:\\Game\\Client", GetRootDirectory());
  const std::vector<std::string> calls = {
      "open 1073741812 varno_rootpath 1 1073741812 0",
      "query 77 varno_rootpath_data 1 260",
  };
  EXPECT_EQ(calls, registry.Calls());
  EXPECT_EQ(1u, Factory().returned.size());  // a releasing reference
  // Cached: the registry is not asked again.
  registry.SetRootDirectory("D:\\Other");
  EXPECT_STREQ("C:\\Game\\Client", GetRootDirectory());
  // Still the two calls of the first look-up, so the second answer came from the cache.
  EXPECT_EQ(2u, registry.Calls().size());
}

TEST_F(FrameworkRefsTest, RootDirectoryFromTheRegistryTakesTheInternalForm) {
  FakeRegistry registry;
  registry.SetRootDirectory("/opt/game/client");
  Factory().services[991] = &registry;
#ifdef _WIN32
  EXPECT_STREQ("/opt/game/client", GetRootDirectory());
#else
  // Off Windows, forward slashes from the registry become backslashes, the form the module works
  // with.
  EXPECT_STREQ("\\opt\\game\\client", GetRootDirectory());
#endif
}

TEST_F(FrameworkRefsTest, EmptyRootValueIsNotKept) {
  FakeRegistry registry;
  registry.SetRootDirectory("");
  Factory().services[991] = &registry;
  // An empty value is returned but not cached. The second call therefore asks the registry again
  // and sees the new path.
  EXPECT_STREQ("", GetRootDirectory());
  registry.SetRootDirectory("C:\\Later");
  EXPECT_STREQ("C:\\Later", GetRootDirectory());
}

TEST_F(FrameworkRefsTest, RootValueFillingTheBufferIsTerminated) {
  FakeRegistry registry;
  registry.SetRootDirectory("C:\\Unused");
  registry.SetFillWhole(true);
  Factory().services[991] = &registry;
  // The fake fills the whole 260-character buffer, leaving no terminator of its own. The last
  // place is given up for one, so 259 characters remain.
  EXPECT_EQ(std::string(259, 'r'), GetRootDirectory());
}

TEST_F(FrameworkRefsTest, RootDirectoryFallsBackToTheExecutable) {
  const std::string expected = test_support::ProgramDirectory();
  struct Case {
    bool has_registry;
    int open_answer;
    int query_answer;
  };
  // One case for each step that can fail: no registry service, the open answering 0, and the query
  // answering 0. Each must end in the program's own directory.
  const Case cases[] = {{false, 1, 1}, {true, 0, 1}, {true, 1, 0}};
  for (const Case& c : cases) {
    // Without this the path cached by the first case would answer the other two.
    ClearRootDirectoryCache();
    FakeRegistry registry;
    registry.SetRootDirectory("C:\\Unused");
    registry.SetAnswers(c.open_answer, c.query_answer);
    Factory().services.clear();
    if (c.has_registry) Factory().services[991] = &registry;
    EXPECT_EQ(expected, GetRootDirectory()) << c.has_registry << c.open_answer << c.query_answer;
  }
}

}  // namespace
