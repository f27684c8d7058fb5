// The capture operation table drivers call, and its placeholder: until the
// capture device starts, registrations are remembered and replayed to the
// real operations at the hand-over, so drivers need not know whether
// capture is present.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/malloc.h"
#include "sys/mutex.h"
#include "sys/condvar.h"
#include "sys/queue.h"
#include "sys/initstep.h"
#include "net/bpf.h"

namespace {

struct laglist {
	struct ifnet *lag_ifp;
	u_int lag_dlt;
	u_int lag_hlen;
	struct bpf_if **lag_drvp;
	TAILQ_ENTRY(laglist) lag_entries;
};

TAILQ_HEAD(, laglist) lagdrvs = TAILQ_HEAD_INITIALIZER(lagdrvs);
kmutex_t handovermtx;
kcondvar_t handovercv;
bool handover;

void
bpf_stub_attach(struct ifnet *ifp, u_int dlt, u_int hlen, struct bpf_if **drvp)
{
	struct laglist *lag = (struct laglist *)malloc(sizeof(*lag), M_DEVBUF, M_WAITOK);
	lag->lag_ifp = ifp;
	lag->lag_dlt = dlt;
	lag->lag_hlen = hlen;
	lag->lag_drvp = drvp;

	bool waited = false;
	mutex_enter(&handovermtx);
	while (handover) {
		waited = true;
		cv_wait(&handovercv, &handovermtx);
	}
	if (!waited) {
		*drvp = nullptr;
		TAILQ_INSERT_TAIL(&lagdrvs, lag, lag_entries);
		mutex_exit(&handovermtx);
		return;
	}
	mutex_exit(&handovermtx);
	free(lag, M_DEVBUF);
	bpf_ops->bpf_attach(ifp, dlt, hlen, drvp);
}

void
bpf_stub_detach(struct ifnet *ifp)
{
	bool waited = false;
	mutex_enter(&handovermtx);
	while (handover) {
		waited = true;
		cv_wait(&handovercv, &handovermtx);
	}
	if (waited) {
		mutex_exit(&handovermtx);
		bpf_ops->bpf_detach(ifp);
		return;
	}
	struct laglist *lag = TAILQ_FIRST(&lagdrvs);
	while (lag != nullptr) {
		struct laglist *next = TAILQ_NEXT(lag, lag_entries);
		if (lag->lag_ifp == ifp) {
			TAILQ_REMOVE(&lagdrvs, lag, lag_entries);
			free(lag, M_DEVBUF);
		}
		lag = next;
	}
	mutex_exit(&handovermtx);
}

void bpf_stub_null(struct ifnet *, u_int, u_int) {}
// Unreachable: the placeholder attach leaves every driver pointer clear.
void
bpf_stub_warn()
{
#ifdef DIAGNOSTIC
	printf("bpf method called without attached bpf_if\n");
#endif
}
void bpf_stub_warn_tap(struct bpf_if *, u_char *, u_int) { bpf_stub_warn(); }
void bpf_stub_warn_mtap(struct bpf_if *, struct mbuf *) { bpf_stub_warn(); }
void bpf_stub_warn_mtap2(struct bpf_if *, void *, u_int, struct mbuf *) { bpf_stub_warn(); }
void bpf_stub_warn_mtap_af(struct bpf_if *, uint32_t, struct mbuf *) { bpf_stub_warn(); }
void bpf_stub_warn_sl_in(struct bpf_if *, u_char *, struct mbuf **) { bpf_stub_warn(); }
void bpf_stub_warn_sl_out(struct bpf_if *, u_char *, struct mbuf *) { bpf_stub_warn(); }

} // namespace

struct bpf_ops bpf_ops_stub = {
	bpf_stub_attach, bpf_stub_detach, bpf_stub_null, bpf_stub_warn_tap,
	bpf_stub_warn_mtap, bpf_stub_warn_mtap2, bpf_stub_warn_mtap_af,
	bpf_stub_warn_sl_in, bpf_stub_warn_sl_out,
};

struct bpf_ops *bpf_ops = &bpf_ops_stub;

void
bpf_setops(void)
{
	mutex_init(&handovermtx, MUTEX_DEFAULT, IPL_NONE);
	cv_init(&handovercv, "bpfops");
	TAILQ_INIT(&lagdrvs);
	handover = false;
	bpf_ops = &bpf_ops_stub;
}
INIT_STEP(bpf_setops);

void
bpf_ops_handover_enter(struct bpf_ops *newops)
{
	mutex_enter(&handovermtx);
	handover = true;
	struct laglist *lag;
	while ((lag = TAILQ_FIRST(&lagdrvs)) != nullptr) {
		TAILQ_REMOVE(&lagdrvs, lag, lag_entries);
		mutex_exit(&handovermtx);
		newops->bpf_attach(lag->lag_ifp, lag->lag_dlt, lag->lag_hlen, lag->lag_drvp);
		free(lag, M_DEVBUF);
		mutex_enter(&handovermtx);
	}
	mutex_exit(&handovermtx);
}

void
bpf_ops_handover_exit(void)
{
	mutex_enter(&handovermtx);
	handover = false;
	cv_broadcast(&handovercv);
	mutex_exit(&handovermtx);
}
