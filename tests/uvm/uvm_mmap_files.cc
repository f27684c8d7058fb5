// Stand-in descriptors for the mapping tests: 3 a regular file open
// read-only, 4 the zero device open for reading and writing. (A separate
// file: sys/file.h and sys/signal.h both define SIGPIPE.)
#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/systm.h"
#include "sys/mutex.h"
#include "sys/file.h"
#include "sys/filedesc.h"
#include "sys/fcntl.h"
#include "sys/vnode.h"
#include "sys/vnode_if.h"
#include "uvm/uvm_mmap.h"
#include "tests/uvm/uvm_mmap_files.h"

namespace {

// --- The stand-in descriptors and their vnodes.
kmutex_t vlock;
vop_t ops[128];
struct vnode file_vn, zero_vn;
struct file file_fp, zero_fp;

int
op_none(void *)
{
	return EOPNOTSUPP;
}

int
op_ok(void *)
{
	return 0;
}

int
op_getattr(void *v)
{
	struct vop_getattr_args *ap = (struct vop_getattr_args *)v;
	memset(ap->a_vap, 0, sizeof(*ap->a_vap));
	ap->a_vap->va_type = ap->a_vp->v_type;
	ap->a_vap->va_rdev = ap->a_vp == &zero_vn ? zerodev : 0;
	return 0;
}

} // namespace

void
make_files(void)
{
	for (auto &op : ops)
		op = op_none;
	ops[vop_lock_desc.vdesc_offset] = op_ok;
	ops[vop_unlock_desc.vdesc_offset] = op_ok;
	ops[vop_getattr_desc.vdesc_offset] = op_getattr;
	mutex_init(&vlock, MUTEX_DEFAULT, IPL_NONE);
	for (struct vnode *vp : (struct vnode *[]){&file_vn, &zero_vn}) {
		vp->v_op = ops;
		vp->v_interlock = &vlock;
	}
	file_vn.v_type = VREG;
	zero_vn.v_type = VCHR;
	file_fp = {};
	file_fp.f_type = DTYPE_VNODE;
	file_fp.f_flag = FREAD;
	file_fp.f_data = &file_vn;
	zero_fp = {};
	zero_fp.f_type = DTYPE_VNODE;
	zero_fp.f_flag = FREAD | FWRITE;
	zero_fp.f_data = &zero_vn;
}


struct file *
fd_getfile(unsigned fd)
{
	return fd == 3 ? &file_fp : fd == 4 ? &zero_fp : nullptr;
}

void
fd_putfile(unsigned)
{
}

// The vnode services the calls use, for the stand-in vnodes (the VFS
// core's own would bring its descriptor layer with them).
int
vn_lock(struct vnode *vp, int flags)
{
	return 0;
}

void
vref(struct vnode *vp)
{
}

void
vn_markexec(struct vnode *vp)
{
}

void
vrele(struct vnode *vp)
{
}
