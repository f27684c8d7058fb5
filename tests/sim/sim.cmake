zorvex_host_test(sim_machine_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/host/machine_test.cc LIBS sim_boards)
add_test(NAME build.kernel_executables_are_position_dependent
  COMMAND sh -c "readelf -h $<TARGET_FILE:ktest_selftest> | grep -q 'Type:[[:space:]]*EXEC'")
add_test(NAME build.kernel_world_uses_only_its_own_headers
  COMMAND ${CMAKE_SOURCE_DIR}/tools/check-worlds.sh ${CMAKE_SOURCE_DIR})
# The stand-in board's models, on the board.
zorvex_host_test(sim_zt100_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/host/zt100_test.cc)
zorvex_link_whole(sim_zt100_test sim_board_zt100)
zorvex_host_test(sim_coproc_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/host/coproc_test.cc LIBS sim_boards)
# Every console UART model's end of a hopeless wait for a key.
zorvex_host_test(sim_console_uart_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/host/console_uart_test.cc
  LIBS sim_boards sim_pl01x sim_board_ts7200 sim_board_ixm1200 sim_board_smdk2800)
# A break marker on a board whose console cannot send a break is refused
# before the board starts.
if(TARGET zorvex-MINI2440)
  add_test(NAME sim_boot.a_break_marker_the_console_cannot_send_is_refused
    COMMAND sh -c "d=$(mktemp -d); timeout 60 \"$0\" --break-marker BRK </dev/null >$d/o 2>$d/e; \
      s=$?; cat $d/e; test $s -eq 2 && ! test -s $d/o && \
      grep -q \"break-marker: this board's console cannot send a break\" $d/e; r=$?; \
      rm -r $d; exit $r" $<TARGET_FILE:zorvex-MINI2440>)
endif()
# A disk the machine cannot open and a --ram below what a board's start-up
# lays out end each board's image before boot with one line and a status;
# a --ram above what the board decodes boots with one note.
set(_bad_option_images "")
foreach(img ADI_BRH CP3100 DE2120 GEMINI HDL_G-wd0a INTEGRATOR IQ80310 IQ80321 IXM1200
    MINI2440 RPI SHEEVAPLUG SMDK2410 SMDK2800 TISDP2420 TS7200 TWINTAIL VOZAVEZ ZT100)
  if(TARGET zorvex-${img})
    list(APPEND _bad_option_images $<TARGET_FILE:zorvex-${img}>)
  endif()
endforeach()
if(_bad_option_images)
  add_test(NAME sim_boot.bad_options_end_the_machine_with_one_line
    COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/host/bad_options_test.py ${_bad_option_images})
  set_tests_properties(sim_boot.bad_options_end_the_machine_with_one_line PROPERTIES TIMEOUT 120)
endif()
# A board's named options on the command line and in --help.
if(TARGET zorvex-GEMINI AND TARGET zorvex-GEMINI-re0 AND TARGET zorvex-DE2120)
  add_test(NAME sim_boot.board_options_are_listed_and_checked
    COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/host/board_options_test.py
      $<TARGET_FILE:zorvex-GEMINI> $<TARGET_FILE:zorvex-GEMINI-re0> $<TARGET_FILE:zorvex-DE2120>)
  set_tests_properties(sim_boot.board_options_are_listed_and_checked PROPERTIES TIMEOUT 120)
endif()
