// Stand-in descriptors for the mapping tests (see uvm_mmap_files.cc).
#ifndef _TESTS_UVM_UVM_MMAP_FILES_H_
#define _TESTS_UVM_UVM_MMAP_FILES_H_

void	make_files(void);

#endif
