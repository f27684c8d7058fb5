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
# The boards' diskless boots, a test for each row of netboot_boards.py's
# table that has its image and its root directory in the build.
set(ZORVEX_NETBOOT_BOARDS ${CMAKE_CURRENT_LIST_DIR}/netboot_boards.py)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ZORVEX_NETBOOT_BOARDS})
function(zorvex_netboot_board_tests)
  execute_process(COMMAND python3 ${ZORVEX_NETBOOT_BOARDS} --list
    OUTPUT_VARIABLE rows RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "netboot_boards.py --list failed")
  endif()
  string(REPLACE "\n" ";" rows "${rows}")
  foreach(row IN LISTS rows)
    if(row STREQUAL "")
      continue()
    endif()
    string(REPLACE " " ";" row "${row}")
    list(GET row 0 name)
    list(GET row 1 image)
    list(GET row 2 root)
    string(REPLACE "root" "rootdir" root_target "${root}")
    if(NOT TARGET ${image} OR NOT TARGET ${root_target})
      continue()
    endif()
    zorvex_peer_test(${name} python3 ${ZORVEX_NETBOOT_BOARDS}
      ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR} ${name})
    set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 400)
  endforeach()
endfunction()
cmake_language(DEFER CALL zorvex_netboot_board_tests)
# The table against what the configurations declare of its images.
add_test(NAME hostpeer.netboot_boards_agree_with_what_their_images_declare
  COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/netboot_boards_test.py ${CMAKE_BINARY_DIR})
set_tests_properties(hostpeer.netboot_boards_agree_with_what_their_images_declare
  PROPERTIES TIMEOUT 60)
