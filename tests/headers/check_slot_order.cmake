# Compiles slot_order_host.cpp for the Microsoft table layout (clang's MSVC
# target, as MSVC and clang-cl lay tables out) and for the Itanium layout of
# mingw, and checks that every class's table lists its functions in the slot
# order of the interface it implements.
#   cmake -DCLANGXX=<clang++> -DUNDNAME=<llvm-undname> -DCXXFILT=<llvm-cxxfilt>
#         -DSOURCE=<slot_order_host.cpp> -DINCLUDE=<include dir> -DWORK=<dir>
#         -P check_slot_order.cmake

foreach(tool IN ITEMS CLANGXX UNDNAME CXXFILT)
  if(NOT ${tool})
    message(FATAL_ERROR "clang++, llvm-undname and llvm-cxxfilt are needed (scripts/setup installs "
                        "clang and llvm); ${tool} was not found")
  endif()
endforeach()

# Slots 0-7 of every component and service.
set(component "GetComponentID()" "IsAlive()" "Release(int)" "GetAutoFree()" "SetAutoFree(int)"
              "Reserved5()" "Reserved6()" "Reserved7()")
set(LinkProbeHost ${component} "Initialize()" "SetData(int, char const *)" "SetData(int, int)"
                  "StartReport()" "StartReportSynchronize()" "Uninitialize()"
                  "GetRegistryPath(char const *, char *, int)")
set(FactoryHost ${component} "GetService(int, char const *)"
    "GetLogSettings(char const *, int, unsigned int *, unsigned int *, struct varno::LogSettings **)"
    "Reserved10()" "Reserved11()" "Reserved12()" "ModuleEmptied(void *)" "Reserved14()"
    "Reserved15()" "RegisterInstance(int, class varno::IComponent *)"
    "ReturnService(class varno::IComponent *)")
set(ThreadSinkHost "IsAlive()" "OnThreadEntry()" "Run()" "OnThreadExit()")
set(ThreadServiceHost ${component} "Reserved8()" "Reserved9()" "Reserved10()" "Reserved11()"
                      "Stop(int)" "Start(class varno::IThreadSink *, int)")
set(LookupSinkHost "IsAlive()" "OnHostLookupSuccess(unsigned int const *, unsigned int)"
                   "OnHostLookupFail(int)")
set(LookupServiceHost ${component} "Lookup(char const *)")
set(LookupListenersHost "AddListener(class varno::IHostLookupSink *, int)"
                        "RemoveListener(class varno::IHostLookupSink *)")
set(RegistryHost ${component} "Reserved8()" "Reserved9()" "Reserved10()"
    "OpenKey(unsigned int, char const *, int, unsigned int, unsigned int *)" "Reserved12()"
    "Reserved13()" "QueryValue(unsigned int, char const *, int *, char *, int *)")
set(classes LinkProbeHost FactoryHost ThreadSinkHost ThreadServiceHost LookupSinkHost
            LookupServiceHost LookupListenersHost RegistryHost)

# One spelling for both demanglers: no blanks, no class-key, () for (void).
function(normalize text out)
  string(REGEX REPLACE "(class|struct) " "" text "${text}")
  string(REPLACE " " "" text "${text}")
  string(REPLACE "(void)" "()" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

set(failures "")
foreach(target IN ITEMS i686-pc-windows-msvc i686-w64-windows-gnu)
  set(ir "${WORK}/slot_order_${target}.ll")
  execute_process(
    COMMAND ${CLANGXX} --target=${target} -std=c++17 -ffreestanding -I${INCLUDE} -S -emit-llvm
            -o ${ir} ${SOURCE}
    RESULT_VARIABLE failed ERROR_VARIABLE errors)
  if(failed)
    message(FATAL_ERROR "${CLANGXX} --target=${target} failed:\n${errors}")
  endif()
  file(STRINGS ${ir} lines)
  foreach(class IN LISTS classes)
    # The table's entries, in order, as mangled names of the class's functions.
    string(LENGTH "${class}" length)
    set(names "")
    foreach(line IN LISTS lines)
      if(target MATCHES "msvc")
        if(line MATCHES "comdat\\(\\$\"\\?\\?_7${class}@@6B@\"\\)$")
          string(REGEX MATCHALL "@\"\\?[A-Za-z0-9_]+@${class}@@[^\"]*\"" names "${line}")
          list(TRANSFORM names REPLACE "^@\"(.*)\"$" "\\1")
          set(demangler ${UNDNAME})
          break()
        endif()
      elseif(line MATCHES "^@_ZTV${length}${class} = ")
        string(REGEX MATCHALL "@_ZN${length}${class}[A-Za-z0-9_]+" names "${line}")
        list(TRANSFORM names REPLACE "^@" "")
        set(demangler ${CXXFILT})
        break()
      endif()
    endforeach()
    if(NOT names)
      list(APPEND failures "${target}: no table of ${class} in ${ir}")
      continue()
    endif()
    execute_process(COMMAND ${demangler} ${names} OUTPUT_VARIABLE demangled RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "${demangler} failed on ${names}")
    endif()
    string(REGEX MATCHALL "${class}::[^\n]+" entries "${demangled}")
    list(TRANSFORM entries REPLACE "^${class}::" "")
    set(actual "")
    foreach(entry IN LISTS entries)
      normalize("${entry}" entry)
      list(APPEND actual "${entry}")
    endforeach()
    set(expected "")
    foreach(entry IN LISTS ${class})
      normalize("${entry}" entry)
      list(APPEND expected "${entry}")
    endforeach()
    if(NOT actual STREQUAL expected)
      string(REPLACE ";" "\n    " actual_text "${actual}")
      string(REPLACE ";" "\n    " expected_text "${expected}")
      list(APPEND failures
           "${target}: table of ${class}\n  is:\n    ${actual_text}\n  slot order:\n    ${expected_text}")
    endif()
  endforeach()
endforeach()
if(failures)
  string(REPLACE ";" "\n" failures "${failures}")
  message(FATAL_ERROR "${failures}")
endif()
message(STATUS "every table in slot order for the MSVC and mingw layouts")
