// TCP's per-connection timers and its two protocol-wide clocks.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/systm.h"
#include "sys/mbuf.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/callout.h"
#include "sys/mutex.h"
#include "sys/kmem.h"
#include "sys/timevar.h"
#include "lib/libkern/libkern.h"
#include "netinet/in.h"
#include "netinet/ip.h"
#include "netinet/ip_icmp.h"
#include "netinet/in_pcb.h"
#include "netinet6/in6_pcb.h"

// Kernels without IPv6 have no IPv6 connections; the timer tests run
// without the PCB layer.
#pragma weak in6_losing
#pragma weak in_losing
#include "netinet/tcp.h"
#include "netinet/tcp_var.h"
#include "netinet/tcp_congctl.h"

#pragma weak tcp_output
#pragma weak tcp_setpersist

// Handlers for a connection's callouts, and the slow tick they measure by. Each handler takes
// softnet_lock, checks that its callout still counts, then sends, re-arms or ends the connection
// before releasing the lock. Connection timers count slow ticks of 1/PR_SLOWHZ second, which
// tcp_timer_arm turns into callout ticks; idle time is tcp_now less t_rcvtime, so tcp_slowtimo
// must keep that pace. tcp_timer_init has to fill the zero defaults before connections use them.
u_int tcp_keepinit, tcp_keepidle, tcp_keepintvl, tcp_keepcnt, tcp_maxpersistidle;
int tcp_delack_ticks;
uint32_t tcp_now, tcp_iss_seq;

const int tcp_backoff[TCP_MAXRXTSHIFT + 1] = {1, 2, 4, 8, 16, 32, 64, 64, 64, 64, 64, 64, 64};
const int tcp_totbackoff = 511;
static_assert(1 + 2 + 4 + 8 + 16 + 32 + 64 * 7 == 511);

void (*const tcp_timer_funcs[TCPT_NTIMERS])(void *) = {
	tcp_timer_rexmt, tcp_timer_persist, tcp_timer_keep, tcp_timer_2msl,
};

namespace {

// Takes the network lock; false (lock released) when the connection is
// being torn down or the callout was stopped or re-armed meanwhile.
bool
timer_enter(struct tcpcb *tp, callout_t *c)
{
	// The tests mean something only under the lock, since a stop or re-arm may have run while this
	// handler waited for it. On true the caller owns the lock and must release it on every path.
	mutex_enter(softnet_lock);
	if ((tp->t_flags & TF_DEAD) || !callout_expired(c)) {
		mutex_exit(softnet_lock);
		return false;
	}
	return true;
}

uint32_t
rto_of(const struct tcpcb *tp)
{
	uint32_t rto = tcp_rexmtval(tp);
	return rto < tp->t_rttmin ? tp->t_rttmin : rto;
}

void
output(struct tcpcb *tp)
{
	if (tcp_output != nullptr)
		(void)tcp_output(tp);
}

// A fragmentation-needed message kept by control input is believed once
// the segment it quoted is the one being retransmitted: the route learns
// the MTU and every connection to the peer sends again in smaller
// segments. IPv4 on the wire only (mapped connections included).
bool
pmtud_confirmed(struct tcpcb *tp)
{
	if (!(tp->t_flags & TF_PMTUD_PEND) || tp->t_family != AF_INET)
		return false;
	// The quoted sequence must lie in the first segment's worth of unacknowledged data: with
	// snd_una 1000 and t_ourmss 1460, 1000 to 2459 pass and 2460 does not.
	if (seq_lt(tp->t_pmtud_th_seq, tp->snd_una) ||
	    seq_geq(tp->t_pmtud_th_seq, tp->snd_una + tp->t_ourmss))
		return false;
	struct in_addr faddr;
	if (tp->t_inpcb != nullptr)
		faddr = tp->t_inpcb->inp_faddr;
	else if (tp->t_in6pcb != nullptr)
		memcpy(&faddr, &tp->t_in6pcb->in6p_faddr.s6_addr[12], 4);
	else
		return false;
	// Cleared before acting, so one kept message is used once.
	tp->t_flags &= ~TF_PMTUD_PEND;
	struct icmp icmp;
	memset(&icmp, 0, sizeof(icmp));
	icmp.icmp_nextmtu = (uint16_t)tp->t_pmtud_nextmtu;
	icmp.icmp_ip.ip_len = tp->t_pmtud_ip_len;
	icmp.icmp_ip.ip_vhl = (uint8_t)(4 << 4 | (tp->t_pmtud_ip_hl & 0xf));
	icmp.icmp_ip.ip_dst = faddr;
	icmp_mtudisc(&icmp, faddr);
	// Without a route to learn it the callbacks did not run; the
	// connections are still told, so the data goes out again.
	if (!tcp_timer_isarmed(tp, TCPT_REXMT))
		tcp_mtudisc_callback(faddr);
	return true;
}

} // namespace

void
tcp_timer_arm(struct tcpcb *tp, u_int which, u_int ticks)
{
	// The division comes first: with hz 100 and PR_SLOWHZ 2, three slow ticks become 150 callout
	// ticks.
	callout_schedule(&tp->t_timer[which], (int)ticks * (hz / PR_SLOWHZ));
}

bool
tcp_timer_isarmed(struct tcpcb *tp, u_int which)
{
	return callout_pending(&tp->t_timer[which]);
}

void
tcp_canceltimers(struct tcpcb *tp)
{
	for (u_int i = 0; i < TCPT_NTIMERS; i++)
		callout_stop(&tp->t_timer[i]);
}

void
tcp_timer_init(void)
{
	if (tcp_keepinit == 0)
		tcp_keepinit = 75 * PR_SLOWHZ;
	if (tcp_keepidle == 0)
		tcp_keepidle = 2 * 60 * 60 * PR_SLOWHZ;
	if (tcp_keepintvl == 0)
		tcp_keepintvl = 75 * PR_SLOWHZ;
	if (tcp_keepcnt == 0)
		tcp_keepcnt = 8;
	if (tcp_maxpersistidle == 0)
		tcp_maxpersistidle = 2 * 60 * 60 * PR_SLOWHZ;
	// Unlike the values above, this one is in hz ticks: a fifth of a second.
	if (tcp_delack_ticks == 0)
		tcp_delack_ticks = hz / 5;
}

void
tcp_timer_rexmt(void *arg)
{
	auto *tp = (struct tcpcb *)arg;
	if (!timer_enter(tp, &tp->t_timer[TCPT_REXMT]))
		return;
	// The MTU path has already sent the data again, so this expiry costs no backoff step.
	if (pmtud_confirmed(tp)) {
		mutex_exit(softnet_lock);
		return;
	}
	tcp_free_sackholes(tp);
	tp->snd_fack = tp->snd_una;
	// With a limit of 12 the thirteenth timeout in a row drops the connection; the shift is put
	// back to the limit so that it stays a valid index into tcp_backoff.
	if (++tp->t_rxtshift > TCP_MAXRXTSHIFT) {
		tp->t_rxtshift = TCP_MAXRXTSHIFT;
		tcp_statinc(TCP_STAT_TIMEOUTDROP);
		tcp_drop(tp, tp->t_softerror ? (int)tp->t_softerror : (int)ETIMEDOUT);
		mutex_exit(softnet_lock);
		return;
	}
	tcp_statinc(TCP_STAT_REXMTTIMEO);
	// An RTO of 3 at shift 4 gives 3 * 16 = 48 slow ticks, then held between t_rttmin and
	// TCPTV_REXMTMAX.
	uint32_t rxt = rto_of(tp) * (uint32_t)tcp_backoff[tp->t_rxtshift];
	if (rxt < tp->t_rttmin)
		rxt = tp->t_rttmin;
	if (rxt > TCPTV_REXMTMAX)
		rxt = TCPTV_REXMTMAX;
	tp->t_rxtcur = rxt;
	tcp_timer_arm(tp, TCPT_REXMT, tp->t_rxtcur);
	// From the third timeout in a row, large segments may be vanishing without an ICMP message, so
	// path MTU discovery is given up.
	if (tp->t_mtudisc && tp->t_rxtshift > 2) {
		tcp_statinc(TCP_STAT_PMTUBLACKHOLE);
		tp->t_mtudisc = 0;
	}
	if (tp->t_rxtshift > TCP_MAXRXTSHIFT / 4) {
		if (tp->t_inpcb != nullptr && in_losing != nullptr)
			in_losing(tp->t_inpcb);
		else if (tp->t_in6pcb != nullptr && in6_losing != nullptr)
			in6_losing(tp->t_in6pcb);
		// The smoothed time moves into the variance, which keeps the timeout long while a zero
		// t_srtt lets the next sample start afresh.
		tp->t_rttvar += tp->t_srtt >> 3;
		tp->t_srtt = 0;
	}
	tp->snd_nxt = tp->snd_una;
	tp->snd_high = tp->snd_max;
	// An ACK could now answer either copy of the data, so the running round-trip measurement is
	// abandoned.
	tp->t_rtttime = 0;
	if (tp->t_state == TCPS_SYN_SENT)
		tp->t_flags |= TF_SYN_REXMT;
	if (tp->t_congctl != nullptr)
		tp->t_congctl->slow_retransmit(tp);
	output(tp);
	mutex_exit(softnet_lock);
}

void
tcp_timer_persist(void *arg)
{
	auto *tp = (struct tcpcb *)arg;
	if (!timer_enter(tp, &tp->t_timer[TCPT_PERSIST]))
		return;
	uint32_t rto = rto_of(tp);
	uint32_t idle = tcp_now - tp->t_rcvtime;
	// Dropped only when the backoff is at its limit and the peer has also been silent: an RTO of 2
	// allows 2 * 511 = 1022 slow ticks, or less if tcp_maxpersistidle is smaller. The unsigned
	// difference survives a wrap of tcp_now.
	if (tp->t_rxtshift == TCP_MAXRXTSHIFT &&
	    (idle >= tcp_maxpersistidle || idle >= rto * (uint32_t)tcp_totbackoff)) {
		tcp_statinc(TCP_STAT_PERSISTDROPS);
		tcp_drop(tp, ETIMEDOUT);
		mutex_exit(softnet_lock);
		return;
	}
	tcp_statinc(TCP_STAT_PERSISTTIMEO);
	// Armed before the probe goes, so that output sends it without moving
	// snd_nxt or starting the retransmit timer.
	if (tcp_setpersist != nullptr)
		tcp_setpersist(tp);
	tp->t_force = 1;
	output(tp);
	tp->t_force = 0;
	mutex_exit(softnet_lock);
}

void
tcp_timer_keep(void *arg)
{
	auto *tp = (struct tcpcb *)arg;
	if (!timer_enter(tp, &tp->t_timer[TCPT_KEEP]))
		return;
	tcp_statinc(TCP_STAT_KEEPTIMEO);
	struct socket *so = tcp_getsocket(tp);
	// Before establishment this timer is the limit on the handshake, so its expiry ends the
	// attempt.
	if (!tcps_haveestablished(tp->t_state))
		goto drop;
	if (so == nullptr || !(so->so_options & SO_KEEPALIVE) || tp->t_state > TCPS_CLOSE_WAIT) {
		tcp_timer_arm(tp, TCPT_KEEP, tp->t_keepidle);
		mutex_exit(softnet_lock);
		return;
	}
	if (tp->t_maxidle != 0 && tcp_now - tp->t_rcvtime >= tp->t_keepidle + tp->t_maxidle)
		goto drop;
	// The probe carries snd_una - 1, a sequence the peer has already acknowledged, which makes a
	// live peer answer with an ACK.
	tcp_statinc(TCP_STAT_KEEPPROBE);
	(void)tcp_respond(tp, tp->t_template, nullptr, nullptr,
	    tp->rcv_nxt - (tcp_compat_42 ? 1 : 0), tp->snd_una - 1, 0);
	tcp_timer_arm(tp, TCPT_KEEP, tp->t_keepintvl);
	mutex_exit(softnet_lock);
	return;
drop:
	tcp_statinc(TCP_STAT_KEEPDROPS);
	tcp_drop(tp, ETIMEDOUT);
	mutex_exit(softnet_lock);
}

void
tcp_timer_2msl(void *arg)
{
	auto *tp = (struct tcpcb *)arg;
	if (!timer_enter(tp, &tp->t_timer[TCPT_2MSL]))
		return;
	tcp_free_sackholes(tp);
	tp->snd_fack = tp->snd_una;
	// Outside TIME_WAIT this timer limits silence: the connection closes once idle for more than
	// t_maxidle and is otherwise looked at again after t_keepintvl.
	if (tp->t_state == TCPS_TIME_WAIT ||
	    (tp->t_maxidle != 0 && tcp_now - tp->t_rcvtime > tp->t_maxidle))
		tcp_close(tp);
	else
		tcp_timer_arm(tp, TCPT_2MSL, tp->t_keepintvl);
	mutex_exit(softnet_lock);
}

void
tcp_delack(void *arg)
{
	auto *tp = (struct tcpcb *)arg;
	mutex_enter(softnet_lock);
	// Same checks as timer_enter, but on the separate delayed-ACK callout; a clear TF_DELACK means
	// no ACK is owed any more.
	if ((tp->t_flags & (TF_DELACK | TF_DEAD)) != TF_DELACK ||
	    !callout_expired(&tp->t_delack_ch)) {
		mutex_exit(softnet_lock);
		return;
	}
	tp->t_flags |= TF_ACKNOW;
	output(tp);
	mutex_exit(softnet_lock);
}

void
tcp_slowtimo(void)
{
	mutex_enter(softnet_lock);
	tcp_iss_seq += TCP_ISSINCR;
	tcp_now++;
	mutex_exit(softnet_lock);
}
