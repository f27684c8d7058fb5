# Every host program the tests run comes from a package deps.sh installs.
set(d ${CMAKE_CURRENT_LIST_DIR})
add_test(NAME host_programs.deps_installs_every_program_the_tests_run
  COMMAND python3 ${PROJECT_SOURCE_DIR}/tools/check-host-programs.py ${PROJECT_SOURCE_DIR})
add_test(NAME host_programs.check_finds_each_kind_of_command
  COMMAND python3 ${d}/host_programs_test.py ${PROJECT_SOURCE_DIR}/tools/check-host-programs.py
    ${d}/fixture)
set_tests_properties(host_programs.deps_installs_every_program_the_tests_run
  host_programs.check_finds_each_kind_of_command PROPERTIES TIMEOUT 60)
