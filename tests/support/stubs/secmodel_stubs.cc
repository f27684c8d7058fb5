// What the security models ask of layers a test may leave out, answered as
// the strictest model would have it without them: no user mounts, no
// read-only downgrade at level 2, no clock change, no raw-device verdict.

#include "sys/types.h"
#include "sys/errno.h"
#include "sys/mount.h"
#include "sys/timevar.h"
#include "miscfs/specfs/specdev.h"
#include "common/lib/libprop/proplib.h"

__attribute__((weak)) int
usermount_common_policy(struct mount *, u_long)
{
	return EPERM;
}

__attribute__((weak)) int
mount_getflags(struct mount *)
{
	return -1;
}

__attribute__((weak)) bool
time_wraps(struct timespec *, struct timespec *)
{
	return true;
}

__attribute__((weak)) bool
iskmemvp(struct vnode *)
{
	return false;
}

__attribute__((weak)) int
rawdev_mounted(struct vnode *, struct vnode **)
{
	return EINVAL;
}

__attribute__((weak)) bool
prop_dictionary_get_bool(prop_dictionary_t, const char *, bool *)
{
	return false;
}
