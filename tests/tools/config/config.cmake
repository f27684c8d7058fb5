# The configuration generator: the embedded text in every DE2120 image,
# the report of what is not built, the root choices, broken inputs.
set(imgs "")
foreach(image ${ZCONFIG_DE2120_IMAGES})
  list(APPEND imgs $<TARGET_FILE:${image}>)
endforeach()
add_test(NAME zconfig.generator_outputs_and_embedded_text
  COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/host/zconfig_test.py ${PROJECT_SOURCE_DIR}
    ${CMAKE_BINARY_DIR}/conf/DE2120 ${imgs})
