#ifndef _NET_IF_GRE_H_
#define _NET_IF_GRE_H_

// GRE tunnel interfaces (greN) over a socket each: a raw IP socket of
// protocol 47, a UDP socket, or a datagram socket a program hands in. A
// kernel thread per unit holds the socket's descriptor; output reaches the
// socket through a lock-free queue and a soft interrupt.

#include "sys/types.h"
#include "sys/mutex.h"
#include "sys/condvar.h"
#include "sys/evcnt.h"
#include "sys/pcq.h"
#include "net/if.h"

struct socket;
struct file;
struct lwp;

enum : int { IPPROTO_GRE = 47 };
enum : int { IFT_GRE = 131, GREMTU = 1476, GRE_MTU_MIN = 576, GRE_QUEUE = 17, ip_gre_ttl_default = 30 };

// GRE header flags (first 16 bits) and the protocol types carried.
enum : uint16_t {
	GRE_CP = 0x8000,	// checksum present
	GRE_RP = 0x4000,	// routing present
	GRE_KP = 0x2000,	// key present
	GRE_SP = 0x1000,	// sequence present
	GRE_ETHERTYPE_IP = 0x0800,
	GRE_ETHERTYPE_IPV6 = 0x86dd,
};

struct gre_h {
	uint16_t flags;
	uint16_t ptype;
};
static_assert(sizeof(struct gre_h) == 4);

enum : u_long {
	GRESADDRS = 0x80906965,
	GRESADDRD = 0x80906966,
	GREGADDRS = 0xc0906967,
	GREGADDRD = 0xc0906968,
	GRESPROTO = 0x80906969,
	GREGPROTO = 0xc090696a,
	GRESSOCK = 0x8090696b,
	GREDSOCK = 0x8090696c,
	GRE_SIOCDIFPHYADDR = 0x80906949,
	GRE_SIOCSLIFPHYADDR = 0x8118694a,
	GRE_SIOCGLIFPHYADDR = 0xc118694b,
	GRE_SIOC126 = 0xc090697e,
};

// Socket parameters, copied whole when a configuration is applied.
struct gre_soparm {
	struct socket *sp_so;
	union {
		struct sockaddr sa;
		uint8_t space[128];
	} sp_src, sp_dst;
	int	sp_type;	// 3 raw, 2 datagram, 0 any
	int	sp_proto;	// 47, 17, 0 any
	bool	sp_bysock;	// handed in by a program
};

enum gre_msg : int {
	GRE_M_NONE = 0,
	GRE_M_SETFP = 1,
	GRE_M_DELFP = 2,
	GRE_M_STOP = 3,
	GRE_M_OK = 4,
	GRE_M_ERR = 5,
};

struct gre_softc {
	struct ifnet sc_if;
	kmutex_t sc_mtx;	// the message exchange below; taken at IPL_SOFTNET
	kcondvar_t sc_condvar;	// "gre wait"
	kcondvar_t sc_fp_condvar;	// "gre fp": messages to and from the thread
	pcq_t	*sc_snd;	// output to greintr
	int	sc_snd_drops;
	struct gre_soparm sc_soparm;
	int	sc_waiters;	// LWPs sleeping on "gre fp"
	int	sc_fp_waiters;
	void	*sc_si;		// greintr
	struct evcnt sc_recv_ev, sc_block_ev, sc_error_ev, sc_pullup_ev, sc_unsupp_ev;
	struct evcnt sc_send_ev, sc_oflow_ev;
	enum gre_msg sc_msg;
	struct file *sc_fp;	// the message's file
	int	sc_fd;		// the socket in the thread's table, -1 when none
	struct lwp *sc_lwp;	// the tunnel's thread, none once it saw the stop
};

extern int ip_gre_ttl;

void	greattach(int);
int	gre_output(struct ifnet *, struct mbuf *, const struct sockaddr *, struct rtentry *);
int	gre_ioctl(struct ifnet *, u_long, void *);
void	gre_receive(struct socket *, void *, int, int);
void	greintr(void *);

#endif
