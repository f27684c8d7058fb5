/*
 * Declares the hook lists through which the network code passes packets and interface events to
 * registered functions, the caller supplying the storage of each head and pfil_add_hook allocating
 * the entries.
 */
#ifndef _NET_PFIL_H_
#define _NET_PFIL_H_

// Packet-filter hook points: heads keyed by address family or interface,
// each with inbound, outbound and event lists of hook functions.

#include "sys/types.h"
#include "sys/queue.h"

struct mbuf;
struct ifnet;

enum : int {
	PFIL_IN = 0x01,
	PFIL_OUT = 0x02,
	PFIL_WAITOK = 0x04,
	PFIL_IFADDR = 0x08,
	PFIL_IFNET = 0x10,
	PFIL_ALL = PFIL_IN | PFIL_OUT,
};

enum : int {
	PFIL_TYPE_AF = 1,
	PFIL_TYPE_IFNET = 2,
};

enum : u_long {
	PFIL_IFNET_ATTACH = 0,
	PFIL_IFNET_DETACH = 1,
};

typedef int pfil_func_t(void *, struct mbuf **, struct ifnet *, int);

struct packet_filter_hook {
	TAILQ_ENTRY(packet_filter_hook) pfil_link;
	pfil_func_t *pfil_func;
	void	*pfil_arg;
	int	pfil_flags;
};
TAILQ_HEAD(pfil_list, packet_filter_hook);

struct pfil_head {
	struct pfil_list ph_in;
	struct pfil_list ph_out;
	struct pfil_list ph_ifaddr;
	struct pfil_list ph_ifnetevent;
	// The type and key together identify a head. Set both before pfil_head_register, which uses
	// them to refuse duplicates, and leave them alone while the head is registered, since
	// pfil_head_get searches by them.
	int	ph_type;
	void	*ph_key;
	LIST_ENTRY(pfil_head) ph_list;
};

int	pfil_head_register(struct pfil_head *);
int	pfil_head_unregister(struct pfil_head *);
struct pfil_head *pfil_head_get(int, void *);
int	pfil_add_hook(pfil_func_t *, void *, int, struct pfil_head *);
int	pfil_remove_hook(pfil_func_t *, void *, int, struct pfil_head *);
int	pfil_run_hooks(struct pfil_head *, struct mbuf **, struct ifnet *, int);

#endif
