# Raw sd0 reads from a program on the booted TWINTAIL through each SCSI
# card (ESP406, AIC-6360), with the card's interrupt hold time, against
# raw wd0 reads through an ATA card in the other socket.
include(${CMAKE_SOURCE_DIR}/tests/userprog/userprog.cmake)
set(ZORVEX_BENCH_SCSI_CARD_DIR ${CMAKE_CURRENT_LIST_DIR})
function(zorvex_bench_scsi_card)
  if(NOT (ZORVEX_ARM_CC AND TARGET zorvex-TWINTAIL))
    return()
  endif()
  zorvex_userprog(scsicardreadprog ARM ${ZORVEX_BENCH_SCSI_CARD_DIR}/scsi_card_read_prog.c)
  foreach(b esp:esp406 aic:aic6360)
    string(REPLACE ":" ";" p ${b})
    list(GET p 0 n)
    list(GET p 1 card)
    zorvex_bench_script(bench_${n}_read
      "${ZORVEX_BENCH_SCSI_CARD_DIR}/scsi_card_bench.py ${n}_read ${card} $<TARGET_FILE:zorvex-TWINTAIL> ${ZORVEX_USERPROG_DIR}/scsicardreadprog.zorvex.elf ${PROJECT_SOURCE_DIR}/tools/mkrootimg.sh \"$@\"")
  endforeach()
endfunction()
cmake_language(DEFER CALL zorvex_bench_scsi_card)
