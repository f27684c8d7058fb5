# The serial console on the 16550 model.
zorvex_ktest(com_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/com_test.cc LIBS dev_com kern_prf)
