// A test fake of the framework's factory module, built as its own shared
// library named Morfab (in a folder of its own, so it never meets the real
// stand-in). The component's tests load it, hand its handle to the module with
// SetFactoryHandle, and steer it through the control interface below: which
// services it offers, what the registry answers, how the thread service runs
// the worker (a real thread, or callbacks the test calls itself), and when and
// how the host lookup answers. It records every call the module makes.
#ifndef LINKPROBE_TESTS_FAKE_MORFAB_H
#define LINKPROBE_TESTS_FAKE_MORFAB_H

#include <stdint.h>

namespace fakemorfab {

enum : int {
  kOfferThread = 1,
  kOfferLookup = 2,
  kOfferRegistry = 4,
  kOfferAll = 7,
};

enum ThreadMode : int {
  kThreadManual = 0,  // the test calls ThreadEntry / ThreadRun / ThreadExit
  kThreadReal = 1,    // a real thread: entry, Run every millisecond, exit
};

enum LookupMode : int {
  kLookupByTest = 0,   // nothing answers until the test fires
  kLookupSuccess = 1,  // answers with the addresses given, after the delay
  kLookupFail = 2,     // answers with the error code, after the delay
  kLookupRandom = 3,   // success or failure at a random delay up to the one given
};

// Counters of calls made into the fake.
enum Counter : int {
  kGetService = 0,
  kReturnService,
  kRegisterInstance,
  kModuleEmptied,
  kThreadStart,
  kThreadStop,
  kLookup,
  kAddListener,
  kRemoveListener,
  kOpenKey,
  kThreadWake,  // MorfabWakeThread for the started sink
  kCounterCount,
};

class IControl {
 public:
  // Joins every helper thread, forgets every record and restores the
  // defaults: all services offered, manual thread with start result 1, lookup
  // by test with synchronised listener removal, no root directory, debugger
  // trace output on.
  virtual void Reset() = 0;
  virtual void SetOffered(int mask) = 0;
  // The registry's answer for the root directory; null makes the read fail.
  virtual void SetRootDirectory(const char* directory) = 0;
  virtual void SetLogFlags(uint32_t debugger_flags, uint32_t file_flags) = 0;
  virtual void SetThreadMode(int mode, int start_result) = 0;

  // Manual thread: each answers 0 when no sink was started.
  virtual int ThreadEntry() = 0;
  virtual int ThreadRun(int times) = 0;
  virtual int ThreadExit() = 0;
  // 1 while a started real thread has not finished OnThreadExit.
  virtual int ThreadRunning() = 0;

  // Automatic answers to a lookup, on a thread of the fake's own.
  virtual void SetLookupAnswer(int mode, const uint32_t* addresses, uint32_t count,
                               int32_t error_code, int delay_ms) = 0;
  // When 0, callbacks are made outside the listener lock, so RemoveListener
  // does not wait for one that is running (a framework that does not
  // synchronise); default 1.
  virtual void SetSynchronisedRemove(int on) = 0;
  // Calls every registered listener on the calling thread; answers how many.
  virtual int FireSuccess(const uint32_t* addresses, uint32_t count) = 0;
  virtual int FireFail(int32_t error_code) = 0;
  virtual int ListenerCount() = 0;
  // The host name of the last lookup (copied), answers its length.
  virtual int LastLookupName(char* destination, int size) = 0;

  // Holds the next return-service call for a service of this id (0: none)
  // until ResumeReturn; WaitReturnPaused answers 1 once one is held.
  virtual void SetPauseOnReturn(int32_t service_id) = 0;
  virtual int WaitReturnPaused(int timeout_ms) = 0;
  virtual void ResumeReturn() = 0;

  virtual int Count(int counter) = 0;
  virtual void* LastRegisteredInstance() = 0;
  virtual int32_t LastRegisteredId() = 0;
  virtual int LastStopLimit() = 0;

 protected:
  ~IControl() = default;
};

}  // namespace fakemorfab

extern "C" {
typedef fakemorfab::IControl* (*FakeMorfabControlFn)();
}

#endif
