# The I2C framework, the TWSI controller and the PCF8563 on the DE2120's
# SoC model.
set(d ${CMAKE_CURRENT_LIST_DIR})
zorvex_ktest(i2c_test SOURCES ${d}/i2c_env.cc ${d}/i2c_test.cc
  LIBS dev_i2c time_env kern_time arch_marvell proc_env kern_proc secmodel thread_env
    kern_thread kern_mem mem_km_fixture sync_env kern_sync arch_arm kern_prf)
# The image sets its clock at boot from the simulated chip, checked against
# the root file system's time.
if(ZORVEX_ROOT_IMAGE)
  add_test(NAME de2120_image.clock_set_at_boot_from_the_pcf8563
    COMMAND python3 ${d}/host/image_rtc_test.py $<TARGET_FILE:zorvex-DE2120-wd0e>
      ${ZORVEX_ROOT_IMAGE})
  # A bus held low: every wait runs to its bound, in both time modes.
  add_test(NAME de2120_image.a_twsi_bus_held_low_fails_the_clock_read_and_boot_goes_on
    COMMAND python3 ${d}/host/twsi_held_low_test.py $<TARGET_FILE:zorvex-DE2120-wd0e>
      ${ZORVEX_ROOT_IMAGE})
  set_tests_properties(de2120_image.a_twsi_bus_held_low_fails_the_clock_read_and_boot_goes_on
    PROPERTIES TIMEOUT 600)
endif()
# The RS5C372 clock on the same bus, beside the PCF8563.
zorvex_ktest(rs5c372_test SOURCES ${d}/i2c_env.cc ${d}/rs5c372_test.cc
  LIBS dev_i2c_rs5c372 dev_i2c time_env kern_time arch_marvell proc_env kern_proc secmodel
    thread_env kern_thread kern_mem mem_km_fixture sync_env kern_sync arch_arm kern_prf
  HOST ${d}/host/rs5c372_chip.cc)
target_link_libraries(rs5c372_test PRIVATE sim_rs5c372)
# The digital-TV demodulators against register models on the same bus.
zorvex_ktest(tvdemod_test SOURCES ${d}/i2c_env.cc ${d}/tvdemod_test.cc
  LIBS dev_i2c_au8522 dev_i2c_lg3303 dev_dtv_math dev_i2c time_env kern_time arch_marvell
    proc_env kern_proc secmodel thread_env kern_thread kern_mem mem_km_fixture sync_env
    kern_sync arch_arm kern_prf
  HOST ${d}/host/tvdemod_chips.cc)
target_link_libraries(tvdemod_test PRIVATE sim_tvdemod)
# The Xceive tuners against their I2C model, with firmware files in the
# chips' layouts written by python.
set(gen ${CMAKE_BINARY_DIR}/gen/tests/dev/i2c)
add_custom_command(OUTPUT ${gen}/xceive_fw.h
  COMMAND ${CMAKE_COMMAND} -E make_directory ${gen}
  COMMAND python3 ${d}/gen_xceive_fw.py ${gen}/xceive_fw.h
  DEPENDS ${d}/gen_xceive_fw.py)
zorvex_ktest(xceive_test SOURCES ${d}/i2c_env.cc ${d}/xceive_test.cc ${gen}/xceive_fw.h
  LIBS dev_i2c_xc3028 dev_i2c_xc5k dev_i2c time_env kern_time arch_marvell
    proc_env kern_proc secmodel thread_env kern_thread kern_mem mem_km_fixture sync_env
    kern_sync arch_arm kern_prf
  HOST ${d}/host/xceive_chips.cc)
target_include_directories(xceive_test PRIVATE ${gen})
target_link_libraries(xceive_test PRIVATE sim_xceive)
zorvex_ktest(xceive_fuzz_test SOURCES ${d}/i2c_env.cc ${d}/xceive_fuzz_test.cc ${gen}/xceive_fw.h
  LIBS dev_i2c_xc3028 dev_i2c_xc5k dev_i2c time_env kern_time arch_marvell
    proc_env kern_proc secmodel thread_env kern_thread kern_mem mem_km_fixture sync_env
    kern_sync arch_arm kern_prf tsup_firmload_stubs
  HOST ${d}/host/xceive_chips.cc)
target_include_directories(xceive_fuzz_test PRIVATE ${gen})
target_link_libraries(xceive_fuzz_test PRIVATE sim_xceive)
