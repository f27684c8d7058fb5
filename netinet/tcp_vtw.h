#ifndef _NETINET_TCP_VTW_H_
#define _NETINET_TCP_VTW_H_

// Vestigial TIME-WAIT: closed connections in TIME_WAIT kept as compact
// entries in a preallocated table instead of a socket, PCB and tcpcb.

#include "sys/types.h"
#include "sys/time.h"
#include "netinet/in.h"

struct tcpcb;
struct vtw_ctl;

// One entry; IPv4 entries continue with ports and addresses.
struct vtw {
	struct timeval expire;	// uptime of expiry; 0 seconds: free
	uint32_t key;		// slot key in the connection hash
	uint32_t port_key;	// slot key in the port hash
	uint32_t rcv_nxt, rcv_wnd, snd_nxt;
	uint32_t msl_class : 2, reuse_port : 1, reuse_addr : 1, v6only : 1, hashed : 1;
	uint32_t uid;
};

struct vtw_v4 {
	struct vtw common;
	uint16_t lport, fport;	// network order
	uint32_t laddr, faddr;	// network order
};

struct vtw_v6 {
	struct vtw common;
	uint16_t lport, fport;	// network order
	uint8_t laddr[16], faddr[16];	// as the PCB holds them (zones embedded)
};

// Filled for the PCB layer by the lookups and the port iterator.
struct vestigial_inpcb {
	union {
		struct in_addr v4;
		uint8_t v6[16];
	} faddr, laddr;
	uint16_t fport, lport;	// network order
	uint32_t valid : 1, ipv4 : 1, reuse_addr : 1, reuse_port : 1, v6only : 1;
	uint32_t uid;
	uint32_t rcv_nxt, rcv_wnd, snd_nxt;
	struct vtw *vtw;
	struct vtw_ctl *ctl;
};

struct tcp_ports_iterator;

// The operations the PCB table calls while the table holds entries.
struct tcp_hooks {
	struct tcp_ports_iterator *(*tcp_init_ports_v4)(struct in_addr, u_int, int);
	int (*tcp_next_port_v4)(struct tcp_ports_iterator *, struct vestigial_inpcb *);
	int (*tcp_lookup_v4)(struct in_addr, uint16_t, struct in_addr, uint16_t,
	    struct vestigial_inpcb *);
	struct tcp_ports_iterator *(*tcp_init_ports_v6)(const void *, u_int, int);
	int (*tcp_next_port_v6)(struct tcp_ports_iterator *, struct vestigial_inpcb *);
	int (*tcp_lookup_v6)(const void *, uint16_t, const void *, uint16_t,
	    struct vestigial_inpcb *);
};

extern int tcp4_vtw_enable, tcp6_vtw_enable, tcp_vtw_entries, tcp_vtw_was_enabled;

void	vtw_earlyinit(void);
// The family whose table a closed connection in TIME_WAIT may go to
// (its PCB's family with that family's switch on), or 0.
int	vtw_family(const struct tcpcb *);
int	vtw_add(int, struct tcpcb *);
void	vtw_del(struct vtw_ctl *, struct vtw *);
void	vtw_restart(struct vestigial_inpcb *);
// Entries still allocated in all classes of IPv4 (for tests and statistics).
uint32_t vtw_count_v4(void);
uint32_t vtw_count_v6(void);
// Age every control against the given uptime (the tick's work).
void	vtw_age_all(const struct timeval *);
struct sysctlnode;
int	sysctl_tcp_vtw_enable(const int *, u_int, void *, size_t *, const void *, size_t,
	    const int *, struct lwp *, const struct sysctlnode *);

#endif
