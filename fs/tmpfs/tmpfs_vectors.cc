// The three operation vectors of tmpfs: ordinary vnodes, device vnodes
// (tmpfs attributes, I/O to the special-file layer) and FIFOs (I/O to the
// FIFO layer).

#include "sys/param.h"
#include "miscfs/specfs/specdev.h"
#include "miscfs/fifofs/fifo.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/vnode.h"
#include "fs/tmpfs/tmpfs.h"
#include "fs/tmpfs/tmpfs_vnops.h"
#include "fs/tmpfs/tmpfs_genfs.h"

// Builds the tables that route vnode operations for ordinary files, devices and FIFOs. Ordinary
// vnodes go to the tmpfs functions declared here, with generic helpers filling in. Device and FIFO
// vnodes keep tmpfs attributes, inactivation and reclaim, while small wrappers forward most of
// their other work to the layer below. Their reads and writes first mark the tmpfs node, and
// closing turns those marks into timestamps. The descriptors at the end pair each table with the
// vector pointer that tmpfs_vnode_get uses when it makes a vnode.
int	tmpfs_lookup(void *);
int	tmpfs_create(void *);
int	tmpfs_mknod(void *);
int	tmpfs_open(void *);
int	tmpfs_close(void *);
int	tmpfs_access(void *);
int	tmpfs_getattr(void *);
int	tmpfs_setattr(void *);
int	tmpfs_read(void *);
int	tmpfs_write(void *);
int	tmpfs_fsync(void *);
int	tmpfs_remove(void *);
int	tmpfs_link(void *);
int	tmpfs_rename(void *);
int	tmpfs_mkdir(void *);
int	tmpfs_rmdir(void *);
int	tmpfs_symlink(void *);
int	tmpfs_readdir(void *);
int	tmpfs_readlink(void *);
int	tmpfs_inactive(void *);
int	tmpfs_reclaim(void *);
int	tmpfs_print(void *);
int	tmpfs_pathconf(void *);
int	tmpfs_advlock(void *);
int	tmpfs_getpages(void *);
int	tmpfs_putpages(void *);
int	tmpfs_whiteout(void *);

// Forwards an operation to the same slot of another layer's vector and returns that layer's
// result. The vector is passed as the address of its pointer, so its value is read at the time of
// the call.
static int
tmpfs_layer_call(vop_t **layer, void *v)
{
	// Argument records begin with a pointer to their operation's descriptor, so the operation can
	// be identified without knowing the record's type.
	const struct vnodeop_desc *desc = *(const struct vnodeop_desc **)v;
	// A layer whose vector has not been set up yields an error rather than a call through null.
	if (*layer == nullptr)
		return EOPNOTSUPP;
	// The descriptor's offset is the operation's index in each vector: a read record therefore
	// selects the layer's read function, and the record is handed on unchanged.
	return (*layer)[desc->vdesc_offset](v);
}

// Only records that a time is due; the time itself is written when tmpfs_update next runs on the
// vnode, for instance at close.
static int
tmpfs_mark(void *v, uint32_t bits)
{
	// Read and write records both start with the descriptor and the vnode.
	struct vop_read_args *ap = (struct vop_read_args *)v;
	VP_TO_TMPFS_NODE(ap->a_vp)->tn_status |= bits;
	return 0;
}

// The mark is set before the call and stays whatever the device layer returns.
static int tmpfs_spec_read(void *v) { tmpfs_mark(v, TN_ACCESSED); return tmpfs_layer_call(&spec_vnodeop_p, v); }
static int tmpfs_spec_write(void *v) { tmpfs_mark(v, TN_MODIFIED); return tmpfs_layer_call(&spec_vnodeop_p, v); }
// For operations that need nothing from the tmpfs node.
static int tmpfs_spec_pass(void *v) { return tmpfs_layer_call(&spec_vnodeop_p, v); }
// The FIFO wrappers follow the device ones and differ only in the layer they call.
static int tmpfs_fifo_read(void *v) { tmpfs_mark(v, TN_ACCESSED); return tmpfs_layer_call(&fifo_vnodeop_p, v); }
static int tmpfs_fifo_write(void *v) { tmpfs_mark(v, TN_MODIFIED); return tmpfs_layer_call(&fifo_vnodeop_p, v); }
static int tmpfs_fifo_pass(void *v) { return tmpfs_layer_call(&fifo_vnodeop_p, v); }

// Writes the times left pending by reads and writes before the device layer closes, so they are
// stored even if that close fails.
static int
tmpfs_spec_close(void *v)
{
	struct vop_close_args *ap = (struct vop_close_args *)v;
	tmpfs_update(ap->a_vp, nullptr, nullptr, nullptr);
	return tmpfs_layer_call(&spec_vnodeop_p, v);
}

// The same order as for devices: times first, then the FIFO layer's close.
static int
tmpfs_fifo_close(void *v)
{
	struct vop_close_args *ap = (struct vop_close_args *)v;
	tmpfs_update(ap->a_vp, nullptr, nullptr, nullptr);
	return tmpfs_layer_call(&fifo_vnodeop_p, v);
}

// Null until the vectors are built from the descriptors below. tmpfs_vnode_get starts every vnode
// with the first and switches block and character devices to the second and FIFOs to the third.
vop_t *tmpfs_vnodeop_p;
vop_t *tmpfs_specop_p;
vop_t *tmpfs_fifoop_p;

// Each pair names an operation and its function, and a null pair ends the table. An operation that
// is not listed gets the function of the default entry.
static const struct vnodeopv_entry_desc tmpfs_vnodeop_entries[] = {
	{&vop_default_desc, vn_default_error},
	{&vop_lookup_desc, tmpfs_lookup},
	{&vop_create_desc, tmpfs_create},
	{&vop_mknod_desc, tmpfs_mknod},
	{&vop_open_desc, tmpfs_open},
	{&vop_close_desc, tmpfs_close},
	{&vop_access_desc, tmpfs_access},
	{&vop_getattr_desc, tmpfs_getattr},
	{&vop_setattr_desc, tmpfs_setattr},
	{&vop_read_desc, tmpfs_read},
	{&vop_write_desc, tmpfs_write},
	{&vop_ioctl_desc, genfs_enoioctl},
	{&vop_fcntl_desc, genfs_fcntl},
	{&vop_poll_desc, genfs_poll},
	{&vop_kqfilter_desc, genfs_kqfilter},
	{&vop_revoke_desc, genfs_revoke},
	{&vop_mmap_desc, genfs_mmap},
	{&vop_fsync_desc, tmpfs_fsync},
	{&vop_seek_desc, genfs_seek},
	{&vop_remove_desc, tmpfs_remove},
	{&vop_link_desc, tmpfs_link},
	{&vop_rename_desc, tmpfs_rename},
	{&vop_mkdir_desc, tmpfs_mkdir},
	{&vop_rmdir_desc, tmpfs_rmdir},
	{&vop_symlink_desc, tmpfs_symlink},
	{&vop_readdir_desc, tmpfs_readdir},
	{&vop_readlink_desc, tmpfs_readlink},
	{&vop_abortop_desc, genfs_abortop},
	{&vop_inactive_desc, tmpfs_inactive},
	{&vop_reclaim_desc, tmpfs_reclaim},
	{&vop_lock_desc, genfs_lock},
	{&vop_unlock_desc, genfs_unlock},
	{&vop_bmap_desc, genfs_eopnotsupp},
	{&vop_strategy_desc, genfs_eopnotsupp},
	{&vop_print_desc, tmpfs_print},
	{&vop_islocked_desc, genfs_islocked},
	{&vop_pathconf_desc, tmpfs_pathconf},
	{&vop_advlock_desc, tmpfs_advlock},
	{&vop_bwrite_desc, genfs_nullop},
	{&vop_getpages_desc, tmpfs_getpages},
	{&vop_putpages_desc, tmpfs_putpages},
	{&vop_whiteout_desc, tmpfs_whiteout},
	{nullptr, nullptr},
};

// Operations on directory entries and links panic through genfs_badop, since a device vnode is not
// a directory or a symbolic link; lookup is still passed on. Locking, attributes, inactivation and
// reclaim stay on the tmpfs side because the node belongs to tmpfs. Seek accepts any offset,
// unlike genfs_seek for ordinary files. Whiteout is not listed, so it ends in vn_default_error.
static const struct vnodeopv_entry_desc tmpfs_specop_entries[] = {
	{&vop_default_desc, vn_default_error},
	{&vop_lookup_desc, tmpfs_spec_pass},
	{&vop_create_desc, genfs_badop},
	{&vop_mknod_desc, genfs_badop},
	{&vop_open_desc, tmpfs_spec_pass},
	{&vop_close_desc, tmpfs_spec_close},
	{&vop_access_desc, tmpfs_access},
	{&vop_getattr_desc, tmpfs_getattr},
	{&vop_setattr_desc, tmpfs_setattr},
	{&vop_read_desc, tmpfs_spec_read},
	{&vop_write_desc, tmpfs_spec_write},
	{&vop_ioctl_desc, tmpfs_spec_pass},
	{&vop_fcntl_desc, genfs_fcntl},
	{&vop_poll_desc, tmpfs_spec_pass},
	{&vop_kqfilter_desc, tmpfs_spec_pass},
	{&vop_revoke_desc, genfs_revoke},
	{&vop_mmap_desc, tmpfs_spec_pass},
	{&vop_fsync_desc, tmpfs_spec_pass},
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
	{&vop_inactive_desc, tmpfs_inactive},
	{&vop_reclaim_desc, tmpfs_reclaim},
	{&vop_lock_desc, genfs_lock},
	{&vop_unlock_desc, genfs_unlock},
	{&vop_bmap_desc, tmpfs_spec_pass},
	{&vop_strategy_desc, tmpfs_spec_pass},
	{&vop_print_desc, tmpfs_print},
	{&vop_islocked_desc, genfs_islocked},
	{&vop_pathconf_desc, tmpfs_spec_pass},
	{&vop_advlock_desc, tmpfs_spec_pass},
	{&vop_bwrite_desc, tmpfs_spec_pass},
	{&vop_getpages_desc, tmpfs_spec_pass},
	{&vop_putpages_desc, tmpfs_spec_pass},
	{nullptr, nullptr},
};

// Here even the directory operations are passed on, leaving the FIFO layer to answer them. Revoke
// also goes to that layer, while devices use genfs_revoke. Fetching pages panics, and bwrite does
// nothing and succeeds. As with devices, the tmpfs node keeps its own attributes and lifetime
// functions.
static const struct vnodeopv_entry_desc tmpfs_fifoop_entries[] = {
	{&vop_default_desc, vn_default_error},
	{&vop_lookup_desc, tmpfs_fifo_pass},
	{&vop_create_desc, tmpfs_fifo_pass},
	{&vop_mknod_desc, tmpfs_fifo_pass},
	{&vop_open_desc, tmpfs_fifo_pass},
	{&vop_close_desc, tmpfs_fifo_close},
	{&vop_access_desc, tmpfs_access},
	{&vop_getattr_desc, tmpfs_getattr},
	{&vop_setattr_desc, tmpfs_setattr},
	{&vop_read_desc, tmpfs_fifo_read},
	{&vop_write_desc, tmpfs_fifo_write},
	{&vop_ioctl_desc, tmpfs_fifo_pass},
	{&vop_fcntl_desc, genfs_fcntl},
	{&vop_poll_desc, tmpfs_fifo_pass},
	{&vop_kqfilter_desc, tmpfs_fifo_pass},
	{&vop_revoke_desc, tmpfs_fifo_pass},
	{&vop_mmap_desc, tmpfs_fifo_pass},
	{&vop_fsync_desc, tmpfs_fifo_pass},
	{&vop_seek_desc, tmpfs_fifo_pass},
	{&vop_remove_desc, tmpfs_fifo_pass},
	{&vop_link_desc, tmpfs_fifo_pass},
	{&vop_rename_desc, tmpfs_fifo_pass},
	{&vop_mkdir_desc, tmpfs_fifo_pass},
	{&vop_rmdir_desc, tmpfs_fifo_pass},
	{&vop_symlink_desc, tmpfs_fifo_pass},
	{&vop_readdir_desc, tmpfs_fifo_pass},
	{&vop_readlink_desc, tmpfs_fifo_pass},
	{&vop_abortop_desc, tmpfs_fifo_pass},
	{&vop_inactive_desc, tmpfs_inactive},
	{&vop_reclaim_desc, tmpfs_reclaim},
	{&vop_lock_desc, genfs_lock},
	{&vop_unlock_desc, genfs_unlock},
	{&vop_bmap_desc, tmpfs_fifo_pass},
	{&vop_strategy_desc, tmpfs_fifo_pass},
	{&vop_print_desc, tmpfs_print},
	{&vop_islocked_desc, genfs_islocked},
	{&vop_pathconf_desc, tmpfs_fifo_pass},
	{&vop_advlock_desc, tmpfs_fifo_pass},
	{&vop_bwrite_desc, genfs_nullop},
	{&vop_getpages_desc, genfs_badop},
	{&vop_putpages_desc, tmpfs_fifo_pass},
	{nullptr, nullptr},
};

// Each descriptor ties a vector pointer to its table, so the code that builds the vectors knows
// where to store the result.
static const struct vnodeopv_desc tmpfs_fifoop_opv_desc = {&tmpfs_fifoop_p, tmpfs_fifoop_entries};
static const struct vnodeopv_desc tmpfs_specop_opv_desc = {&tmpfs_specop_p, tmpfs_specop_entries};
static const struct vnodeopv_desc tmpfs_vnodeop_opv_desc = {&tmpfs_vnodeop_p, tmpfs_vnodeop_entries};

// The list that vector setup walks; the null ends it, so a further descriptor must be added before
// it.
const struct vnodeopv_desc *const tmpfs_vnodeopv_descs[] = {
	&tmpfs_fifoop_opv_desc,
	&tmpfs_specop_opv_desc,
	&tmpfs_vnodeop_opv_desc,
	nullptr,
};
