# Runs the dissector test program TEST_PROGRAM (under EMULATOR, empty
# natively) in two steps with tshark between them: the first writes the
# dissector and the capture into WORK, tshark reads the capture through the
# dissector into WORK/tshark.json, the second compares that with the codec.
if(NOT TSHARK)
  message(FATAL_ERROR "tshark is not installed; scripts/setup installs it")
endif()
execute_process(COMMAND ${EMULATOR} ${TEST_PROGRAM} --gtest_filter=DissectorCapture.*
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "writing the dissector and the capture failed (${rc})")
endif()
file(READ ${WORK}/tshark.options preference)
string(STRIP "${preference}" preference)
execute_process(COMMAND ${TSHARK} -n -X lua_script:${WORK}/qos_cs.lua -o ${preference}
                        -r ${WORK}/datagrams.pcap -T json --no-duplicate-keys
                OUTPUT_FILE ${WORK}/tshark.json ERROR_FILE ${WORK}/tshark.err
                RESULT_VARIABLE rc)
file(WRITE ${WORK}/tshark.rc "${rc}")
execute_process(COMMAND ${TSHARK} -n -X lua_script:${WORK}/qos_cs.lua -o ${preference}
                        -r ${WORK}/datagrams.pcap -V
                OUTPUT_FILE ${WORK}/tshark.txt ERROR_QUIET)
execute_process(COMMAND ${EMULATOR} ${TEST_PROGRAM} --gtest_filter=DissectorTest.*
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the dissector test failed (${rc})")
endif()
