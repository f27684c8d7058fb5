// The exec tests' test vnode: a named file image in kernel memory, with
// its attributes, behind exec's file operations.
#ifndef _TESTS_KERN_SIG_EXEC_VNODE_H_
#define _TESTS_KERN_SIG_EXEC_VNODE_H_

#include "sys/types.h"
#include "sys/exec.h"

struct exec_file_req;

struct vnode {
	const char *name;
	char *data;
	size_t len;
	struct exec_vattr va;
	int refs;
};

extern struct vnode test_files[8];
extern int test_nfiles;

// Installs the operations and forgets earlier files.
void test_vnode_init(void);
struct vnode *test_vnode_add(const char *path, const char *data, size_t len,
                             uint32_t mode = 0755);
// A built ARM program (NAME.zorvex.elf or NAME.linux.elf) read by the host.
struct vnode *test_vnode_add_prog(const char *path, const char *prog, struct exec_file_req *req);
void test_vnode_rele(struct vnode *);

#endif
