# IrDA dongles, the printer and the FM tuner on their models.
function(zorvex_uir_tests)
  set(d ${CMAKE_SOURCE_DIR}/tests/dev/usb)
  zorvex_ktest(uirda_test SOURCES ${d}/uirda_test.cc ${d}/usb_test_env.cc
    LIBS dev_uirda dev_ir kern_firmload kern_vfs ${USB_TEST_LIBS}
    HOST ${d}/host/uir_models.cc ${CMAKE_SOURCE_DIR}/sim/dev/usb/irda_dev.cc)
endfunction()
cmake_language(DEFER CALL zorvex_uir_tests)
