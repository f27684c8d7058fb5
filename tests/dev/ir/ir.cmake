# The IrDA frame device, SIR framing and the consumer-IR class on a test
# driver; the USB receiver.
function(zorvex_ir_tests)
  set(d ${CMAKE_SOURCE_DIR}/tests/dev/ir)
  set(gen ${CMAKE_BINARY_DIR}/gen/tests/dev/ir)
  add_custom_command(OUTPUT ${gen}/sir_cases.h
    COMMAND ${CMAKE_COMMAND} -E make_directory ${gen}
    COMMAND python3 ${d}/gen_sir_cases.py ${gen}/sir_cases.h
    DEPENDS ${d}/gen_sir_cases.py)
  zorvex_ktest(ir_test SOURCES ${d}/ir_test.cc ${gen}/sir_cases.h
      ${CMAKE_SOURCE_DIR}/tests/dev/audio/kspace_uio.cc
    LIBS dev_irframe dev_cir dev_ir kern_autoconf devsw_none libprop proc_env kern_proc
      secmodel thread_env kern_thread kern_mem mem_km_fixture sync_env kern_sync arch_arm kern_prf)
  target_include_directories(ir_test PRIVATE ${gen})
  zorvex_vnode_if_header(ir_test)
  zorvex_ktest(irmce_test SOURCES ${d}/irmce_test.cc ${CMAKE_SOURCE_DIR}/tests/dev/audio/kspace_uio.cc
    ${CMAKE_SOURCE_DIR}/tests/dev/usb/usb_test_env.cc
    LIBS dev_irmce dev_cir dev_ir ${USB_TEST_LIBS}
    HOST ${d}/host/irmce_models.cc ${CMAKE_SOURCE_DIR}/sim/dev/usb/irmce_dev.cc)
endfunction()
cmake_language(DEFER CALL zorvex_ir_tests)
