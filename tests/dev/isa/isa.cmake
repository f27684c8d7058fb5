# The ISA bus's table search and printing over stand-ins for
# autoconfiguration.
zorvex_ktest(isa_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/isa_test.cc ${CMAKE_SOURCE_DIR}/dev/isa/isa.cc
  ${CMAKE_SOURCE_DIR}/tests/arch/arm/evcnt_stub.cc
  LIBS kern_prf)
