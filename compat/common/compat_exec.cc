// Emulation roots: the directory an emulation's programs and libraries
// live under, found once per exec; interpreters looked up there first and
// then in the ordinary tree; table-driven flag translation; the report of
// a directory offset an emulated program cannot hold.
#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/kauth.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/namei.h"
#include "sys/vnode.h"
#include "sys/mount.h"
#include "sys/exec.h"
#include "sys/syslog.h"
#include "sys/kmem.h"
#include "sys/syscallvar.h"
#include "kern/subr_prf.h"
#include "compat/common/compat_exec.h"

int
emul_find_root(struct lwp *, struct exec_package *epp)
{
	if (epp->ep_emul_root != nullptr)
		return 0;
	const struct emul *e = epp->ep_esch != nullptr ? epp->ep_esch->es_emul : nullptr;
	if (e == nullptr || e->e_path == nullptr)
		return 0;
	struct vnode *vp;
	const int error = namei_simple_kernel(e->e_path, NSM_FOLLOW_NOEMULROOT, &vp);
	if (error == 0)
		epp->ep_emul_root = vp;
	return error;
}

int
emul_find_interp(struct lwp *l, struct exec_package *epp, const char *itp)
{
	struct pathbuf *pb = pathbuf_create(itp);
	if (pb == nullptr)
		return ENOMEM;
	const struct emul *e = epp->ep_esch != nullptr ? epp->ep_esch->es_emul : nullptr;
	// A missing root is no error here: the ordinary tree is tried alone.
	if (e != nullptr && e->e_path != nullptr && epp->ep_emul_root == nullptr)
		(void)emul_find_root(l, epp);
	if (epp->ep_interp != nullptr) {
		vrele(epp->ep_interp);
		epp->ep_interp = nullptr;
	}
	struct nameidata nd;
	if (epp->ep_emul_root != nullptr) {
		NDINIT(&nd, LOOKUP, FOLLOW | TRYEMULROOT | EMULROOTSET, pb);
		nd.ni_erootdir = epp->ep_emul_root;
	} else {
		NDINIT(&nd, LOOKUP, FOLLOW, pb);
	}
	nd.ni_cnd.cn_cred = l->l_cred;
	const int error = namei(&nd);
	epp->ep_interp = error == 0 ? nd.ni_vp : nullptr;
	pathbuf_destroy(pb);
	return error;
}

int
emul_flags_translate(const struct emul_flags_xtab *tab, int in, int *leftover)
{
	int out = 0;
	for (; tab->omask != 0; tab++)
		if ((in & tab->omask) == tab->oval) {
			in &= ~tab->omask;
			out |= tab->nval;
		}
	if (leftover != nullptr)
		*leftover = in;
	return out;
}

void
compat_offseterr(struct vnode *vp, const char *msg)
{
	struct mount *mp = vp != nullptr ? vp->v_mount : nullptr;
	log(LOG_ERR, "%s: dir offset too large on fs %s (mounted from %s)\n", msg,
	    mp != nullptr ? mp->mnt_stat.f_mntonname : "?",
	    mp != nullptr ? mp->mnt_stat.f_mntfromname : "?");
	// And on the caller's terminal, when it has one.
	struct proc *const p = curproc;
	mutex_enter(proc_lock);
	struct tty *tp = (p->p_lflag & PL_CONTROLT) != 0 && p->p_pgrp != nullptr
	    ? p->p_pgrp->pg_session->s_ttyp : nullptr;
	if (tp != nullptr)
		(void)kprintf_internal("%s: dir offset too large for emulated program\n", PRF_TTY, tp,
		    nullptr, msg);
	mutex_exit(proc_lock);
}

int
compat_elf_check_interp(struct exec_package *epp, char *itp, const char *suffix)
{
	if (itp == nullptr)
		return 0;
	if (epp->ep_interp != nullptr ||
	    (strcmp(itp, "/usr/libexec/ld.elf_so") != 0 && strcmp(itp, "/libexec/ld.elf_so") != 0))
		return 0;
	char *path = (char *)kmem_alloc(MAXPATHLEN, KM_SLEEP);
	snprintf(path, MAXPATHLEN, "%s-%s", itp, suffix);
	struct vnode *vp;
	const int error = namei_simple_kernel(path, NSM_FOLLOW_NOEMULROOT, &vp);
	if (error == 0) {
		epp->ep_interp = vp;
		strlcpy(itp, path, MAXPATHLEN);
	}
	kmem_free(path, MAXPATHLEN);
	return error;
}
