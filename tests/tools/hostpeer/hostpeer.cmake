# The host-peer package's own checks: the retry wrapper retries only a
# peer that did not start.
add_test(NAME hostpeer.retry_only_when_a_peer_did_not_start
  COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/retry_test.py)
set_tests_properties(hostpeer.retry_only_when_a_peer_did_not_start PROPERTIES TIMEOUT 60)
