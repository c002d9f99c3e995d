// A tiny loadable module for the module tests: one exported function.
#ifdef _WIN32
#define OS_TESTMOD_EXPORT __declspec(dllexport)
#else
#define OS_TESTMOD_EXPORT __attribute__((visibility("default")))
#endif

extern "C" OS_TESTMOD_EXPORT int os_testmod_answer() { return 1389; }
