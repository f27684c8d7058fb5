// A kernel with mbufs for the requester's tests.
#ifndef _TESTS_NETSMB_NETSMB_ENV_H_
#define _TESTS_NETSMB_NETSMB_ENV_H_

void	netsmb_env_boot(void);
// Mbufs of every type counted out, as kern.mbuf.stats shows them.
unsigned int netsmb_mbufs_out(void);

#endif
