# Every kernel image: each handler of the native list it defines has its
# record. The check is shown to name a handler whose record is missing.
set(d ${CMAKE_CURRENT_LIST_DIR})
zorvex_images(images)
foreach(image ${images})
  add_test(NAME syscall_records.${image}
    COMMAND python3 ${PROJECT_SOURCE_DIR}/tools/check-syscall-records.py
      ${PROJECT_SOURCE_DIR}/kern/syscalls.master $<TARGET_FILE:${image}>)
endforeach()
add_executable(syscall_records_missing ${d}/host/missing_record.cc)
target_compile_options(syscall_records_missing PRIVATE ${ZORVEX_WARNINGS})
zorvex_expect_failure(syscall_records.a_handler_without_its_record_is_named
  "system call 20: sys_getpid_with_ppid is defined but has no record"
  python3 ${PROJECT_SOURCE_DIR}/tools/check-syscall-records.py
  ${PROJECT_SOURCE_DIR}/kern/syscalls.master $<TARGET_FILE:syscall_records_missing>)
