# The concatenated and interleaved disk over stand-in components that log
# each request: configuration bounds, where blocks land at component
# edges, and the components opened and closed.
zorvex_ktest(ccd_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ccd_test.cc
  ${CMAKE_SOURCE_DIR}/dev/ccd/ccd.cc
  LIBS kern_lockobj kern_mem mem_km_fixture sync_env kern_sync arch_arm kern_prf)
zorvex_vnode_if_header(ccd_test)
# The configuration's user addresses are the test's own memory.
target_compile_definitions(ccd_test PRIVATE copyin=ccd_test_copyin copyinstr=ccd_test_copyinstr)
