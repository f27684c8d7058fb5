// Diskless boot through reverse ARP and bootparams: the address from
// RARP, the name and server from a broadcast who-am-I through the
// portmapper, the root and an optional gateway from get-file.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/systm.h"
#include "sys/mbuf.h"
#include "sys/malloc.h"
#include "sys/socket.h"
#include "net/if.h"
#include "netinet/in.h"
#include "netinet/if_inarp.h"
#include "nfs/rpcv2.h"
#include "nfs/nfsproto.h"
#include "nfs/nfsdiskless.h"
#include "nfs/nfs_bootparam.h"
#include "kern/init_sysctl_base.h"
#include "lib/libkern/libkern.h"

// Gets a diskless client its address, host name, server and root path one step after another, each
// building on the last. nfs_bootparam brings the interface up, asks RARP for an address and
// configures it, since the later calls need a working IP source. bp_whoami then broadcasts to find
// a bootparam server and leaves that server's address and port in a sockaddr, which bp_getfile
// uses for direct calls. What is learned goes into nd, the global hostname and domainname, and
// bits in *flags, and those bits decide the final result.
int nfs_boot_bootparam = 1;

namespace {

constexpr uint32_t PMAPPROG = 100000, PMAPVERS = 2, PMAPPROC_CALLIT = 5, PMAPPORT = 111;
constexpr uint32_t BOOTPARAM_PROG = 100026, BOOTPARAM_VERS = 1;
constexpr uint32_t BOOTPARAM_WHOAMI = 1, BOOTPARAM_GETFILE = 2;
constexpr int IFT_ETHER_ = 6, IFT_FDDI_ = 15;
// One less than the buffer, leaving room for the terminating NUL.
constexpr int BP_NAMEMAX = MAXHOSTNAMELEN - 1;
constexpr int BP_FILEMAX = NFS_HNAMELEN - 1;

// The address is in network order, so its bytes in memory are already in printing order. buf must
// hold 16 bytes, as the longest quad has 15 characters plus the NUL.
const char *
dotted(uint32_t a, char *buf)
{
	const uint8_t *p = (const uint8_t *)&a;
	snprintf(buf, 16, "%u.%u.%u.%u", p[0], p[1], p[2], p[3]);
	return buf;
}

// A dotted quad of four decimal parts, network order into *out.
bool
dotted_parse(const char *s, uint32_t *out)
{
	uint8_t b[4];
	for (int i = 0; i < 4; i++) {
		if (*s < '0' || *s > '9')
			return false;
		unsigned v = 0;
		while (*s >= '0' && *s <= '9') {
			v = v * 10 + (unsigned)(*s++ - '0');
			// Checked after each digit, so v cannot overflow however long the digit string is:
			// "256" is refused at its third digit.
			if (v > 255)
				return false;
		}
		b[i] = (uint8_t)v;
		// Only the first three parts need a dot after them; "1.2.3" fails here because the third
		// part is followed by the NUL.
		if (i < 3 && *s++ != '.')
			return false;
	}
	if (*s != '\0')
		return false;
	memcpy(out, b, 4);
	return true;
}

// Both addr and port are stored as given, so callers pass them in network order.
void
sin_set(struct sockaddr_in *sin, uint32_t addr, uint16_t port)
{
	memset(sin, 0, sizeof(*sin));
	sin->sin_len = sizeof(*sin);
	sin->sin_family = AF_INET;
	sin->sin_addr.s_addr = addr;
	sin->sin_port = port;
}

// Takes `n` bytes off the front of the chain into out; null when short.
struct mbuf *
take_words(struct mbuf *m, uint32_t *out, int n)
{
	if (m == nullptr)
		return nullptr;
	// m_pullup frees the chain when it fails, so after a null return the caller has nothing left
	// to free.
	if (m->m_len < n * 4 && (m = m_pullup(m, n * 4)) == nullptr)
		return nullptr;
	memcpy(out, mtod(m, void *), (size_t)n * 4);
	m_adj(m, n * 4);
	return m;
}

// Sends the who-am-I call wrapped in a portmapper CALLIT, because a broadcast can't know the port
// of the bootparam service. On success bpsin no longer holds the broadcast address but the server
// that answered.
int
bp_whoami(struct sockaddr_in *bpsin, struct in_addr *my_ip, struct in_addr *gw_ip,
    struct lwp *l)
{
	struct mbuf *m = xdr_inaddr_encode(my_ip);
	if (m == nullptr)
		return ENOMEM;
	struct mbuf *head = m_get(M_WAIT, MT_DATA);
	uint32_t *tl = mtod(head, uint32_t *);
	tl[0] = htonl(BOOTPARAM_PROG);
	tl[1] = htonl(BOOTPARAM_VERS);
	tl[2] = htonl(BOOTPARAM_WHOAMI);
	// CALLIT carries the inner arguments as counted bytes, so the length is taken before the four
	// header words are put in front.
	tl[3] = htonl((uint32_t)m_length(m));
	head->m_len = 4 * NFSX_UNSIGNED;
	head->m_next = m;
	m = head;

	struct mbuf *from = nullptr;
	sin_set(bpsin, INADDR_BROADCAST, htons(PMAPPORT));
	int error = krpc_call(bpsin, PMAPPROG, PMAPVERS, PMAPPROC_CALLIT, &m, &from, l);
	if (error != 0)
		return error;

	uint32_t w[2];
	// The CALLIT reply starts with the port of the called service and the length of its result.
	// The length is only stepped over; the decoders below find their own ends.
	m = take_words(m, w, 2);
	if (m == nullptr || from == nullptr)
		goto bad;
	{
		const struct sockaddr_in *sin = mtod(from, const struct sockaddr_in *);
		bpsin->sin_port = htons((uint16_t)ntohl(w[0]));
		// The reply body doesn't name its sender, so the server's address comes from the source of
		// the packet.
		bpsin->sin_addr = sin->sin_addr;
	}
	{
		int len = BP_NAMEMAX;
		m = xdr_string_decode(m, hostname, &len);
		if (m == nullptr)
			goto bad;
		hostnamelen = len;
		// len is both the room offered and the length found, so it has to be reset before the
		// second string.
		len = BP_NAMEMAX;
		m = xdr_string_decode(m, domainname, &len);
		if (m == nullptr)
			goto bad;
		domainnamelen = len;
		m = xdr_inaddr_decode(m, gw_ip);
		if (m == nullptr)
			goto bad;
	}
	m_freem(m);
	m_freem(from);
	return 0;
bad:
	printf("nfs_boot: bootparam_whoami: bad reply\n");
	m_freem(m);
	m_freem(from);
	return EBADRPC;
}

} // namespace

// Asks for one key on behalf of the global hostname, so bp_whoami must have filled that in first.
// The reply holds a server name, an address and a path, in that order.
int
bp_getfile(struct sockaddr_in *bpsin, const char *key, struct nfs_bootmount *ndm, struct lwp *l)
{
	struct mbuf *m = xdr_string_encode(hostname, hostnamelen);
	if (m == nullptr)
		return ENOMEM;
	struct mbuf *k = xdr_string_encode(key, (int)strlen(key));
	if (k == nullptr) {
		m_freem(m);
		return ENOMEM;
	}
	m_cat(m, k);
	int error = krpc_call(bpsin, BOOTPARAM_PROG, BOOTPARAM_VERS, BOOTPARAM_GETFILE, &m, nullptr,
	    l);
	if (error != 0)
		return error;

	char serv_name[BP_FILEMAX + 1], pathname[BP_FILEMAX + 1];
	int sn_len = BP_FILEMAX, path_len = BP_FILEMAX;
	struct in_addr inaddr;
	m = xdr_string_decode(m, serv_name, &sn_len);
	if (m != nullptr)
		m = xdr_inaddr_decode(m, &inaddr);
	if (m != nullptr)
		m = xdr_string_decode(m, pathname, &path_len);
	if (m == nullptr) {
		printf("nfs_boot: bootparam_getfile: bad reply\n");
		return EBADRPC;
	}
	m_freem(m);

	struct sockaddr_in *sin = (struct sockaddr_in *)&ndm->server;
	sin_set(sin, inaddr.s_addr, 0);
	// The 2 covers the colon and the NUL. Names of 6 and 12 bytes need 20: colon at index 6, path
	// from 7 to 18, NUL at 19.
	if (sn_len + path_len + 2 > NFS_HNAMELEN) {
		printf("nfs_boot: getfile name too long\n");
		return ENAMETOOLONG;
	}
	memcpy(ndm->host, serv_name, (size_t)sn_len);
	ndm->host[sn_len] = ':';
	memcpy(ndm->host + sn_len + 1, pathname, (size_t)path_len);
	ndm->host[sn_len + 1 + path_len] = '\0';
	return 0;
}

int
nfs_bootparam(struct nfs_diskless *nd, struct lwp *lwp, int *flags)
{
	struct ifnet *ifp = nd->ifp;
	struct nfs_bootmount *gw_ndm = nullptr;
	char b1[16], b2[16];

	int error = nfs_boot_ifupdown(ifp, lwp, 1);
	if (error != 0) {
		printf("nfs_boot: SIFFLAGS, error=%d\n", error);
		return error;
	}

	struct in_addr my_ip, arps_ip, gw_ip;
	struct sockaddr_in bp_sin;
	// Tells the exit path whether there is an address to take off the interface again.
	bool addr_set = false;
	if (ifp->if_type != IFT_ETHER_ && ifp->if_type != IFT_FDDI_) {
		error = EADDRNOTAVAIL;
		printf("revarp failed, error=%d\n", error);
		goto out;
	}
	error = revarpwhoarewe(ifp, &arps_ip, &my_ip);
	if (error != 0) {
		printf("revarp failed, error=%d\n", error);
		goto out;
	}
	// An address the caller already had is kept; the RARP answer fills in only a missing one.
	if ((*flags & NFSBOOT_HAVE_ADDR) == 0) {
		nd->my_addr = my_ip;
		printf("nfs_boot: client_addr=%s", dotted(my_ip.s_addr, b1));
		printf(" (RARP from %s)\n", dotted(arps_ip.s_addr, b2));
		*flags |= NFSBOOT_HAVE_ADDR;
	}
	// No netmask is known yet, so it is passed as 0 and the address is set again if the gateway
	// reply supplies one.
	error = nfs_boot_setaddress(ifp, lwp, nd->my_addr.s_addr, 0, 0);
	if (error != 0) {
		printf("nfs_boot: set ifaddr, error=%d\n", error);
		goto out;
	}
	addr_set = true;

	error = bp_whoami(&bp_sin, &my_ip, &gw_ip, lwp);
	if (error != 0) {
		printf("nfs_boot: bootparam whoami, error=%d\n", error);
		goto out;
	}
	*flags |= NFSBOOT_HAVE_SERVADDR | NFSBOOT_HAVE_SERVNAME;
	printf("nfs_boot: server_addr=%s\n", dotted(bp_sin.sin_addr.s_addr, b1));
	printf("nfs_boot: hostname=%s\n", hostname);

	error = bp_getfile(&bp_sin, "root", &nd->root, lwp);
	if (error != 0) {
		printf("nfs_boot: bootparam get root: %d\n", error);
		goto out;
	}
	*flags |= NFSBOOT_HAVE_ROOTPATH;

	gw_ndm = (struct nfs_bootmount *)malloc(sizeof(*gw_ndm), M_TEMP, M_WAITOK | M_ZERO);
	// A failure here is not fatal. For this key the server address field carries the gateway and
	// the path field its netmask as a dotted quad.
	error = bp_getfile(&bp_sin, "gateway", gw_ndm, lwp);
	if (error == 0) {
		const struct sockaddr_in *sin = (const struct sockaddr_in *)&gw_ndm->server;
		if (sin->sin_addr.s_addr != 0) {
			printf("nfs_boot: gateway=%s\n", dotted(sin->sin_addr.s_addr, b1));
			nd->gateway = sin->sin_addr;
			*flags |= NFSBOOT_HAVE_GATEWAY;
			const char *p = strchr(gw_ndm->host, ':');
			uint32_t mask;
			if (p != nullptr && dotted_parse(p + 1, &mask) && mask != 0) {
				nd->my_mask.s_addr = mask;
				*flags |= NFSBOOT_HAVE_MASK;
				printf("nfs_boot: my_mask=%s\n", dotted(mask, b1));
				(void)nfs_boot_deladdress(ifp, lwp, nd->my_addr.s_addr);
				// The old address was just removed so that it can be added again with the real
				// mask. If this fails, addr_set is still true and the exit path deletes the
				// address once more.
				error = nfs_boot_setaddress(ifp, lwp, nd->my_addr.s_addr, mask, 0);
				if (error != 0) {
					printf("nfs_boot: set ifmask, error=%d\n", error);
					goto out;
				}
			}
		}
	}
	free(gw_ndm, M_TEMP);
	gw_ndm = nullptr;
	// Bits the caller passed in count too, so what was known beforehand need not be learned here.
	return (*flags & NFSBOOT_ALLINFO) == NFSBOOT_ALLINFO ? 0 : EADDRNOTAVAIL;

// Undoes the setup in reverse: the address if it was set, then the interface, then the routes
// through it.
out:
	if (gw_ndm != nullptr)
		free(gw_ndm, M_TEMP);
	if (addr_set)
		(void)nfs_boot_deladdress(ifp, lwp, nd->my_addr.s_addr);
	(void)nfs_boot_ifupdown(ifp, lwp, 0);
	nfs_boot_flushrt(ifp);
	return error;
}
