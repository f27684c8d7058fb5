# The SCRIPTS assembler: the encodings the chips document, the patch lists
# and pinned labels of the real sources, and the build stopped by a label
# or a program off its place.
add_test(NAME siop_scripts.assembler_encodings_and_layout_checks
  COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/host/siop_scripts_test.py ${PROJECT_SOURCE_DIR})
