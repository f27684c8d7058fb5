// The IPv4 family: its domain record, protocol switch and address helpers.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/domain.h"
#include "sys/protosw.h"
#include "sys/socket.h"
#include "sys/errno.h"
#include "sys/systm.h"
#include <stdarg.h>
#include "net/if.h"
#include "net/route.h"
#include "lib/libkern/libkern.h"
#include "netinet/in.h"
#include "netinet/ip.h"
#include "netinet/ip_icmp.h"
#include "netinet/udp.h"
#include "netinet/tcp_var.h"
#include "netinet/ip_encap.h"
#include "net/pfil.h"
#include "netinet/igmp.h"
#include "netinet/ip_flow.h"
#include "netipsec/ipsec.h"

// Describes IPv4 to the socket and routing layers as tables of function pointers. The switch rows
// point to the domain record and the record points back to the switch, which is why the domain is
// declared here before it is defined. Rows for optional features go through small wrappers that
// test a weak symbol on each call and then run the feature, fall back to rip_input or do nothing.
// The address helpers at the end treat a sockaddr_in as bytes with the address at offset 4, and
// ip_encap.cc builds its lookup keys with one of them.
extern struct domain inetdomain;

// The flow cache in ip_flow.cc tests this head's two lists and stands aside while either holds a
// filter.
struct pfil_head inet_pfil_hook;

const struct sockaddr_in in_any = {sizeof(struct sockaddr_in), AF_INET, 0, {0}, {0}};

// IGMP and encapsulation hook in through weak names: an image
// without them has no such receiver and the switch entry stays inert.
#pragma weak igmp_input
#pragma weak igmp_init
#pragma weak igmp_fasttimo
#pragma weak igmp_slowtimo
#pragma weak encap4_input
#pragma weak encap_init
// So does IPsec (options IPSEC): without it AH, ESP and IPcomp go raw.
#pragma weak ipsec4_common_input
#pragma weak ah4_ctlinput
#pragma weak esp4_ctlinput
// Gateway kernels age their flow cache from an entry of their own.
#pragma weak ipflow_poolinit
#pragma weak ipflow_slowtimo

namespace {

// Raw entries whose receiver is absent from the image fall back to raw
// delivery, so that sockets still see the protocol.
void
encap_or_raw_input(struct mbuf *m, ...)
{
	// The input hook is variadic, so the compiler checks nothing here: callers must pass exactly
	// two ints, the offset first and the protocol second.
	va_list ap;
	va_start(ap, m);
	int off = va_arg(ap, int);
	int proto = va_arg(ap, int);
	va_end(ap);
	// An undefined weak function has a null address, so the test has to come before the call.
	if (encap4_input != nullptr)
		encap4_input(m, off, proto);
	else
		rip_input(m, off, proto);
}
void
ipsec_or_raw_input(struct mbuf *m, ...)
{
	va_list ap;
	va_start(ap, m);
	int off = va_arg(ap, int);
	int proto = va_arg(ap, int);
	va_end(ap);
	if (ipsec4_common_input != nullptr)
		ipsec4_common_input(m, off, proto);
	else
		rip_input(m, off, proto);
}
void *
ah4_ctlinput_wrapper(int cmd, const struct sockaddr *sa, void *v)
{
	// With AH absent the notification is dropped and the caller gets null.
	return ah4_ctlinput != nullptr ? ah4_ctlinput(cmd, sa, v) : nullptr;
}
void *
esp4_ctlinput_wrapper(int cmd, const struct sockaddr *sa, void *v)
{
	return esp4_ctlinput != nullptr ? esp4_ctlinput(cmd, sa, v) : nullptr;
}
// Both tunnel rows name this as their init routine; encap_init itself returns at once on the
// second call.
void
encap_init_once(void)
{
	if (encap_init != nullptr)
		encap_init();
}
void
igmp_or_raw_input(struct mbuf *m, ...)
{
	va_list ap;
	va_start(ap, m);
	int off = va_arg(ap, int);
	int proto = va_arg(ap, int);
	va_end(ap);
	if (igmp_input != nullptr)
		igmp_input(m, off, proto);
	else
		rip_input(m, off, proto);
}
void
igmp_init_opt(void)
{
	if (igmp_init != nullptr)
		igmp_init();
}
void
igmp_fasttimo_opt(void)
{
	if (igmp_fasttimo != nullptr)
		igmp_fasttimo();
}
void
igmp_slowtimo_opt(void)
{
	if (igmp_slowtimo != nullptr)
		igmp_slowtimo();
}

// This and the slow-timer wrapper below serve the last switch row, which has no input, output or
// user request hook.
void
ipflow_poolinit_opt(void)
{
	if (ipflow_poolinit != nullptr)
		ipflow_poolinit();
}
void
ipflow_slowtimo_opt(void)
{
	if (ipflow_slowtimo != nullptr)
		ipflow_slowtimo();
}

int
ip_output_entry(struct mbuf *m, ...)
{
	// Callers must pass all five arguments with exactly these types, because va_arg converts
	// nothing: a bare 0 for a null pointer would be an int read as a pointer.
	va_list ap;
	va_start(ap, m);
	struct mbuf *opt = va_arg(ap, struct mbuf *);
	struct route_cache *ro = va_arg(ap, struct route_cache *);
	int flags = va_arg(ap, int);
	struct ip_moptions *imo = va_arg(ap, struct ip_moptions *);
	struct socket *so = va_arg(ap, struct socket *);
	va_end(ap);
	return ip_output(m, opt, ro, flags, imo, so);
}

int
in_rtattach(void **head, int off)
{
	return rt_inithead(head, off);
}

} // namespace

// Rows are positional: type, domain, protocol, flags, input, output, ctlinput, ctloutput, usrreq,
// init, fast timer, slow timer, drain. The last four share one signature, so a misplaced nullptr
// among them still compiles but runs a hook at the wrong time.
const struct protosw inetsw[] = {
	{0, &inetdomain, 0, 0, nullptr, ip_output_entry, nullptr, nullptr, nullptr, ip_init,
	    ip_fasttimo, ip_slowtimo, ip_drainstub},
	{SOCK_DGRAM, &inetdomain, IPPROTO_UDP, PR_ATOMIC | PR_ADDR | PR_PURGEIF, udp_input, nullptr,
	    udp_ctlinput, udp_ctloutput, udp_usrreq, udp_init, nullptr,
	    nullptr, nullptr},
	{SOCK_STREAM, &inetdomain, IPPROTO_TCP,
	    PR_CONNREQUIRED | PR_WANTRCVD | PR_LISTEN | PR_ABRTACPTDIS | PR_PURGEIF, tcp_input,
	    nullptr, tcp_ctlinput, tcp_ctloutput, tcp_usrreq, tcp_init,
	    tcp_fasttimo, tcp_slowtimo, tcp_drainstub},
	{SOCK_RAW, &inetdomain, IPPROTO_RAW, PR_ATOMIC | PR_ADDR | PR_PURGEIF, rip_input, rip_output,
	    rip_ctlinput, rip_ctloutput, rip_usrreq, nullptr, nullptr,
	    nullptr, nullptr},
	{SOCK_RAW, &inetdomain, IPPROTO_ICMP, PR_ATOMIC | PR_ADDR | PR_LASTHDR, icmp_input,
	    rip_output, rip_ctlinput, rip_ctloutput, rip_usrreq, icmp_init,
	    nullptr, nullptr, nullptr},
	{SOCK_RAW, &inetdomain, 51, PR_ATOMIC | PR_ADDR, ipsec_or_raw_input, rip_output,
	    ah4_ctlinput_wrapper, rip_ctloutput, rip_usrreq, nullptr, nullptr, nullptr, nullptr},
	{SOCK_RAW, &inetdomain, 50, PR_ATOMIC | PR_ADDR, ipsec_or_raw_input, rip_output,
	    esp4_ctlinput_wrapper, rip_ctloutput, rip_usrreq, nullptr, nullptr, nullptr, nullptr},
	{SOCK_RAW, &inetdomain, 108, PR_ATOMIC | PR_ADDR, ipsec_or_raw_input, rip_output, nullptr,
	    rip_ctloutput, rip_usrreq, nullptr, nullptr, nullptr, nullptr},
	{SOCK_RAW, &inetdomain, IPPROTO_IPV4, PR_ATOMIC | PR_ADDR | PR_LASTHDR, encap_or_raw_input,
	    rip_output, rip_ctlinput, rip_ctloutput, rip_usrreq,
	    encap_init_once, nullptr, nullptr, nullptr},
	{SOCK_RAW, &inetdomain, IPPROTO_IPV6, PR_ATOMIC | PR_ADDR | PR_LASTHDR, encap_or_raw_input,
	    rip_output, rip_ctlinput, rip_ctloutput, rip_usrreq,
	    encap_init_once, nullptr, nullptr, nullptr},
	{SOCK_RAW, &inetdomain, IPPROTO_IGMP, PR_ATOMIC | PR_ADDR | PR_LASTHDR, igmp_or_raw_input,
	    rip_output, rip_ctlinput, rip_ctloutput, rip_usrreq,
	    igmp_init_opt, igmp_fasttimo_opt, igmp_slowtimo_opt, nullptr},
	{SOCK_RAW, &inetdomain, 0, PR_ATOMIC | PR_ADDR | PR_LASTHDR, rip_input, rip_output,
	    rip_ctlinput, rip_ctloutput, rip_usrreq, rip_init, nullptr,
	    nullptr, nullptr},
	{0, &inetdomain, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, ipflow_poolinit_opt,
	    nullptr, ipflow_slowtimo_opt, nullptr},
};
constexpr int NINETSW = sizeof(inetsw) / sizeof(inetsw[0]);
// Adding or removing a row stops the build until this count is changed too.
static_assert(NINETSW == 13);

// The second switch pointer is one past the last row: a bound for walking the table, not to be
// dereferenced.
struct domain inetdomain = {
	AF_INET, "internet", nullptr, nullptr, nullptr, inetsw, &inetsw[NINETSW], in_rtattach, 32,
	34, nullptr, nullptr, sockaddr_in_const_addr, sockaddr_in_addr, nullptr, nullptr,
	(const struct sockaddr *)&in_any, {&ipintrq, nullptr}, {}, {}, 4, 4, {}};
DOMAIN_DEFINE(inetdomain);

// Maps a control command (a PRC_ number) to an errno, with 0 where there is none. The position
// carries the meaning: index 5 gives EMSGSIZE, 10 and 11 give ECONNREFUSED and 20 gives
// ENOPROTOOPT.
const int inetctlerrmap[21] = {0, 0, 0, 0, 0, EMSGSIZE, EHOSTDOWN, EHOSTUNREACH, EHOSTUNREACH,
	EHOSTUNREACH, ECONNREFUSED, ECONNREFUSED, 0, EHOSTUNREACH, 0, 0, 0, 0, 0, 0, ENOPROTOOPT};

const void *
sockaddr_in_const_addr(const struct sockaddr *sa, socklen_t *slenp)
{
	if (slenp != nullptr) {
		// Counts the address bytes that sa_len really covers, held between 0 and 4: a length of 16
		// gives 12, cut to 4; 6 gives 2; 0 gives -4, raised to 0.
		int n = (int)sa->sa_len - 4;
		*slenp = (socklen_t)(n < 0 ? 0 : n > 4 ? 4 : n);
	}
	return (const char *)sa + 4;
}

void *
sockaddr_in_addr(struct sockaddr *sa, socklen_t *slenp)
{
	// Drops the const that the shared helper adds; the storage came in writable.
	return const_cast<void *>(sockaddr_in_const_addr(sa, slenp));
}

int
sockaddr_in_cmp(const struct sockaddr *a, const struct sockaddr *b)
{
	u_int n = a->sa_len < b->sa_len ? a->sa_len : b->sa_len;
	// Bytes from 8 on are ignored, and the shorter length bounds the loop so that neither sockaddr
	// is read past its end.
	if (n > 8)
		n = 8;
	if (n > 4) {
		const uint8_t *pa = (const uint8_t *)a, *pb = (const uint8_t *)b;
		for (u_int i = 4; i < n; i++)
			if (pa[i] != pb[i])
				return (int)pa[i] - (int)pb[i];
	}
	return (int)a->sa_len - (int)b->sa_len;
}

// The port is stored as given, so it must already be in network byte order. addr must not point
// into sin, because the memset runs before the copy.
void
sockaddr_in_init(struct sockaddr_in *sin, const struct in_addr *addr, uint16_t port)
{
	// Clears the padding as well: ip_encap.cc copies the whole structure into a radix key, where
	// stray bytes could spoil a match.
	memset(sin, 0, sizeof(*sin));
	sin->sin_len = sizeof(*sin);
	sin->sin_family = AF_INET;
	sin->sin_port = port;
	sin->sin_addr = *addr;
}
