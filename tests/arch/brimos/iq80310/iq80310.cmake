# The IQ80310 image on its simulated board: the attachment lines in order,
# the display, and the first program from wd0.
set(args $<TARGET_FILE:zorvex-IQ80310-wd0>)
set(root_npwr "")
if(ZORVEX_ROOT_IMAGE)
  list(APPEND args ${ZORVEX_ROOT_IMAGE})
  set(root_npwr ${ZORVEX_ROOT_IMAGE})
endif()
add_test(NAME iq80310_image.boots_in_order_and_runs_init_from_wd0
  COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/host/iq80310_boot_test.py ${args})
set_tests_properties(iq80310_image.boots_in_order_and_runs_init_from_wd0
  PROPERTIES TIMEOUT 300
  ENVIRONMENT IQ80310_SD0_IMAGE=$<TARGET_FILE:zorvex-IQ80310-sd0>)
add_test(NAME iq80310_image.teamasa_npwr_boots_in_order_and_runs_init_from_sd0
  COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/host/iq80310_boot_test.py
    $<TARGET_FILE:zorvex-TEAMASA_NPWR> ${root_npwr})
set_tests_properties(iq80310_image.teamasa_npwr_boots_in_order_and_runs_init_from_sd0
  PROPERTIES TIMEOUT 300
  ENVIRONMENT IQ80310_SD0_IMAGE=$<TARGET_FILE:zorvex-TEAMASA_NPWR-sd0>)

# The board's display, interrupts, clock and companion chip, in the
# image's own kernel as it is linked (its mask-model libraries) on the
# IQ80310 machine.
set(ZORVEX_IQ80310_TEST_DIR ${CMAKE_CURRENT_LIST_DIR})
function(zorvex_iq80310_tests)
  set(d ${ZORVEX_IQ80310_TEST_DIR})
  set(srcs ${d}/iq80310_test.cc)
  zorvex_image_twins(libs zorvex-IQ80310-wd0)
  add_executable(iq80310_tests ${srcs} ${d}/host/iq80310_host.cc)
  set_source_files_properties(${srcs} TARGET_DIRECTORY iq80310_tests
    PROPERTIES COMPILE_OPTIONS "${ZORVEX_IMAGE_CXX_FLAGS};${ZORVEX_WARNINGS};-DZORVEX_INTR_MASK;-DARM32_KERNEL_PT_COUNT=10")
  set_source_files_properties(${d}/host/iq80310_host.cc TARGET_DIRECTORY iq80310_tests
    PROPERTIES COMPILE_OPTIONS "${ZORVEX_HOST_CXX_FLAGS};${ZORVEX_WARNINGS}")
  zorvex_link_whole(iq80310_tests ${libs} sim_board_iq80310)
  target_link_libraries(iq80310_tests PRIVATE ktest_runner sim_boards)
  gtest_discover_tests(iq80310_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300)
endfunction()
cmake_language(DEFER CALL zorvex_iq80310_tests)

# The boards' RAID component-label reader on the test block device, against
# a label a script writes from the on-disk table.
set(d ${CMAKE_CURRENT_LIST_DIR})
set(IQ80310_GEN ${CMAKE_CURRENT_BINARY_DIR}/gen/tests/arch/brimos/iq80310)
add_custom_command(OUTPUT ${IQ80310_GEN}/component_label.inc
  COMMAND ${CMAKE_COMMAND} -E make_directory ${IQ80310_GEN}
  COMMAND python3 ${d}/gen_component_label.py ${IQ80310_GEN}/component_label.inc
  DEPENDS ${d}/gen_component_label.py)
zorvex_ktest(iq80310_raid_test SOURCES ${d}/iq80310_raid_test.cc ${IQ80310_GEN}/component_label.inc
  LIBS brimos_iq80310_raid dev_raidframe_label dev_raidframe_dag dev_raidframe_layout bio_env vfs_env kern_vfs devsw_none kern_autoconf libprop
    proc_env kern_proc secmodel thread_env kern_thread kern_mem mem_km_fixture sync_env kern_sync
    arch_arm kern_prf
  HOST ${PROJECT_SOURCE_DIR}/tests/arch/arm/host/tpic_model.cc)
target_include_directories(iq80310_raid_test PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/gen)

# The PCI interrupt routing of both boards over a stand-in bridge.
zorvex_ktest(iq80310_pci_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/iq80310_pci_test.cc
    ${PROJECT_SOURCE_DIR}/arch/brimos/iq80310/iq80310_pci.cc
    ${PROJECT_SOURCE_DIR}/arch/brimos/iq80310/iq80310_board.cc
    ${PROJECT_SOURCE_DIR}/tests/arch/arm/evcnt_stub.cc
  LIBS kern_prf)
