# Autoconfiguration, power management, driver control, hooks and deferred
# configuration on the test scheduler, over the DE2120 image's tables; the
# configuration editor. The DE2120's own tables and tree are tested in
# tests/arch/brimos/de2120 on the same libraries.
set(d ${CMAKE_CURRENT_LIST_DIR})
zorvex_image_tables(tables zorvex-DE2120)
set(AUTOCONF_TEST_LIBS autoconf_env ${tables} kern_tty kern_time kern_proc secmodel
  physio_standins kern_autoconf libprop
  thread_env kern_thread kern_mem mem_km_fixture sync_env kern_sync arch_arm kern_prf
)
zorvex_kernel_library(autoconf_env SOURCES ${d}/autoconf_env.cc)
zorvex_ktest(autoconf_test SOURCES
  ${d}/autoconf_test.cc
  ${d}/pmf_test.cc
  ${d}/drvctl_test.cc
  ${d}/hook_test.cc
  ${d}/defer_test.cc
  ${d}/devsw_test.cc
  LIBS ${AUTOCONF_TEST_LIBS})
zorvex_ktest(userconf_test SOURCES ${d}/userconf_test.cc LIBS ${AUTOCONF_TEST_LIBS})
zorvex_ktest(autoconf_sysctl_test SOURCES ${d}/sysctl_detachall_test.cc
  LIBS ${tables} kern_tty kern_time physio_standins kern_autoconf libprop proc_env kern_proc secmodel thread_env
  kern_thread kern_mem mem_km_fixture sync_env kern_sync arch_arm kern_prf)
# The device opened through the switch, onto descriptors of its own.
zorvex_ktest(drvctl_file_test SOURCES ${d}/drvctl_file_test.cc
  LIBS kern_drvctl_dev ${AUTOCONF_TEST_LIBS})
