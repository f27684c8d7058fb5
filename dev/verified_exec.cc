// /dev/veriexec: loading, deleting, querying and flushing fingerprint
// entries as property dictionaries. One opener at a time, the superuser
// only; once the strictness level is 1 or above the tables no longer
// change through here.

#include "sys/verified_exec.h"
#include "sys/systm.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/conf.h"
#include "sys/fcntl.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/kauth.h"
#include "sys/mount.h"
#include "sys/vnode.h"
#include "sys/namei.h"
#include "sys/syslog.h"
#include "common/lib/libprop/proplib.h"
#include "lib/libkern/libkern.h"
#include "sys/device.h"

namespace {

// Turns control requests on a character device into calls on the fingerprint tables. A request
// passes two switches in veriexecioctl: the first settles permission from the open mode and the
// strictness level, the second copies a dictionary in where one is needed, hands it to a helper
// and copies any answer out. Delete and query both turn a path into a vnode, use it and drop it.
// Open and close share one counter, which turns a second opener away until close lowers it.
int veriexec_dev_usage;

// The path points into the dictionary, so dict has to stay alive during this call; veriexecioctl
// releases it afterwards. A regular file loses its own entry, while a directory stands for the
// table of its whole mount. Any other vnode type changes nothing and returns 0.
int
veriexec_delete(struct lwp *l, prop_dictionary_t dict)
{
	const char *file;
	if (!prop_dictionary_get_cstring_nocopy(dict, "file", &file))
		return EINVAL;
	struct vnode *vp;
	int error = namei_simple_kernel(file, NSM_FOLLOW_NOEMULROOT, &vp);
	if (error != 0)
		return error;
	if (vp->v_type == VREG)
		error = veriexec_file_delete(l, vp);
	else if (vp->v_type == VDIR)
		error = veriexec_table_delete(l, vp->v_mount);
	vrele(vp);
	return error;
}

int
veriexec_query(struct lwp *l, prop_dictionary_t dict, struct prop_xml_ref *ref, u_long cmd)
{
	const char *file;
	if (!prop_dictionary_get_cstring_nocopy(dict, "file", &file))
		return EINVAL;
	struct vnode *vp;
	int error = namei_simple_kernel(file, NSM_FOLLOW_NOEMULROOT, &vp);
	if (error != 0)
		return error;
	prop_dictionary_t rdict = prop_dictionary_create();
	if (rdict == nullptr) {
		vrele(vp);
		return ENOMEM;
	}
	error = veriexec_convert(vp, rdict);
	// The conversion is the last use of the vnode, so its reference goes back before the copyout,
	// whether or not the conversion worked.
	vrele(vp);
	if (error == 0)
		error = prop_dictionary_copyout_ioctl(ref, cmd, rdict);
	prop_object_release(rdict);
	(void)l;
	return error;
}

int veriexecclose(dev_t, int, int, struct lwp *);
int veriexecioctl(dev_t, u_long, void *, int, struct lwp *);

int
veriexecopen(dev_t, int, int, struct lwp *l)
{
	if (kauth_authorize_generic(l->l_cred, KAUTH_GENERIC_ISSUSER, nullptr) != 0)
		return EPERM;
	if (veriexec_dev_usage > 0)
		return EBUSY;
	veriexec_dev_usage++;
	return 0;
}

int
veriexecclose(dev_t, int, int, struct lwp *)
{
	if (veriexec_dev_usage > 0)
		veriexec_dev_usage--;
	return 0;
}

int
veriexecioctl(dev_t, u_long cmd, void *data, int flags, struct lwp *l)
{
	// Permission is settled before a dictionary is copied in, so a refused request allocates
	// nothing. Requests that change tables need a descriptor open for writing, the asking ones
	// need reading, and an unknown command stops here with ENODEV.
	switch (cmd) {
	case VERIEXEC_TABLESIZE:
	case VERIEXEC_LOAD:
	case VERIEXEC_DELETE:
	case VERIEXEC_FLUSH:
		if ((flags & FWRITE) == 0)
			return EPERM;
		if (veriexec_strict > VERIEXEC_LEARNING) {
			log(LOG_WARNING, "Veriexec: Strict mode, modifying tables not permitted.\n");
			return EPERM;
		}
		break;
	case VERIEXEC_QUERY:
	case VERIEXEC_DUMP:
		if ((flags & FREAD) == 0)
			return EPERM;
		break;
	default:
		return ENODEV;
	}

	struct prop_xml_ref *ref = (struct prop_xml_ref *)data;
	prop_dictionary_t dict = nullptr;
	int error = 0;
	switch (cmd) {
	case VERIEXEC_TABLESIZE:
		// Accepted with no work to do, though the write and strictness checks above still apply to
		// it.
		return 0;
	case VERIEXEC_LOAD:
		if ((error = prop_dictionary_copyin_ioctl(ref, cmd, &dict)) != 0)
			return error;
		error = veriexec_file_add(l, dict);
		prop_object_release(dict);
		return error;
	case VERIEXEC_DELETE:
		if ((error = prop_dictionary_copyin_ioctl(ref, cmd, &dict)) != 0)
			return error;
		error = veriexec_delete(l, dict);
		prop_object_release(dict);
		return error;
	case VERIEXEC_QUERY:
		if ((error = prop_dictionary_copyin_ioctl(ref, cmd, &dict)) != 0)
			return error;
		error = veriexec_query(l, dict, ref, cmd);
		prop_object_release(dict);
		return error;
	case VERIEXEC_DUMP: {
		prop_array_t rarray = prop_array_create();
		if (rarray == nullptr)
			return ENOMEM;
		// The array is released below whether the dump or the copyout failed, so both errors share
		// one way out.
		error = veriexec_dump(l, rarray);
		if (error == 0)
			error = prop_array_copyout_ioctl(ref, cmd, rarray);
		prop_object_release(rarray);
		return error;
	}
	case VERIEXEC_FLUSH:
		return veriexec_flush(l);
	}
	return ENODEV;
}

int veriexecread(dev_t, struct uio *, int) { return ENODEV; }
int veriexecwrite(dev_t, struct uio *, int) { return ENODEV; }
void veriexecstop(struct tty *, int) {}
int veriexecpoll(dev_t, int events, struct lwp *) { return events & 0x45; }
paddr_t veriexecmmap(dev_t, off_t, int) { return (paddr_t)-1; }
int veriexeckqfilter(dev_t, struct knote *) { return EINVAL; }

} // namespace

void
veriexecattach(int)
{
}

extern const struct cdevsw veriexec_cdevsw;
const struct cdevsw veriexec_cdevsw = {
	veriexecopen, veriexecclose, veriexecread, veriexecwrite, veriexecioctl, veriexecstop,
	nullptr, veriexecpoll, veriexecmmap, veriexeckqfilter, D_OTHER,
};
DEVSW_RECORD(veriexec, nullptr, &veriexec_cdevsw);

// Its record among the pseudo-devices.
PSEUDO_DEVICE(veriexec);
