// Key-management tests: a booted socket layer with the key domain, key
// sockets opened and written as a daemon would, replies read back, and a
// builder for messages laid out byte by byte.
#ifndef _TESTS_NETIPSEC_KEY_ENV_H_
#define _TESTS_NETIPSEC_KEY_ENV_H_

#include "sys/types.h"
#include "netipsec/pfkeyv2.h"

struct socket;

// uid 0 is root; any other uid is an unprivileged user.
void	key_env_boot(uid_t uid = 0);
// 0 or the socket call's error; the socket in *sop.
int	key_env_open(struct socket **sop);
void	key_env_close(struct socket *);
// The write's error.
int	key_env_send(struct socket *, const void *, size_t);
// One datagram's length, or -1 when none is queued.
int	key_env_recv(struct socket *, void *, size_t);
// Queued datagrams.
int	key_env_pending(struct socket *);
uint64_t key_env_stat(int index);

// A message under construction; len fields are set by finish().
struct keymsg {
	uint8_t b[2048];
	size_t n;
	size_t policy_off;	// offset of the policy extension, 0 when none
};

void	km_hdr(struct keymsg *, uint8_t type, uint8_t satype, uint32_t seq = 0, uint32_t pid = 0);
// An IPv4 address extension: addr in host order, port in host order.
void	km_addr4(struct keymsg *, uint16_t exttype, uint32_t addr, uint8_t prefix,
	    uint8_t proto = 255, uint16_t port = 0);
void	km_addr6(struct keymsg *, uint16_t exttype, uint8_t last, uint8_t prefix,
	    uint8_t proto = 255, uint32_t scope = 0);
void	km_policy(struct keymsg *, uint16_t type, uint8_t dir, uint32_t id = 0);
// A transform request inside the last policy extension; tunnel ends when
// src is nonzero.
void	km_request(struct keymsg *, uint16_t proto, uint8_t mode, uint8_t level, uint16_t reqid,
	    uint32_t src = 0, uint32_t dst = 0);
void	km_raw(struct keymsg *, const void *, size_t);
void	km_sa(struct keymsg *, uint32_t spi);
void	km_lifetime(struct keymsg *, uint16_t exttype, uint64_t addtime, uint64_t usetime);
// Sets every len field and returns the total length.
size_t	km_finish(struct keymsg *);

// A read reply's header and its policy extension (when it has one).
struct keyreply {
	int len;
	struct sadb_msg hdr;
	bool has_policy;
	struct sadb_x_policy pol;
	uint8_t raw[2048];
};
bool	key_env_reply(struct socket *, struct keyreply *);

#endif
