// Kernel-world workloads of the XScale copy and checksum benchmark: copyin
// and copyout between a 64 KiB user buffer and kernel memory, and the
// Internet checksum over chains of 1, 8 and 64 mbufs.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/mbuf.h"
#include "lib/libkern/libkern.h"
#include "netinet/ip.h"
#include "arch/arm/include/cpu.h"
#include "arch/arm/include/pcb.h"
#include "arch/arm/include/uaccess.h"
#include "tests/runner/kvm.h"

namespace {

constexpr vaddr_t UVA = 0x100000;	// 16 user pages
constexpr int UPAGES = 16;
uint8_t *kbuf;
struct mbuf *chains[3];
uint8_t *chain_bytes[3];

} // namespace

// The user buffer behind a coarse table, and a kernel buffer as large.
void
xscale_bench_setup(void)
{
	static struct pcb pcb0;
	ktest_kvm_init();
	curcpu()->ci_curpcb = &pcb0;
	uint32_t *l2 = (uint32_t *)ktest_kvm_alloc(PAGE_SIZE);
	const uint32_t l1d = ((vaddr_t)l2 - KERNEL_BASE + hw_ram_base()) | 0x11;
	hw_phys_write((hw_cp15_read(2, 0, 0, 0) & 0xffffc000u) + (UVA >> 20) * 4, &l1d, 4);
	for (int i = 0; i < UPAGES; i++) {
		uint8_t *p = (uint8_t *)ktest_kvm_alloc(PAGE_SIZE);
		l2[((UVA >> 12) + i) & 0xff] = ((vaddr_t)p - KERNEL_BASE + hw_ram_base()) | 0xff0 | 0x2;
	}
	hw_cp15_write(8, 0, 7, 0, 0);
	kbuf = (uint8_t *)ktest_kvm_alloc(UPAGES * PAGE_SIZE);
	// Chains of 1, 8 and 64 mbufs of 1460 bytes each, some at odd
	// addresses as a stack's headers leave them.
	const int counts[3] = {1, 8, 64};
	for (int c = 0; c < 3; c++) {
		struct mbuf *m = (struct mbuf *)ktest_kvm_alloc(counts[c] * sizeof(struct mbuf));
		uint8_t *d = (uint8_t *)ktest_kvm_alloc(counts[c] * 2048);
		chains[c] = m;
		chain_bytes[c] = d;
		for (int i = 0; i < counts[c]; i++) {
			m[i].m_data = (char *)(d + i * 2048 + (i & 1));
			m[i].m_len = 1460;
			m[i].m_next = i + 1 < counts[c] ? &m[i + 1] : nullptr;
			for (int k = 0; k < 1460; k++)
				((uint8_t *)(char *)m[i].m_data)[k] = (uint8_t)(k * 7 + i);
		}
	}
}

int
xscale_bench_copyin(long n, uint32_t len)
{
	int e = 0;
	for (long i = 0; i < n; i++)
		e |= copyin((const void *)UVA, kbuf, len);
	return e;
}

int
xscale_bench_copyout(long n, uint32_t len)
{
	int e = 0;
	for (long i = 0; i < n; i++)
		e |= copyout(kbuf, (void *)UVA, len);
	return e;
}

int
xscale_bench_cksum(long n, int which, int len)
{
	int s = 0;
	for (long i = 0; i < n; i++)
		s += cpu_in_cksum(chains[which], len, 0, 0);
	return s;
}

// The chain's bytes as one buffer, for the host's own loop.
const uint8_t *
xscale_bench_chain_data(int which, int i)
{
	return (const uint8_t *)(char *)chains[which][i].m_data;
}
