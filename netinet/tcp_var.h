#ifndef _NETINET_TCP_VAR_H_
#define _NETINET_TCP_VAR_H_

// The TCP control block, its states and flags, the template every new
// block is copied from, the protocol-wide settings and the statistics.

#include "sys/types.h"
#include "sys/queue.h"
#include "sys/callout.h"
#include "netinet/tcp.h"

struct mbuf;
struct evcnt;
struct inpcb;
struct in6pcb;
struct socket;
struct tcp_congctl;
struct syn_cache;

enum : short {
	TCPS_CLOSED, TCPS_LISTEN, TCPS_SYN_SENT, TCPS_SYN_RECEIVED, TCPS_ESTABLISHED,
	TCPS_CLOSE_WAIT, TCPS_FIN_WAIT_1, TCPS_CLOSING, TCPS_LAST_ACK, TCPS_FIN_WAIT_2,
	TCPS_TIME_WAIT, TCP_NSTATES
};
inline bool
tcps_havercvdsyn(int s)
{
	return s >= TCPS_SYN_RECEIVED;
}
inline bool
tcps_haveestablished(int s)
{
	return s >= TCPS_ESTABLISHED;
}
inline bool
tcps_havercvdfin(int s)
{
	return s == TCPS_CLOSE_WAIT || (s >= TCPS_CLOSING && s != TCPS_FIN_WAIT_2);
}

enum : u_int { TCPT_REXMT, TCPT_PERSIST, TCPT_KEEP, TCPT_2MSL, TCPT_NTIMERS };

enum : uint32_t {
	TF_ACKNOW = 0x1, TF_DELACK = 0x2, TF_NODELAY = 0x4, TF_NOOPT = 0x8, TF_REQ_SCALE = 0x20,
	TF_RCVD_SCALE = 0x40, TF_REQ_TSTMP = 0x80, TF_RCVD_TSTMP = 0x100, TF_SACK_PERMIT = 0x200,
	TF_SYN_REXMT = 0x400, TF_WILL_SACK = 0x800, TF_REASSEMBLING = 0x1000, TF_DEAD = 0x2000,
	TF_PMTUD_PEND = 0x4000, TF_ECN_PERMIT = 0x10000, TF_ECN_SND_CWR = 0x20000,
	TF_ECN_SND_ECE = 0x40000,
};

enum : uint8_t { TCPOOB_HAVEDATA = 0x01, TCPOOB_HADDATA = 0x02 };

// One out-of-order segment held for reassembly, on both the sequence
// queue and the arrival queue.
struct ipqent {
	TAILQ_ENTRY(ipqent) ipqe_q;
	TAILQ_ENTRY(ipqent) ipqe_timeq;
	struct mbuf *ipqe_m;
	tcp_seq	ipqe_seq;
	u_int	ipqe_len;
	uint8_t	ipqe_flags;
};
TAILQ_HEAD(ipqehead, ipqent);

// A hole of the SACK scoreboard.
struct sackhole {
	tcp_seq	start;
	tcp_seq	end;
	tcp_seq	rxmit;
	TAILQ_ENTRY(sackhole) sackhole_q;
};
TAILQ_HEAD(sackhead, sackhole);

TAILQ_HEAD(syn_cache_head_tp, syn_cache);

struct tcpcb {
	int	t_family;
	struct ipqehead segq;
	int	t_segqlen;
	callout_t t_timer[TCPT_NTIMERS];
	short	t_state;
	short	t_rxtshift;
	uint32_t t_rxtcur;
	short	t_dupacks;
	short	t_partialacks;
	uint16_t t_peermss, t_ourmss, t_segsz;
	char	t_force;
	uint32_t t_flags;
	struct mbuf *t_template;
	struct inpcb *t_inpcb;
	struct in6pcb *t_in6pcb;
	callout_t t_delack_ch;
	tcp_seq	snd_una, snd_nxt, snd_up, snd_wl1, snd_wl2, iss;
	u_long	snd_wnd;
	tcp_seq	snd_recover, snd_high;
	u_long	rcv_wnd;
	tcp_seq	rcv_nxt, rcv_up, irs, rcv_adv;
	tcp_seq	snd_max;
	u_long	snd_cwnd, snd_ssthresh;
	uint32_t rfbuf_cnt, rfbuf_ts;
	uint32_t t_rcvtime, t_rtttime;
	tcp_seq	t_rtseq;
	int32_t	t_srtt, t_rttvar;
	uint32_t t_rttmin;
	u_long	max_sndwnd;
	char	t_oobflags;
	char	t_iobc;
	short	t_softerror;
	uint8_t	snd_scale, rcv_scale, request_r_scale, requested_s_scale;
	uint32_t ts_recent, ts_recent_age, ts_timebase;
	tcp_seq	last_ack_sent;
	uint32_t t_bytes_acked;
	uint8_t	rcv_sack_flags;
	tcp_seq	rcv_dsack_block[2];
	struct ipqehead timeq;
	struct sackhead snd_holes;
	int	snd_numholes;
	tcp_seq	rcv_lastsack, sack_newdata, snd_fack;
	struct syn_cache_head_tp t_sc;
	struct mbuf *t_lastm;
	uint32_t t_inoff, t_lastoff, t_lastlen;
	int	t_mtudisc;
	uint32_t t_pmtud_mss_acked, t_pmtud_mtu_sent;
	tcp_seq	t_pmtud_th_seq;
	uint32_t t_pmtud_nextmtu;
	uint16_t t_pmtud_ip_len, t_pmtud_ip_hl;
	uint8_t	t_ecn_retries;
	const struct tcp_congctl *t_congctl;
	uint32_t t_keepinit, t_keepidle, t_keepintvl, t_keepcnt, t_maxidle;
	uint32_t t_msl;
};

// Sequence-space comparisons, modulo 2^32.
inline bool seq_lt(tcp_seq a, tcp_seq b) { return (int32_t)(a - b) < 0; }
inline bool seq_leq(tcp_seq a, tcp_seq b) { return (int32_t)(a - b) <= 0; }
inline bool seq_gt(tcp_seq a, tcp_seq b) { return (int32_t)(a - b) > 0; }
inline bool seq_geq(tcp_seq a, tcp_seq b) { return (int32_t)(a - b) >= 0; }

// Slow-timer ticks (500 ms) per second.
constexpr int PR_SLOWHZ = 2;
constexpr int TCPTV_MIN = 2;
constexpr int TCPTV_REXMTMAX = 128;
constexpr int TCP_MAXRXTSHIFT = 12;
constexpr int TCP_RTT_SHIFT = 5;	// t_srtt is in 1/32 ticks
constexpr int TCP_RTTVAR_SHIFT = 4;	// t_rttvar is in 1/16 ticks
constexpr uint32_t TCP_ISSINCR = 0x01000000;

// The retransmit timeout of the current estimate, in ticks, before back-off.
inline uint32_t
tcp_rexmtval(const struct tcpcb *tp)
{
	return (uint32_t)(((tp->t_srtt >> 3) + tp->t_rttvar) >> 2);
}

enum : u_int {
	TCP_STAT_CONNATTEMPT, TCP_STAT_ACCEPTS, TCP_STAT_CONNECTS, TCP_STAT_DROPS,
	TCP_STAT_CONNDROPS, TCP_STAT_CLOSED, TCP_STAT_SEGSTIMED, TCP_STAT_RTTUPDATED,
	TCP_STAT_DELACK, TCP_STAT_TIMEOUTDROP, TCP_STAT_REXMTTIMEO, TCP_STAT_PERSISTTIMEO,
	TCP_STAT_KEEPTIMEO, TCP_STAT_KEEPPROBE, TCP_STAT_KEEPDROPS, TCP_STAT_PERSISTDROPS,
	TCP_STAT_CONNSDRAINED, TCP_STAT_PMTUBLACKHOLE, TCP_STAT_SNDTOTAL, TCP_STAT_SNDPACK,
	TCP_STAT_SNDBYTE, TCP_STAT_SNDREXMITPACK, TCP_STAT_SNDREXMITBYTE, TCP_STAT_SNDACKS,
	TCP_STAT_SNDPROBE, TCP_STAT_SNDURG, TCP_STAT_SNDWINUP, TCP_STAT_SNDCTRL, TCP_STAT_RCVTOTAL,
	TCP_STAT_RCVPACK, TCP_STAT_RCVBYTE, TCP_STAT_RCVBADSUM, TCP_STAT_RCVBADOFF,
	TCP_STAT_RCVMEMDROP, TCP_STAT_RCVSHORT, TCP_STAT_RCVDUPPACK, TCP_STAT_RCVDUPBYTE,
	TCP_STAT_RCVPARTDUPPACK, TCP_STAT_RCVPARTDUPBYTE, TCP_STAT_RCVOOPACK, TCP_STAT_RCVOOBYTE,
	TCP_STAT_RCVPACKAFTERWIN, TCP_STAT_RCVBYTEAFTERWIN, TCP_STAT_RCVAFTERCLOSE,
	TCP_STAT_RCVWINPROBE, TCP_STAT_RCVDUPACK, TCP_STAT_RCVACKTOOMUCH, TCP_STAT_RCVACKPACK,
	TCP_STAT_RCVACKBYTE, TCP_STAT_RCVWINUPD, TCP_STAT_PAWSDROP, TCP_STAT_PREDACK,
	TCP_STAT_PREDDAT, TCP_STAT_PCBHASHMISS, TCP_STAT_NOPORT, TCP_STAT_BADSYN,
	TCP_STAT_DELAYED_FREE, TCP_STAT_SC_ADDED, TCP_STAT_SC_COMPLETED, TCP_STAT_SC_TIMED_OUT,
	TCP_STAT_SC_OVERFLOWED, TCP_STAT_SC_RESET, TCP_STAT_SC_UNREACH,
	TCP_STAT_SC_BUCKETOVERFLOW, TCP_STAT_SC_ABORTED, TCP_STAT_SC_DUPESYN, TCP_STAT_SC_DROPPED,
	TCP_STAT_SC_COLLISIONS, TCP_STAT_SC_RETRANSMITTED, TCP_STAT_SC_DELAYED_FREE,
	TCP_STAT_SELFQUENCH, TCP_STAT_BADSIG, TCP_STAT_GOODSIG, TCP_STAT_ECN_SHS, TCP_STAT_ECN_CE,
	TCP_STAT_ECN_ECT, TCP_NSTATS
};
static_assert(TCP_NSTATS == 76);

// Settings (the sysctl tree writes them).
extern int tcp_mssdflt, tcp_do_rfc1323, tcp_do_win_scale, tcp_do_timestamps, tcp_rttdflt;
extern int tcp_compat_42;
extern u_int tcp_keepinit, tcp_keepidle, tcp_keepintvl, tcp_keepcnt, tcp_maxpersistidle;
extern int tcp_delack_ticks;
extern volatile int tcp_drainwanted;
extern uint32_t tcp_now, tcp_iss_seq;
extern const int tcp_backoff[TCP_MAXRXTSHIFT + 1];
extern const int tcp_totbackoff;
extern struct inpcbtable tcbtable;

void	tcp_init(void);
void	tcp_tcpcb_template(void);
struct tcpcb *tcp_newtcpcb(int, void *);
// The socket of a connection of either family, or none.
struct socket *tcp_getsocket(const struct tcpcb *);
// The tcpcb of a TCP socket of either family, or none.
struct tcpcb *tcp_sototcpcb(const struct socket *);
// Bytes of the network header in front of the TCP header: 20 or 40.
inline int
tcp_iphdrlen(const struct tcpcb *tp)
{
	return tp->t_family == 24 ? 40 : 20;
}
struct mbuf *tcp_template(struct tcpcb *);
int	tcp_respond(struct tcpcb *, struct mbuf *, struct mbuf *, struct tcphdr *, tcp_seq,
	    tcp_seq, int);
void	tcp_close(struct tcpcb *);
void	tcp_drop(struct tcpcb *, int);
bool	tcp_freeq(struct tcpcb *);
void	tcp_drain(void);
void	tcp_drain_tcpcb(struct tcpcb *);
void	tcp_drainstub(void);
void	tcp_fasttimo(void);
void	tcp_statinc(u_int);
void	tcp_statadd(u_int, uint64_t);
uint64_t tcp_stat_get(u_int);
int	tcp_output(struct tcpcb *);

// Control input, segment sizes, initial sequence numbers.
struct ifnet;
struct sockaddr;
extern int tcp_msl_enable, tcp_msl_loop, tcp_msl_local, tcp_msl_remote, tcp_rttlocal;
extern int tcp_msl_remote_threshold, tcp_mss_ifmtu, tcp_init_win, tcp_do_rfc1948;
void	tcp_notify(struct inpcb *, int);
void	tcp_quench(struct inpcb *, int);
void	*tcp_ctlinput(int, const struct sockaddr *, void *);
// Path-MTU discovery lowered the MTU towards a peer: every connection to
// it sends again in segments that fit.
void	tcp_mtudisc(struct inpcb *, int);
void	tcp_mtudisc_callback(struct in_addr);
u_long	tcp_mss_to_advertise(const struct ifnet *, int);
void	tcp_mss_from_peer(struct tcpcb *, int);
void	tcp_rmx_rtt(struct tcpcb *);
void	tcp_established(struct tcpcb *);
u_int	tcp_optlen(const struct tcpcb *);
u_int	tcp_hdrsz(const struct tcpcb *);
tcp_seq	tcp_new_iss(struct tcpcb *, tcp_seq);
tcp_seq	tcp_new_iss1(const void *, const void *, uint16_t, uint16_t, size_t, tcp_seq);

// Input helpers: reassembly, options, the RTT estimator.
struct tcp_opt_info {
	int	ts_present;
	uint32_t ts_val, ts_ecr;
	uint16_t maxseg;
};
extern int tcp_do_sack;
// The pools of reassembly entries and SACK holes.
extern struct pool tcpipqent_pool, sackhole_pool;
void	tcpipqent_init(void);
struct ipqent *tcpipqent_alloc(void);
void	tcpipqent_free(struct ipqent *);
bool	tcp_reass_lock_try(struct tcpcb *);
int	tcp_reass(struct tcpcb *, const struct tcphdr *, struct mbuf *, int *);
void	tcp_dooptions(struct tcpcb *, const uint8_t *, int, const struct tcphdr *,
	    struct tcp_opt_info *);
void	tcp_xmit_timer(struct tcpcb *, uint32_t);
extern int tcp_do_loopback_cksum;
extern struct evcnt tcp_hwcsum_bad, tcp_hwcsum_ok, tcp_hwcsum_data, tcp_swcsum;
extern struct evcnt tcp6_hwcsum_bad, tcp6_hwcsum_ok, tcp6_hwcsum_data, tcp6_swcsum;
int	tcp_input_checksum(int, struct mbuf *, const struct tcphdr *, int, int, int);
void	tcp_pulloutofband(struct socket *, const struct tcphdr *, struct mbuf *, int);

// Selective acknowledgements.
enum : uint8_t { TCPSACK_HAVED = 0x01 };
extern int tcp_sack_tp_maxholes, tcp_sack_globalmaxholes, tcp_sack_globalholes;
void	tcp_new_dsack(struct tcpcb *, tcp_seq, uint32_t);
void	tcp_sack_option(struct tcpcb *, const struct tcphdr *, const uint8_t *, int);
void	tcp_del_sackholes(struct tcpcb *, const struct tcphdr *);
void	tcp_free_sackholes(struct tcpcb *);
struct sackhole *tcp_sack_output(struct tcpcb *, int *);
void	tcp_sack_adjust(struct tcpcb *);
int	tcp_sack_numblks(const struct tcpcb *);
void	sack_dump(const struct tcpcb *);
void	tcp_sack_init(void);
void	tcp_sack_newack(struct tcpcb *, const struct tcphdr *);

// Input, output and the user requests.
extern int tcp_log_refused, tcp_rst_ppslim, tcp_ackdrop_ppslim, tcp_do_autorcvbuf;
extern int tcp_autorcvbuf_inc, tcp_autorcvbuf_max, tcp_ack_on_push, tcp_init_win_local;
extern int tcp_cwm, tcp_cwm_burstsize, tcp_do_autosndbuf, tcp_autosndbuf_inc;
extern int tcp_autosndbuf_max, tcp_do_ecn, tcp_ecn_maxretries;
extern int tcp_sendspace, tcp_recvspace, tcp_minmss, tcp_msl;
extern const uint8_t tcp_outflags[TCP_NSTATES];
void	tcp_input(struct mbuf *, ...);
void	tcp_setup_ack(struct tcpcb *, const struct tcphdr *);
void	tcp_setpersist(struct tcpcb *);
u_long	tcp_initial_window(const struct tcpcb *, int);
struct lwp;
struct sockopt;
int	tcp_usrreq(struct socket *, int, struct mbuf *, struct mbuf *, struct mbuf *, struct lwp *);
// The requests that do not depend on the family (send, receive, shutdown,
// out-of-band data, the connection's start once the PCB is connected).
int	tcp_usrreq_stream(struct socket *, struct tcpcb *, int, struct mbuf *, struct mbuf *,
	    struct mbuf *);
int	tcp_connect_start(struct socket *, struct tcpcb *);
// What the user-request switch needs of a family's control blocks (the
// socket's so_pcb, passed as void *).
struct ifnet;
struct tcp_family {
	int	(*control)(struct socket *, u_long, void *, struct ifnet *, struct lwp *);
	void	(*purgeif)(struct ifnet *);
	size_t	ppcb_offset;	// of the block's pointer to its tcpcb
	int	namelen;	// of the family's socket address
	int	af;
	// A new block for the socket, in the family's table.
	int	(*alloc)(struct socket *);
	void	(*detach)(void *);
	// Binds to nam; without nam, to a free port when the block has none.
	int	(*bind)(void *, struct mbuf *, struct lwp *);
	// Connects the block (the segment exchange starts after it).
	int	(*connect)(void *, struct tcpcb *, struct mbuf *, struct lwp *);
	void	(*disconnect)(void *);
	// The peer's address (true) or the block's own into nam.
	void	(*setaddr)(void *, struct mbuf *, bool);
};
int	tcp_usrreq_family(const struct tcp_family *, struct socket *, int, struct mbuf *,
	    struct mbuf *, struct mbuf *, struct lwp *);
struct tcpcb *tcp_disconnect(struct tcpcb *);
int	tcp_ctloutput(int, struct socket *, struct sockopt *);
void	tcp_usrreq_init(void);
void	tcp_sysctl_setup(int, const char *, const char *);
// Set by IPv6 when it is built in: the connection between two IPv6 ends
// for "ident" and "drop" (softnet_lock held).
struct sockaddr_in6;
extern int (*tcp6_ident_lookup)(struct sockaddr_in6 *, struct sockaddr_in6 *, struct socket **,
    struct tcpcb **);

// Timers.
void	tcp_timer_init(void);
void	tcp_timer_rexmt(void *);
void	tcp_timer_persist(void *);
void	tcp_timer_keep(void *);
void	tcp_timer_2msl(void *);
void	tcp_delack(void *);
void	tcp_slowtimo(void);
void	tcp_canceltimers(struct tcpcb *);
void	tcp_timer_arm(struct tcpcb *, u_int, u_int);
bool	tcp_timer_isarmed(struct tcpcb *, u_int);
extern void (*const tcp_timer_funcs[TCPT_NTIMERS])(void *);

#endif
