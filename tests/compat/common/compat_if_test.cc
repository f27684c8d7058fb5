// Addresses stored into interface requests: an old command's request has
// room for 16 address bytes, a current one for 128.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/socket.h"
#include "net/if.h"
#include "lib/libkern/libkern.h"
#include "compat/common/compat_if.h"
#include "tests/runner/ktest.h"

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
