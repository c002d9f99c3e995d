// Modules by their Windows names on both builds: "os_testmod.dll" is
// libos_testmod.so on POSIX.
#include <gtest/gtest.h>

#include <string>

#include "os/os.h"
#include "support/test_support.h"

namespace {

typedef int (*AnswerFn)();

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

TEST(OsModule, MissingModulesAndNulls) {
  EXPECT_EQ(nullptr, os_module_load("os_no_such_module.dll"));
  EXPECT_EQ(nullptr, os_module_find_loaded("os_no_such_module.dll"));
  EXPECT_EQ(nullptr, os_module_load(nullptr));
  EXPECT_EQ(nullptr, os_module_symbol(nullptr, "x"));
  EXPECT_EQ(nullptr, os_module_of(nullptr));
}

TEST(OsModule, ModuleOfOwnCodeIsTheProgram) {
  static int here = 0;
  void* program = os_module_of(&here);
  EXPECT_NE(nullptr, program);
  EXPECT_EQ(program, os_module_of(reinterpret_cast<const void*>(&os_inet_addr)));
}

}  // namespace
