# The AR9170's rules and table shapes.
zorvex_ktest(otus_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/otus_test.cc LIBS dev_otus_desc)
