# The Raspberry Pi image on its simulated board: its boot, the firmware's
# answers, the command line, the reset; with a root image, the first
# program from the stand-in disk and two processes on the VFP unit
# against the same program under qemu-arm; a file's page shared at three
# cache colours.
set(args ${PROJECT_SOURCE_DIR} $<TARGET_FILE:zorvex-RPI>)
if(ZORVEX_ROOT_IMAGE)
  zorvex_userprog(vfptwo ARM ${PROJECT_SOURCE_DIR}/tests/userprog/vfp_two_prog.c
    CFLAGS -mfpu=vfp -mfloat-abi=softfp -fno-math-errno)
  zorvex_userprog(consolebulk ARM ${PROJECT_SOURCE_DIR}/tests/userprog/console_bulk_prog.c
    DEPENDS ${PROJECT_SOURCE_DIR}/tests/userprog/fnv.h)
  zorvex_userprog(cpufreq ARM ${PROJECT_SOURCE_DIR}/tests/userprog/cpufreq_prog.c)
  zorvex_userprog(mdprog ARM ${PROJECT_SOURCE_DIR}/tests/userprog/md_prog.c)
  zorvex_userprog(aliasprog ARM ${PROJECT_SOURCE_DIR}/tests/userprog/alias_prog.c
    ${PROJECT_SOURCE_DIR}/tests/userprog/mmap_asm.S)
  list(APPEND args ${ZORVEX_ROOT_IMAGE} ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh
    ${ZORVEX_USERPROG_DIR}/vfptwo.zorvex.elf ${ZORVEX_USERPROG_DIR}/vfptwo.linux.elf
    ${ZORVEX_USERPROG_DIR}/consolebulk.zorvex.elf ${ZORVEX_USERPROG_DIR}/cpufreq.zorvex.elf
    ${ZORVEX_USERPROG_DIR}/mdprog.zorvex.elf ${ZORVEX_USERPROG_DIR}/aliasprog.zorvex.elf)
endif()
add_test(NAME rpi_image.boots_from_the_firmwares_hand_off
  COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/host/rpi_boot_test.py ${args})
set_tests_properties(rpi_image.boots_from_the_firmwares_hand_off PROPERTIES TIMEOUT 300)

# The boot request and what start-up takes from the answer.
zorvex_ktest(rpi_bootreq_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/rpi_bootreq_test.cc
    ${PROJECT_SOURCE_DIR}/arch/brimos/rpi/rpi_bootreq.cc
    ${PROJECT_SOURCE_DIR}/arch/arm/arm32/bootconfig.cc
    ${PROJECT_SOURCE_DIR}/tests/arch/arm/evcnt_stub.cc
  LIBS kern_prf)

# Programs on the booted board, each test with its program: the random
# generator's words as they come out of the devices; the power manager's
# watchdog driven to the board's reset; the SoC's temperature through the
# sensor class (the sensor program of tests/dev/sysmon).
if(ZORVEX_ROOT_IMAGE)
  zorvex_userprog(rngprog ARM ${PROJECT_SOURCE_DIR}/tests/userprog/rng_prog.c)
  zorvex_userprog(rpiwdog ARM ${PROJECT_SOURCE_DIR}/tests/userprog/rpi_wdog_prog.c)
  zorvex_userprog(siloprog ARM ${PROJECT_SOURCE_DIR}/tests/userprog/silo_prog.c)
  set(scripts rpi_rng_test rpi_wdog_test rpi_sensor_test rpi_silo_test)
  set(progs rngprog rpiwdog envsysinit siloprog)
  set(names a_program_reads_the_random_generators_words
    an_untickled_watchdog_resets_the_board a_program_reads_the_temperature_sensor
    a_burst_past_a_stopped_reader_keeps_what_the_terminal_holds)
  foreach(script prog name IN ZIP_LISTS scripts progs names)
    add_test(NAME rpi_image.${name}
      COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/host/${script}.py $<TARGET_FILE:zorvex-RPI>
        ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh ${ZORVEX_USERPROG_DIR}/${prog}.zorvex.elf)
    set_tests_properties(rpi_image.${name} PROPERTIES TIMEOUT 600)
  endforeach()
endif()

# Second-generation quotas on an FFS volume in the card's second
# partition, mounted, limited and overrun by a program.
if(ZORVEX_ROOT_IMAGE)
  zorvex_userprog(quota2mount ARM ${PROJECT_SOURCE_DIR}/tests/userprog/quota2_mount_prog.c)
  add_test(NAME rpi_image.a_program_is_held_to_its_quota
    COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/host/rpi_quota_test.py $<TARGET_FILE:zorvex-RPI>
      ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh ${ZORVEX_USERPROG_DIR}/quota2mount.zorvex.elf
      ${PROJECT_SOURCE_DIR})
  set_tests_properties(rpi_image.a_program_is_held_to_its_quota PROPERTIES TIMEOUT 600)
endif()

# The board's device hook against a stand-in firmware: the SD clock, the
# booted card, the LAN address and the frame buffer's mode request.
zorvex_ktest(rpi_machdep_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/rpi_machdep_test.cc
    ${PROJECT_SOURCE_DIR}/arch/brimos/rpi/rpi_machdep.cc
    ${PROJECT_SOURCE_DIR}/tests/arch/brimos/boot_standins.cc
    ${PROJECT_SOURCE_DIR}/arch/brimos/rpi/rpi_bootreq.cc
    ${PROJECT_SOURCE_DIR}/arch/arm/arm32/bootconfig.cc
  LIBS dev_videomode libprop prop_fixture mem_km_fixture sync_env kern_mem kern_sync arch_arm
    kern_prf)
