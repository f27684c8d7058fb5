# Machine-independent code reaches the port through its contracts only: the
# check on the tree, and the check itself on small trees that break the rule
# in each way it knows (and on ones that keep it).
set(d ${CMAKE_CURRENT_LIST_DIR})
add_test(NAME build.machine_independent_code_names_no_port_file
  COMMAND ${PROJECT_SOURCE_DIR}/tools/check-port.sh ${PROJECT_SOURCE_DIR})
add_test(NAME build.port_check_finds_each_forbidden_use
  COMMAND ${d}/host/check_port_test.sh ${PROJECT_SOURCE_DIR}/tools/check-port.sh)
