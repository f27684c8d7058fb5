// Vnode operation vectors built from the file systems' tables, and the
// start-up of the VFS layer.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/kmem.h"
#include "sys/pool.h"
#include "sys/kauth.h"
#include "sys/sysctl.h"
#include "sys/vnode.h"
#include "sys/namei.h"
#include "sys/mount.h"
#include "sys/file.h"
#include "sys/filedesc.h"
#include "miscfs/syncfs/syncfs.h"
#include "sys/module.h"

// Turns lists of operation and routine pairs into flat arrays indexed by operation number, and
// brings the VFS layer up in a fixed order. vfsinit checks the operation numbers before it builds
// a vector, because the vectors are indexed by them. The built-in file systems are started last,
// after the path buffers, the name cache and the vnode and mount code. vfs_opv_init and
// vfs_opv_free are a pair: one allocates a vector through the pointer in its description, the
// other frees it and clears that pointer.
pool_cache_t pnbuf_cache;
int vfs_magiclinks;
kauth_listener_t mount_listener;

int mount_listener_cb(kauth_cred_t, int, void *, void *, void *, void *, void *);

static const struct vnodeopv_desc *const vfs_special_vnodeopv_descs[] = {
	&dead_vnodeopv_opv_desc,
	nullptr,
};

static void
vfs_op_check(void)
{
	int n = 0;
	for (; vfs_op_descs[n] != nullptr; n++) {
		// The offset must equal the position, since vfs_opv_init uses it as the index into arrays
		// of VNODE_OPS_COUNT slots.
		if (vfs_op_descs[n]->vdesc_offset != n)
			panic("vfs_op_check: vfs_op_desc[] offset mismatch");
	}
	if (n != VNODE_OPS_COUNT)
		panic("vfs_op_check: vnode ops count mismatch (%d != %d)", n, VNODE_OPS_COUNT);
}

void
vfs_opv_init(const struct vnodeopv_desc *const *vopvdpp)
{
	for (int i = 0; vopvdpp[i] != nullptr; i++)
		*vopvdpp[i]->opv_desc_vector_p =
		    (vop_t *)kmem_zalloc(VNODE_OPS_COUNT * sizeof(vop_t), KM_SLEEP);
	// The arrays start zeroed, so after this pass a null slot means the file system named no
	// routine for that operation.
	for (int i = 0; vopvdpp[i] != nullptr; i++) {
		vop_t *v = *vopvdpp[i]->opv_desc_vector_p;
		for (const struct vnodeopv_entry_desc *e = vopvdpp[i]->opv_desc_ops;
		     e->opve_op != nullptr; e++)
			v[e->opve_op->vdesc_offset] = e->opve_impl;
	}
	for (int i = 0; vopvdpp[i] != nullptr; i++) {
		vop_t *v = *vopvdpp[i]->opv_desc_vector_p;
		// Slot 0 holds the default routine that the loop below copies into the unset slots;
		// without it they would stay null.
		if (v[0] == nullptr)
			panic("vfs_opv_init: operation vector without default routine.");
		for (int k = 1; k < VNODE_OPS_COUNT; k++)
			if (v[k] == nullptr)
				v[k] = v[0];
	}
}

void
vfs_opv_free(const struct vnodeopv_desc *const *vopvdpp)
{
	for (int i = 0; vopvdpp[i] != nullptr; i++) {
		kmem_free(*vopvdpp[i]->opv_desc_vector_p, VNODE_OPS_COUNT * sizeof(vop_t));
		*vopvdpp[i]->opv_desc_vector_p = nullptr;
	}
}

int
vn_default_error(void *)
{
	return EOPNOTSUPP;
}

void
vfsinit(void)
{
	const struct sysctlnode *vfsnode = nullptr, *gen = nullptr;
	sysctl_createv(nullptr, 0, nullptr, &vfsnode, CTLFLAG_PERMANENT, CTLTYPE_NODE, "vfs",
	    nullptr, nullptr, 0, nullptr, 0, 3, CTL_EOL);
	sysctl_createv(nullptr, 0, &vfsnode, &gen, CTLFLAG_PERMANENT, CTLTYPE_NODE, "generic",
	    nullptr, nullptr, 0, nullptr, 0, 0, CTL_EOL);
	sysctl_createv(nullptr, 0, &gen, nullptr, CTLFLAG_PERMANENT | CTLFLAG_READWRITE,
	    CTLTYPE_INT, "magiclinks", nullptr, nullptr, 0, &vfs_magiclinks, sizeof(int), 4, CTL_EOL);

	vfs_op_check();
	// Path buffers have one fixed size, MAXPATHLEN, which the lookup code relies on for its
	// bounds.
	pnbuf_cache = pool_cache_init(MAXPATHLEN, 0, 0, 0, "pnbufpl", nullptr, IPL_NONE, nullptr,
	    nullptr, nullptr);
	// The syncer's lists, then the vnode and the mount machinery.
	vn_initialize_syncerd();
	vfs_vnode_sysinit();
	vfs_mount_sysinit();
	nchinit();
	vfs_opv_init(vfs_special_vnodeopv_descs);
	mount_listener = kauth_listen_scope(KAUTH_SCOPE_SYSTEM, mount_listener_cb, nullptr);
	// The built-in file systems.
	module_init_class(MODULE_CLASS_VFS);
}
INIT_STEP(vfsinit);
