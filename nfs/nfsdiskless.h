// The diskless-boot record that nfs_boot_init fills for the root mount,
// and the boot routines shared with the kernel RPC client.
#ifndef _NFS_NFSDISKLESS_H_
#define _NFS_NFSDISKLESS_H_

#include "sys/types.h"
#include "sys/socket.h"
#include "netinet/in.h"
#include "nfs/nfsmount.h"

// Gathers what a kernel without a local disk needs to bring up an interface and find its root file
// system. One nfs_diskless record passes through nfs_boot_init, nfs_bootdhcp and bootp_extract,
// while the smaller routines work on a single interface or socket. The RPC client's entry points
// stand beside them, and both sides have a reply check of the same shape.
struct ifnet;
struct lwp;
struct mbuf;
struct socket;

struct nfs_bootmount {
	// The record stores its pointers as 32-bit values, so the server address, host name and file
	// handle have room of their own in the fields below.
	struct nfs_args args;
	struct sockaddr server;		// holds a sockaddr_in
	char	host[NFS_HNAMELEN];
	uint8_t	fh[64];
};

struct nfs_diskless {
	struct ifnet *ifp;
	struct in_addr my_addr;
	struct in_addr my_mask;
	struct in_addr gateway;
	int32_t	mtu;
	struct nfs_bootmount root;
};

enum : int {
	NFSBOOT_HAVE_ADDR = 0x01,
	NFSBOOT_HAVE_GATEWAY = 0x02,
	NFSBOOT_HAVE_MASK = 0x04,
	NFSBOOT_HAVE_SERVADDR = 0x08,
	NFSBOOT_HAVE_SERVNAME = 0x10,
	NFSBOOT_HAVE_ROOTPATH = 0x40,
	// The union of the six bits above: 0x1f for the first five plus 0x40 gives 0x5f, and 0x20 is
	// unassigned. Complete means that all of these bits are set, so a test for nonzero is not
	// enough.
	NFSBOOT_ALLINFO = 0x5f,
};

extern int nfs_boot_rfc951;

int	nfs_boot_init(struct nfs_diskless *, struct lwp *);
void	nfs_boot_cleanup(struct nfs_diskless *, struct lwp *);
int	nfs_bootdhcp(struct nfs_diskless *, struct lwp *, int *);
int	nfs_boot_setaddress(struct ifnet *, struct lwp *, uint32_t, uint32_t, uint32_t);
int	nfs_boot_deladdress(struct ifnet *, struct lwp *, uint32_t);
int	nfs_boot_ifupdown(struct ifnet *, struct lwp *, int);
void	nfs_boot_setmtu(struct ifnet *, int, struct lwp *);
void	nfs_boot_flushrt(struct ifnet *);
int	nfs_boot_setrecvtimo(struct socket *);
int	nfs_boot_enbroadcast(struct socket *);
int	nfs_boot_sobind_ipport(struct socket *, uint16_t, struct lwp *);
// The second callback has the signature of bootpcheck and krpccheck.
int	nfs_boot_sendrecv(struct socket *, struct mbuf *, int (*)(struct mbuf *, void *, int),
	    struct mbuf *, int (*)(struct mbuf *, void *), struct mbuf **, struct mbuf **, void *,
	    struct lwp *);

// The DHCP reply check and its parsers, reachable for tests.
struct bootp_ctx {
	uint32_t xid;
	const uint8_t *hwaddr;
	uint8_t	hwlen;
	uint8_t	*reply;
	int	reply_len;
	uint8_t	expected_type;
	uint8_t	dhcp_seen;
	struct in_addr server_id;
};
int	bootpcheck(struct mbuf *, void *);
void	bootp_extract(const uint8_t *, int, struct nfs_diskless *, int *);
uint8_t	*bootp_addvend(uint8_t *);

// The kernel RPC client.
int	krpc_call(struct sockaddr_in *, uint32_t, uint32_t, uint32_t, struct mbuf **,
	    struct mbuf **, struct lwp *);
int	krpc_portmap(struct sockaddr_in *, uint32_t, uint32_t, uint32_t, uint16_t *,
	    struct lwp *);
struct mbuf *xdr_string_encode(const char *, int);
struct mbuf *xdr_string_decode(struct mbuf *, char *, int *);
struct mbuf *xdr_inaddr_encode(struct in_addr *);
struct mbuf *xdr_inaddr_decode(struct mbuf *, struct in_addr *);
// The reply check of krpc_call (0 accept, -1 ignore), for tests.
int	krpccheck(struct mbuf *, void *);
extern uint32_t krpc_xid;

#endif
