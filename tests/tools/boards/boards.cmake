# The boards against their page and the run command (tools/check-boards.py):
# every configuration has a row in docs/boards.md and declares how its
# images boot, and run.sh names no board; on the tree, and on copies of a
# small fake tree broken one way each.
set(d ${CMAKE_CURRENT_LIST_DIR})
add_test(NAME boards.every_configuration_has_a_row_and_run_sh_names_no_board
  COMMAND python3 ${PROJECT_SOURCE_DIR}/tools/check-boards.py ${PROJECT_SOURCE_DIR})
add_test(NAME boards.check_finds_each_fault_in_a_fake_tree
  COMMAND python3 ${d}/host/check_boards_test.py ${PROJECT_SOURCE_DIR}/tools/check-boards.py
    ${d}/fixture)
