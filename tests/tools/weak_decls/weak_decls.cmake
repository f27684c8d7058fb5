# The tree: no weak re-declaration in a .cc of a name a header declares
# (outside tools/weak-decls.exempt); shown to fail on a drifted fixture
# tree.
set(d ${CMAKE_CURRENT_LIST_DIR})
add_test(NAME weak_decls.the_tree_redeclares_no_header_name
  COMMAND python3 ${PROJECT_SOURCE_DIR}/tools/check-weak-decls.py ${PROJECT_SOURCE_DIR})
zorvex_expect_failure(weak_decls.a_redeclared_header_name_is_found
  "caller.cc:3: weak re-declaration of owner_call, which sys/owner.h declares"
  python3 ${PROJECT_SOURCE_DIR}/tools/check-weak-decls.py ${d}/fixture)
