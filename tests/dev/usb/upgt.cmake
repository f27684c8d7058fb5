# The PrismGT's message, firmware and EEPROM rules.
zorvex_ktest(upgt_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/upgt_test.cc LIBS dev_upgt_desc)
