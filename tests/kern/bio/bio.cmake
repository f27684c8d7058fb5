# The buffer cache over the test block device, whose requests finish in
# its interrupt at chosen virtual times.
set(d ${CMAKE_CURRENT_LIST_DIR})
get_filename_component(ARM_TEST_DIR ${d}/../../arch/arm ABSOLUTE)
zorvex_kernel_library(bio_env SOURCES ${d}/bio_env.cc ${d}/tbd.cc ${ARM_TEST_DIR}/tpic.cc
  ${ARM_TEST_DIR}/panic_catch.cc)
zorvex_ktest(bio_test SOURCES ${d}/bio_test.cc
  LIBS bio_env kern_vfs_bio proc_env kern_proc secmodel thread_env kern_thread kern_mem
  mem_km_fixture sync_env kern_sync arch_arm kern_prf
  HOST ${ARM_TEST_DIR}/host/tpic_model.cc)
