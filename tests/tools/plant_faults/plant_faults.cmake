# The fault planter's draw: each fault changes one token of an executable
# line and leaves comments, strings, assertions and messages alone; draws and
# shards repeat by seed; every pattern of the round table names real files, and
# every suite under a folder's tests runs in that folder's draws.
add_test(NAME plant_faults.faults_change_one_token_of_code_lines
  COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/host/plant_faults_test.py ${PROJECT_SOURCE_DIR})
