// Devices and fifos on a puffs mount: names, attributes and the node's
// life stay with the server; the I/O is the special-file or fifo layer's,
// so the server never sees a device's or a fifo's data.

#include "fs/puffs/puffs_vnops.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/vnode.h"
#include "miscfs/genfs/genfs.h"
#include "miscfs/specfs/specdev.h"
#include "miscfs/fifofs/fifo.h"

// Sets up the operation tables for device and fifo vnodes on a puffs mount. A call on such a vnode
// lands in one of two tables, which send it either to a puffs handler, to a genfs helper, or
// through spec_pass or fifo_pass into the matching slot of the lower layer's own vector. Reads and
// writes take a detour: they mark a time on the puffs node first and then go down the same
// pass-through.
vop_t *puffs_specop_p;
vop_t *puffs_fifoop_p;

namespace {

int
layer_call(vop_t **layer, void *v)
{
	// Any vnode operation's argument record begins with a pointer to its descriptor, so one
	// function can forward them all without knowing the record's type. The descriptor's offset is
	// the same in each vector, which makes it a valid index into the layer's.
	const vnodeop_desc *desc = *(const vnodeop_desc **)v;
	// The vector is reached through a pointer to the layer's pointer, so its value is read at call
	// time and not when the tables are built. A layer whose vector is not set gives an error here
	// instead of a jump through null.
	if (*layer == nullptr)
		return EOPNOTSUPP;
	return (*layer)[desc->vdesc_offset](v);
}

// Read and write records both start with the descriptor and the vnode.
void
mark(void *v, int flags)
{
	auto *ap = (vop_read_args *)v;
	// A vnode with no puffs node attached skips the mark, and the I/O still goes ahead.
	auto *pn = (puffs_pnode *)ap->a_vp->v_data;
	if (pn != nullptr)
		puffs_updatenode(pn, flags, 0);
}

int spec_pass(void *v) { return layer_call(&spec_vnodeop_p, v); }
int fifo_pass(void *v) { return layer_call(&fifo_vnodeop_p, v); }

int
puffs_vnop_spec_read(void *v)
{
	// The mark comes before the I/O and does not depend on its result, so a read that fails or
	// returns nothing still updates the access time.
	mark(v, PN_UPD_ATIME);
	return spec_pass(v);
}

int
puffs_vnop_spec_write(void *v)
{
	mark(v, PN_UPD_MTIME);
	return spec_pass(v);
}

int
puffs_vnop_fifo_read(void *v)
{
	mark(v, PN_UPD_ATIME);
	return fifo_pass(v);
}

int
puffs_vnop_fifo_write(void *v)
{
	mark(v, PN_UPD_MTIME);
	return fifo_pass(v);
}

// Operations not listed fall to the default entry, and the null pair ends the table. Calls that
// create, remove or list names go to genfs_badop, because they act on directories and a device
// vnode is never one.
const vnodeopv_entry_desc puffs_specop_entries[] = {
	{&vop_default_desc, vn_default_error},
	{&vop_lookup_desc, spec_pass},
	{&vop_create_desc, genfs_badop},
	{&vop_mknod_desc, genfs_badop},
	{&vop_open_desc, spec_pass},
	{&vop_close_desc, spec_pass},
	{&vop_access_desc, puffs_vnop_checkop},
	{&vop_getattr_desc, puffs_vnop_checkop},
	{&vop_setattr_desc, puffs_vnop_checkop},
	{&vop_read_desc, puffs_vnop_spec_read},
	{&vop_write_desc, puffs_vnop_spec_write},
	{&vop_ioctl_desc, spec_pass},
	{&vop_fcntl_desc, genfs_fcntl},
	{&vop_poll_desc, spec_pass},
	{&vop_kqfilter_desc, spec_pass},
	{&vop_revoke_desc, genfs_revoke},
	{&vop_mmap_desc, spec_pass},
	{&vop_fsync_desc, spec_pass},
	{&vop_seek_desc, genfs_nullop},
	{&vop_remove_desc, genfs_badop},
	{&vop_link_desc, genfs_badop},
	{&vop_rename_desc, genfs_badop},
	{&vop_mkdir_desc, genfs_badop},
	{&vop_rmdir_desc, genfs_badop},
	{&vop_symlink_desc, genfs_badop},
	{&vop_readdir_desc, genfs_badop},
	{&vop_readlink_desc, genfs_badop},
	{&vop_abortop_desc, genfs_badop},
	{&vop_inactive_desc, puffs_vnop_inactive},
	{&vop_reclaim_desc, puffs_vnop_reclaim},
	{&vop_lock_desc, genfs_lock},
	{&vop_unlock_desc, genfs_unlock},
	{&vop_bmap_desc, spec_pass},
	{&vop_strategy_desc, spec_pass},
	{&vop_print_desc, puffs_vnop_print},
	{&vop_islocked_desc, genfs_islocked},
	{&vop_pathconf_desc, spec_pass},
	{&vop_advlock_desc, spec_pass},
	{&vop_bwrite_desc, spec_pass},
	{&vop_getpages_desc, spec_pass},
	{&vop_putpages_desc, spec_pass},
	{&vop_getextattr_desc, puffs_vnop_getextattr},
	{&vop_setextattr_desc, puffs_vnop_setextattr},
	{&vop_listextattr_desc, puffs_vnop_listextattr},
	{&vop_deleteextattr_desc, puffs_vnop_deleteextattr},
	{nullptr, nullptr},
};

// Differs from the device table in that name operations go down to the fifo layer, and bwrite does
// nothing. There is no getpages entry, so that call gets the default error.
const vnodeopv_entry_desc puffs_fifoop_entries[] = {
	{&vop_default_desc, vn_default_error},
	{&vop_lookup_desc, fifo_pass},
	{&vop_create_desc, fifo_pass},
	{&vop_mknod_desc, fifo_pass},
	{&vop_open_desc, fifo_pass},
	{&vop_close_desc, fifo_pass},
	{&vop_access_desc, puffs_vnop_checkop},
	{&vop_getattr_desc, puffs_vnop_checkop},
	{&vop_setattr_desc, puffs_vnop_checkop},
	{&vop_read_desc, puffs_vnop_fifo_read},
	{&vop_write_desc, puffs_vnop_fifo_write},
	{&vop_ioctl_desc, fifo_pass},
	{&vop_fcntl_desc, genfs_fcntl},
	{&vop_poll_desc, fifo_pass},
	{&vop_kqfilter_desc, fifo_pass},
	{&vop_revoke_desc, fifo_pass},
	{&vop_mmap_desc, fifo_pass},
	{&vop_fsync_desc, fifo_pass},
	{&vop_seek_desc, fifo_pass},
	{&vop_remove_desc, fifo_pass},
	{&vop_link_desc, fifo_pass},
	{&vop_rename_desc, fifo_pass},
	{&vop_mkdir_desc, fifo_pass},
	{&vop_rmdir_desc, fifo_pass},
	{&vop_symlink_desc, fifo_pass},
	{&vop_readdir_desc, fifo_pass},
	{&vop_readlink_desc, fifo_pass},
	{&vop_abortop_desc, fifo_pass},
	{&vop_inactive_desc, puffs_vnop_inactive},
	{&vop_reclaim_desc, puffs_vnop_reclaim},
	{&vop_lock_desc, genfs_lock},
	{&vop_unlock_desc, genfs_unlock},
	{&vop_bmap_desc, fifo_pass},
	{&vop_strategy_desc, fifo_pass},
	{&vop_print_desc, puffs_vnop_print},
	{&vop_islocked_desc, genfs_islocked},
	{&vop_pathconf_desc, fifo_pass},
	{&vop_advlock_desc, fifo_pass},
	{&vop_bwrite_desc, genfs_nullop},
	{&vop_putpages_desc, fifo_pass},
	{&vop_getextattr_desc, puffs_vnop_getextattr},
	{&vop_setextattr_desc, puffs_vnop_setextattr},
	{&vop_listextattr_desc, puffs_vnop_listextattr},
	{&vop_deleteextattr_desc, puffs_vnop_deleteextattr},
	{nullptr, nullptr},
};

} // namespace

// Pairs a table with the pointer that receives the finished vector; the kernel builds the vector
// from the entries at run time and stores it there.
const vnodeopv_desc puffs_specop_opv_desc = {&puffs_specop_p, puffs_specop_entries};
const vnodeopv_desc puffs_fifoop_opv_desc = {&puffs_fifoop_p, puffs_fifoop_entries};
