# run.sh takes any image a configuration declares and lists them.
add_test(NAME run.lists_and_takes_the_declared_images
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/host/run_test.sh ${PROJECT_SOURCE_DIR}/run.sh
    ${CMAKE_BINARY_DIR}/images.txt)
# Every image it lists boots through it to its first program as its
# configuration declares; the network ones as root, with the peers.
add_test(NAME run.boots_every_listed_image_as_declared
  COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/host/run_table_test.py ${PROJECT_SOURCE_DIR}/run.sh
    ${CMAKE_BINARY_DIR}/images.txt)
set_tests_properties(run.boots_every_listed_image_as_declared PROPERTIES TIMEOUT 300)
add_test(NAME run.boots_every_network_image_as_declared
  COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/host/run_table_test.py ${PROJECT_SOURCE_DIR}/run.sh
    ${CMAKE_BINARY_DIR}/images.txt --net)
set_tests_properties(run.boots_every_network_image_as_declared PROPERTIES
  SKIP_RETURN_CODE 77 TIMEOUT 300 RUN_SERIAL TRUE)
