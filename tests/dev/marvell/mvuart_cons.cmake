# The DE2120's serial console set up by the real consinit on the SoC and
# UART models. The SoC library is taken as needed, not whole: the test
# starts no timers or interrupts.
zorvex_ktest(mvuart_cons_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/mvuart_consinit_test.cc
    ${PROJECT_SOURCE_DIR}/tests/arch/arm/evcnt_stub.cc
  LIBS dev_mvuart_cons dev_com kern_prf)
target_link_libraries(mvuart_cons_test PRIVATE arch_marvell arch_arm)
