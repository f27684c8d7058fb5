# RAID sets on the booted board, driven by an ARM program through the
# control ioctls; the components are then read from the host images.
# Where the layouts put data and parity, by the cases of their description.
zorvex_ktest(raidframe_layout_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/rf_layout_test.cc
  LIBS dev_raidframe_layout kern_mem mem_km_fixture sync_env kern_sync arch_arm kern_prf)
# The DAG engine over memory components.
zorvex_ktest(raidframe_dag_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/rf_dag_test.cc
  ${CMAKE_SOURCE_DIR}/tests/arch/arm/panic_catch.cc
  LIBS dev_raidframe_dag dev_raidframe_layout kern_mem mem_km_fixture sync_env kern_sync arch_arm kern_prf)
# Reconstruction runs over memory components, driven by the test event by event.
zorvex_ktest(raidframe_recon_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/rf_recon_test.cc
  ${CMAKE_SOURCE_DIR}/tests/arch/arm/panic_catch.cc
  LIBS dev_raidframe_dag dev_raidframe_layout kern_mem mem_km_fixture sync_env kern_sync arch_arm kern_prf)
# Crafted and mutated labels against the plausibility check and grouping.
zorvex_ktest(raidframe_label_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/rf_label_fuzz_test.cc
  LIBS dev_raidframe_dag dev_raidframe_layout kern_mem mem_km_fixture sync_env kern_sync arch_arm kern_prf)
# Labels and parity maps in the reserved areas of memory components.
zorvex_ktest(raidframe_pmap_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/rf_paritymap_test.cc
  LIBS dev_raidframe_label dev_raidframe_dag dev_raidframe_layout bio_env vfs_env kern_vfs
  devsw_none kern_autoconf libprop proc_env kern_proc secmodel thread_env kern_thread kern_mem
  mem_km_fixture sync_env kern_sync arch_arm kern_prf)
if(ZORVEX_ARM_CC)
  zorvex_userprog(raid ARM ${CMAKE_SOURCE_DIR}/tests/userprog/raid_prog.c)
  zorvex_userprog(raidfault ARM ${CMAKE_SOURCE_DIR}/tests/userprog/raidfault_prog.c
    DEPENDS ${CMAKE_SOURCE_DIR}/tests/userprog/raid_prog.c)
  zorvex_userprog(raidauto ARM ${CMAKE_SOURCE_DIR}/tests/userprog/raidauto_prog.c
    DEPENDS ${CMAKE_SOURCE_DIR}/tests/userprog/raid_prog.c)
  zorvex_userprog(raidroot ARM ${CMAKE_SOURCE_DIR}/tests/userprog/raidroot_prog.c
    DEPENDS ${CMAKE_SOURCE_DIR}/tests/userprog/raid_prog.c)
  zorvex_userprog(raidbig ARM ${CMAKE_SOURCE_DIR}/tests/userprog/raidbig_prog.c
    DEPENDS ${CMAKE_SOURCE_DIR}/tests/userprog/raid_prog.c)
  # A RAID 1 set found at boot becomes the root of the kernel without a
  # configured root.
  add_test(NAME raidframe.root_on_a_raid1_set_found_at_boot
    COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/host/raid_root_test.py ${CMAKE_BINARY_DIR}
      ${ZORVEX_USERPROG_DIR}/raidroot.zorvex.elf ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh
      ${CMAKE_BINARY_DIR}/raid_root_images)
  set_tests_properties(raidframe.root_on_a_raid1_set_found_at_boot PROPERTIES TIMEOUT 120)
  add_test(NAME raidframe.sets_configured_at_boot
    COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/host/raid_auto_test.py ${CMAKE_BINARY_DIR}
      ${ZORVEX_USERPROG_DIR}/raidauto.zorvex.elf ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh
      ${CMAKE_BINARY_DIR}/raid_auto_images)
  set_tests_properties(raidframe.sets_configured_at_boot PROPERTIES TIMEOUT 120)
  add_test(NAME raidframe.raid_sets_on_the_booted_board
    COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/host/raid_test.py ${CMAKE_BINARY_DIR}
      ${ZORVEX_USERPROG_DIR}/raid.zorvex.elf ${ZORVEX_USERPROG_DIR}/raidfault.zorvex.elf
      ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh
      ${CMAKE_BINARY_DIR}/raid_images ${ZORVEX_USERPROG_DIR}/raidbig.zorvex.elf)
  set_tests_properties(raidframe.raid_sets_on_the_booted_board PROPERTIES TIMEOUT 300)
endif()
