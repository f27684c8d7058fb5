/*
 * Brings up the network stack once per test process and builds IPv4 addresses, masks and interface
 * address records for tests. The boot fills in a one-protocol IPv4 domain before domaininit()
 * runs, since that reads the domain's fields.
 */
#include "sys/types.h"
#include "sys/param.h"
#include "sys/domain.h"
#include "sys/protosw.h"
#include "sys/mbuf.h"
#include "sys/malloc.h"
#include "net/if.h"
#include "net/bpf.h"
#include "net/route.h"
#include "lib/libkern/libkern.h"
#include "tests/kern/proc/proc_env.h"
#include "tests/net/net_env.h"

int sb_max = 262144;
int physmem = 16384;
int nkmempages = 16384;
struct domain test_inetdomain;
DOMAIN_DEFINE(test_inetdomain);

namespace {
struct protosw test_inetsw[1];
bool booted;
} // namespace

struct test_sin
sin_make(uint32_t addr)
{
	struct test_sin s;
	memset(&s, 0, sizeof(s));
	s.sin_len = 16;
	s.sin_family = AF_INET;
	s.sin_addr[0] = (uint8_t)(addr >> 24);
	s.sin_addr[1] = (uint8_t)(addr >> 16);
	s.sin_addr[2] = (uint8_t)(addr >> 8);
	s.sin_addr[3] = (uint8_t)addr;
	return s;
}

struct test_sin
sin_mask(int prefixlen)
{
	// Prefix 0 is handled apart because shifting a 32-bit value by 32 is undefined; 24 gives
	// 0xffffff00.
	const uint32_t m = prefixlen == 0 ? 0 : 0xffffffffu << (32 - prefixlen);
	struct test_sin s = sin_make(m);
	s.sin_family = 0;
	// Eight bytes end the mask right after sin_addr (1 + 1 + 2 + 4).
	s.sin_len = 8;
	return s;
}

struct ifaddr *
test_ifa(struct ifnet *ifp, uint32_t addr, int prefixlen)
{
	// One zeroed block holds the record, then address, then mask, so the pointers set below live
	// exactly as long as the record.
	struct ifaddr *ifa = (struct ifaddr *)malloc(sizeof(*ifa) + 2 * sizeof(struct test_sin),
	    M_IFADDR, M_WAITOK | M_ZERO);
	struct test_sin *a = (struct test_sin *)(ifa + 1), *m = a + 1;
	*a = sin_make(addr);
	*m = sin_mask(prefixlen);
	ifa->ifa_addr = (struct sockaddr *)a;
	ifa->ifa_netmask = (struct sockaddr *)m;
	ifa_insert(ifp, ifa);
	return ifa;
}

void
net_boot(bool models)
{
	// Later calls do nothing, so the first caller's models value stands.
	if (booted)
		return;
	booted = true;
	proc_boot(models);
	mbinit();
	test_inetsw[0].pr_type = SOCK_DGRAM;
	test_inetsw[0].pr_domain = &test_inetdomain;
	test_inetsw[0].pr_protocol = 17;
	test_inetdomain.dom_family = AF_INET;
	test_inetdomain.dom_name = "inet";
	test_inetdomain.dom_protosw = test_inetsw;
	test_inetdomain.dom_protoswNPROTOSW = test_inetsw + 1;
	test_inetdomain.dom_rtattach = rt_inithead;
	// Counted in bits: sin_addr starts at byte 4, matching dom_sa_cmpofs, which counts bytes.
	test_inetdomain.dom_rtoffset = 32;
	test_inetdomain.dom_maxrtkey = 16;
	test_inetdomain.dom_sa_cmpofs = 4;
	test_inetdomain.dom_sa_cmplen = 4;
	bpf_setops();
	ifinit1();
	domaininit(true);
	ifinit();
	if_attachdomain();
}
