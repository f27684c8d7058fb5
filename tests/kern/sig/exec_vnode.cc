/*
 * Backs exec's file operations with a fixed table of file images in kernel memory. test_vnode_init
 * comes first, since it installs the operations and empties the table; files are then added in
 * order and found by their exact path. References are only counted: dropping the last one frees
 * nothing.
 */
#include "sys/types.h"
#include "sys/errno.h"
#include "sys/hw.h"
#include "sys/kmem.h"
#include "sys/lwp.h"
#include "sys/exec.h"
#include "lib/libkern/libkern.h"
#include "tests/kern/sig/exec_vnode.h"
#include "tests/kern/sig/host/exec_file.h"

struct vnode test_files[8];
int test_nfiles;

namespace {

enum : size_t { FILE_CAP = 512 * 1024 };

int
t_lookup(struct lwp *, const char *path, struct vnode **vpp)
{
	for (int i = 0; i < test_nfiles; i++) {
		if (strcmp(test_files[i].name, path) == 0) {
			test_files[i].refs++;
			*vpp = &test_files[i];
			return 0;
		}
	}
	return ENOENT;
}

int
t_getattr(struct vnode *vp, struct exec_vattr *va)
{
	*va = vp->va;
	return 0;
}

int
t_access(struct vnode *vp, struct lwp *)
{
	return (vp->va.va_mode & S_IXUSR) != 0 ? 0 : EACCES;
}

int
t_read(struct vnode *vp, void *buf, size_t len, uint64_t off, size_t *resid)
{
	// Comparing before the cast keeps a 64-bit offset from wrapping. Reading 32 bytes at offset 90
	// of a 100-byte file copies 10 and leaves 22 in resid; at or past the end nothing is copied
	// and the call still succeeds.
	size_t n = off >= vp->len ? 0 : vp->len - (size_t)off;
	if (n > len)
		n = len;
	memcpy(buf, vp->data + off, n);
	*resid = len - n;
	return 0;
}

void
t_ref(struct vnode *vp)
{
	vp->refs++;
}

const struct exec_fileops test_fileops = {t_lookup, t_getattr, t_access, t_read, t_ref,
                                          test_vnode_rele};

} // namespace

void
test_vnode_rele(struct vnode *vp)
{
	vp->refs--;
}

void
test_vnode_init(void)
{
	exec_fileops = &test_fileops;
	test_nfiles = 0;
}

struct vnode *
test_vnode_add(const char *path, const char *data, size_t len, uint32_t mode)
{
	struct vnode *vp = &test_files[test_nfiles++];
	// The path pointer is kept, so the string must outlive the entry; the data is copied.
	vp->name = path;
	vp->data = (char *)kmem_alloc(len, KM_SLEEP);
	memcpy(vp->data, data, len);
	vp->len = len;
	vp->va = {VREG, mode, 0, 0, len, false, false};
	return vp;
}

struct vnode *
test_vnode_add_prog(const char *path, const char *prog, struct exec_file_req *req)
{
	// Zeroed, so that its pages are present when the host writes them.
	char *buf = (char *)kmem_zalloc(FILE_CAP, KM_SLEEP);
	*req = {prog, buf, FILE_CAP, 0, 0, 0, 0, 0, 0};
	struct vnode *vp = nullptr;
	if (hw_test_hook("exec_file_read", (int64_t)(uintptr_t)req) == 0)
		vp = test_vnode_add(path, buf, req->len);
	kmem_free(buf, FILE_CAP);
	return vp;
}
