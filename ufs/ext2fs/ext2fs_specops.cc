// ext2 device nodes and FIFOs: the inode keeps the attributes, the
// special-device or FIFO layer does the I/O.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/buf.h"
#include "sys/vnode.h"
#include "miscfs/genfs/genfs.h"
#include "miscfs/fifofs/fifo.h"
#include "miscfs/specfs/specdev.h"
#include "ufs/ufs/ufs_extern.h"
#include "ufs/ext2fs/ext2fs.h"

// Supplies the operation vectors for device nodes and FIFOs, and attaches a device vnode to its
// vector. Attribute, sync and reclaim calls go to the ext2 functions, since the inode lives on the
// volume, while most I/O goes to the spec or FIFO layer. Some entries name a layer's function
// directly; others use a pass function that picks the target from that layer's own vector at call
// time. The vectors must be filled from the descriptors at the end before a vnode can use them.
int	ext2fs_access(void *);
int	ext2fs_getattr(void *);
int	ext2fs_inactive(void *);
int	ext2fs_reclaim(void *);
int	ext2fs_fsync(void *);
int	ext2fs_print(void *);

// Each pointer is reached through its descriptor below, which pairs it with the table that
// describes its vector.
vop_t *ext2fs_specop_p;
vop_t *ext2fs_fifoop_p;

namespace {

// Passes the operation to the special-device layer.
int
ext2fs_spec_pass(void *v)
{
	// An argument block starts with a pointer to its operation's descriptor, so the operation can
	// be identified without knowing the block's type. The descriptor's offset is the index into
	// the layer's vector, which lets one function serve many entries.
	const struct vnodeop_desc *desc = *(const struct vnodeop_desc **)v;
	return spec_vnodeop_p[desc->vdesc_offset](v);
}

// Passes the operation to the FIFO layer.
int
ext2fs_fifo_pass(void *v)
{
	// The same dispatch by descriptor, through the FIFO vector; the layer gets the argument block
	// unchanged.
	const struct vnodeop_desc *desc = *(const struct vnodeop_desc **)v;
	return fifo_vnodeop_p[desc->vdesc_offset](v);
}

// Pairs of operation and function, closed by a null pair. An operation not listed takes the
// default entry, vn_default_error. Calls that make sense only on a directory or a link go to
// genfs_badop, because they should not arrive at a device vnode.
const struct vnodeopv_entry_desc ext2fs_specop_entries[] = {
	{&vop_default_desc, vn_default_error},
	{&vop_lookup_desc, spec_lookup},
	{&vop_create_desc, genfs_badop},
	{&vop_mknod_desc, genfs_badop},
	{&vop_open_desc, spec_open},
	{&vop_close_desc, spec_close},
	{&vop_access_desc, ext2fs_access},
	{&vop_getattr_desc, ext2fs_getattr},
	{&vop_setattr_desc, ext2fs_setattr},
	{&vop_read_desc, spec_read},
	{&vop_write_desc, spec_write},
	{&vop_ioctl_desc, spec_ioctl},
	{&vop_fcntl_desc, genfs_fcntl},
	{&vop_poll_desc, spec_poll},
	{&vop_kqfilter_desc, spec_kqfilter},
	{&vop_revoke_desc, genfs_revoke},
	{&vop_mmap_desc, spec_mmap},
	{&vop_fsync_desc, ext2fs_fsync},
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
	{&vop_inactive_desc, ext2fs_inactive},
	{&vop_reclaim_desc, ext2fs_reclaim},
	{&vop_lock_desc, genfs_lock},
	{&vop_unlock_desc, genfs_unlock},
	{&vop_islocked_desc, genfs_islocked},
	{&vop_bmap_desc, spec_bmap},
	{&vop_strategy_desc, spec_strategy},
	{&vop_print_desc, ext2fs_print},
	{&vop_pathconf_desc, spec_pathconf},
	{&vop_advlock_desc, spec_advlock},
	{&vop_bwrite_desc, vn_bwrite},
	{&vop_getpages_desc, ext2fs_spec_pass},
	{&vop_putpages_desc, ext2fs_spec_pass},
	{nullptr, nullptr},
};

// Unlike the device table, directory operations are handed to the FIFO layer to answer. Close,
// read and write go to the ufsfifo functions instead of the plain pass, and getpages is not
// listed, so it falls to the default error.
const struct vnodeopv_entry_desc ext2fs_fifoop_entries[] = {
	{&vop_default_desc, vn_default_error},
	{&vop_lookup_desc, ext2fs_fifo_pass},
	{&vop_create_desc, ext2fs_fifo_pass},
	{&vop_mknod_desc, ext2fs_fifo_pass},
	{&vop_open_desc, ext2fs_fifo_pass},
	{&vop_close_desc, ufsfifo_close},
	{&vop_access_desc, ext2fs_access},
	{&vop_getattr_desc, ext2fs_getattr},
	{&vop_setattr_desc, ext2fs_setattr},
	{&vop_read_desc, ufsfifo_read},
	{&vop_write_desc, ufsfifo_write},
	{&vop_ioctl_desc, ext2fs_fifo_pass},
	{&vop_fcntl_desc, genfs_fcntl},
	{&vop_poll_desc, ext2fs_fifo_pass},
	{&vop_kqfilter_desc, ext2fs_fifo_pass},
	{&vop_revoke_desc, ext2fs_fifo_pass},
	{&vop_mmap_desc, ext2fs_fifo_pass},
	{&vop_fsync_desc, ext2fs_fsync},
	{&vop_seek_desc, ext2fs_fifo_pass},
	{&vop_remove_desc, ext2fs_fifo_pass},
	{&vop_link_desc, ext2fs_fifo_pass},
	{&vop_rename_desc, ext2fs_fifo_pass},
	{&vop_mkdir_desc, ext2fs_fifo_pass},
	{&vop_rmdir_desc, ext2fs_fifo_pass},
	{&vop_symlink_desc, ext2fs_fifo_pass},
	{&vop_readdir_desc, ext2fs_fifo_pass},
	{&vop_readlink_desc, ext2fs_fifo_pass},
	{&vop_abortop_desc, ext2fs_fifo_pass},
	{&vop_inactive_desc, ext2fs_inactive},
	{&vop_reclaim_desc, ext2fs_reclaim},
	{&vop_lock_desc, genfs_lock},
	{&vop_unlock_desc, genfs_unlock},
	{&vop_islocked_desc, genfs_islocked},
	{&vop_bmap_desc, ext2fs_fifo_pass},
	{&vop_strategy_desc, ext2fs_fifo_pass},
	{&vop_print_desc, ext2fs_print},
	{&vop_pathconf_desc, ext2fs_fifo_pass},
	{&vop_advlock_desc, ext2fs_fifo_pass},
	{&vop_bwrite_desc, vn_bwrite},
	{&vop_putpages_desc, ext2fs_fifo_pass},
	{nullptr, nullptr},
};

} // namespace

const struct vnodeopv_desc ext2fs_specop_opv_desc = {&ext2fs_specop_p, ext2fs_specop_entries};
const struct vnodeopv_desc ext2fs_fifoop_opv_desc = {&ext2fs_fifoop_p, ext2fs_fifoop_entries};

// A device inode's vnode joins the special-device layer with the device
// number the inode keeps in its first block word.
void
ext2fs_spec_vinit(struct vnode *vp, const struct ext2_disk_inode *di)
{
	// From here on, operations on the vnode go through the device vector, so a read reaches the
	// driver and the block words are not used as block addresses.
	vp->v_op = ext2fs_specop_p;
	spec_node_init(vp, (dev_t)di->ei_blocks[0]);
}
