# The DE2120's start-up, reboot and crash-dump code on its simulated board.
# The SoC library is taken as needed, not whole: the tests bring their own
# delay and start no timers.
set(d ${CMAKE_CURRENT_LIST_DIR})
zorvex_ktest(brimos_tests
  SOURCES ${d}/bootconfig_test.cc ${d}/de2120_start_test.cc ${d}/de2120_reboot_test.cc
    ${d}/dump_test.cc ${d}/machdep_test.cc ${d}/brimos_glue.cc ${PROJECT_SOURCE_DIR}/tests/arch/arm/evcnt_stub.cc
  LIBS uvm pmap_fixture sync_env brimos_de2120 kern_standins kern_thread kern_sync kern_prf
  HOST ${d}/host/reset_hook.cc)
target_link_libraries(brimos_tests PRIVATE dev_mvuart_cons dev_com uvm arch_arm_pmap kern_lockobj kern_mem arch_marvell
  arch_arm libprop)
# The image itself, run as a script would run it.
# The disk root image's boot reaches the first program, which waits for a
# line: the board runs on, as a reset press needs.
if(ZORVEX_ROOT_IMAGE)
  zorvex_host_test(brimos_image_test SOURCES ${d}/host/image_test.cc)
  target_compile_definitions(brimos_image_test PRIVATE
    ZORVEX_IMAGE="$<TARGET_FILE:zorvex-DE2120-wd0e>" ZORVEX_ROOT_IMAGE="${ZORVEX_ROOT_IMAGE}")
  add_dependencies(brimos_image_test zorvex-DE2120-wd0e rootimg)
endif()
# The whole boot, on the image's libraries (known once conf/ is read).
set(ZORVEX_BRIMOS_TEST_DIR ${d})
function(zorvex_brimos_boot_test)
  zorvex_image_libs(libs zorvex-DE2120 NOROOT)
  zorvex_ktest(brimos_boot_test SOURCES ${ZORVEX_BRIMOS_TEST_DIR}/boot_test.cc
    LIBS ${libs}
    HOST ${ZORVEX_BRIMOS_TEST_DIR}/host/boot_hook.cc)
endfunction()
cmake_language(DEFER CALL zorvex_brimos_boot_test)
# The board's generated tables against its configuration's lists, and its
# device tree from mainbus on its simulated machine, on the libraries of
# tests/kern/autoconf (known once that fragment is read).
set(ZORVEX_DE2120_TEST_DIR ${d})
function(zorvex_de2120_autoconf_tests)
  set(d ${ZORVEX_DE2120_TEST_DIR})
  zorvex_ktest(de2120_tables_test SOURCES ${d}/de2120_tables_test.cc
    LIBS ${AUTOCONF_TEST_LIBS})
  zorvex_ktest(de2120_board_test SOURCES ${d}/board_test.cc LIBS ${AUTOCONF_TEST_LIBS})
endfunction()
cmake_language(DEFER CALL zorvex_de2120_autoconf_tests)
# The kernel image itself on its board.
add_test(NAME de2120_image.boot_attaches_the_device_tree
  COMMAND python3 ${d}/host/image_boot_test.py $<TARGET_FILE:zorvex-DE2120>)
