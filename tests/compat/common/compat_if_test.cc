// Addresses stored into interface requests: an old command's request has
// room for 16 address bytes, a current one for 128.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/socket.h"
#include "net/if.h"
#include "sys/protosw.h"
#include "sys/socketvar.h"
#include "sys/proc.h"
#include "lib/libkern/libkern.h"
#include "compat/common/compat_if.h"
#include "tests/runner/ktest.h"
#include "tests/net/net_env.h"

KTEST(compat_if, old_requests_hold_sixteen_address_bytes)
{
	union {
		struct sockaddr sa;
		uint8_t b[28];
	} six, four;
	memset(&six, 0x66, sizeof(six));
	six.sa.sa_len = 28;
	six.sa.sa_family = AF_INET6;
	memset(&four, 0x44, sizeof(four));
	four.sa.sa_len = 16;
	four.sa.sa_family = AF_INET;
	// The old get-address command and its current number.
	const u_long oldget = 0xc020690d, curget = 0xc0906921;
	KT_ASSERT_EQ(compat_cvtcmd(oldget), curget);
	static const struct {
		u_long cmd;
		bool v6;
		int err;
	} cases[] = {
	    {oldget, false, 0},
	    {oldget, true, EFBIG},
	    {curget, true, 0},
	    {curget, false, 0},
	};
	for (const auto &c : cases) {
		struct ifreq ifr;
		memset(&ifr, 0, sizeof(ifr));
		const struct sockaddr *sa = c.v6 ? &six.sa : &four.sa;
		KT_EXPECT_EQ(ifreq_setaddr(c.cmd, &ifr, sa), c.err);
		if (c.err == 0)
			KT_EXPECT_EQ(memcmp(&ifr.ifr_addr, sa, sa->sa_len), 0);
		else
			KT_EXPECT_EQ(ifr.ifr_addr.sa_len, 0);
	}
}

namespace {

uint8_t seen[2];

int
record_control(struct socket *, int req, struct mbuf *, struct mbuf *data, struct mbuf *,
    struct lwp *)
{
	if (req == USRREQ_CONTROL)
		memcpy(seen, &((struct ifreq *)data)->ifr_addr, sizeof(seen));
	return 0;
}

} // namespace

// The old set-address requests gave a 16-bit family where the length and
// family bytes are now: a high byte of 0 under a low byte below 16 is
// that layout and becomes length 16 with the family; anything else is
// passed as it is.
KTEST(compat_if, an_old_set_address_takes_a_small_family_as_the_old_layout)
{
	net_boot();
	struct ifnet *ifp = if_alloc(IFT_ETHER);
	if_initname(ifp, "cvt", 0);
	if_attach(ifp);
	static struct protosw pr;
	pr.pr_usrreq = record_control;
	static struct socket so;
	so.so_proto = &pr;
	static const u_long sets[] = {0x8020690c, 0x8020690e, 0x80206913, 0x80206916};
	static const struct {
		uint8_t b0, b1, want0, want1;
	} cases[] = {
		{2, 0, 16, 2}, {0, 0, 16, 0}, {15, 0, 16, 15},
		{16, 0, 16, 0}, {17, 0, 17, 0}, {16, 2, 16, 2}, {15, 1, 15, 1},
	};
	for (u_long cmd : sets)
		for (const auto &c : cases) {
			struct ifreq ifr;
			memset(&ifr, 0, sizeof(ifr));
			strlcpy(ifr.ifr_name, "cvt0", sizeof(ifr.ifr_name));
			uint8_t *sa = (uint8_t *)&ifr.ifr_addr;
			sa[0] = c.b0;
			sa[1] = c.b1;
			seen[0] = seen[1] = 0xee;
			KT_EXPECT_EQ(compat_ifioctl(&so, cmd, compat_cvtcmd(cmd), &ifr, curlwp), 0);
			KT_EXPECT_EQ(seen[0], c.want0);
			KT_EXPECT_EQ(seen[1], c.want1);
		}
	if_detach(ifp);
}
