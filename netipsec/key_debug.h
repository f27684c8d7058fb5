/*
 * Lets callers wrap a trace in a level test, so that the printing code runs only when the matching
 * bits are set in the shared key_debug_level. A combined level joins a subsystem bit with a detail
 * bit, and both must be set for the trace to appear.
 */
#ifndef _NETIPSEC_KEY_DEBUG_H_
#define _NETIPSEC_KEY_DEBUG_H_

// Key-engine traces selected by the bits of key_debug_level; no trace
// prints key bytes.

#include "sys/types.h"

enum : int {
	KEYDEBUG_STAMP = 0x00000001,
	KEYDEBUG_DATA = 0x00000002,
	KEYDEBUG_DUMP = 0x00000004,
	KEYDEBUG_MASK = 0x0000000f,
	KEYDEBUG_KEY = 0x00000010,
	KEYDEBUG_ALG = 0x00000020,
	KEYDEBUG_IPSEC = 0x00000040,
	KEYDEBUG_KEY_STAMP = KEYDEBUG_KEY | KEYDEBUG_STAMP,
	KEYDEBUG_KEY_DATA = KEYDEBUG_KEY | KEYDEBUG_DATA,
	KEYDEBUG_KEY_DUMP = KEYDEBUG_KEY | KEYDEBUG_DUMP,
	KEYDEBUG_IPSEC_STAMP = KEYDEBUG_IPSEC | KEYDEBUG_STAMP,
	KEYDEBUG_IPSEC_DATA = KEYDEBUG_IPSEC | KEYDEBUG_DATA,
	KEYDEBUG_IPSEC_DUMP = KEYDEBUG_IPSEC | KEYDEBUG_DUMP,
};

extern int key_debug_level;

// True only if every bit of lev is set in key_debug_level; one shared bit isn't enough. With
// key_debug_level 0x10, KEYDEBUG_KEY_DUMP (0x14) fails in the low half, as 0x10 & 0x04 is 0. A lev
// of 0 asks for nothing and passes.
inline bool
key_debug_on(int lev)
{
	return (key_debug_level & (lev & KEYDEBUG_MASK)) == (lev & KEYDEBUG_MASK) &&
	    (key_debug_level & (lev & ~KEYDEBUG_MASK)) == (lev & ~KEYDEBUG_MASK);
}

// The do/while makes the macro one statement, usable in an if/else without braces; arg isn't
// evaluated when the test fails.
#define KEYDEBUG(lev, arg)                                                   \
	do {                                                                 \
		if (key_debug_on(lev)) {                                     \
			arg;                                                 \
		}                                                            \
	} while (0)

struct mbuf;
struct sadb_msg;
struct sadb_ext;
struct secpolicyindex;
struct secpolicy;
struct secasindex;
struct secasvar;
struct sockaddr;
void	kdebug_mbuf(const struct mbuf *);
void	kdebug_mbufhdr(const struct mbuf *);
// As kdebug_mbuf, for a chain holding a message written to a key socket:
// the key bytes of its key extensions are left out.
void	kdebug_keymsg_mbuf(const struct mbuf *);
void	kdebug_sockaddr(const struct sockaddr *);
void	kdebug_secpolicy(const struct secpolicy *);
void	kdebug_secasindex(const struct secasindex *);
void	kdebug_secasv(const struct secasvar *);
void	ipsec_hexdump(const void *, int);
void	ipsec_bindump(const void *, int);
void	kdebug_sadb(const struct sadb_msg *);
void	kdebug_sadb_key(const struct sadb_ext *);
void	kdebug_sadb_lifetime(const struct sadb_ext *);
void	kdebug_sadb_x_policy(const struct sadb_ext *);
void	kdebug_secpolicyindex(const struct secpolicyindex *);

#endif
