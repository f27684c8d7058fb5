// Congestion control: Reno and NewReno, and the registry of algorithms by
// name with a reference count of the connections using each.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/systm.h"
#include "sys/kmem.h"
#include "sys/mutex.h"
#include "sys/queue.h"
#include "lib/libkern/libkern.h"
#include "netinet/in.h"
#include "netinet/tcp.h"
#include "netinet/tcp_var.h"
#include "netinet/tcp_congctl.h"

#pragma weak tcp_output

// Grows and shrinks a connection's congestion window as ACKs, duplicate ACKs, timeouts and ECN
// marks arrive, and keeps the list that maps algorithm names to operation tables. TCP input calls
// through the table in t_congctl; NewReno shares Reno's timeout and congestion functions and puts
// its own checks around the others. The functions share t_partialacks, which is -1 outside fast
// recovery and zero or more inside it. tcp_congctl_init has to run first, because selecting an
// algorithm for a connection takes the mutex it creates.
int tcp_do_abc = 1;
int tcp_abc_aggressive = 1;
int tcprexmtthresh = 3;
char tcp_congctl_global_name[TCPCC_MAXLEN];
char tcp_congctl_avail[TCPCC_AVAILLEN];

namespace {

// A connection stores the operations table, not this entry, so getting from a connection to its
// reference count takes a search by congctl_ctl.
struct tcp_congctlent {
	TAILQ_ENTRY(tcp_congctlent) congctl_ent;
	const struct tcp_congctl *congctl_ctl;
	u_int	congctl_refcnt;
	char	congctl_name[TCPCC_MAXLEN];
};
TAILQ_HEAD(, tcp_congctlent) tcp_congctlhd = TAILQ_HEAD_INITIALIZER(tcp_congctlhd);
struct tcp_congctlent *tcp_congctl_global;
kmutex_t tcp_congctl_mtx;

// Without tcp_output in the kernel the weak symbol is null, and a caller's window changes then
// stand with nothing sent.
void
output(struct tcpcb *tp)
{
	if (tcp_output != nullptr)
		(void)tcp_output(tp);
}

void
stop_rexmt(struct tcpcb *tp)
{
	callout_stop(&tp->t_timer[TCPT_REXMT]);
}

// Half the smaller of the offered and the congestion window, in whole segments and at least two.
// With snd_wnd 20000, snd_cwnd 10000 and t_segsz 1460, 5000 / 1460 gives 3.
u_long
reduced_window(const struct tcpcb *tp)
{
	u_long win = (tp->snd_wnd < tp->snd_cwnd ? tp->snd_wnd : tp->snd_cwnd) / 2 / tp->t_segsz;
	return win < 2 ? 2 : win;
}

void
tcp_reno_congestion_exp(struct tcpcb *tp)
{
	tp->snd_ssthresh = tp->snd_cwnd = reduced_window(tp) * tp->t_segsz;
	// tcp_input acts on another ECN echo only once snd_una has reached snd_recover, so one window
	// full of marks cuts the window once.
	tp->snd_recover = tp->snd_max;
	if (tp->t_flags & TF_ECN_PERMIT)
		tp->t_flags |= TF_ECN_SND_CWR;
}

// Halves the window, resends the segment at the ACK point and returns 0, which tells tcp_input
// that the duplicate ACK is used up.
int
tcp_reno_fast_retransmit(struct tcpcb *tp, const struct tcphdr *th)
{
	const tcp_seq onxt = tp->snd_nxt;
	tcp_reno_congestion_exp(tp);
	tp->t_partialacks = 0;
	stop_rexmt(tp);
	// A retransmitted segment gives no usable round-trip sample, as its ACK could belong to either
	// copy.
	tp->t_rtttime = 0;
	if (tp->t_flags & TF_WILL_SACK) {
		// With SACK, snd_nxt stays where it is; the position is noted in sack_newdata and one
		// segment's worth of window is opened.
		tp->snd_cwnd = tp->t_segsz;
		tp->t_dupacks = (short)tcprexmtthresh;
		tp->sack_newdata = tp->snd_nxt;
		output(tp);
		return 0;
	}
	// A one-segment window with snd_nxt moved back makes output send just the missing segment.
	tp->snd_cwnd = tp->t_segsz;
	tp->snd_nxt = ntohl(th->th_ack);
	output(tp);
	// Each duplicate ACK means a segment has left the network, so the window is widened by that
	// many: three of 1460 add 4380 to snd_ssthresh.
	tp->snd_cwnd = tp->snd_ssthresh + (u_long)tp->t_dupacks * tp->t_segsz;
	// Goes back to where sending had got to, so data already in flight is not sent again.
	if (seq_gt(onxt, tp->snd_nxt))
		tp->snd_nxt = onxt;
	return 0;
}

void
tcp_reno_slow_retransmit(struct tcpcb *tp)
{
	// Has to be computed before snd_cwnd drops to one segment, or the threshold would always come
	// out at the minimum of two.
	const u_long win = reduced_window(tp);
	tp->snd_cwnd = tp->t_segsz;
	tp->snd_ssthresh = win * tp->t_segsz;
	tp->t_partialacks = -1;
	tp->t_dupacks = 0;
	tp->t_bytes_acked = 0;
}

void
tcp_reno_fast_retransmit_newack(struct tcpcb *tp, const struct tcphdr *)
{
	// Outside recovery, new data acknowledged only ends the run of duplicates.
	if (tp->t_partialacks < 0) {
		tp->t_dupacks = 0;
		return;
	}
	if (tp->snd_cwnd > tp->snd_ssthresh)
		tp->snd_cwnd = tp->snd_ssthresh;
	tp->t_partialacks = -1;
	tp->t_dupacks = 0;
	tp->t_bytes_acked = 0;
}

// Slow start below snd_ssthresh, congestion avoidance from there on. Needs snd_una from before
// this ACK, since the acknowledged amount is the difference.
void
tcp_reno_newack(struct tcpcb *tp, const struct tcphdr *th)
{
	const u_long cw = tp->snd_cwnd;
	const u_long incr = tp->t_segsz;
	u_long grow;
	if (tcp_do_abc) {
		const uint32_t acked = ntohl(th->th_ack) - tp->snd_una;
		if (cw >= tp->snd_ssthresh) {
			tp->t_bytes_acked += acked;
			// Counting bytes, a window of 14600 grows by one segment for each 14600 bytes
			// acknowledged; the remainder carries over.
			if (tp->t_bytes_acked >= cw) {
				tp->t_bytes_acked -= (uint32_t)cw;
				grow = incr;
			} else
				grow = 0;
		} else {
			// Two segments per ACK are allowed only while snd_nxt is at snd_max, that is, while
			// nothing is being sent again.
			const u_long limit = tcp_abc_aggressive && tp->snd_nxt == tp->snd_max ?
			    2 * incr : incr;
			grow = acked < limit ? acked : limit;
		}
	} else
		grow = cw >= tp->snd_ssthresh ? incr * incr / cw : incr;
	// A window above what the peer's scaled 16-bit field can offer would have no effect.
	const u_long cap = (u_long)TCP_MAXWIN << tp->snd_scale;
	tp->snd_cwnd = cw + grow < cap ? cw + grow : cap;
}

int
tcp_newreno_fast_retransmit(struct tcpcb *tp, const struct tcphdr *th)
{
	// An ACK below snd_high starts no recovery: the count begins again, and the nonzero return
	// lets tcp_input go on without cutting the window.
	if (seq_lt(ntohl(th->th_ack), tp->snd_high)) {
		tp->t_dupacks = 0;
		return 1;
	}
	return tcp_reno_fast_retransmit(tp, th);
}

void
tcp_newreno_fast_retransmit_newack(struct tcpcb *tp, const struct tcphdr *th)
{
	const tcp_seq ack = ntohl(th->th_ack);
	// Unlike Reno, an ACK short of snd_recover does not end recovery; it shows another hole at
	// ack, which is resent at once.
	if (tp->t_partialacks < 0) {
		tp->t_dupacks = 0;
	} else if (seq_lt(ack, tp->snd_recover)) {
		if (++tp->t_partialacks == 1)
			stop_rexmt(tp);
		tp->t_rtttime = 0;
		const tcp_seq onxt = tp->snd_nxt;
		const u_long ocwnd = tp->snd_cwnd;
		tp->snd_nxt = ack;
		// snd_una is still the old value, so the window spans the bytes just acknowledged plus one
		// segment from ack.
		tp->snd_cwnd = tp->t_segsz + (ack - tp->snd_una);
		output(tp);
		tp->snd_cwnd = ocwnd;
		if (seq_gt(onxt, tp->snd_nxt))
			tp->snd_nxt = onxt;
		tp->snd_cwnd = tp->snd_cwnd + tp->snd_una + tp->t_segsz - ack;
	} else {
		const uint32_t out = tp->snd_max - ack;
		// Leaving recovery with little in flight must not release a burst: with 2000 bytes out, a
		// threshold of 7300 and segments of 1460, the window becomes 3460.
		tp->snd_cwnd = out < tp->snd_ssthresh ? out + tp->t_segsz : tp->snd_ssthresh;
		tp->t_partialacks = -1;
		tp->t_dupacks = 0;
		tp->t_bytes_acked = 0;
	}
}

// Growth waits until recovery is over. The ACK that ends it does count, as
// tcp_newreno_fast_retransmit_newack has set t_partialacks to -1 by then.
void
tcp_newreno_newack(struct tcpcb *tp, const struct tcphdr *th)
{
	if (tp->t_partialacks < 0)
		tcp_reno_newack(tp, th);
}

void
tcp_congctl_fillnames(void)
{
	tcp_congctl_avail[0] = '\0';
	struct tcp_congctlent *e;
	TAILQ_FOREACH(e, &tcp_congctlhd, congctl_ent) {
		strlcat(tcp_congctl_avail, e->congctl_name, sizeof(tcp_congctl_avail));
		if (TAILQ_NEXT(e, congctl_ent) != nullptr)
			strlcat(tcp_congctl_avail, " ", sizeof(tcp_congctl_avail));
	}
}

// Cuts the name to the stored length first, so an overlong name matches the entry it was
// registered as.
struct tcp_congctlent *
byname(const char *name)
{
	char cut[TCPCC_MAXLEN];
	strlcpy(cut, name, sizeof(cut));
	struct tcp_congctlent *e;
	TAILQ_FOREACH(e, &tcp_congctlhd, congctl_ent)
		if (strcmp(e->congctl_name, cut) == 0)
			return e;
	return nullptr;
}

} // namespace

const struct tcp_congctl tcp_reno_ctl = {
	tcp_reno_fast_retransmit, tcp_reno_slow_retransmit, tcp_reno_fast_retransmit_newack,
	tcp_reno_newack, tcp_reno_congestion_exp,
};
const struct tcp_congctl tcp_newreno_ctl = {
	tcp_newreno_fast_retransmit, tcp_reno_slow_retransmit,
	tcp_newreno_fast_retransmit_newack, tcp_newreno_newack, tcp_reno_congestion_exp,
};

void
tcp_congctl_init(void)
{
	mutex_init(&tcp_congctl_mtx, MUTEX_DEFAULT, IPL_NONE);
	// The first registration also becomes the default, so the select below is what replaces Reno
	// with NewReno.
	int e = tcp_congctl_register("reno", &tcp_reno_ctl);
	KASSERT(e == 0);
	e = tcp_congctl_register("newreno", &tcp_newreno_ctl);
	KASSERT(e == 0);
	e = tcp_congctl_select(nullptr, "newreno");
	KASSERT(e == 0);
	(void)e;
}

// The caller's table is kept by pointer and must outlive the entry. Names that agree in their
// first 11 characters collide and give EEXIST.
int
tcp_congctl_register(const char *name, const struct tcp_congctl *tcc)
{
	if (byname(name) != nullptr)
		return EEXIST;
	auto *e = (struct tcp_congctlent *)kmem_zalloc(sizeof(struct tcp_congctlent), KM_SLEEP);
	e->congctl_ctl = tcc;
	strlcpy(e->congctl_name, name, sizeof(e->congctl_name));
	TAILQ_INSERT_TAIL(&tcp_congctlhd, e, congctl_ent);
	tcp_congctl_fillnames();
	if (TAILQ_FIRST(&tcp_congctlhd) == e) {
		tcp_congctl_global = e;
		strlcpy(tcp_congctl_global_name, e->congctl_name, sizeof(tcp_congctl_global_name));
	}
	return 0;
}

// Refuses with EBUSY for the last entry, the default, and an algorithm that connections still
// count on.
int
tcp_congctl_unregister(const char *name)
{
	struct tcp_congctlent *e = byname(name);
	if (e == nullptr)
		return ENOENT;
	if (TAILQ_FIRST(&tcp_congctlhd) == e && TAILQ_NEXT(e, congctl_ent) == nullptr)
		return EBUSY;
	if (e == tcp_congctl_global || e->congctl_refcnt != 0)
		return EBUSY;
	TAILQ_REMOVE(&tcp_congctlhd, e, congctl_ent);
	kmem_free(e, sizeof(*e));
	tcp_congctl_fillnames();
	return 0;
}

// Switches one connection, or the default when tp is null. Both entries are looked up before
// anything changes, so EINVAL leaves the counts and the connection as they were.
int
tcp_congctl_select(struct tcpcb *tp, const char *name)
{
	const bool need_old = tp != nullptr && tp->t_congctl != nullptr;
	char cut[TCPCC_MAXLEN];
	strlcpy(cut, name, sizeof(cut));
	struct tcp_congctlent *old = nullptr, *nw = nullptr, *e;
	TAILQ_FOREACH(e, &tcp_congctlhd, congctl_ent) {
		if (need_old && old == nullptr && e->congctl_ctl == tp->t_congctl)
			old = e;
		if (nw == nullptr && strcmp(e->congctl_name, cut) == 0)
			nw = e;
		if (nw != nullptr && (!need_old || old != nullptr))
			break;
	}
	if (nw == nullptr || (need_old && old == nullptr))
		return EINVAL;
	if (tp != nullptr) {
		mutex_enter(&tcp_congctl_mtx);
		if (old != nullptr)
			old->congctl_refcnt--;
		tp->t_congctl = nw->congctl_ctl;
		nw->congctl_refcnt++;
		mutex_exit(&tcp_congctl_mtx);
	} else {
		tcp_congctl_global = nw;
		strlcpy(tcp_congctl_global_name, nw->congctl_name, sizeof(tcp_congctl_global_name));
	}
	return 0;
}

// Gives back the reference tcp_congctl_select took; t_congctl itself is left set.
void
tcp_congctl_release(struct tcpcb *tp)
{
	struct tcp_congctlent *e;
	TAILQ_FOREACH(e, &tcp_congctlhd, congctl_ent)
		if (e->congctl_ctl == tp->t_congctl) {
			e->congctl_refcnt--;
			return;
		}
}

const char *
tcp_congctl_bystruct(const struct tcp_congctl *tcc)
{
	struct tcp_congctlent *e;
	TAILQ_FOREACH(e, &tcp_congctlhd, congctl_ent)
		if (e->congctl_ctl == tcc)
			return e->congctl_name;
	return nullptr;
}
