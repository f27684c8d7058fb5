# The serial loopback benchmark's copy counts on one small untimed run.
add_test(NAME ucom_loop_bench.copies_per_byte_are_counted_on_every_path
  COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/ucom_loop_copies_test.py
    $<TARGET_FILE:bench_ucom_loop> ${CMAKE_SOURCE_DIR})
set_tests_properties(ucom_loop_bench.copies_per_byte_are_counted_on_every_path
  PROPERTIES TIMEOUT 120)
