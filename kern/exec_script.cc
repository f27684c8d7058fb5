// "#!" interpreter scripts: the first line names the interpreter and at
// most one argument; the interpreter runs with the script's path.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/kmem.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/exec.h"
#include "lib/libkern/libkern.h"
#include "sys/module.h"

// Turns a "#!" header into a second exec of the interpreter it names. The makecmds routine cuts
// the first line up in place, copies the pieces into a vector of extra arguments, and calls
// check_exec again on the same package with EXEC_INDIR set. On success the package takes over the
// vector; on failure it is freed here together with the mapping commands.
static char *
fakearg_dup(const char *s, size_t *lenp)
{
	const size_t len = strlen(s) + 1;
	char *d = (char *)kmem_alloc(len, KM_SLEEP);
	memcpy(d, s, len);
	*lenp = len;
	return d;
}

// Each string is freed with its recorded fa_len, and the vector with the same four-slot size it
// was allocated with; change both together.
static void
fakeargs_free(struct exec_fakearg *fa, size_t n)
{
	for (size_t i = 0; i < n; i++)
		kmem_free(fa[i].fa_arg, fa[i].fa_len);
	kmem_free(fa, 4 * sizeof(*fa));
}

int
exec_script_makecmds(struct lwp *l, struct exec_package *epp)
{
	char *hdr = (char *)epp->ep_hdr;
	int error;

	// Interpreters are not scripts themselves.
	if ((epp->ep_flags & EXEC_INDIR) != 0 || epp->ep_hdrvalid < 2 || hdr[0] != '#' ||
	    hdr[1] != '!')
		return ENOEXEC;
	const u_int lim = epp->ep_hdrvalid < (u_int)EXEC_SCRIPT_HDRSZ ? epp->ep_hdrvalid : (u_int)EXEC_SCRIPT_HDRSZ;
	char *cp = hdr + 2;
	while (cp < hdr + lim && *cp != '\n')
		cp++;
	// A first line with no newline inside the limit is refused before the buffer has been
	// modified.
	if (cp >= hdr + lim)
		return ENOEXEC;
	*cp = '\0';

	cp = hdr + 2;
	while (*cp == ' ' || *cp == '\t')
		cp++;
	char *name = cp;
	while (*cp != '\0' && *cp != ' ' && *cp != '\t')
		cp++;
	char *arg = nullptr;
	if (*cp != '\0') {
		*cp++ = '\0';
		while (*cp == ' ' || *cp == '\t')
			cp++;
		if (*cp != '\0')
			arg = cp; // the whole rest, blanks included
	}

	// The line "#!/bin/sh -e x" run as /tmp/s gives "/bin/sh", "-e x" and "/tmp/s", so n ends at 3
	// of the 4 slots.
	struct exec_fakearg *fa =
	    (struct exec_fakearg *)kmem_zalloc(4 * sizeof(struct exec_fakearg), KM_SLEEP);
	size_t n = 0;
	fa[n].fa_arg = fakearg_dup(name, &fa[n].fa_len);
	n++;
	if (arg != nullptr) {
		fa[n].fa_arg = fakearg_dup(arg, &fa[n].fa_len);
		n++;
	}
	fa[n].fa_arg = (char *)kmem_zalloc(MAXINTERP, KM_SLEEP);
	fa[n].fa_len = MAXINTERP;
	strlcpy(fa[n].fa_arg, epp->ep_name, MAXINTERP);
	n++;

	char interp[MAXINTERP];
	strlcpy(interp, name, sizeof(interp));
	// The nested check works on the same package, so the script's vnode is kept aside to be
	// released on either outcome.
	struct vnode *scriptvp = epp->ep_vp;
	epp->ep_flags |= EXEC_INDIR;
	epp->ep_hdrvalid = 0;
	error = check_exec(l, epp, interp);
	epp->ep_flags |= EXEC_DESTR;
	if (error == 0) {
		if (exec_fileops != nullptr)
			exec_fileops->ef_rele(scriptvp);
		epp->ep_flags |= EXEC_HASARGL | EXEC_SKIPARG;
		epp->ep_fa = fa;
		epp->ep_fa_len = n;
		return 0;
	}
	// check_exec released the interpreter's vnode; the script's is ours.
	if (exec_fileops != nullptr)
		exec_fileops->ef_rele(scriptvp);
	epp->ep_vp = nullptr;
	fakeargs_free(fa, n);
	kill_vmcmds(&epp->ep_vmcmds);
	return error;
}

const struct execsw exec_script_execsw = {
    EXEC_SCRIPT_HDRSZ, exec_script_makecmds, nullptr, nullptr, EXECSW_PRIO_ANY, 0, copyargs,
    nullptr, nullptr, exec_setup_stack,
};

// Its record among the built-in modules.
BUILTIN_EXEC(exec_script, exec_script_execsw);
