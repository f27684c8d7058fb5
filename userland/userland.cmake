# The userland library objects: each is built as an ARM relocatable object
# with the cross compiler (what the libraries link) and as a native static
# library that the host tests link with their fixtures.

set(USERLAND_DIR ${CMAKE_CURRENT_LIST_DIR})
get_filename_component(USERLAND_ROOT ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
set(USERLAND_TESTS ${USERLAND_ROOT}/tests/userland/host)
# The tree is reached with quotes only, so that <sys/...> stays the host's.
set(USERLAND_C_FLAGS -std=gnu11 -Wall -Wextra -Werror -fno-strict-aliasing
  -iquote ${USERLAND_ROOT})
set(USERLAND_ARM_DIR ${CMAKE_BINARY_DIR}/userland/arm)

find_program(USERLAND_ARM_CC arm-linux-gnueabi-gcc)
find_program(USERLAND_ARM_READELF arm-linux-gnueabi-readelf)

set(USERLAND_ARM_OBJECTS "")

# userland_object(NAME SOURCE [ARM_DEFS -D...] [SYMBOLS sym...])
# NAME.o for ARM and a native library userland_NAME; SYMBOLS are the
# definitions the ARM object must carry (checked by userland_arm_symbols).
function(userland_object name source)
  cmake_parse_arguments(UO "" "" "ARM_DEFS;SYMBOLS" ${ARGN})
  add_library(userland_${name} STATIC ${source})
  target_compile_options(userland_${name} PRIVATE ${USERLAND_C_FLAGS})
  if(USERLAND_ARM_CC)
    set(out ${USERLAND_ARM_DIR}/${name}.o)
    add_custom_command(OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${USERLAND_ARM_DIR}
      COMMAND ${USERLAND_ARM_CC} ${USERLAND_C_FLAGS} -O2 -fno-pie
        -D_FILE_OFFSET_BITS=64 -D_TIME_BITS=64 ${UO_ARM_DEFS}
        -c ${source} -o ${out}
      DEPENDS ${source}
      IMPLICIT_DEPENDS C ${source}
      COMMENT "ARM object ${name}.o"
      VERBATIM)
    set_property(GLOBAL APPEND PROPERTY USERLAND_ARM_OUTPUTS ${out})
    string(REPLACE ";" "," syms "${UO_SYMBOLS}")
    set_property(GLOBAL APPEND PROPERTY USERLAND_ARM_CHECKS "${out}=${syms}")
  endif()
endfunction()

# userland_test(NAME SOURCES... LIBS...): a host test that reaches the tree
# by quotes like the rest of the host code.
function(userland_test name)
  zorvex_host_test(${name} ${ARGN})
  target_compile_options(${name} PRIVATE "SHELL:-iquote ${USERLAND_ROOT}")
endfunction()

userland_object(daemon ${USERLAND_DIR}/libc/gen/daemon.c
  SYMBOLS _daemon:GLOBAL daemon:WEAK)
userland_object(driver ${USERLAND_DIR}/libform/driver.c
  SYMBOLS form_driver:GLOBAL)
userland_object(debug ${USERLAND_DIR}/libperfuse/debug.c
  ARM_DEFS -DPERFUSE_CLOCK_VERSIONED
  SYMBOLS perfuse_opcode:GLOBAL perfuse_qtypestr:GLOBAL perfuse_opname:GLOBAL
    perfuse_opdump_in:GLOBAL perfuse_trace_begin:GLOBAL perfuse_trace_end:GLOBAL
    perfuse_trace_dump:GLOBAL)
userland_object(helper ${USERLAND_DIR}/lisp/helper.c
  SYMBOLS LispObjectCompare:GLOBAL LispLength:GLOBAL
    LispCheckSequenceStartEnd:GLOBAL LispCharacterCoerce:GLOBAL
    LispStringCoerce:GLOBAL LispCoerce:GLOBAL LispDo:GLOBAL
    LispDoListTimes:GLOBAL LispLoadFile:GLOBAL LispGetStringArgs:GLOBAL
    LispPathnameField:GLOBAL LispProbeFile:GLOBAL LispWriteString_:GLOBAL)

if(USERLAND_ARM_CC)
  get_property(arm_outputs GLOBAL PROPERTY USERLAND_ARM_OUTPUTS)
  add_custom_target(userland_arm_objects ALL DEPENDS ${arm_outputs})
  if(USERLAND_ARM_READELF)
    get_property(arm_checks GLOBAL PROPERTY USERLAND_ARM_CHECKS)
    string(REPLACE ";" "|" arm_checks "${arm_checks}")
    add_test(NAME userland_arm_symbols
      COMMAND ${CMAKE_COMMAND} -DREADELF=${USERLAND_ARM_READELF}
        "-DCHECKS=${arm_checks}" -P ${USERLAND_DIR}/check_symbols.cmake)
  endif()
else()
  message(STATUS "arm-linux-gnueabi-gcc not found: userland ARM objects skipped")
endif()

userland_test(userland_daemon_test
  SOURCES ${USERLAND_TESTS}/daemon_test.cc
  LIBS userland_daemon)

# ncurses' libform sits in the same test program as a peer: our driver and
# the curses entry points it calls take other names there.
set(USERLAND_FORM_RENAMES form_driver=zv_form_driver
  pos_form_cursor=zv_pos_form_cursor wrefresh=zv_wrefresh)
target_compile_definitions(userland_driver PRIVATE ${USERLAND_FORM_RENAMES})
userland_test(userland_form_driver_test
  SOURCES ${USERLAND_TESTS}/form_driver_test.cc ${USERLAND_TESTS}/form_ncurses.c
  LIBS userland_driver form ncurses)
set_source_files_properties(${USERLAND_TESTS}/form_driver_test.cc
  TARGET_DIRECTORY userland_form_driver_test
  PROPERTIES COMPILE_DEFINITIONS "${USERLAND_FORM_RENAMES}")

userland_test(userland_perfuse_debug_test
  SOURCES ${USERLAND_TESTS}/perfuse_debug_test.cc
  LIBS userland_debug)

userland_test(userland_lisp_helper_test
  SOURCES ${USERLAND_TESTS}/lisp_helper_test.cc
  LIBS userland_helper)
