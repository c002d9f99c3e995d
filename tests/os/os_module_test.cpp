// Modules by their Windows names on both builds: "os_testmod.dll" is
// libos_testmod.so on POSIX.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "os/os.h"
#include "os/os_host.h"
#include "support/failing_alloc.h"
#include "support/test_support.h"

namespace {

typedef int (*AnswerFn)();

int before_lookup = 0;  // its address fills a symbol slot before a look-up

TEST(OsModule, LoadFindSymbolUnload) {
  EXPECT_EQ(nullptr, os_module_find_loaded("os_testmod.dll"));
  void* module = os_module_load("os_testmod.dll");
  ASSERT_NE(nullptr, module);
  EXPECT_EQ(module, os_module_find_loaded("os_testmod.dll"));

  AnswerFn answer = reinterpret_cast<AnswerFn>(os_module_symbol(module, "os_testmod_answer"));
  ASSERT_NE(nullptr, answer);
  EXPECT_EQ(1389, answer());
  EXPECT_EQ(nullptr, os_module_symbol(module, "no_such_symbol"));
  EXPECT_EQ(module, os_module_of(reinterpret_cast<const void*>(answer)));
  // The look-up that says whether it could tell: it could, both times.
  void* symbol = &before_lookup;
  EXPECT_EQ(OS_OK, os_module_find_symbol(module, "os_testmod_answer", &symbol));
  EXPECT_EQ(reinterpret_cast<void*>(answer), symbol);
  EXPECT_EQ(OS_OK, os_module_find_symbol(module, "no_such_symbol", &symbol));
  EXPECT_EQ(nullptr, symbol);

  // A second load takes a second reference: one unload leaves it loaded.
  void* again = os_module_load("os_testmod.dll");
  EXPECT_EQ(module, again);
  os_module_unload(again);
  EXPECT_EQ(module, os_module_find_loaded("os_testmod.dll"));
  os_module_unload(module);
  EXPECT_EQ(nullptr, os_module_find_loaded("os_testmod.dll"));
}

TEST(OsModule, LoadByFullInternalPath) {
  std::string path = test_support::ProgramFile("os_testmod.dll");
  void* module = os_module_load(path.c_str());
  ASSERT_NE(nullptr, module);
  EXPECT_EQ(module, os_module_find_loaded(path.c_str()));
  EXPECT_NE(nullptr, os_module_symbol(module, "os_testmod_answer"));
  os_module_unload(module);
}

// Names are taken as LoadLibraryA takes them: without an extension a name
// means "X.dll"; a trailing dot stands for no extension at all (the file
// "os_testmod" does not exist); a folder or nothing names no module.
TEST(OsModule, NamesTakenAsLoadLibraryTakesThem) {
  const std::string folder = test_support::ProgramDirectory();
  struct Case {
    std::string name;
    bool loads;
  };
  const Case cases[] = {
      {"os_testmod", true},   {folder + "\\os_testmod", true}, {folder + "\\os_testmod.dll", true},
      {"os_testmod.", false}, {folder + "\\", false},          {"", false},
  };
  for (const Case& c : cases) {
    void* module = os_module_load(c.name.c_str());
    EXPECT_EQ(c.loads, module != nullptr) << c.name;
    if (module == nullptr) continue;
    EXPECT_NE(nullptr, os_module_symbol(module, "os_testmod_answer")) << c.name;
    EXPECT_EQ(module, os_module_find_loaded(c.name.c_str())) << c.name;
    os_module_unload(module);
  }
  EXPECT_EQ(nullptr, os_module_find_loaded("os_testmod"));
}

TEST(OsModule, MissingModulesAndNulls) {
  EXPECT_EQ(nullptr, os_module_load("os_no_such_module.dll"));
  EXPECT_EQ(nullptr, os_module_find_loaded("os_no_such_module.dll"));
  EXPECT_EQ(nullptr, os_module_load(nullptr));
  EXPECT_EQ(nullptr, os_module_symbol(nullptr, "x"));
  EXPECT_EQ(nullptr, os_module_of(nullptr));
}

// A failed load says why, in the loader's words: a module that is not there
// and a file that is no module fail for different reasons, each one line
// without the system's trailing full stop or an insert left unfilled; a
// small buffer takes what fits.
TEST(OsModule, FailedLoadSaysWhy) {
  const std::string not_a_module = test_support::ProgramFile("os_not_a_module.bin");
  ASSERT_TRUE(test_support::WriteFile(not_a_module, std::string(64, 'x')));
  struct Case {
    const char* name;
    const char* path;
  };
  const Case cases[] = {
      {"missing", "os_no_such_module.dll"},
      {"not a module", not_a_module.c_str()},
  };
  std::vector<std::string> reasons;
  for (const Case& c : cases) {
    ASSERT_EQ(nullptr, os_module_load(c.path)) << c.name;
    char reason[512];
    const int length = os_module_load_error(reason, sizeof reason);
    EXPECT_GT(length, 0) << c.name;
    EXPECT_EQ(static_cast<size_t>(length), strlen(reason)) << c.name;
    const std::string text(reason);
    EXPECT_EQ(std::string::npos, text.find_first_of("\r\n")) << c.name << ": " << text;
    EXPECT_NE('.', text.empty() ? '.' : text.back()) << c.name << ": " << text;
    EXPECT_EQ(std::string::npos, text.find("%1")) << c.name << ": " << text;
    reasons.push_back(text);
  }
  EXPECT_NE(reasons[0], reasons[1]);

  ASSERT_EQ(nullptr, os_module_load("os_no_such_module.dll"));
  char small[6];
  EXPECT_EQ(5, os_module_load_error(small, sizeof small));
  EXPECT_EQ(reasons[0].substr(0, 5), std::string(small));
  test_support::RemoveFile(not_a_module);
}

// A handle that is no loaded module's finds nothing and reads nothing of
// what it points to: a made-up number, memory that is no module, an address
// inside a module that is not its handle, a module already unloaded.
TEST(OsModule, SymbolOfWhatIsNoModuleIsNull) {
  unsigned char stack_bytes[256] = {};
  std::vector<unsigned char> heap_bytes(4096, 0x4D);
  void* unloaded = os_module_load("os_testmod.dll");
  ASSERT_NE(nullptr, unloaded);
  void* inside = os_module_symbol(unloaded, "os_testmod_answer");
  ASSERT_NE(nullptr, inside);
  os_module_unload(unloaded);
  ASSERT_EQ(nullptr, os_module_find_loaded("os_testmod.dll"));
  struct Case {
    const char* name;
    void* handle;
  };
  const Case cases[] = {
      {"0x1234", reinterpret_cast<void*>(static_cast<uintptr_t>(0x1234))},
      {"stack bytes", stack_bytes},
      {"heap bytes", heap_bytes.data()},
      {"a symbol's address in the program", reinterpret_cast<void*>(&os_inet_addr)},
      {"an unloaded module", unloaded},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(nullptr, os_module_symbol(c.handle, "os_testmod_answer")) << c.name;
    EXPECT_EQ(nullptr, os_module_symbol(c.handle, "os_inet_addr")) << c.name;
  }
}

#if defined(LINKPROBE_FAILING_ALLOC)
// The handle is checked against a copy of the list of loaded objects: when
// memory for the copy runs out, the look-up says it could not tell rather
// than that the symbol is missing, and os_module_symbol trusts no handle.
TEST(OsModule, ALookUpWithoutMemoryForTheListSaysSo) {
  void* module = os_module_load("os_testmod.dll");
  ASSERT_NE(nullptr, module);
  void* symbol = &before_lookup;
  OsResult result = OS_OK;
  void* plain = &before_lookup;
  int failed = 0;
  {
    test_support::FailingAllocations failing(1024);
    result = os_module_find_symbol(module, "os_testmod_answer", &symbol);
    plain = os_module_symbol(module, "os_testmod_answer");
    failed = failing.failed();
  }
  EXPECT_EQ(OS_FAILED, result);
  EXPECT_EQ(nullptr, symbol);
  EXPECT_EQ(nullptr, plain);
  EXPECT_EQ(2, failed);
  EXPECT_EQ(OS_OK, os_module_find_symbol(module, "os_testmod_answer", &symbol));
  EXPECT_NE(nullptr, symbol);
  os_module_unload(module);
}
#endif

TEST(OsModule, ModuleOfOwnCodeIsTheProgram) {
  static int here = 0;
  void* program = os_module_of(&here);
  EXPECT_NE(nullptr, program);
  EXPECT_EQ(program, os_module_of(reinterpret_cast<const void*>(&os_inet_addr)));
}

}  // namespace
