# The host-peer package's own checks. The retry wrapper retries only a
# peer that did not start.
add_test(NAME hostpeer.retry_only_when_a_peer_did_not_start
  COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/retry_test.py)
set_tests_properties(hostpeer.retry_only_when_a_peer_did_not_start PROPERTIES TIMEOUT 60)
# Checksums read from captures: the host's 0xffff for a computed 0x0000
# is the same sum, a wrong one is bad.
add_test(NAME hostpeer.capture_checksums_take_0xffff_as_zero
  COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/capture_test.py)
set_tests_properties(hostpeer.capture_checksums_take_0xffff_as_zero PROPERTIES
  SKIP_RETURN_CODE 77 TIMEOUT 60)
# Only the package enters network namespaces, starts peers, captures and
# watches consoles.
add_test(NAME hostpeer.the_only_place_for_namespaces_peers_captures_and_consoles
  COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/tree_test.py ${CMAKE_SOURCE_DIR})
set_tests_properties(hostpeer.the_only_place_for_namespaces_peers_captures_and_consoles
  PROPERTIES TIMEOUT 60)
# A capture's stop keeps every frame that crossed the interface before it.
add_test(NAME hostpeer.capture_stop_keeps_the_frames_sent_before_it
  COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/capture_end_test.py)
set_tests_properties(hostpeer.capture_stop_keeps_the_frames_sent_before_it PROPERTIES
  SKIP_RETURN_CODE 77 TIMEOUT 120)
# A run's clean-up waits for every peer it stops, and the scratch folder
# it removes goes, or its staying is said.
add_test(NAME hostpeer.stopped_peers_are_waited_for_and_a_scratch_that_stays_is_said
  COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/scratch_test.py)
set_tests_properties(hostpeer.stopped_peers_are_waited_for_and_a_scratch_that_stays_is_said
  PROPERTIES TIMEOUT 60)
