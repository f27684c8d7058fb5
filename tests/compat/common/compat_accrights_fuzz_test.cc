// Old access rights into their control message: a table of lengths at the
// edges, then random lengths, addresses and rights from a fixed seed. Each
// block holds the header, the rights and zero padding, and nothing else
// of the caller's memory.
#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/socket.h"
#include "lib/libkern/libkern.h"
#include "compat/common/compat_socket.h"
#include "tests/kern/proc/proc_env.h"
#include "tests/net/net_env.h"
#include "tests/runner/ktest.h"

namespace {

uint32_t state = 0x2c1b3c6d;

uint32_t
rnd()
{
	state ^= state << 13;
	state ^= state >> 17;
	state ^= state << 5;
	return state;
}

// The block for len bytes of rights at addr (user memory filled with a
// pattern that differs from the padding), checked against the error the
// call should give.
void
check(uint32_t addr, int32_t len, int want)
{
	uint8_t *u = (uint8_t *)ukva(UBASE);
	for (int i = 0; i < 512; i++)
		u[i] = (uint8_t)(0xa0 + i % 37 + 1);
	struct omsghdr om;
	memset(&om, 0, sizeof(om));
	om.msg_accrights = addr;
	om.msg_accrightslen = len;
	struct mbuf *m = (struct mbuf *)0x1;
	const int error = compat43_set_accrights(&om, &m);
	KT_EXPECT_EQ(error, want);
	if (error != 0 || addr == 0 || len == 0) {
		KT_EXPECT(m == nullptr);
		return;
	}
	KT_ASSERT(m != nullptr);
	const int block = ((len + 3) & ~3) + 12;
	KT_EXPECT_EQ(m->m_len, block);
	KT_EXPECT(block <= OLD_ACCRIGHTS_MAX);
	const uint8_t *b = mtod(m, const uint8_t *);
	uint32_t h[3];
	memcpy(h, b, sizeof(h));
	KT_EXPECT_EQ(h[0], (uint32_t)block);
	KT_EXPECT_EQ(h[1], 0xffffu);
	KT_EXPECT_EQ(h[2], 1u);
	const uint8_t *from = u + (addr - UBASE);
	KT_EXPECT(memcmp(b + 12, from, (size_t)len) == 0);
	for (int i = 12 + len; i < block; i++)
		if (b[i] != 0)
			KT_EXPECT_EQ(i, -1);
	m_free(m);
}

} // namespace

KTEST(compat_accrights_fuzz, rights_blocks_hold_the_rights_and_nothing_else)
{
	net_boot();
	const uint32_t end = UBASE + UPAGES * PAGE_SIZE;
	const struct {
		uint32_t addr;
		int32_t len;
		int error;
	} edges[] = {
	    {UBASE, 0, 0}, {0, 8, 0}, {UBASE, -1, EINVAL}, {UBASE, 1, 0}, {UBASE, 4, 0},
	    {UBASE + 1, 5, 0}, {UBASE, 212, 0}, {UBASE, 213, EINVAL}, {UBASE, 216, EINVAL},
	    {UBASE, 224, EINVAL}, {UBASE, 0x7ffffffe, EINVAL}, {UBASE, (int32_t)0x80000000, EINVAL},
	    {end - 8, 8, 0}, {end - 4, 8, EFAULT}, {end, 4, EFAULT},
	};
	for (const auto &c : edges)
		check(c.addr, c.len, c.error);
	for (int round = 0; round < 3000; round++) {
		const uint32_t r = rnd();
		int32_t len;
		switch (r % 4) {
		case 0: len = (int32_t)(rnd() % 240); break;
		case 1: len = 200 + (int32_t)(rnd() % 32); break;
		case 2: len = (int32_t)rnd(); break;
		default: len = -(int32_t)(rnd() % 8); break;
		}
		uint32_t addr;
		switch ((r >> 4) % 4) {
		case 0: addr = 0; break;
		case 1: addr = end - (rnd() % 256); break;
		default: addr = UBASE + rnd() % 256; break;
		}
		int want = 0;
		if (addr == 0 || len == 0)
			want = 0;
		else if (len < 0 || len > 212)
			want = EINVAL;
		else if (addr + (uint32_t)len > end)
			want = EFAULT;
		check(addr, len, want);
	}
}
