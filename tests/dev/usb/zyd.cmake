# The ZD1211's framing rules and its radios' words.
zorvex_ktest(zyd_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/zyd_test.cc LIBS dev_zyd_desc)
