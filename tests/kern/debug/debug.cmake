# The debugging build's memory checks, over the real kernel pmap.
set(d ${CMAKE_CURRENT_LIST_DIR})
zorvex_ktest(debug_check_test SOURCES ${d}/debug_check_test.cc
  LIBS kern_debug uvm_env pmap_fixture uvm libprop arch_arm_pmap kern_thread kern_mem sync_env
    kern_lockobj kern_sync arch_arm kern_prf)
zorvex_expect_failure(debug_freecheck.an_address_out_twice_panics
  "panic: freecheck_out: 0x[0-9a-f]+ already out"
  $<TARGET_FILE:debug_check_test> --gtest_also_run_disabled_tests
  --gtest_filter=debug_freecheck.DISABLED_an_address_out_twice_panics)
foreach(name a_write_after_free_is_caught_at_the_next_allocation an_overrun_by_one_byte_is_caught_at_free)
  zorvex_expect_failure(debug_kmem.${name}
    "panic: kmem_poison_check: 0x[0-9a-f]+: 0x[0-9a-f][0-9a-f] != 0x[0-9a-f][0-9a-f]"
    $<TARGET_FILE:debug_check_test> --gtest_also_run_disabled_tests
    --gtest_filter=debug_kmem.DISABLED_${name})
endforeach()
zorvex_expect_failure(debug_kmem.a_free_with_another_size_panics
  "panic: kmem_free\\(0x[0-9a-f]+, 32\\) != allocated size 24"
  $<TARGET_FILE:debug_check_test> --gtest_also_run_disabled_tests
  --gtest_filter=debug_kmem.DISABLED_a_free_with_another_size_panics)
zorvex_expect_failure(debug_poison.a_write_after_free_is_caught
  "panic: kmem_poison_check: 0x[0-9a-f]+: 0x[0-9a-f][0-9a-f] != 0x[0-9a-f][0-9a-f]"
  $<TARGET_FILE:debug_check_test> --gtest_also_run_disabled_tests
  --gtest_filter=debug_poison.DISABLED_a_write_after_free_is_caught)
zorvex_ktest(debug_dump_test SOURCES ${d}/debug_dump_test.cc
  LIBS kern_debug tmpfs_env vfs_syscalls tmpfs kern_syscall kern_vfs devsw_none kern_autoconf
    kern_proc secmodel uvm_env pmap_fixture uvm libprop arch_arm_pmap kern_thread kern_mem
    sync_env kern_lockobj kern_sync arch_arm kern_prf time_testclock kern_time)
foreach(t "hexprint.DISABLED_a_negative_length_panics|panic: hexprint: called with len < 0"
    "kq_check.DISABLED_a_note_neither_queued_nor_marker|panic: kq_check: kq=0x[0-9a-f]+ kn=0x[0-9a-f]+ inconsist 1"
    "kq_check.DISABLED_a_note_of_another_queue|panic: kq_check: kq=0x[0-9a-f]+ kn=0x[0-9a-f]+ inconsist 2"
    "kq_check.DISABLED_a_queued_note_not_active|panic: kq_check: kq=0x[0-9a-f]+ kn=0x[0-9a-f]+: not active"
    "kq_check.DISABLED_more_notes_than_counted|panic: kq_check: kq=0x[0-9a-f]+ inconsist 3: 1 != 2, nmarker=1"
    "kq_check.DISABLED_fewer_notes_than_counted|panic: kq_check: kq=0x[0-9a-f]+ inconsist 3: 3 != 1, nmarker=1")
  string(REPLACE "|" ";" pair "${t}")
  list(GET pair 0 filter)
  list(GET pair 1 want)
  string(REPLACE "DISABLED_" "" tname "debug_${filter}")
  zorvex_expect_failure(${tname} "${want}" $<TARGET_FILE:debug_dump_test>
    --gtest_also_run_disabled_tests --gtest_filter=debug_${filter})
endforeach()
foreach(t "a_mapped_page_in_an_empty_range|panic: uvm_km_check_empty: va 0x[0-9a-f]+ has pa 0x[0-9a-f]+"
    "bad_entry_object_without_object|panic: _uvm_mapent_check: bad entry 0x[0-9a-f]+ \\(uvm/uvm_map.cc:100\\)"
    "bad_entry_submap_with_offset|panic: _uvm_mapent_check: bad entry 0x[0-9a-f]+ \\(uvm/uvm_map.cc:101\\)"
    "bad_entry_plain_with_object|panic: _uvm_mapent_check: bad entry 0x[0-9a-f]+ \\(uvm/uvm_map.cc:102\\)"
    "bad_entry_empty|panic: _uvm_mapent_check: bad entry 0x[0-9a-f]+ \\(uvm/uvm_map.cc:103\\)"
    "a_stale_hint_fails_the_map_walk|panic: uvm_map_check failed: \"uvm_map\" map=0x[0-9a-f]+ \\(uvm/uvm_map.cc:42\\)"
    "a_dirty_zero_page|panic: PG_ZERO page isn't zero-filled"
    "uvm_map_over_an_entered_page|panic: uvm_km_check_empty: va 0x[0-9a-f]+ has pa 0x[0-9a-f]+"
    "a_stale_hint_stops_the_unmap|panic: uvm_map_check failed: \"unmap_remove entry\" map=0x[0-9a-f]+ \\(uvm/uvm_map.cc:[0-9]+\\)"
    "a_dirty_page_freed_as_known_zero|panic: PG_ZERO page isn't zero-filled")
  string(REPLACE "|" ";" pair "${t}")
  list(GET pair 0 name)
  list(GET pair 1 want)
  zorvex_expect_failure(debug_vmcheck.${name} "${want}" $<TARGET_FILE:debug_check_test>
    --gtest_also_run_disabled_tests --gtest_filter=debug_vmcheck.DISABLED_${name})
endforeach()
