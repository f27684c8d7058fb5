# IrDA dongles, the printer and the FM tuner on their models.
function(zorvex_uir_tests)
  set(d ${CMAKE_SOURCE_DIR}/tests/dev/usb)
  zorvex_ktest(uirda_test SOURCES ${d}/uirda_test.cc ${d}/usb_test_env.cc
    LIBS dev_uirda dev_ir kern_firmload kern_vfs ${USB_TEST_LIBS}
    HOST ${d}/host/uir_models.cc
     )
  set(gen ${CMAKE_BINARY_DIR}/gen/tests/dev/usb)
  # crcmod is Debian's, so the generator runs on Debian's python.
  find_program(UIR_DEBIAN_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH)
  add_custom_command(OUTPUT ${gen}/stir_cases.h
    COMMAND ${CMAKE_COMMAND} -E make_directory ${gen}
    COMMAND ${UIR_DEBIAN_PYTHON} ${d}/gen_stir_cases.py ${gen}/stir_cases.h
    DEPENDS ${d}/gen_stir_cases.py)
  zorvex_ktest(ustir_test SOURCES ${d}/ustir_test.cc ${d}/usb_test_env.cc ${gen}/stir_cases.h
      ${CMAKE_SOURCE_DIR}/tests/dev/audio/kspace_uio.cc
    LIBS dev_ustir dev_ir ${USB_TEST_LIBS}
    HOST ${d}/host/uir_models.cc
     )
  target_include_directories(ustir_test PRIVATE ${gen})
  zorvex_ktest(udsbr_test SOURCES ${d}/udsbr_test.cc ${d}/usb_test_env.cc
    LIBS dev_udsbr dev_radio ${USB_TEST_LIBS}
    HOST ${d}/host/uir_models.cc
     )
  zorvex_ktest(ulpt_test SOURCES ${d}/ulpt_test.cc ${d}/usb_test_env.cc
      ${CMAKE_SOURCE_DIR}/tests/dev/audio/kspace_uio.cc
    LIBS dev_ulpt ${USB_TEST_LIBS}
    HOST ${d}/host/uir_models.cc
     )
  # The printer from a program on the booted board.
  if(ZORVEX_ARM_CC AND TARGET zorvex-DE2120-wd0e)
    include(${CMAKE_SOURCE_DIR}/tests/userprog/userprog.cmake)
    zorvex_userprog(ulptprog ARM ${CMAKE_SOURCE_DIR}/tests/userprog/ulpt_prog.c)
    add_test(NAME ulpt_board.a_program_prints_through_the_node
      COMMAND python3 ${d}/host/ulpt_board_test.py ${CMAKE_BINARY_DIR}
        ${ZORVEX_USERPROG_DIR}/ulptprog.zorvex.elf ${CMAKE_SOURCE_DIR}/tools/mkrootimg.sh)
    set_tests_properties(ulpt_board.a_program_prints_through_the_node PROPERTIES TIMEOUT 600)
    # The FM tuner from a program: the requests the model logged.
    zorvex_userprog(udsbrprog ARM ${CMAKE_SOURCE_DIR}/tests/userprog/udsbr_prog.c)
    add_test(NAME udsbr_board.a_program_tunes_the_radio
      COMMAND python3 ${d}/host/udsbr_board_test.py ${CMAKE_BINARY_DIR}
        ${ZORVEX_USERPROG_DIR}/udsbrprog.zorvex.elf ${CMAKE_SOURCE_DIR}/tools/mkrootimg.sh)
    set_tests_properties(udsbr_board.a_program_tunes_the_radio PROPERTIES TIMEOUT 600)
    # An IrDA frame out of and back into a program through the STIr4200.
    zorvex_userprog(ustirprog ARM ${CMAKE_SOURCE_DIR}/tests/userprog/ustir_prog.c)
    add_test(NAME ustir_board.a_program_sends_and_receives_a_frame
      COMMAND ${UIR_DEBIAN_PYTHON} ${d}/host/ustir_board_test.py ${CMAKE_BINARY_DIR}
        ${ZORVEX_USERPROG_DIR}/ustirprog.zorvex.elf ${CMAKE_SOURCE_DIR}/tools/mkrootimg.sh)
    set_tests_properties(ustir_board.a_program_sends_and_receives_a_frame PROPERTIES TIMEOUT 600)
    # The same program on a bridge-class dongle.
    add_test(NAME uirda_board.a_program_sends_and_receives_a_frame
      COMMAND python3 ${d}/host/uirda_board_test.py ${CMAKE_BINARY_DIR}
        ${ZORVEX_USERPROG_DIR}/ustirprog.zorvex.elf ${CMAKE_SOURCE_DIR}/tools/mkrootimg.sh)
    set_tests_properties(uirda_board.a_program_sends_and_receives_a_frame PROPERTIES TIMEOUT 600)
  endif()
endfunction()
cmake_language(DEFER CALL zorvex_uir_tests)
