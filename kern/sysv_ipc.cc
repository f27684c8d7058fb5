// What the three interprocess facilities share: the permission check and
// kern.ipc with its export of one facility's limits and descriptors.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/kauth.h"
#include "sys/kmem.h"
#include "sys/sysctl.h"
#include "sys/ipc.h"

// A kernel without one of the facilities lacks its export.
#pragma weak msg_export
#pragma weak sem_export
#pragma weak shm_export
#pragma weak sysctl_kern_sysvipc50

int
ipcperm(kauth_cred_t cred, struct ipc_perm *perm, int mode)
{
	if (kauth_authorize_generic(cred, KAUTH_GENERIC_ISSUSER, nullptr) == 0)
		return 0;
	const uid_t euid = kauth_cred_geteuid(cred);
	// IPC_M asks for control, not access: the mode bits do not count, only the owner or creator
	// passes, and refusal is EPERM where the others give EACCES.
	if (mode == IPC_M)
		return euid == perm->uid || euid == perm->cuid ? 0 : EPERM;
	// Built as owner bits, then shifted to one other class: read and write give 0600, which
	// becomes 0060 for a group match and 0006 otherwise. Just that class is tested, so an owner
	// under mode 0066 is refused.
	uint32_t mask = 0;
	if (mode & IPC_R)
		mask |= 0400;
	if (mode & IPC_W)
		mask |= 0200;
	if (euid == perm->uid || euid == perm->cuid)
		;
	else {
		const gid_t egid = kauth_cred_getegid(cred);
		int ismember = 0;
		bool group = egid == perm->gid;
		if (!group && kauth_cred_ismember_gid(cred, perm->gid, &ismember) == 0 && ismember)
			group = true;
		if (!group && egid == perm->cgid)
			group = true;
		ismember = 0;
		if (!group && kauth_cred_ismember_gid(cred, perm->cgid, &ismember) == 0 && ismember)
			group = true;
		mask >>= group ? 3 : 6;
	}
	return (perm->mode & mask) == mask ? 0 : EACCES;
}

void
ipc_perm_export(struct ipc_perm_sysctl *out, const struct ipc_perm *in)
{
	out->_key = in->_key;
	out->uid = in->uid;
	out->gid = in->gid;
	out->cuid = in->cuid;
	out->cgid = in->cgid;
	out->mode = in->mode;
	out->_seq = in->_seq;
	out->_pad = 0;
}

static int
sysctl_kern_sysvipc(SYSCTLFN_ARGS)
{
	(void)newp;
	(void)newlen;
	(void)oname;
	(void)rnode;
	// The weak handler, if linked in, gets the first look; EPASSTHROUGH means the request is not
	// one of its own.
	if (sysctl_kern_sysvipc50 != nullptr) {
		const int error = sysctl_kern_sysvipc50(SYSCTLFN_CALL(rnode));
		if (error != EPASSTHROUGH)
			return error;
	}
	if (namelen != 1)
		return EINVAL;
	const struct sysvipc_export *ex = nullptr;
	switch (name[0]) {
	case KERN_SYSVIPC_MSG_INFO:
		ex = &msg_export;
		break;
	case KERN_SYSVIPC_SEM_INFO:
		ex = &sem_export;
		break;
	case KERN_SYSVIPC_SHM_INFO:
		ex = &shm_export;
		break;
	default:
		return EINVAL;
	}
	// The exports are weak, so a kernel without the facility has a null address here.
	if (ex == nullptr)
		return EINVAL;
	const int nslots = ex->nslots();
	const size_t full = ex->limits_size + (size_t)nslots * ex->rec_size;
	if (oldp == nullptr) {
		*oldlenp = full;
		return 0;
	}
	if (*oldlenp < ex->limits_size) {
		*oldlenp = 0;
		return ENOMEM;
	}
	const size_t buflen = MIN(full, *oldlenp);
	// Zeroed because a slot may have gone since nslots was asked; its record then goes out as
	// zeros, not as old memory.
	char *buf = (char *)kmem_zalloc(buflen, KM_SLEEP);
	ex->limits(buf);
	size_t len = ex->limits_size;
	int error = 0;
	// Exactly the limits record asks for the limits alone.
	for (int i = 0; *oldlenp > ex->limits_size && i < nslots; i++) {
		// Only whole records are written. With limits of 40 bytes, records of 100 and room for
		// 250, two records fit: 240 bytes are copied out and the call still ends in ENOMEM.
		if (len + ex->rec_size > buflen) {
			error = ENOMEM;
			break;
		}
		(void)ex->slot(i, buf + len);
		len += ex->rec_size;
	}
	*oldlenp = len;
	const int cerr = sysctl_copyout(l, buf, oldp, len);
	kmem_free(buf, buflen);
	return cerr != 0 ? cerr : error;
}

SYSCTL_SETUP(sysctl_ipc_setup, "kern.ipc")
{
	sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE, "kern", nullptr,
	    nullptr, 0, nullptr, 0, CTL_KERN, CTL_EOL);
	sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE, "ipc", nullptr,
	    nullptr, 0, nullptr, 0, CTL_KERN, KERN_SYSVIPC, CTL_EOL);
	sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_STRUCT, "sysvipc_info",
	    nullptr, sysctl_kern_sysvipc, 0, nullptr, 0, CTL_KERN, KERN_SYSVIPC, KERN_SYSVIPC_INFO,
	    CTL_EOL);
}
