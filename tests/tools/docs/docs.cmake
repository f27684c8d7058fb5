# The docs against the tree: the folder map (every folder named, every
# page named exists, every link reaches a file) and the "Temporary, until"
# lists (nothing they wait for exists yet); each check shown to fail on a
# small tree that breaks it.
set(d ${CMAKE_CURRENT_LIST_DIR})
add_test(NAME docs.map_names_every_folder_and_page
  COMMAND python3 ${PROJECT_SOURCE_DIR}/tools/check-docs-map.py ${PROJECT_SOURCE_DIR})
zorvex_expect_failure(docs.map_check_finds_a_folder_without_a_row
  "docs/README.md: no row for beta/"
  python3 ${PROJECT_SOURCE_DIR}/tools/check-docs-map.py ${d}/fixture_map)
add_test(NAME docs.temporary_lists_wait_for_what_is_absent
  COMMAND python3 ${PROJECT_SOURCE_DIR}/tools/check-docs-temporary.py ${PROJECT_SOURCE_DIR})
zorvex_expect_failure(docs.temporary_check_finds_an_entry_whose_symbol_exists
  "docs/page.md:6: waits for present_call, which src/present.cc:3 defines"
  python3 ${PROJECT_SOURCE_DIR}/tools/check-docs-temporary.py ${d}/fixture_temporary)
zorvex_expect_failure(docs.temporary_check_finds_an_entry_whose_stand_in_is_gone
  "docs/page.md:8: waits until src/gone.cc is gone, and it is"
  python3 ${PROJECT_SOURCE_DIR}/tools/check-docs-temporary.py ${d}/fixture_temporary)
