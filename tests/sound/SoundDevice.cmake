# The output back-end cases need a sound device: they run again in a prefix of their own whose ALSA
# default device writes a WAVE file (device-run.sh); in the ordinary run they skip themselves.
add_test(NAME sound_device
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/device-run.sh ${CMAKE_BINARY_DIR} $<TARGET_FILE:sound_tests>
          --gtest_brief=1 --gtest_filter=*SoundDevice*)
# Labelled native: the cases hold sound output to real time, which user-mode emulation of the 32-bit
# build cannot keep (scripts/test.sh runs them in its native 64-bit pass there).
set_tests_properties(sound_device PROPERTIES TIMEOUT 300 LABELS native
  FAIL_REGULAR_EXPRESSION "${vt_test_fault_output}")
add_dependencies(native_tests sound_tests)
