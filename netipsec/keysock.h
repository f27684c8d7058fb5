#ifndef _NETIPSEC_KEYSOCK_H_
#define _NETIPSEC_KEYSOCK_H_

// Family-29 raw sockets: the per-socket record, the delivery of replies
// and notices, and the statistics every key-engine message counts in.

#include "sys/types.h"
#include "net/raw_cb.h"

struct mbuf;
struct socket;
struct lwp;

enum : int { AF_KEY = 29, PF_KEY = AF_KEY };

struct keycb {
	struct rawcb kp_raw;	// first: the raw layer treats it as its own
	int kp_promisc;
	int kp_registered;
};

enum : int { KEY_SENDUP_ONE = 0, KEY_SENDUP_ALL = 1, KEY_SENDUP_REGISTERED = 2 };

// Counter indexes.
enum : int {
	PFKEY_STAT_OUT_TOTAL = 0,
	PFKEY_STAT_OUT_BYTES = 1,
	PFKEY_STAT_OUT_MSGTYPE = 2,
	PFKEY_STAT_OUT_INVLEN = 258,
	PFKEY_STAT_OUT_INVVER = 259,
	PFKEY_STAT_OUT_INVMSGTYPE = 260,
	PFKEY_STAT_OUT_TOOSHORT = 261,
	PFKEY_STAT_OUT_NOMEM = 262,
	PFKEY_STAT_OUT_DUPEXT = 263,
	PFKEY_STAT_OUT_INVEXTTYPE = 264,
	PFKEY_STAT_OUT_INVSATYPE = 265,
	PFKEY_STAT_OUT_INVADDR = 266,
	PFKEY_STAT_IN_TOTAL = 267,
	PFKEY_STAT_IN_BYTES = 268,
	PFKEY_STAT_IN_MSGTYPE = 269,
	PFKEY_STAT_IN_MSGTARGET = 525,
	PFKEY_STAT_IN_NOMEM = 528,
	PFKEY_STAT_SOCKERR = 529,
	PFKEY_NSTATS = 530,
};

// Queued bytes above which a registered socket misses kernel notices.
extern int key_registered_sb_max;
extern struct domain keydomain;

void	pfkeystat_inc(int);
void	pfkeystat_add(int, uint64_t);
// The counters summed over the processors.
void	pfkeystat_get(uint64_t *);
void	pfkeystat_init(void);

int	key_output(struct mbuf *, ...);
int	key_usrreq(struct socket *, int, struct mbuf *, struct mbuf *, struct mbuf *, struct lwp *);
int	key_sendup_mbuf(struct socket *, struct mbuf *, int);
int	key_sendup(struct socket *, const struct sadb_msg *, u_int, int);
// Appends a chain of datagrams without a space limit (the dumps).
int	key_sendup_chain(struct socket *, struct mbuf *);

#endif
