# The digital-TV framework's logarithm against the host's.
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
endfunction()
cmake_language(DEFER CALL zorvex_dtv_tests)
