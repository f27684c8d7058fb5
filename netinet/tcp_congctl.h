/*
 * Lets TCP input drive whichever algorithm a connection has chosen through a table of function
 * pointers, and lets algorithms be registered, selected and released by name.
 */
#ifndef _NETINET_TCP_CONGCTL_H_
#define _NETINET_TCP_CONGCTL_H_

// Congestion control: the operations a connection's algorithm provides, and
// the registry that names them.

#include "sys/types.h"

struct tcpcb;
struct tcphdr;

struct tcp_congctl {
	// Returns 0 when the duplicate ACK is fully handled; nonzero lets input go on with the
	// segment.
	int	(*fast_retransmit)(struct tcpcb *, const struct tcphdr *);
	void	(*slow_retransmit)(struct tcpcb *);
	void	(*fast_retransmit_newack)(struct tcpcb *, const struct tcphdr *);
	void	(*newack)(struct tcpcb *, const struct tcphdr *);
	void	(*cong_exp)(struct tcpcb *);
};

// Counts the terminating NUL, so names hold 11 characters.
constexpr int TCPCC_MAXLEN = 12;
constexpr int TCPCC_AVAILLEN = 120;

extern const struct tcp_congctl tcp_reno_ctl, tcp_newreno_ctl;
extern char tcp_congctl_global_name[TCPCC_MAXLEN];
extern char tcp_congctl_avail[TCPCC_AVAILLEN];
extern int tcp_do_abc, tcp_abc_aggressive, tcprexmtthresh;

void	tcp_congctl_init(void);
int	tcp_congctl_register(const char *, const struct tcp_congctl *);
int	tcp_congctl_unregister(const char *);
int	tcp_congctl_select(struct tcpcb *, const char *);
void	tcp_congctl_release(struct tcpcb *);
const char *tcp_congctl_bystruct(const struct tcp_congctl *);

#endif
