// Accept filters: a registry of filters by name (normally filled by
// modules "accf_<name>"), the SO_ACCEPTFILTER option of listening
// sockets, and the removal of a filter from a listener, which hands every
// held connection to the completed queue.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/atomic.h"
#include "sys/kmem.h"
#include "sys/once.h"
#include "sys/queue.h"
#include "sys/rwlock.h"
#include "sys/module.h"
#include "sys/sysctl.h"
#include "sys/socket.h"
#include "sys/socketvar.h"

namespace {

SLIST_HEAD(, accept_filter) accept_filtlsthd = SLIST_HEAD_INITIALIZER(accept_filtlsthd);
krwlock_t accept_filter_lock;
ONCE_DECL(accept_filter_once);

int
accept_filter_init0(void)
{
	rw_init(&accept_filter_lock);
	sysctl_createv(nullptr, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE, "accf",
	    nullptr, nullptr, 0, nullptr, 0, CTL_NET, AF_INET, 4096, CTL_EOL);
	return 0;
}

// Only names of letters, digits and underscores reach the module system.
bool
accf_name_ok(const char *name)
{
	if (*name == '\0')
		return false;
	for (const char *p = name; *p != '\0'; p++)
		if (!((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') ||
		        (*p >= '0' && *p <= '9') || *p == '_'))
			return false;
	return true;
}

struct accept_filter *
accept_filt_find(const char *name)
{
	struct accept_filter *p;
	SLIST_FOREACH(p, &accept_filtlsthd, accf_next)
		if (strcmp(p->accf_name, name) == 0)
			return p;
	return nullptr;
}

} // namespace

void
accept_filter_init(void)
{
	(void)RUN_ONCE(&accept_filter_once, accept_filter_init0);
}

int
accept_filt_add(struct accept_filter *filt)
{
	accept_filter_init();
	rw_enter(&accept_filter_lock, RW_WRITER);
	if (accept_filt_find(filt->accf_name) != nullptr) {
		rw_exit(&accept_filter_lock);
		return EEXIST;
	}
	SLIST_INSERT_HEAD(&accept_filtlsthd, filt, accf_next);
	rw_exit(&accept_filter_lock);
	return 0;
}

int
accept_filt_del(struct accept_filter *filt)
{
	accept_filter_init();
	rw_enter(&accept_filter_lock, RW_WRITER);
	if (__atomic_load_n(&filt->accf_refcnt, __ATOMIC_RELAXED) != 0) {
		rw_exit(&accept_filter_lock);
		return EBUSY;
	}
	SLIST_REMOVE(&accept_filtlsthd, filt, accept_filter, accf_next);
	rw_exit(&accept_filter_lock);
	return 0;
}

struct accept_filter *
accept_filt_get(char *name)
{
	accept_filter_init();
	for (;;) {
		rw_enter(&accept_filter_lock, RW_READER);
		struct accept_filter *p = accept_filt_find(name);
		if (p != nullptr)
			atomic_inc_uint(&p->accf_refcnt);
		rw_exit(&accept_filter_lock);
		if (p != nullptr)
			return p;
		if (!accf_name_ok(name))
			return nullptr;
		char buf[32];
		snprintf(buf, sizeof(buf), "accf_%s", name);
		u_int gen = module_gen;
		(void)module_autoload(buf, 0);
		if (gen == module_gen)
			return nullptr;
	}
}

int
accept_filt_clear(struct socket *so)
{
	KASSERT(solocked(so));
	if ((so->so_options & SO_ACCEPTCONN) == 0)
		return EINVAL;
	if (so->so_accf != nullptr) {
		struct socket *so2, *next;
		for (so2 = TAILQ_FIRST(&so->so_q0); so2 != nullptr; so2 = next) {
			next = TAILQ_NEXT(so2, so_qe);
			if (so2->so_upcall == nullptr)
				continue;
			so2->so_upcall = nullptr;
			so2->so_upcallarg = nullptr;
			so2->so_options &= ~SO_ACCEPTFILTER;
			so2->so_rcv.sb_flags &= ~SB_UPCALL;
			soisconnected(so2);
		}
		struct so_accf *af = so->so_accf;
		if (af->so_accept_filter != nullptr && af->so_accept_filter->accf_destroy != nullptr)
			(*af->so_accept_filter->accf_destroy)(so);
		if (af->so_accept_filter_str != nullptr)
			kmem_free(af->so_accept_filter_str, 16);
		if (af->so_accept_filter != nullptr)
			atomic_dec_uint(&af->so_accept_filter->accf_refcnt);
		kmem_free(af, sizeof(*af));
		so->so_accf = nullptr;
	}
	so->so_options &= ~SO_ACCEPTFILTER;
	return 0;
}

int
accept_filt_getopt(struct socket *so, struct sockopt *sopt)
{
	KASSERT(solocked(so));
	if ((so->so_options & SO_ACCEPTCONN) == 0 || (so->so_options & SO_ACCEPTFILTER) == 0 ||
	    so->so_accf == nullptr)
		return EINVAL;
	struct accept_filter_arg afa;
	memset(&afa, 0, sizeof(afa));
	strlcpy(afa.af_name, so->so_accf->so_accept_filter->accf_name, sizeof(afa.af_name));
	if (so->so_accf->so_accept_filter_str != nullptr)
		strlcpy(afa.af_arg, so->so_accf->so_accept_filter_str, sizeof(afa.af_arg));
	return sockopt_set(sopt, &afa, sizeof(afa));
}

int
accept_filt_setopt(struct socket *so, const struct sockopt *sopt)
{
	accept_filter_init();
	if (sopt == nullptr || sopt->sopt_size == 0) {
		solock(so);
		return accept_filt_clear(so);
	}
	struct accept_filter_arg afa;
	int error = sockopt_get(sopt, &afa, sizeof(afa));
	if (error) {
		solock(so);
		return error;
	}
	afa.af_name[sizeof(afa.af_name) - 1] = '\0';
	afa.af_arg[sizeof(afa.af_arg) - 1] = '\0';
	struct accept_filter *filt = accept_filt_get(afa.af_name);
	if (filt == nullptr) {
		solock(so);
		return ENOENT;
	}
	struct so_accf *newaf = (struct so_accf *)kmem_zalloc(sizeof(*newaf), KM_SLEEP);
	if (filt->accf_create != nullptr && afa.af_name[0] != '\0') {
		newaf->so_accept_filter_str = (char *)kmem_zalloc(16, KM_SLEEP);
		strlcpy(newaf->so_accept_filter_str, afa.af_name, 16);
	}
	solock(so);
	if ((so->so_options & SO_ACCEPTCONN) == 0 || so->so_accf != nullptr) {
		error = EINVAL;
		goto out;
	}
	if (filt->accf_create != nullptr) {
		newaf->so_accept_filter_arg = (*filt->accf_create)(so, afa.af_arg);
		if (newaf->so_accept_filter_arg == nullptr) {
			error = EINVAL;
			goto out;
		}
	}
	newaf->so_accept_filter = filt;
	so->so_accf = newaf;
	so->so_options |= SO_ACCEPTFILTER;
	return 0;
out:
	if (newaf->so_accept_filter_str != nullptr)
		kmem_free(newaf->so_accept_filter_str, 16);
	kmem_free(newaf, sizeof(*newaf));
	atomic_dec_uint(&filt->accf_refcnt);
	return error;
}
