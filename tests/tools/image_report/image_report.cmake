# Every kernel image's optional references: none left null beside a
# definition with internal linkage, none that no library the configuration
# could select defines, and none to a name the image defines that no
# configuration can leave out. Shown on a fixture executable.
set(d ${CMAKE_CURRENT_LIST_DIR})
zorvex_images(images)
foreach(image ${images})
  get_property(conf GLOBAL PROPERTY ZORVEX_IMAGE_CONF_${image})
  add_test(NAME image_report.${image}
    COMMAND python3 ${PROJECT_SOURCE_DIR}/tools/image-report.py
      --libs ${CMAKE_BINARY_DIR}/conf/${image}.libs
      --devsw ${CMAKE_BINARY_DIR}/conf/${conf}/devsw.cc --check $<TARGET_FILE:${image}>
      ${PROJECT_SOURCE_DIR}/conf/files ${CMAKE_BINARY_DIR}
      ${PROJECT_SOURCE_DIR}/tools/image-refs.allowed)
endforeach()
add_library(image_report_optional STATIC ${d}/host/optional.cc)
target_compile_options(image_report_optional PRIVATE ${ZORVEX_WARNINGS})
add_executable(image_report_drifted ${d}/host/use.cc ${d}/host/hidden.cc)
target_compile_options(image_report_drifted PRIVATE ${ZORVEX_WARNINGS})
add_dependencies(image_report_drifted image_report_optional)
zorvex_expect_failure(image_report.a_reference_a_static_definition_cannot_meet_is_found
  "weak reference hidden_probe\\(int\\) stays null: the image defines it with internal linkage"
  python3 ${PROJECT_SOURCE_DIR}/tools/image-report.py --check
  $<TARGET_FILE:image_report_drifted> ${d}/files.fixture ${CMAKE_BINARY_DIR})
zorvex_expect_failure(image_report.a_reference_no_library_defines_is_found
  "weak reference nowhere_probe\\(int\\): no library the configuration could select defines it"
  python3 ${PROJECT_SOURCE_DIR}/tools/image-report.py --check
  $<TARGET_FILE:image_report_drifted> ${d}/files.fixture ${CMAKE_BINARY_DIR})
# Counted by kind from the objects it is linked from.
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/image_report_drifted.libs
  CONTENT "$<JOIN:$<TARGET_OBJECTS:image_report_drifted>,\n>\n")
zorvex_expect_failure(image_report.a_weak_reference_the_image_defines_is_found
  "weak reference resolved_probe\\(int\\): the image defines it and no configuration can leave it out"
  python3 ${PROJECT_SOURCE_DIR}/tools/image-report.py
  --libs ${CMAKE_BINARY_DIR}/image_report_drifted.libs --check
  $<TARGET_FILE:image_report_drifted> ${d}/files.fixture ${CMAKE_BINARY_DIR})
zorvex_expect_failure(image_report.weak_references_are_counted_by_kind
  "weak references by kind: configured-out option 1, test stub 1"
  python3 ${PROJECT_SOURCE_DIR}/tools/image-report.py
  --libs ${CMAKE_BINARY_DIR}/image_report_drifted.libs --check
  $<TARGET_FILE:image_report_drifted> ${d}/files.fixture ${CMAKE_BINARY_DIR})
zorvex_expect_failure(image_report.a_device_switch_slot_without_its_driver_record_is_found
  "device switch slot absent has no driver record in the image"
  python3 ${PROJECT_SOURCE_DIR}/tools/image-report.py --devsw ${d}/devsw.fixture --check
  $<TARGET_FILE:image_report_drifted> ${d}/files.fixture ${CMAKE_BINARY_DIR})
