// Factory module location over small INI trees made by the test: redirects,
// DLL names and the NotUseDefaultDllPath / DllPath entries. The path worked
// out is checked without loading; one test loads a real module by it.
#include "module/factory_location.h"

#include <gtest/gtest.h>

#include <string>

#if !defined(_WIN32)
#include <unistd.h>
#endif

#include "os/os.h"
#include "support/special_path.h"
#include "support/test_support.h"
#include "util/text_helpers.h"

namespace {

class FactoryLocationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test_support::ProgramDirectory() + "\\factory_location_test";
    test_support::MakeEmptyFolder(dir_);
  }
  std::string Ini(const std::string& name, const std::string& text) {
    const std::string path = dir_ + "\\" + name;
    EXPECT_TRUE(test_support::WriteFile(path, text));
    return path;
  }
  std::string IniPath(const char* registry_path, int expected_result = 1) {
    char out[kPathSize] = {};
    EXPECT_EQ(expected_result, ResolveIniPath(registry_path, out, kPathSize));
    return out;
  }
  std::string DllPath(const std::string& ini_text) {
    const std::string ini = Ini("dll.ini", ini_text);
    char out[kPathSize] = {};
    ResolveFactoryDllPath(ini.c_str(), out, kPathSize);
    return out;
  }
  std::string dir_;
};

TEST_F(FactoryLocationTest, RegistryPathEmptyOrRelativeIsBelowTheExecutable) {
  const std::string exe = GetExeDirectory();
  if (os_file_exists((exe + "\\Varno.ini").c_str())) {
    GTEST_SKIP() << "a Varno.ini beside the test program may redirect";
  }
  EXPECT_EQ(exe + "\\Varno.ini", IniPath(nullptr));
  EXPECT_EQ(exe + "\\Varno.ini", IniPath(""));
  EXPECT_EQ(exe + "\\cfg\\a.ini", IniPath("cfg\\a.ini"));
}

TEST_F(FactoryLocationTest, RedirectsAbsoluteChainAndRelativeFinal) {
  const std::string c = Ini("c.ini", "[361]\nDLL=x.dll\n");
  const std::string b = Ini("b.ini", "[Redirect]\nPath=" + c + "\n");
  const std::string a = Ini("a.ini", "[Redirect]\nPath=  " + b + "  \n");
  EXPECT_EQ(c, IniPath(a.c_str()));
  // A relative redirect is taken beside the current file and is final: the
  // named file's own redirect (to a) is not read.
  Ini("rel_target.ini", "[Redirect]\nPath=" + a + "\n");
  const std::string rel = Ini("rel.ini", "[redirect]\npath=sub\\..\\rel_target.ini\n");
  EXPECT_EQ(dir_ + "\\sub\\..\\rel_target.ini", IniPath(rel.c_str()));
  // A blank value ends at the file itself.
  const std::string blank = Ini("blank.ini", "[Redirect]\nPath= \t \n");
  EXPECT_EQ(blank, IniPath(blank.c_str()));
  // A missing file reads as no redirect.
  EXPECT_EQ(dir_ + "\\missing.ini", IniPath((dir_ + "\\missing.ini").c_str()));
  // Written in the system's own form ('/' on Linux), an absolute redirect is
  // absolute there too, and a relative one is joined beside the file.
  Ini("sys_c.ini", "");
  const std::string sys_b = Ini("sys_b.ini", "[Redirect]\nPath=sub/../sys_c.ini\n");
  const std::string sys_a =
      Ini("sys_a.ini", "[Redirect]\nPath=" + test_support::NativePath(sys_b) + "\n");
#ifdef _WIN32
  const std::string joined = dir_ + "\\sub/../sys_c.ini";  // taken as it is
#else
  const std::string joined = dir_ + "\\sub\\..\\sys_c.ini";
#endif
  EXPECT_EQ(joined, IniPath(sys_a.c_str()));
}

TEST_F(FactoryLocationTest, RedirectLoopsEndWithNoModule) {
  const std::string self = dir_ + "\\self.ini";
  Ini("self.ini", "[Redirect]\nPath=" + self + "\n");
  IniPath(self.c_str(), 0);
  const std::string x = dir_ + "\\x.ini";
  const std::string y = dir_ + "\\y.ini";
  Ini("x.ini", "[Redirect]\nPath=" + y + "\n");
  Ini("y.ini", "[Redirect]\nPath=" + x + "\n");
  IniPath(x.c_str(), 0);
  // A chain that runs into a loop further on ends too.
  Ini("z.ini", "[Redirect]\nPath=" + y + "\n");
  const std::string z = dir_ + "\\z.ini";
  EXPECT_EQ(0, FollowRedirect(z.c_str(), nullptr, 0));
  // A loop never loads anything.
  EXPECT_EQ(nullptr, LocateFactoryModule(x.c_str()));
#if !defined(_WIN32)
  // Files are told apart as the file system tells them: on POSIX A.ini and
  // a.ini are two files, and a redirect from one to the other is followed;
  // a link to a file in the chain is that file, and ends it.
  const std::string lower = Ini("case.ini", "[361]\nDLL=x.dll\n");
  const std::string upper = Ini("CASE.ini", "[Redirect]\nPath=" + lower + "\n");
  EXPECT_EQ(lower, IniPath(upper.c_str()));
  const std::string link = dir_ + "\\link.ini";
  const std::string looped = Ini("looped.ini", "[Redirect]\nPath=" + link + "\n");
  ASSERT_EQ(
      symlink(test_support::NativePath(looped).c_str(), test_support::NativePath(link).c_str()), 0);
  EXPECT_EQ(0, FollowRedirect(looped.c_str(), nullptr, 0));
#endif
}

// A framework INI, or a redirect's target, that is no regular file reads as
// a missing file: the look-up neither waits on it nor reads without end.
TEST_F(FactoryLocationTest, IniThatIsNoFileReadsAsMissing) {
  using test_support::SpecialPath;
  for (SpecialPath::Kind kind :
       {SpecialPath::kFolder, SpecialPath::kNamedPipe, SpecialPath::kDevice}) {
    SCOPED_TRACE(SpecialPath::NameOf(kind));
    SpecialPath special(kind, dir_ + "\\special.ini");
    const std::string& path = special.path();
    ASSERT_FALSE(path.empty()) << "could not be made";
    const std::string redirect = Ini("to_special.ini", "[Redirect]\nPath=" + path + "\n");
    std::string followed;
    std::string dll;
    const bool ended = test_support::EndsWithin(
        10000,
        [&] {
          followed = IniPath(redirect.c_str());
          char out[kPathSize] = {};
          ResolveFactoryDllPath(path.c_str(), out, kPathSize);
          dll = out;
        },
        [&] { special.FreeReader(); });
    EXPECT_TRUE(ended) << "the look-up waited";
    // Its own Path entry reads as blank, and all of its entries as absent.
    EXPECT_EQ(path, followed);
    EXPECT_EQ(path.substr(0, path.find_last_of('\\') + 1), dll);
  }
}

TEST_F(FactoryLocationTest, RedirectChainIsBounded) {
  // kMaxRedirects absolute redirects are followed; one more ends the look-up.
  for (int i = 0; i <= kMaxRedirects + 1; ++i) {
    Ini("chain" + std::to_string(i) + ".ini",
        "[Redirect]\nPath=" + dir_ + "\\chain" + std::to_string(i + 1) + ".ini\n");
  }
  const std::string last_followed = dir_ + "\\chain" + std::to_string(kMaxRedirects) + ".ini";
  Ini("chain" + std::to_string(kMaxRedirects) + ".ini", "[361]\nDLL=a.dll\n");
  EXPECT_EQ(last_followed, IniPath((dir_ + "\\chain0.ini").c_str()));
  IniPath((dir_ + "\\chain1.ini").c_str());  // fewer: fine
  Ini("chain" + std::to_string(kMaxRedirects) + ".ini",
      "[Redirect]\nPath=" + dir_ + "\\chain" + std::to_string(kMaxRedirects + 1) + ".ini\n");
  Ini("chain" + std::to_string(kMaxRedirects + 1) + ".ini", "");
  IniPath((dir_ + "\\chain0.ini").c_str(), 0);
}

TEST_F(FactoryLocationTest, DllPathTable) {
  struct Case {
    const char* name;
    std::string ini;
    std::string expected;
  };
  const std::string d = dir_ + "\\";
  const Case cases[] = {
      {"absolute", "[361]\nDLL=C:\\Varno\\Morfab.dll\n", "C:\\Varno\\Morfab.dll"},
      {"absolute with inner space and blanks",
       "[361]\nDLL=\" \tC:\\Program Files\\Varno\\Morfab.dll\t \"\n",
       "C:\\Program Files\\Varno\\Morfab.dll"},
      {"relative, flag 1",
       "[361]\nDLL=Morfab.dll\nNotUseDefaultDllPath=1\n"
       "[DefaultValue]\nDllPath=C:\\Libs\n",
       d + "Morfab.dll"},
      {"relative, flag 10",
       "[361]\nDLL=Morfab.dll\nNotUseDefaultDllPath=10\n"
       "[DefaultValue]\nDllPath=C:\\Libs\n",
       d + "Morfab.dll"},
      {"relative, flag of 9 characters",
       "[361]\nDLL=Morfab.dll\nNotUseDefaultDllPath=100000000\n"
       "[DefaultValue]\nDllPath=C:\\Libs\n",
       d + "Morfab.dll"},
      {"relative, flag of 10 characters is not set",
       "[361]\nDLL=Morfab.dll\nNotUseDefaultDllPath=1000000000\n[DefaultValue]\nDllPath=C:\\Libs\n",
       "C:\\Libs\\Morfab.dll"},
      {"relative, flag with blanks",
       "[361]\nDLL=Morfab.dll\nNotUseDefaultDllPath=\"\t1 \"\n"
       "[DefaultValue]\nDllPath=C:\\Libs\n",
       d + "Morfab.dll"},
      {"relative, flag 0",
       "[361]\nDLL=Morfab.dll\nNotUseDefaultDllPath=0\n"
       "[DefaultValue]\nDllPath=C:\\Libs\n",
       "C:\\Libs\\Morfab.dll"},
      {"relative, flag 2",
       "[361]\nDLL=Morfab.dll\nNotUseDefaultDllPath=2\n"
       "[DefaultValue]\nDllPath=C:\\Libs\n",
       "C:\\Libs\\Morfab.dll"},
      {"relative, DllPath absolute", "[361]\nDLL=Morfab.dll\n[DefaultValue]\nDllPath=C:\\Libs\n",
       "C:\\Libs\\Morfab.dll"},
      {"relative, DllPath with trailing separator",
       "[361]\nDLL=Morfab.dll\n[DefaultValue]\nDllPath=C:\\Libs\\\n", "C:\\Libs\\\\Morfab.dll"},
      {"relative, DllPath relative", "[361]\nDLL=Morfab.dll\n[DefaultValue]\nDllPath=libs\\x86\n",
       d + "libs\\x86\\Morfab.dll"},
      {"relative, DllPath missing", "[361]\nDLL=Morfab.dll\n", d + "Morfab.dll"},
      {"relative with a folder", "[361]\nDLL=bin\\Morfab.dll\nNotUseDefaultDllPath=1\n",
       d + "bin\\Morfab.dll"},
      {"no DLL entry: the INI file's folder", "[361]\n", d},
      {"DLL of blanks only", "[361]\nDLL=\" \t \"\n", d},
  };
  for (const Case& c : cases) EXPECT_EQ(c.expected, DllPath(c.ini)) << c.name;
}

// Paths written with '/': on Linux the system's own form, turned into the
// internal one as they are read, so an absolute path stays absolute; Windows
// takes them as they are (a leading '/' there has no drive and counts as
// relative).
TEST_F(FactoryLocationTest, DllPathsWrittenWithSlashes) {
  struct Case {
    const char* name;
    std::string ini;
    std::string on_posix;
    std::string on_windows;
  };
  const std::string d = dir_ + "\\";
  const std::string native_d = test_support::NativePath(d);
  const Case cases[] = {
      {"absolute POSIX path", "[361]\nDLL=/opt/game/lib/libMorfab.so\n",
       "\\opt\\game\\lib\\libMorfab.so", d + "/opt/game/lib/libMorfab.so"},
      {"absolute in the system's form, no extension", "[361]\nDLL=" + native_d + "lib/Morfab\n",
       d + "lib\\Morfab", d + "lib/Morfab"},
      {"relative with '/', flag 1", "[361]\nDLL=bin/Morfab.dll\nNotUseDefaultDllPath=1\n",
       d + "bin\\Morfab.dll", d + "bin/Morfab.dll"},
      {"DllPath absolute in the system's form",
       "[361]\nDLL=Morfab\n[DefaultValue]\nDllPath=" + native_d + "lib\n", d + "lib\\Morfab",
       d + "lib\\Morfab"},
      {"DllPath relative with '/'", "[361]\nDLL=Morfab.dll\n[DefaultValue]\nDllPath=libs/x86\n",
       d + "libs\\x86\\Morfab.dll", d + "libs/x86\\Morfab.dll"},
  };
  for (const Case& c : cases) {
#ifdef _WIN32
    EXPECT_EQ(c.on_windows, DllPath(c.ini)) << c.name;
#else
    EXPECT_EQ(c.on_posix, DllPath(c.ini)) << c.name;
#endif
  }
}

TEST_F(FactoryLocationTest, TrimBlanksAndJoinDefaultDllPath) {
  struct TrimCase {
    const char* value;
    int size;
    const char* expected;
  };
  const TrimCase trims[] = {
      {" \t a b \t ", 16, "a b"}, {"   ", 16, ""},   {"abc", 4, "abc"}, {"abc", 3, ""},
      {nullptr, 8, ""},           {"\tx\t", 2, "x"},
  };
  for (const TrimCase& t : trims) {
    char out[16] = "junk";
    TrimBlanks(t.value, out, t.size);
    EXPECT_STREQ(t.expected, out) << (t.value ? t.value : "(null)") << " " << t.size;
  }
  char out[16] = "junk";
  JoinDefaultDllPath(" ", "m.dll", out, sizeof out);
  EXPECT_STREQ("m.dll", out);
  JoinDefaultDllPath("C:\\d", "m.dll", out, sizeof out);
  EXPECT_STREQ("C:\\d\\m.dll", out);
  JoinDefaultDllPath("C:\\long\\dir", "m.dll", out, sizeof out);  // name does not fit
  EXPECT_STREQ("C:\\long\\dir\\", out);
}

TEST_F(FactoryLocationTest, LocatesAndLoadsTheNamedModule) {
  const std::string module_dir = test_support::ProgramDirectory();
  const std::string ini =
      Ini("load.ini", "[361]\nDLL=fake_factory.dll\n[DefaultValue]\nDllPath=" + module_dir + "\n");
  void* located = LocateFactoryModule(ini.c_str());
  ASSERT_NE(nullptr, located);
  EXPECT_EQ(located, os_module_load((module_dir + "\\fake_factory.dll").c_str()));
  // An absolute path in the system's form without an extension is the same
  // module, as LoadLibraryA appends ".dll" (libfake_factory.so on Linux).
  const std::string bare = Ini(
      "bare.ini", "[361]\nDLL=" + test_support::NativePath(module_dir + "\\fake_factory") + "\n");
  EXPECT_EQ(located, LocateFactoryModule(bare.c_str()));
  const std::string missing = Ini("missing.ini", "[361]\nDLL=no_such_module.dll\n");
  EXPECT_EQ(nullptr, LocateFactoryModule(missing.c_str()));
}

}  // namespace
