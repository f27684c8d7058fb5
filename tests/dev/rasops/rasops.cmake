# The raster console, its painter and the dumb emulation; pictures are
# compared with the host's rendering (tests/dev/rasops/host).
set(d ${CMAKE_CURRENT_LIST_DIR})
zorvex_ktest(rasops_test SOURCES ${d}/rasops_test.cc ${d}/rasops_depths_test.cc
  ${d}/rasops_rotation_test.cc
  LIBS dev_rasops dev_wsfont dev_wsemul kern_mem mem_km_fixture sync_env kern_sync arch_arm
    kern_prf
  HOST ${d}/host/picture.cc)
set_property(SOURCE ${d}/host/picture.cc TARGET_DIRECTORY rasops_test APPEND PROPERTY
  COMPILE_DEFINITIONS RASOPS_CHECK="${d}/host/render_check.py"
  RASOPS_GOLDEN="${d}/host/golden.py"
  RASOPS_PICTURES="${CMAKE_BINARY_DIR}/pictures")
zorvex_expect_failure(rasops.ten_pixel_font_at_four_bits_is_fatal
  "fontwidth not 8/12/16 or RASOPS_SMALL - fixme!"
  $<TARGET_FILE:rasops_test> --gtest_also_run_disabled_tests
  --gtest_filter=rasops.DISABLED_ten_pixel_font_at_four_bits_is_fatal)
zorvex_expect_failure(rasops.ten_pixel_font_at_two_bits_is_fatal
  "fontwidth not 8/12/16 or RASOPS_SMALL - fixme!"
  $<TARGET_FILE:rasops_test> --gtest_also_run_disabled_tests
  --gtest_filter=rasops.DISABLED_ten_pixel_font_at_two_bits_is_fatal)
