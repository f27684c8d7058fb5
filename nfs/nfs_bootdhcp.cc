// The DHCP/BOOTP method of the diskless boot: discover and request on the
// boot interface, the reply check, and the extraction of the address,
// mask, router, MTU, root server and root path.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/timevar.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/proc.h"
#include "sys/lwp.h"
#include "sys/time.h"
#include "kern/init_main.h"
#include "kern/init_sysctl_base.h"
#include "net/if.h"
#include "net/if_dl.h"
#include "netinet/in.h"
#include "netinet/in_var.h"
#include "lib/libkern/libkern.h"
#include "nfs/nfs.h"
#include "nfs/nfsdiskless.h"

namespace {

// The BOOTP message (RFC 951 with the RFC 1048 vendor area).
struct bootp {
	// 1 marks a request, 2 a reply.
	uint8_t	bp_op;
	uint8_t	bp_htype;
	uint8_t	bp_hlen;
	uint8_t	bp_hops;
	// Written and compared without byte swapping, as the server only echoes it.
	uint32_t bp_xid;
	uint16_t bp_secs;
	uint16_t bp_flags;
	struct in_addr bp_ciaddr, bp_yiaddr, bp_siaddr, bp_giaddr;
	uint8_t	bp_chaddr[16];
	// Holds the server's name, unless the overload option says it carries further options.
	char	bp_sname[64];
	char	bp_file[128];
	// Starts at offset 236 with the four bytes of vm_rfc1048; the options follow.
	uint8_t	bp_vend[312];
};
// The struct is laid straight over packet bytes, so padding or a resized field would shift
// everything behind it.
static_assert(sizeof(struct bootp) == 548);
// The 236 bytes before bp_vend plus a 64-byte vendor area.
constexpr int BOOTP_SIZE_MIN = 300;
constexpr int BOOTP_SIZE_MAX = (int)sizeof(struct bootp);
// Reaches to the end of bp_chaddr: 28 + 16.
constexpr int BOOTP_FIXED = 44;
constexpr uint8_t vm_rfc1048[4] = {99, 130, 83, 99};

// TAG_PAD and TAG_END are single bytes; the other options are a tag, a length byte and that many
// bytes of value.
enum : uint8_t {
	TAG_PAD = 0, TAG_SUBNET_MASK = 1, TAG_GATEWAY = 3, TAG_HOST_NAME = 12,
	TAG_DOMAIN_NAME = 15, TAG_SWAP_SERVER = 16, TAG_ROOT_PATH = 17, TAG_INTERFACE_MTU = 26,
	TAG_REQ_ADDR = 50, TAG_LEASETIME = 51, TAG_OVERLOAD = 52, TAG_DHCP_MSGTYPE = 53,
	TAG_SERVERID = 54, TAG_PARAM_REQ = 55, TAG_CLASSID = 60, TAG_END = 255,
};
enum : uint8_t { DHCPDISCOVER = 1, DHCPOFFER = 2, DHCPREQUEST = 3, DHCPACK = 5 };

// Incremented before use, so the first exchange carries 0xFFFFFF01. Being unsigned, it wraps to 0
// after 0xFFFFFFFF.
uint32_t dhcp_xid = 0xFFFFFF00u;

// `buf` needs 16 bytes: twelve digits, three dots and the terminator. The address is in network
// order, so its bytes print from left to right.
char *
dotted(struct in_addr a, char *buf)
{
	const uint8_t *p = (const uint8_t *)&a.s_addr;
	snprintf(buf, 16, "%u.%u.%u.%u", p[0], p[1], p[2], p[3]);
	return buf;
}

void
bad_reply(const struct bootp *bootp)
{
	char b[16];
	printf(" (bad reply from %s)\n", dotted(bootp->bp_siaddr, b));
}

// nfs_boot_sendrecv calls this before each send. It rewrites the request in place, so servers see
// how many seconds the client has been trying.
int
bootpset(struct mbuf *m, void *, int waited)
{
	struct bootp *bootp = mtod(m, struct bootp *);
	bootp->bp_secs = htons((uint16_t)waited);
	return 0;
}

} // namespace

// Appends the options that DISCOVER and REQUEST share and returns the position after TAG_END. The
// count byte 7 must match the number of tags listed behind it. No limit is passed in: the caller
// provides the room.
uint8_t *
bootp_addvend(uint8_t *area)
{
	*area++ = TAG_PARAM_REQ;
	*area++ = 7;
	*area++ = TAG_SUBNET_MASK;
	*area++ = TAG_GATEWAY;
	*area++ = TAG_HOST_NAME;
	*area++ = TAG_DOMAIN_NAME;
	*area++ = TAG_ROOT_PATH;
	*area++ = TAG_SWAP_SERVER;
	*area++ = TAG_INTERFACE_MTU;
	char vci[64];
	const int len = snprintf(vci, sizeof(vci), "%s:%s:kernel:%s", ostype, machine, osrelease);
	*area++ = TAG_CLASSID;
	*area++ = (uint8_t)len;
	memcpy(area, vci, (size_t)len);
	area += len;
	*area++ = TAG_END;
	return area;
}

// Returns 0 to accept a packet and -1 to make nfs_boot_sendrecv go on listening. Besides judging
// the packet it fills `bpc`: the reply copy with its length, whether a DHCP message type was seen,
// and the server identifier for the REQUEST.
int
bootpcheck(struct mbuf *m, void *context)
{
	struct bootp_ctx *bpc = (struct bootp_ctx *)context;
	// The upper limit also keeps the copy below within `bpc->reply`, which bootp_exchange
	// allocates with BOOTP_SIZE_MAX bytes.
	if (m->m_pkthdr.len < BOOTP_SIZE_MIN || m->m_pkthdr.len > BOOTP_SIZE_MAX)
		return -1;
	// The fixed fields through a copy: the packet stays as it came.
	uint8_t fixed[BOOTP_FIXED];
	m_copydata(m, 0, BOOTP_FIXED, fixed);
	uint32_t xid;
	memcpy(&xid, fixed + offsetof(struct bootp, bp_xid), sizeof(xid));
	// Other clients' replies can arrive on the same port, so a packet must echo both our hardware
	// address and the current transaction id. This comes before `bpc->reply` is written, so a
	// stranger's packet does not overwrite an earlier reply.
	if (fixed[offsetof(struct bootp, bp_op)] != 2 ||
	    fixed[offsetof(struct bootp, bp_hlen)] != bpc->hwlen ||
	    memcmp(fixed + offsetof(struct bootp, bp_chaddr), bpc->hwaddr, bpc->hwlen) != 0 ||
	    xid != bpc->xid)
		return -1;
	m_copydata(m, 0, m->m_pkthdr.len, bpc->reply);
	bpc->reply_len = m->m_pkthdr.len;
	const struct bootp *bootp = (const struct bootp *)bpc->reply;
	char b[16];
	if (bootp->bp_yiaddr.s_addr == INADDR_ANY || bootp->bp_yiaddr.s_addr == INADDR_BROADCAST) {
		printf("nfs_boot: wrong IP addr %s", dotted(bootp->bp_yiaddr, b));
		bad_reply(bootp);
		return -1;
	}
	if (memcmp(bootp->bp_vend, vm_rfc1048, 4) != 0) {
		printf("nfs_boot: reply missing options");
		bad_reply(bootp);
		return -1;
	}
	const uint8_t *p = bootp->bp_vend + 4;
	const uint8_t *limit = bpc->reply + bpc->reply_len;
	// The bytes 53, 1, 2 read as tag 53, length 1, value 2, an offer; `p` then stands on the next
	// tag. A missing length byte or a value running past the packet rejects the whole reply.
	while (p < limit) {
		const uint8_t tag = *p++;
		if (tag == TAG_END)
			break;
		if (tag == TAG_PAD)
			continue;
		if (p >= limit) {
			printf("nfs_boot: option %d too long", tag);
			bad_reply(bootp);
			return -1;
		}
		const int len = *p++;
		if (p + len > limit) {
			printf("nfs_boot: option %d too long", tag);
			bad_reply(bootp);
			return -1;
		}
		// While an ACK (5) is awaited, a late second offer (2) is dropped here. A reply without
		// this option passes and leaves `dhcp_seen` alone, which is how a plain BOOTP server is
		// recognized.
		if (tag == TAG_DHCP_MSGTYPE) {
			if (len < 1 || *p != bpc->expected_type)
				return -1;
			bpc->dhcp_seen = 1;
		} else if (tag == TAG_SERVERID && len >= 4) {
			memcpy(&bpc->server_id.s_addr, p, 4);
		}
		p += len;
	}
	return 0;
}

// Expects a reply that bootpcheck accepted. The options are gathered first and stored afterwards,
// because their order in the packet is free and some results depend on several of them. Items
// already marked in `flags` keep their value; the MTU has no such mark.
void
bootp_extract(const uint8_t *reply, int reply_len, struct nfs_diskless *nd, int *flags)
{
	const struct bootp *bootp = (const struct bootp *)reply;
	// The next-server field is the default root server; a swap server option replaces it.
	struct in_addr netmask = {0}, gateway = {0}, rootserver = bootp->bp_siaddr;
	int mtu = 0;
	// These point into `reply`, and option text has no terminator, so each pointer travels with
	// its length.
	const uint8_t *hostname = nullptr, *domainname_p = nullptr, *rootpath = nullptr;
	int hostnamelen_v = 0, domainnamelen_v = 0, rootpathlen = 0;
	bool overloaded = false;
	const uint8_t *p = bootp->bp_vend + 4;
	const uint8_t *limit = reply + reply_len;
	while (p < limit) {
		const uint8_t tag = *p++;
		if (tag == TAG_END)
			break;
		if (tag == TAG_PAD)
			continue;
		if (p >= limit)
			break;
		const int len = *p++;
		if (p + len > limit)
			break;
		switch (tag) {
		case TAG_SUBNET_MASK:
			if (len < 4)
				printf("nfs_boot: subnet mask < 4 bytes\n");
			else
				memcpy(&netmask.s_addr, p, 4);
			break;
		// The option may list several routers; the first four bytes, the first router, are used.
		case TAG_GATEWAY:
			if (len < 4)
				printf("nfs_boot: routers < 4 bytes\n");
			else
				memcpy(&gateway.s_addr, p, 4);
			break;
		case TAG_HOST_NAME:
			hostname = p;
			hostnamelen_v = len;
			break;
		case TAG_DOMAIN_NAME:
			domainname_p = p;
			domainnamelen_v = len;
			break;
		case TAG_SWAP_SERVER:
			if (len < 4)
				printf("nfs_boot: swap server < 4 bytes\n");
			else
				memcpy(&rootserver.s_addr, p, 4);
			break;
		// A path that is too long is skipped, which leaves NFSBOOT_HAVE_ROOTPATH clear.
		case TAG_ROOT_PATH:
			if (len >= 80) {
				printf("nfs_boot: rootpath >= %d bytes\n", 80);
			} else {
				rootpath = p;
				rootpathlen = len;
			}
			break;
		case TAG_INTERFACE_MTU:
			if (len != 2)
				printf("nfs_boot: interface-mtu len != 2 (%d)", len);
			else
				mtu = (p[0] << 8) | p[1];
			break;
		// Bit 0x02 says that bp_sname carries options and so cannot be read as a name.
		case TAG_OVERLOAD:
			if (len >= 1 && (p[0] & 0x02))
				overloaded = true;
			break;
		default:
			break;
		}
		p += len;
	}
	if (hostname != nullptr) {
		memcpy(::hostname, hostname, (size_t)hostnamelen_v);
		::hostname[hostnamelen_v] = '\0';
		::hostnamelen = hostnamelen_v;
		printf("nfs_boot: my_name=%s\n", ::hostname);
	}
	if (domainname_p != nullptr) {
		memcpy(::domainname, domainname_p, (size_t)domainnamelen_v);
		::domainname[domainnamelen_v] = '\0';
		::domainnamelen = domainnamelen_v;
		printf("nfs_boot: my_domain=%s\n", ::domainname);
	}
	char b[16];
	if ((*flags & NFSBOOT_HAVE_ADDR) == 0) {
		nd->my_addr = bootp->bp_yiaddr;
		printf("nfs_boot: my_addr=%s\n", dotted(nd->my_addr, b));
		*flags |= NFSBOOT_HAVE_ADDR;
	}
	if ((*flags & NFSBOOT_HAVE_MASK) == 0) {
		nd->my_mask = netmask;
		printf("nfs_boot: my_mask=%s\n", dotted(nd->my_mask, b));
		*flags |= NFSBOOT_HAVE_MASK;
	}
	if ((*flags & NFSBOOT_HAVE_GATEWAY) == 0) {
		nd->gateway = gateway;
		printf("nfs_boot: gateway=%s\n", dotted(nd->gateway, b));
		*flags |= NFSBOOT_HAVE_GATEWAY;
	}
	// nfs_boot_init applies the same lower limit before it touches the interface.
	if (mtu >= 576) {
		nd->mtu = mtu;
		printf("nfs_boot: mtu=%d\n", mtu);
	}
	struct nfs_bootmount *ndm = &nd->root;
	// The port stays 0 here; nfs_boot_getfh fills it in.
	if ((*flags & NFSBOOT_HAVE_SERVADDR) == 0) {
		struct sockaddr_in *sin = (struct sockaddr_in *)&ndm->server;
		memset(sin, 0, sizeof(*sin));
		sin->sin_len = sizeof(*sin);
		sin->sin_family = AF_INET;
		sin->sin_addr = rootserver;
		*flags |= NFSBOOT_HAVE_SERVADDR;
	}
	if ((*flags & NFSBOOT_HAVE_SERVNAME) == 0) {
		// The name in bp_sname belongs to the bp_siaddr host. If a swap server option chose
		// another address, that address in dotted form is used instead.
		if (!overloaded && bootp->bp_sname[0] != 0 &&
		    rootserver.s_addr == bootp->bp_siaddr.s_addr) {
			const size_t n = strnlen(bootp->bp_sname, 63);
			memcpy(ndm->host, bootp->bp_sname, n);
			ndm->host[n] = '\0';
		} else {
			strlcpy(ndm->host, dotted(rootserver, b), 64);
		}
		*flags |= NFSBOOT_HAVE_SERVNAME;
	}
	// Turns the host string into server:path, the form nfs_boot_getfh splits again. For "server"
	// and "/export/root" this takes 6 + 1 + 12 + 1 = 20 bytes. If it does not fit, the string
	// stays as it is and the flag stays clear.
	if ((*flags & NFSBOOT_HAVE_ROOTPATH) == 0 && rootpath != nullptr) {
		const size_t hl = strlen(ndm->host);
		if (hl + 1 + (size_t)rootpathlen + 1 <= sizeof(ndm->host)) {
			ndm->host[hl] = ':';
			memcpy(ndm->host + hl + 1, rootpath, (size_t)rootpathlen);
			ndm->host[hl + 1 + (size_t)rootpathlen] = '\0';
			*flags |= NFSBOOT_HAVE_ROOTPATH;
		}
	}
}

namespace {

// Sends DISCOVER and, if a DHCP server answers, REQUEST. On success `bpc->reply` holds the last
// accepted reply. That buffer and the request in `*bootp_m` pass to the caller, who frees them
// after a failure too; both may be null if setup stopped early.
int
bootp_exchange(struct nfs_diskless *nd, struct lwp *lwp, struct bootp_ctx *bpc,
    struct mbuf **bootp_m)
{
	struct ifnet *ifp = nd->ifp;
	struct socket *so;
	int error = socreate(AF_INET, &so, SOCK_DGRAM, 0, lwp, nullptr);
	if (error != 0) {
		printf("bootp: socreate, error=%d\n", error);
		return error;
	}
	struct mbuf *nam = nullptr, *m = nullptr;
	const struct sockaddr_dl *sdl = ifp->if_sadl;
	int on = 1;
	uint8_t ttl = 7;
	uint8_t htype;
	if (ifp->if_type == IFT_ETHER || ifp->if_type == 15) {
		htype = 1;
	} else if (ifp->if_type == 9) {
		htype = 6;
	} else {
		printf("bootp: unsupported interface type %d\n", ifp->if_type);
		error = EINVAL;
		goto out;
	}
	// Points into the interface's own link-level address, not at a copy.
	bpc->hwaddr = (const uint8_t *)CLLADDR(sdl);
	bpc->hwlen = sdl->sdl_alen;
	// The broadcast has to leave by the attached network, as no route has been set up yet.
	if ((error = so_setsockopt(nullptr, so, SOL_SOCKET, SO_DONTROUTE, &on, sizeof(on))) != 0)
		goto out;
	if ((error = nfs_boot_enbroadcast(so)) != 0)
		goto out;
	if ((error = so_setsockopt(nullptr, so, IPPROTO_IP, IP_MULTICAST_TTL, &ttl,
	    sizeof(ttl))) != 0)
		goto out;
	// Needed for the resend schedule of nfs_boot_sendrecv, which would otherwise block in its
	// first receive.
	if ((error = nfs_boot_setrecvtimo(so)) != 0)
		goto out;
	if ((error = nfs_boot_sobind_ipport(so, 68, lwp)) != 0)
		goto out;
	{
		nam = m_getclr(M_WAIT, MT_SONAME);
		struct sockaddr_in *sin = mtod(nam, struct sockaddr_in *);
		sin->sin_len = sizeof(*sin);
		sin->sin_family = AF_INET;
		sin->sin_addr.s_addr = INADDR_BROADCAST;
		sin->sin_port = htons(67);
		nam->m_len = sizeof(*sin);
	}
	// The 548-byte message is written through one struct pointer, so it needs a cluster to lie in
	// one piece.
	m = m_gethdr(M_WAIT, MT_DATA);
	m_clget(m, M_WAIT);
	m->m_len = m->m_pkthdr.len = BOOTP_SIZE_MAX;
	{
		struct bootp *bootp = mtod(m, struct bootp *);
		// Zero is also TAG_PAD, so unused option space is valid padding.
		memset(bootp, 0, sizeof(*bootp));
		bootp->bp_op = 1;
		bootp->bp_htype = htype;
		bootp->bp_hlen = bpc->hwlen;
		bootp->bp_xid = ++dhcp_xid;
		// DISCOVER and REQUEST share this id, as the message is reused.
		bpc->xid = bootp->bp_xid;
		memcpy(bootp->bp_chaddr, bpc->hwaddr, bpc->hwlen);
		uint8_t *p = bootp->bp_vend;
		memcpy(p, vm_rfc1048, 4);
		p += 4;
		*p++ = TAG_DHCP_MSGTYPE;
		*p++ = 1;
		// Remembered so that the REQUEST can overwrite the options from the message type on.
		uint8_t *msgtype = p;
		*p++ = DHCPDISCOVER;
		(void)bootp_addvend(p);
		bpc->reply = (uint8_t *)malloc(BOOTP_SIZE_MAX, M_DEVBUF, M_WAITOK);
		if (bpc->reply == nullptr)
			panic("nfs_boot: malloc reply buf");
		bpc->expected_type = DHCPOFFER;
		bpc->dhcp_seen = 0;
		error = nfs_boot_sendrecv(so, nam, bootpset, m, bootpcheck, nullptr, nullptr, bpc,
		    lwp);
		if (error != 0)
			goto out;
		// A BOOTP reply is already final; only DHCP needs the second round.
		if (bpc->dhcp_seen) {
			const struct bootp *offer = (const struct bootp *)bpc->reply;
			p = msgtype;
			*p++ = DHCPREQUEST;
			*p++ = TAG_REQ_ADDR;
			*p++ = 4;
			// The offered address must be copied now, since the next accepted reply overwrites
			// `bpc->reply`.
			memcpy(p, &offer->bp_yiaddr.s_addr, 4);
			p += 4;
			*p++ = TAG_SERVERID;
			*p++ = 4;
			memcpy(p, &bpc->server_id.s_addr, 4);
			p += 4;
			*p++ = TAG_LEASETIME;
			*p++ = 4;
			// Asks for a lease of 300 seconds, in network order.
			const uint32_t lease = htonl(300);
			memcpy(p, &lease, 4);
			p += 4;
			(void)bootp_addvend(p);
			bpc->expected_type = DHCPACK;
			error = nfs_boot_sendrecv(so, nam, bootpset, m, bootpcheck, nullptr, nullptr,
			    bpc, lwp);
			if (error != 0)
				goto out;
		}
		const struct bootp *reply = (const struct bootp *)bpc->reply;
		char b[16];
		printf("nfs_boot: %s next-server: %s\n", bpc->dhcp_seen ? "DHCP" : "BOOTP",
		    dotted(reply->bp_siaddr, b));
	}
out:
	*bootp_m = m;
	if (nam != nullptr)
		m_freem(nam);
	soclose(so);
	return error;
}

} // namespace

// Sets address zero so that the interface can send, runs the exchange, then swaps in the address
// learnt. A failed exchange takes the interface down and flushes its routes again.
int
nfs_bootdhcp(struct nfs_diskless *nd, struct lwp *lwp, int *flags)
{
	struct ifnet *ifp = nd->ifp;
	int error = nfs_boot_setaddress(ifp, lwp,
	    (*flags & NFSBOOT_HAVE_ADDR) ? nd->my_addr.s_addr : INADDR_ANY,
	    (*flags & NFSBOOT_HAVE_MASK) ? nd->my_mask.s_addr : INADDR_ANY, INADDR_BROADCAST);
	if (error != 0) {
		printf("nfs_boot: set ifaddr zero, error=%d\n", error);
		return error;
	}
	struct bootp_ctx bpc = {};
	struct mbuf *m = nullptr;
	error = bootp_exchange(nd, lwp, &bpc, &m);
	if (error == 0)
		bootp_extract(bpc.reply, bpc.reply_len, nd, flags);
	// bootp_extract has copied what it needs, so the reply can go.
	if (bpc.reply != nullptr)
		free(bpc.reply, M_DEVBUF);
	if (m != nullptr)
		m_freem(m);
	(void)nfs_boot_deladdress(ifp, lwp, INADDR_ANY);
	if (error != 0) {
		(void)nfs_boot_ifupdown(ifp, lwp, 0);
		nfs_boot_flushrt(ifp);
		return error;
	}
	// A zero mask or broadcast address counts as not given in nfs_boot_setaddress.
	error = nfs_boot_setaddress(ifp, lwp, nd->my_addr.s_addr, nd->my_mask.s_addr, INADDR_ANY);
	if (error != 0) {
		printf("nfs_boot: set ifaddr real, error=%d\n", error);
		(void)nfs_boot_ifupdown(ifp, lwp, 0);
		nfs_boot_flushrt(ifp);
		return error;
	}
	// EADDRNOTAVAIL lets nfs_boot_init turn to the next method, with `nd` and `flags` keeping what
	// was found.
	if ((*flags & NFSBOOT_ALLINFO) != NFSBOOT_ALLINFO) {
		printf("nfs_boot: missing options (need IP, netmask, gateway, next-server, "
		    "root-path)\n");
		return EADDRNOTAVAIL;
	}
	return 0;
}
