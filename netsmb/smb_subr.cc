// Common routines of the requester: its malloc types, owned copies of
// strings and addresses, the string writers and the server error mapping.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/systm.h"
#include "sys/malloc.h"
#include "sys/socket.h"
#include "sys/syslog.h"
#include "sys/proc.h"
#include "sys/lwp.h"
#include "sys/signalvar.h"
#include "lib/libkern/libkern.h"
#include "netsmb/mchain.h"
#include "netsmb/iconv.h"
#include "netsmb/smb_conn.h"
#include "netsmb/smb_subr.h"

MALLOC_DEFINE(M_SMBSTR, "smbstr", "SMB strings");
MALLOC_DEFINE(M_SMBTEMP, "smbtemp", "SMB temporary buffers");

namespace {

// Copied user buffers are bounded: they hold names and passwords.
constexpr size_t SMB_MEMDUPIN_MAX = 8192;

struct smb_errmap {
	int	code;
	int	error;
};

// DOS errors (class 1).
const struct smb_errmap smb_doserr[] = {
	{1, EINVAL}, {2, ENOENT}, {3, ENOENT}, {4, EMFILE}, {5, EACCES}, {6, EBADF},
	{7, EINVAL}, {8, ENOMEM}, {9, EFAULT}, {10, EINVAL}, {11, EINVAL}, {12, EACCES},
	{13, E2BIG}, {15, ENXIO}, {16, ENOENT}, {17, EXDEV}, {18, ENOENT}, {21, ENXIO},
	{32, EACCES}, {33, EDEADLK}, {66, ENOENT}, {67, ENOENT}, {80, EEXIST}, {87, EINVAL},
	{112, EDQUOT}, {123, ENOENT}, {145, ENOTEMPTY}, {158, 0}, {183, EEXIST},
	{1022, EMSGSIZE},
};

// Server errors (class 2); NetBIOS name errors (6) are logged apart.
const struct smb_errmap smb_srverr[] = {
	{1, EINVAL}, {2, EAUTH}, {3, EIO}, {4, EACCES}, {5, ENETRESET}, {6, EAUTH},
	{91, EAUTH}, {2239, EPERM}, {2240, EPERM}, {2241, EPERM}, {2242, EAUTH},
	{65535, EBADRPC},
};

// Hardware errors (class 3).
const struct smb_errmap smb_hrderr[] = {
	{19, EROFS}, {20, ENODEV}, {21, EIO}, {22, EIO}, {23, EIO}, {24, EBADRPC},
	{31, ECANCELED}, {32, ETXTBSY}, {33, EDEADLK},
};

int
smb_errlookup(const struct smb_errmap *map, size_t n, int code, int *error)
{
	for (size_t i = 0; i < n; i++) {
		if (map[i].code == code) {
			*error = map[i].error;
			return 1;
		}
	}
	return 0;
}

} // namespace

int
smb_maperror(int eclass, int eno)
{
	if (eclass == 0 && eno == 0)
		return 0;
	int error;
	switch (eclass) {
	case 1:
		if (smb_errlookup(smb_doserr, __arraycount(smb_doserr), eno, &error))
			return error;
		break;
	case 2:
		if (eno == 6)
			log(LOG_ERR, "NetBIOS name is invalid\n");
		if (smb_errlookup(smb_srverr, __arraycount(smb_srverr), eno, &error))
			return error;
		break;
	case 3:
		if (smb_errlookup(smb_hrderr, __arraycount(smb_hrderr), eno, &error))
			return error;
		break;
	}
	log(LOG_ERR, "Unmapped error %d:%d\n", eclass, eno);
	return EBADRPC;
}

char *
smb_strdup(const char *s)
{
	if (s == nullptr)
		s = "";
	const size_t len = strlen(s) + 1;
	char *p = (char *)malloc(len, M_SMBSTR, M_WAITOK);
	memcpy(p, s, len);
	return p;
}

char *
smb_strdupin(const char *uaddr, size_t maxlen)
{
	char *p = (char *)malloc(maxlen + 1, M_SMBSTR, M_WAITOK);
	size_t done = 0;
	if (copyinstr(uaddr, p, maxlen + 1, &done) != 0) {
		free(p, M_SMBSTR);
		return nullptr;
	}
	return p;
}

void *
smb_memdupin(const void *uaddr, size_t len)
{
	if (len > SMB_MEMDUPIN_MAX)
		return nullptr;
	void *p = malloc(len == 0 ? 1 : len, M_SMBSTR, M_WAITOK);
	if (copyin(uaddr, p, len) != 0) {
		free(p, M_SMBSTR);
		return nullptr;
	}
	return p;
}

void
smb_strfree(char *s)
{
	free(s, M_SMBSTR);
}

void
smb_memfree(void *p)
{
	free(p, M_SMBSTR);
}

void *
smb_zmalloc(size_t size, struct malloc_type *type)
{
	return malloc(size, type, M_WAITOK | M_ZERO);
}

struct sockaddr *
dup_sockaddr(const struct sockaddr *sa, int canwait)
{
	struct sockaddr *sa2 =
	    (struct sockaddr *)malloc(sa->sa_len, M_SMBSTR, canwait ? M_WAITOK : M_NOWAIT);
	if (sa2 != nullptr)
		memcpy(sa2, sa, sa->sa_len);
	return sa2;
}

int
smb_copy_iconv(struct mbchain *mbp, const char *src, char *dst, size_t len)
{
	size_t outlen = len;
	return iconv_conv(mbp->mb_copyarg, &src, &len, &dst, &outlen);
}

int
smb_put_dmem(struct mbchain *mbp, struct smb_vc *vcp, const char *src, size_t size, int)
{
	if (size == 0)
		return 0;
	if (vcp->vc_toserver == nullptr)
		return mb_put_mem(mbp, src, size, MB_COPY_SYSTEM);
	mbp->mb_copier = smb_copy_iconv;
	mbp->mb_copyarg = vcp->vc_toserver;
	return mb_put_mem(mbp, src, size, MB_COPY_CUSTOM);
}

int
smb_put_dstring(struct mbchain *mbp, struct smb_vc *vcp, const char *src, int caseopt)
{
	int error = smb_put_dmem(mbp, vcp, src, strlen(src), caseopt);
	if (error)
		return error;
	return mb_put_uint8(mbp, 0);
}

int
smb_proc_intr(struct lwp *l)
{
	if (l == nullptr)
		return 0;
	struct proc *p = l->l_proc;
	if (p == nullptr)
		return 0;
	mutex_enter(&p->p_lock);
	const int pending = sigispending(l, 0);
	mutex_exit(&p->p_lock);
	return pending ? EINTR : 0;
}
