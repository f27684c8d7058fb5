# The digital-TV framework: its logarithm against the host's, the unit on a
# test receiver fed with ffmpeg's transport stream, and a bounded fuzz run.
function(zorvex_dtv_tests)
  set(d ${CMAKE_SOURCE_DIR}/tests/dev/dtv)
  set(gen ${CMAKE_BINARY_DIR}/gen/tests/dev/dtv)
  add_custom_command(OUTPUT ${gen}/log10_cases.h
    COMMAND ${CMAKE_COMMAND} -E make_directory ${gen}
    COMMAND python3 ${d}/gen_log10_cases.py ${gen}/log10_cases.h
    DEPENDS ${d}/gen_log10_cases.py)
  zorvex_ktest(dtv_math_test SOURCES ${d}/dtv_math_test.cc ${gen}/log10_cases.h
    LIBS dev_dtv_math proc_env kern_proc secmodel thread_env kern_thread kern_mem
      mem_km_fixture sync_env kern_sync arch_arm kern_prf)
  target_include_directories(dtv_math_test PRIVATE ${gen})

  # ffmpeg and crcmod are Debian's, so the generator runs on Debian's python.
  find_program(DTV_DEBIAN_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH)
  add_custom_command(OUTPUT ${gen}/ts_cases.h
    COMMAND ${CMAKE_COMMAND} -E make_directory ${gen}
    COMMAND ${DTV_DEBIAN_PYTHON} ${d}/gen_ts_cases.py ${gen}/ts_cases.h
    DEPENDS ${d}/gen_ts_cases.py)
  set(libs dev_dtv kern_autoconf kern_vfs devsw_none libprop proc_env kern_proc secmodel
    thread_env kern_thread kern_mem mem_km_fixture sync_env kern_sync arch_arm kern_prf)
  zorvex_ktest(dtv_test SOURCES ${d}/dtv_test.cc ${d}/dtv_env.cc ${gen}/ts_cases.h
    LIBS ${libs})
  target_include_directories(dtv_test PRIVATE ${gen})
  zorvex_vnode_if_header(dtv_test)
  zorvex_ktest(dtv_fuzz_test SOURCES ${d}/dtv_fuzz_test.cc ${d}/dtv_env.cc LIBS ${libs})
  zorvex_vnode_if_header(dtv_fuzz_test)
endfunction()
cmake_language(DEFER CALL zorvex_dtv_tests)
