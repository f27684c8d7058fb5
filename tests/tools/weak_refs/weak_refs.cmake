# Every kernel image: no weak reference left null beside a definition of the
# same name with another signature. The check itself is shown to catch a
# deliberately drifted pair.
set(d ${CMAKE_CURRENT_LIST_DIR})
zorvex_images(images)
foreach(image ${images})
  add_test(NAME weak_refs.${image}
    COMMAND python3 ${PROJECT_SOURCE_DIR}/tools/check-weak-refs.py $<TARGET_FILE:${image}>)
endforeach()
add_executable(weak_refs_drifted ${d}/host/drifted_use.cc ${d}/host/drifted_def.cc)
target_compile_options(weak_refs_drifted PRIVATE ${ZORVEX_WARNINGS})
add_test(NAME weak_refs.a_drifted_prototype_is_found
  COMMAND python3 ${PROJECT_SOURCE_DIR}/tools/check-weak-refs.py $<TARGET_FILE:weak_refs_drifted>)
set_tests_properties(weak_refs.a_drifted_prototype_is_found PROPERTIES
  PASS_REGULAR_EXPRESSION "weak reference weak_probe\\(int\\) stays null; defined as weak_probe\\(long\\)")
add_test(NAME weak_refs.a_drifted_weak_default_is_found
  COMMAND python3 ${PROJECT_SOURCE_DIR}/tools/check-weak-refs.py $<TARGET_FILE:weak_refs_drifted>)
set_tests_properties(weak_refs.a_drifted_weak_default_is_found PROPERTIES
  PASS_REGULAR_EXPRESSION "weak default default_probe\\(int\\) never gives way to default_probe\\(long\\)")
