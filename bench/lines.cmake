# Every benchmark's result line in one convention (bench/benchlib.py).
add_test(NAME bench.every_result_line_in_one_convention
  COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/lines_test.py ${CMAKE_SOURCE_DIR})
set_tests_properties(bench.every_result_line_in_one_convention PROPERTIES TIMEOUT 60)
