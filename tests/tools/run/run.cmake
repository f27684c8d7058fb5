# run.sh takes any image a configuration declares and lists them.
add_test(NAME run.lists_and_takes_the_declared_images
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/host/run_test.sh ${PROJECT_SOURCE_DIR}/run.sh
    ${CMAKE_BINARY_DIR}/images.txt)
