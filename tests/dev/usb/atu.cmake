# The AT76C50x's framing rules and firmware table.
zorvex_ktest(atu_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/atu_test.cc LIBS dev_atu_desc)
