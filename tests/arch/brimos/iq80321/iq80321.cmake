# The IQ80321 image on its simulated board: the attachment lines in order,
# and the first program from wd0.
set(args $<TARGET_FILE:zorvex-IQ80321-wd0>)
if(ZORVEX_ROOT_IMAGE)
  list(APPEND args ${ZORVEX_ROOT_IMAGE})
endif()
add_test(NAME iq80321_image.boots_in_order_and_runs_init_from_wd0
  COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/host/iq80321_boot_test.py ${args})
set_tests_properties(iq80321_image.boots_in_order_and_runs_init_from_wd0
  PROPERTIES TIMEOUT 300)

# The board's start-up, set-up, display, clock start, PCI routing and way
# out, in the image's own kernel as it is linked (its mask-model
# libraries) on the IQ80321 machine.
set(ZORVEX_IQ80321_TEST_DIR ${CMAKE_CURRENT_LIST_DIR})
function(zorvex_iq80321_tests)
  set(d ${ZORVEX_IQ80321_TEST_DIR})
  set(srcs ${d}/iq80321_test.cc ${d}/iq80321_run.cc ${d}/iopwdog_test.cc ${d}/iopaau_test.cc ${d}/fxp_test.cc
    ${d}/xscale_pmc_test.cc)
  zorvex_image_twins(libs zorvex-IQ80321-wd0)
  add_executable(iq80321_tests ${srcs} ${d}/host/iq80321_host.cc)
  set_source_files_properties(${srcs} TARGET_DIRECTORY iq80321_tests
    PROPERTIES COMPILE_OPTIONS "${ZORVEX_IMAGE_CXX_FLAGS};${ZORVEX_WARNINGS};-DZORVEX_INTR_MASK;-DARM32_KERNEL_PT_COUNT=10")
  set_source_files_properties(${d}/host/iq80321_host.cc TARGET_DIRECTORY iq80321_tests
    PROPERTIES COMPILE_OPTIONS "${ZORVEX_HOST_CXX_FLAGS};${ZORVEX_WARNINGS}"
    COMPILE_DEFINITIONS "IQ80321_AAU_CHECK=\"${d}/host/aau_check.py\"")
  zorvex_link_whole(iq80321_tests ${libs} sim_board_iq80321)
  target_link_libraries(iq80321_tests PRIVATE ktest_runner sim_boards)
  gtest_discover_tests(iq80321_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300)
endfunction()
cmake_language(DEFER CALL zorvex_iq80321_tests)

# The performance counters as a first program sees them, from a root image
# of its own behind wd0.
function(zorvex_iq80321_pmc_test)
  if(NOT ZORVEX_ROOT_IMAGE OR NOT ZORVEX_ARM_CC)
    return()
  endif()
  set(u ${PROJECT_SOURCE_DIR}/tests/userprog)
  zorvex_userprog(pmcinit ARM ${u}/pmc_prog.c ${u}/proc_asm.S)
  add_test(NAME iq80321_image.performance_counters_from_the_first_program
    COMMAND python3 ${ZORVEX_IQ80321_TEST_DIR}/host/iq80321_pmc_test.py
      $<TARGET_FILE:zorvex-IQ80321-wd0> ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh
      ${ZORVEX_USERPROG_DIR}/pmcinit.zorvex.elf)
  set_tests_properties(iq80321_image.performance_counters_from_the_first_program
    PROPERTIES TIMEOUT 300)
endfunction()
cmake_language(DEFER CALL zorvex_iq80321_pmc_test)

# Each IDE chip model and the SATA one as the board's disk controller: 64 MiB written and
# read back through wd1 by a program, the disk's image compared with cmp.
function(zorvex_iq80321_ide_tests)
  if(NOT (ZORVEX_ARM_CC AND TARGET zorvex-IQ80321-wd0))
    return()
  endif()
  zorvex_userprog(iderwprog ARM ${PROJECT_SOURCE_DIR}/tests/userprog/ide_rw_prog.c)
  foreach(chip cmd0649 hpt370 pdc20267 sii3112 art31244 pdc20318 sii3114)
    add_test(NAME iq80321_ide.${chip}_writes_and_reads_64_mib_equal_to_the_host_image
      COMMAND python3 ${PROJECT_SOURCE_DIR}/tests/arch/brimos/iq80321/host/iq80321_ide_test.py
        $<TARGET_FILE:zorvex-IQ80321-wd0> ${ZORVEX_USERPROG_DIR}/iderwprog.zorvex.elf
        ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh ${chip})
    set_tests_properties(iq80321_ide.${chip}_writes_and_reads_64_mib_equal_to_the_host_image
      PROPERTIES TIMEOUT 600)
  endforeach()
  # A 31244 whose cache-line size reads 0: the same 64 MiB through PIO.
  add_test(NAME iq80321_ide.art31244_without_a_cache_line_size_moves_64_mib_by_pio
    COMMAND python3 ${PROJECT_SOURCE_DIR}/tests/arch/brimos/iq80321/host/iq80321_ide_test.py
      $<TARGET_FILE:zorvex-IQ80321-wd0> ${ZORVEX_USERPROG_DIR}/iderwprog.zorvex.elf
      ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh art31244-nocls)
  set_tests_properties(iq80321_ide.art31244_without_a_cache_line_size_moves_64_mib_by_pio
    PROPERTIES TIMEOUT 600)
  # An IDE chip in slot 4 with the root and a SATA chip in slot 6 with wd1.
  foreach(pair cmd0649,sii3112 hpt370,pdc20318)
    string(REPLACE "," "_and_" name ${pair})
    add_test(NAME iq80321_ide.${name}_write_and_read_64_mib_through_the_second_chip
      COMMAND python3 ${PROJECT_SOURCE_DIR}/tests/arch/brimos/iq80321/host/iq80321_ide_test.py
        $<TARGET_FILE:zorvex-IQ80321-wd0> ${ZORVEX_USERPROG_DIR}/iderwprog.zorvex.elf
        ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh ${pair})
    set_tests_properties(iq80321_ide.${name}_write_and_read_64_mib_through_the_second_chip
      PROPERTIES TIMEOUT 600)
  endforeach()
  # A 160 GiB sparse wd1 written and read past the 28-bit sector limit.
  zorvex_userprog(idelba48prog ARM ${PROJECT_SOURCE_DIR}/tests/userprog/ide_lba48_prog.c)
  foreach(chip cmd0649 sii3112)
    add_test(NAME iq80321_ide.${chip}_reaches_past_the_28_bit_limit_of_a_160_gib_disk
      COMMAND python3 ${PROJECT_SOURCE_DIR}/tests/arch/brimos/iq80321/host/iq80321_lba48_test.py
        $<TARGET_FILE:zorvex-IQ80321-wd0> ${ZORVEX_USERPROG_DIR}/idelba48prog.zorvex.elf
        ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh ${chip})
    set_tests_properties(iq80321_ide.${chip}_reaches_past_the_28_bit_limit_of_a_160_gib_disk
      PROPERTIES TIMEOUT 600)
  endforeach()
endfunction()
cmake_language(DEFER CALL zorvex_iq80321_ide_tests)
