// Extended attributes from an ARM program through the system-call table,
// over the VFS tests' file system with attributes kept in memory here:
// its delete operation only answers EOPNOTSUPP, so deletion must take the
// older convention of setting no value. The program runs as an ordinary
// user with the traditional security model, and the file holds a system
// attribute that user may not list.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/systm.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/kauth.h"
#include "sys/mutex.h"
#include "sys/sysctl.h"
#include "sys/syscallvar.h"
#include "sys/file.h"
#include "sys/filedesc.h"
#include "sys/vnode.h"
#include "sys/mount.h"
#include "sys/uio.h"
#include "sys/extattr.h"
#include "arch/arm/include/pcb.h"
#include "arch/arm/include/trap.h"
#include "lib/libkern/libkern.h"
#include "secmodel/secmodel.h"
#include "tests/runner/ktest.h"
#include "tests/support/tsup_prog.h"
#include "tests/arch/arm/trap_run.h"
#include "tests/kern/thread/thread_env.h"
#include "tests/kern/vfs/testfs.h"

namespace {

struct xattr {
	bool used;
	struct vnode *vp;
	int ns;
	char name[256];
	char value[64];
	size_t len;
};
struct xattr store[16];

struct xattr *
find(struct vnode *vp, int ns, const char *name)
{
	for (auto &x : store)
		if (x.used && x.vp == vp && x.ns == ns && strcmp(x.name, name) == 0)
			return &x;
	return nullptr;
}

int
x_get(void *v)
{
	auto *ap = (struct vop_getextattr_args *)v;
	int error = extattr_check_cred(ap->a_vp, ap->a_attrnamespace, ap->a_cred, curlwp, VREAD);
	if (error)
		return error;
	struct xattr *x = find(ap->a_vp, ap->a_attrnamespace, ap->a_name);
	if (x == nullptr)
		return ENOATTR;
	if (ap->a_size != nullptr)
		*ap->a_size = x->len;
	if (ap->a_uio != nullptr)
		return uiomove(x->value, MIN(x->len, (size_t)ap->a_uio->uio_resid), ap->a_uio);
	return 0;
}

int
x_set(void *v)
{
	auto *ap = (struct vop_setextattr_args *)v;
	int error = extattr_check_cred(ap->a_vp, ap->a_attrnamespace, ap->a_cred, curlwp, VWRITE);
	if (error)
		return error;
	struct xattr *x = find(ap->a_vp, ap->a_attrnamespace, ap->a_name);
	if (ap->a_uio == nullptr) {
		if (x == nullptr)
			return ENOATTR;
		x->used = false;
		return 0;
	}
	if (x == nullptr) {
		for (auto &y : store)
			if (!y.used) {
				x = &y;
				break;
			}
		if (x == nullptr)
			return ENOSPC;
		x->used = true;
		x->vp = ap->a_vp;
		x->ns = ap->a_attrnamespace;
		strlcpy(x->name, ap->a_name, sizeof(x->name));
	}
	x->len = MIN((size_t)ap->a_uio->uio_resid, sizeof(x->value));
	return uiomove(x->value, x->len, ap->a_uio);
}

int
x_delete(void *)
{
	return EOPNOTSUPP;
}

int
x_list(void *v)
{
	auto *ap = (struct vop_listextattr_args *)v;
	int error = extattr_check_cred(ap->a_vp, ap->a_attrnamespace, ap->a_cred, curlwp, VREAD);
	if (error)
		return error;
	size_t total = 0;
	for (auto &x : store) {
		if (!x.used || x.vp != ap->a_vp || x.ns != ap->a_attrnamespace)
			continue;
		char rec[258];
		size_t n = strlen(x.name), len;
		if (ap->a_flag & EXTATTR_LIST_LENPREFIX) {
			rec[0] = (char)n;
			memcpy(rec + 1, x.name, n);
			len = n + 1;
		} else {
			memcpy(rec, x.name, n + 1);
			len = n + 1;
		}
		total += len;
		if (ap->a_uio != nullptr && (error = uiomove(rec, len, ap->a_uio)) != 0)
			return error;
	}
	if (ap->a_size != nullptr)
		*ap->a_size = total;
	return 0;
}

} // namespace

// The process trace's user records, which the attribute routines write
// when the tracing layer is linked: here the test is that layer.
namespace {
char traced[512];
}

void
ktr_kuser(const char *id, const void *, size_t len)
{
	char rec[48];
	snprintf(rec, sizeof(rec), "%s:%zu ", id, len);
	strlcat(traced, rec, sizeof(traced));
}

KTEST(xattr_arm, attribute_calls_from_user_mode)
{
	struct trapframe *tf = tsup_prog_load("xattr");
	KT_ASSERT(tf != nullptr);
	thread_boot();
	kauth_init();
	secmodel_init();
	sysctl_init();
	mutex_obj_init();
	fd_sys_init();
	vfsinit();
	secmodel_qor44_start();
	struct lwp *l = curlwp;
	struct proc *p = tsup_prog_own_process();

	KT_ASSERT(vfs_attach(&testfs_vfsops) == 0);
	testfs_vnodeop_p[vop_getextattr_desc.vdesc_offset] = x_get;
	testfs_vnodeop_p[vop_setextattr_desc.vdesc_offset] = x_set;
	testfs_vnodeop_p[vop_deleteextattr_desc.vdesc_offset] = x_delete;
	testfs_vnodeop_p[vop_listextattr_desc.vdesc_offset] = x_list;
	struct mount *mp = vfs_mountalloc(vfs_getopsbyname("testfs"), nullptr);
	size_t len = 0;
	KT_ASSERT(VFS_MOUNT(mp, "/", nullptr, &len) == 0);
	TAILQ_INSERT_TAIL(&mountlist, mp, mnt_list);
	vfs_unbusy(mp, false, nullptr);
	KT_ASSERT(VFS_ROOT(mp, &rootvnode) == 0);
	VOP_UNLOCK(rootvnode);
	struct tnode *f = testfs_mknode(testfs_root(mp), "f", VREG, "data");
	f->tn_mode = 0666;
	struct vnode *fvp;
	KT_ASSERT(testfs_vget(mp, f, &fvp) == 0);
	VOP_UNLOCK(fvp);
	// The kernel's own credential may write a system attribute.
	struct iovec iov = {(void *)"secret", 6};
	struct uio uio = {&iov, 1, 0, 6, UIO_WRITE, nullptr};
	uio_setup_sysspace(&uio);
	KT_ASSERT(VOP_SETEXTATTR(fvp, EXTATTR_NAMESPACE_SYSTEM, "system.s", &uio, NOCRED) == 0);
	KT_ASSERT(trap_fdout_install(p));

	kauth_cred_t cred = kauth_cred_dup(l->l_cred);
	kauth_cred_setuid(cred, 100);
	kauth_cred_seteuid(cred, 100);
	kauth_cred_setsvuid(cred, 100);
	l->l_cred = cred;
	lwp_getpcb(l)->pcb_tf = tf;
	p->p_emul = &emul_zorvex;
	syscall_intern(p);
	KT_EXPECT_EQ(tsup_prog_enter(l, tf), 0);

	const char *want[] = {
		"open 0",
		"set 0",
		"set create existing -17",	// EEXIST
		"set replace missing -93",	// ENOATTR
		"set replace existing 0",
		"get size 6",			// without a buffer: the size only
		"get 6 [hellos]",
		"set foo 0",
		"get foo as user 3 [bar]",	// no known prefix: the user namespace
		"get foo as system -1",		// EPERM for an ordinary user
		"get system -1",
		"list size 11",
		"list 11 [user\\46a\\0foo\\0]",	// no system names, no error
		"list native 11 [\\6user\\46a\\3foo]",
		"fset 0",
		"fget 2 [zz]",
		"get fd native 2 [zz]",
		"get negative -22",
		"set negative -22",
		"list negative -22",
		"native get negative -22",
		"name 254 0",
		"remove 254 0",
		"name 255 -63",			// the copy's ENAMETOOLONG
		"name 255 missing file -63",	// before the lookup
		"set systems.a 0",		// the user namespace
		"set system 0",
		"set security 0",
		"set security.a -1",		// the system namespace: EPERM
		"set trusted 0",
		"set trusted.a -1",
		"get longer name -93",
		"get shorter name -93",
		"remove 0",			// through setting no value
		"get removed -93",
		"delete native 0",
		"get deleted -93",
		"missing file -2",
		"extattrctl -45",		// no attribute control: EOPNOTSUPP
		// The descriptor and link forms.
		"sfd 3",			// a native set answers the bytes set
		"gl 3 [ccc]",
		"sl 4",
		"gls 4",
		"glt 2",			// a buffer shorter than the value
		"ls 0",
		"lsc -17",
		"lsr -93",
		"fsc -17",			// the flags reach the descriptor form
		"fsr -93",
		"lg 5 [eeeee]",
		"lgs 5",
		"lgt 2",
		"fgs 5",
		"fgt 2",
		"lfd 52",			// eight user names, a length byte each
		"lln 52",
		"lfi 52",
		"ll 52",			// eight names, a NUL each
		"fl 52",
		"la 52",
		"ns0 -1",			// no such namespace: EPERM
		"ns3 -1",
		"dfd 0",
		"gdc -93",
		"dl 0",
		"gdd -93",
		"fr 0",
		"fra -93",
		"lr 0",
		"lra -93",
		"fdc -9",			// EBADF
		"lfb 52",			// with a buffer: the bytes listed
		"ldb 52",
		"lnb 52",
		"llb 52",
		"flb 52",
		"g0 0",				// a buffer of no bytes
		"lfs 10",			// a short buffer: what fits
		"fls 10",
		"ctlf -45",			// with a file to name
		"ctln -2",			// a file that is not there
	};
	for (const char *w : want) {
		char line[128];
		snprintf(line, sizeof(line), "%s\n", w);
		if (!trap_run_out_has(line)) {
			trap_run.out[MIN(trap_run.outlen, sizeof(trap_run.out) - 1)] = 0;
			ktest_fail_strings(__FILE__, __LINE__, "line in output", line, trap_run.out);
		}
	}
	// The records of the first calls: the name, then the value it set.
	KT_EXPECT(strncmp(traced, "xattr-name:6 xattr-val:5 xattr-name:6 ", 38) == 0);
	KT_EXPECT(strstr(traced, "xattr-list:11 ") != nullptr);

	// A failed set answers -1 in the result word, whatever failed.
	struct sys_setxattr_args bad = {0, 0, 0, 0, 0};
	register_t rv = 0;
	KT_EXPECT_EQ(sys_setxattr(l, &bad, &rv), EFAULT);
	KT_EXPECT_EQ(rv, (register_t)-1);
	struct sys_lsetxattr_args lbad = {0, 0, 0, 0, 0};
	rv = 0;
	KT_EXPECT_EQ(sys_lsetxattr(l, &lbad, &rv), EFAULT);
	KT_EXPECT_EQ(rv, (register_t)-1);
	struct sys_fsetxattr_args fbad = {-1, 0, 0, 0, 0};
	rv = 0;
	KT_EXPECT_EQ(sys_fsetxattr(l, &fbad, &rv), EFAULT);	// the name is read first
	KT_EXPECT_EQ(rv, (register_t)-1);
	vrele(fvp);
}
