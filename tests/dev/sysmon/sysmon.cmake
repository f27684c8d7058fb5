# /dev/sysmon, the task queue, sensors and their events, watchdogs and
# power events.
function(zorvex_sysmon_tests)
  set(d ${CMAKE_SOURCE_DIR}/tests/dev/sysmon)
  zorvex_ktest(sysmon_test SOURCES ${d}/sysmon_test.cc ${d}/sysmon_wdog_test.cc
    ${CMAKE_SOURCE_DIR}/tests/dev/audio/kspace_uio.cc
    ${d}/sysmon_power_test.cc
    LIBS dev_sysmon kern_autoconf devsw_none libprop proc_env kern_proc secmodel
      thread_env kern_thread kern_mem mem_km_fixture sync_env kern_sync arch_arm kern_prf)
  zorvex_vnode_if_header(sysmon_test)
  zorvex_ktest(sysmon_envsys_test SOURCES ${d}/sysmon_envsys_test.cc
    HOST ${d}/host/envsys_plist.cc
    LIBS dev_sysmon kern_autoconf devsw_none libprop proc_env kern_proc secmodel
      thread_env kern_thread kern_mem mem_km_fixture sync_env kern_sync arch_arm kern_prf)
  zorvex_vnode_if_header(sysmon_envsys_test)
  target_compile_definitions(sysmon_envsys_test PRIVATE
    ENVSYS_PLIST_SCRIPT="${d}/host/envsys_plist.py")
endfunction()
cmake_language(DEFER CALL zorvex_sysmon_tests)

# The watchdog minor from a program on the booted DE2120, down to the
# reset the SoC model does when nobody tickles.
include(${CMAKE_SOURCE_DIR}/tests/userprog/userprog.cmake)
if(ZORVEX_ROOT_IMAGE)
  zorvex_userprog(sysmoninit ARM ${CMAKE_SOURCE_DIR}/tests/userprog/sysmon_prog.c
    ${CMAKE_SOURCE_DIR}/tests/userprog/ev_asm.S)
  add_test(NAME sysmon_board.watchdog_and_power_minors_and_the_untickled_reset
    COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/host/sysmon_boot_test.py ${CMAKE_BINARY_DIR}
      ${ZORVEX_USERPROG_DIR}/sysmoninit.zorvex.elf ${CMAKE_SOURCE_DIR}/tools/mkrootimg.sh
      ${CMAKE_BINARY_DIR}/sysmon_board_images)
  set_tests_properties(sysmon_board.watchdog_and_power_minors_and_the_untickled_reset
    PROPERTIES TIMEOUT 180)
endif()

# The sensor dictionary a program on the booted DE2120 copies out, with
# the USB thermometer's model on a root port, read by plistlib.
if(ZORVEX_ROOT_IMAGE)
  zorvex_userprog(envsysinit ARM ${CMAKE_SOURCE_DIR}/tests/userprog/envsys_prog.c
    ${CMAKE_SOURCE_DIR}/tests/userprog/ev_asm.S)
  add_test(NAME envsys_board.a_program_reads_the_thermometer_dictionary
    COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/host/envsys_board_test.py ${CMAKE_BINARY_DIR}
      ${ZORVEX_USERPROG_DIR}/envsysinit.zorvex.elf ${CMAKE_SOURCE_DIR}/tools/mkrootimg.sh)
  set_tests_properties(envsys_board.a_program_reads_the_thermometer_dictionary
    PROPERTIES TIMEOUT 300)
endif()
