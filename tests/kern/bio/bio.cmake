# The buffer cache, device vnodes, transactions and the syncer over the
# test block device, whose requests finish in its interrupt at chosen
# virtual times.
set(d ${CMAKE_CURRENT_LIST_DIR})
get_filename_component(ARM_TEST_DIR ${d}/../../arch/arm ABSOLUTE)
zorvex_kernel_library(devsw_none SOURCES ${d}/devsw_none.cc)
zorvex_kernel_library(bio_env SOURCES ${d}/bio_env.cc ${d}/tbd.cc ${ARM_TEST_DIR}/tpic.cc
  ${ARM_TEST_DIR}/panic_catch.cc DEPS tsup_bio vfs_env kern_vfs)
set(BIO_TEST_LIBS bio_env vfs_env kern_vfs devsw_none kern_autoconf libprop proc_env kern_proc
  secmodel thread_env kern_thread kern_mem mem_km_fixture sync_env kern_sync arch_arm kern_prf)
zorvex_ktest(bio_test SOURCES ${d}/bio_test.cc LIBS ${BIO_TEST_LIBS}
  HOST ${ARM_TEST_DIR}/host/tpic_model.cc)
zorvex_ktest(fstrans_test SOURCES ${d}/trans_test.cc LIBS ${BIO_TEST_LIBS}
  HOST ${ARM_TEST_DIR}/host/tpic_model.cc)
zorvex_ktest(bufvp_test SOURCES ${d}/bufvp_test.cc LIBS ${BIO_TEST_LIBS}
  HOST ${ARM_TEST_DIR}/host/tpic_model.cc)
# Golden logs from a python writer built from the format tables alone.
set(WAPBL_GEN ${CMAKE_CURRENT_BINARY_DIR}/gen/tests/kern/bio)
add_custom_command(OUTPUT ${WAPBL_GEN}/wapbl_golden.inc
  COMMAND ${CMAKE_COMMAND} -E make_directory ${WAPBL_GEN}
  COMMAND python3 ${d}/gen_wapbl_golden.py ${WAPBL_GEN}/wapbl_golden.inc
  DEPENDS ${d}/gen_wapbl_golden.py)
zorvex_ktest(wapbl_test SOURCES ${d}/wapbl_test.cc ${WAPBL_GEN}/wapbl_golden.inc
  LIBS kern_wapbl ${BIO_TEST_LIBS} HOST ${ARM_TEST_DIR}/host/tpic_model.cc)
target_include_directories(wapbl_test PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/gen)
