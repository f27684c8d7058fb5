// The overlay file system's vector: the same as the null file system's.

#include "sys/param.h"
#include "sys/vnode.h"
#include "miscfs/nullfs/null.h"

// Routes the overlay file system's vnode operations to the shared layer functions. The table pairs
// operation descriptors with handlers, and the descriptor at the end ties that table to this
// pointer.
vop_t *overlay_vnodeop_p;

namespace {

// An operation without a row of its own falls to layer_bypass through the default entry. The null
// pair ends the table, so new rows go above it.
const struct vnodeopv_entry_desc overlay_vnodeop_entries[] = {
	{&vop_default_desc, layer_bypass},
	{&vop_lookup_desc, layer_lookup},
	{&vop_setattr_desc, layer_setattr},
	{&vop_getattr_desc, layer_getattr},
	{&vop_access_desc, layer_access},
	{&vop_fsync_desc, layer_fsync},
	{&vop_inactive_desc, layer_inactive},
	{&vop_reclaim_desc, layer_reclaim},
	{&vop_print_desc, layer_print},
	{&vop_remove_desc, layer_remove},
	{&vop_rename_desc, layer_rename},
	{&vop_revoke_desc, layer_revoke},
	{&vop_rmdir_desc, layer_rmdir},
	{&vop_open_desc, layer_open},
	{&vop_bmap_desc, layer_bmap},
	{&vop_getpages_desc, layer_getpages},
	{&vop_putpages_desc, layer_putpages},
	{nullptr, nullptr},
};

} // namespace

const struct vnodeopv_desc overlay_vnodeop_opv_desc = {&overlay_vnodeop_p,
    overlay_vnodeop_entries};
