# The XML reader's fuzz target (libFuzzer), built only on request in a
# build directory of its own:
#   cmake -S . -B build-fuzz -G Ninja -DCMAKE_C_COMPILER=clang \
#     -DCMAKE_CXX_COMPILER=clang++ -DZORVEX_FUZZ=ON
#   ninja -C build-fuzz prop_xml_fuzz
#   build-fuzz/prop_xml_fuzz -handle_segv=0 -handle_bus=0 \
#     -dict=tests/common/lib/libprop/fuzz/plist.dict \
#     NEW_CORPUS_DIR tests/common/lib/libprop/fuzz/corpus
# The machine catches the kernel range's page faults itself, hence
# -handle_segv=0 and -handle_bus=0. AddressSanitizer cannot be used: its
# shadow memory lies over the kernel range.
option(ZORVEX_FUZZ "Build the fuzz targets (needs clang)" OFF)

function(prop_xml_fuzz_target f)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "ZORVEX_FUZZ needs clang++ as the C++ compiler")
  endif()
  # clang warns where gcc does not; that stays an error in the code under
  # test only.
  get_property(all DIRECTORY ${CMAKE_SOURCE_DIR} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t ${all})
    get_target_property(type ${t} TYPE)
    if(NOT t STREQUAL "libprop" AND type MATCHES "^(STATIC_LIBRARY|EXECUTABLE|OBJECT_LIBRARY)$")
      target_compile_options(${t} PRIVATE -Wno-error)
    endif()
  endforeach()
  # Coverage for the code under test only.
  target_compile_options(libprop PRIVATE -fsanitize=fuzzer-no-link)
  add_executable(prop_xml_fuzz ${f}/prop_xml_fuzz.cc ${f}/host/prop_xml_fuzz_main.cc)
  set_source_files_properties(${f}/prop_xml_fuzz.cc TARGET_DIRECTORY prop_xml_fuzz
    PROPERTIES COMPILE_OPTIONS "${ZORVEX_KERNEL_CXX_FLAGS};${ZORVEX_WARNINGS}")
  set_source_files_properties(${f}/host/prop_xml_fuzz_main.cc TARGET_DIRECTORY prop_xml_fuzz
    PROPERTIES COMPILE_OPTIONS "${ZORVEX_HOST_CXX_FLAGS};${ZORVEX_WARNINGS}")
  zorvex_link_whole(prop_xml_fuzz libprop prop_fixture mem_km_fixture sync_env
    kern_mem kern_sync arch_arm kern_prf ktest_kern ktest_clock_standin libkern)
  target_link_libraries(prop_xml_fuzz PRIVATE sim_boards)
  # The fuzzer's runtime without its interceptors: they define memcmp and
  # the str* routines, which the kernel's own string routines define too.
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-resource-dir
    OUTPUT_VARIABLE rdir OUTPUT_STRIP_TRAILING_WHITESPACE)
  target_link_libraries(prop_xml_fuzz PRIVATE
    ${rdir}/lib/linux/libclang_rt.fuzzer-${CMAKE_SYSTEM_PROCESSOR}.a stdc++ m pthread)
endfunction()

# After every fragment: the libraries it adjusts are defined by later ones.
# (A deferred call reads its arguments when it runs.)
if(ZORVEX_FUZZ)
  set(PROP_XML_FUZZ_DIR ${CMAKE_CURRENT_LIST_DIR})
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR}
    CALL prop_xml_fuzz_target ${PROP_XML_FUZZ_DIR})
endif()
