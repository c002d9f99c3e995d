// The fixture of the component tests: the module layer and CLinkProbe are
// linked into the test program; the framework is the fake Morfab library,
// loaded from its own folder and handed over with SetFactoryHandle. Trace
// lines reach the test through the OS layer's debugger sink; a test can hold
// the thread that writes a given line until it lets it go.
#ifndef LINKPROBE_TESTS_COMPONENT_FIXTURE_H
#define LINKPROBE_TESTS_COMPONENT_FIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "component/link_probe.h"
#include "fake_morfab.h"

namespace lptest {

// The fake framework, loaded once per process (null when it cannot be).
fakemorfab::IControl* Fake();
// The root directory the fake's registry answers (internal form, no
// trailing separator).
const std::string& RootDirectory();

// Writes <root>\config\Service.ini with the given contents; an empty text
// removes the file.
void WriteSettings(const std::string& contents);

// Trace texts captured so far (without the "[T..][M1389][Trace]" prefix and
// the line feed), and every other debugger text.
std::vector<std::string> Traces();
std::vector<std::string> DebuggerMessages();
void ClearCapture();
// Trace texts that start with the prefix.
std::vector<std::string> TracesStartingWith(const std::string& prefix);
// Waits until a trace text starting with the prefix has been written.
bool WaitForTrace(const std::string& prefix, int timeout_ms);
// The thread that writes a trace text starting with the prefix waits inside
// the trace call until ReleaseHeldTrace; WaitHeld answers once it does.
void HoldTrace(const std::string& prefix);
bool WaitHeld(int timeout_ms);
void ReleaseHeldTrace();

// An address in network byte order.
uint32_t Address(const char* dotted);

class ComponentTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // CreateComponent(1389, creator) through the module's export.
  linkprobe::ILinkProbe* Create(uint32_t creator = 7);
  static linkprobe::CLinkProbe* Probe(linkprobe::ILinkProbe* component) {
    return static_cast<linkprobe::CLinkProbe*>(component);
  }
  // Release(1) and forget the component.
  void ReleaseComponent();

  linkprobe::ILinkProbe* component_ = nullptr;
};

}  // namespace lptest

#endif
