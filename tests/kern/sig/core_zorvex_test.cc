// The native core file of a process with a real address space: the
// header, the CPU segment and one segment per non-empty region of the map
// walk, each as the format lays it out. The writer's output is caught
// here in place of the core file.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/kmem.h"
#include "sys/lwp.h"
#include "sys/mman.h"
#include "sys/proc.h"
#include "sys/signalvar.h"
#include "sys/uio.h"
#include "sys/core.h"
#include "lib/libkern/libkern.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_coredump.h"
#include "uvm/uvm_map.h"
#include "uvm/uvm_mmap.h"
#include "arch/arm/include/pcb.h"
#include "arch/arm/include/frame.h"
#include "arch/arm/include/vmparam.h"
#include "tests/runner/ktest.h"
#include "tests/uvm/uvm_env.h"
#include "tests/miscfs/genfs/genfs_env.h"

namespace {

constexpr size_t CAP = 64 * 1024;
uint8_t *core_buf;
size_t core_len;

uint32_t
le32(size_t off)
{
	return (uint32_t)core_buf[off] | (uint32_t)core_buf[off + 1] << 8 |
	    (uint32_t)core_buf[off + 2] << 16 | (uint32_t)core_buf[off + 3] << 24;
}

uint16_t
le16(size_t off)
{
	return (uint16_t)(core_buf[off] | core_buf[off + 1] << 8);
}

uint32_t
be32(size_t off)
{
	return (uint32_t)core_buf[off] << 24 | (uint32_t)core_buf[off + 1] << 16 |
	    (uint32_t)core_buf[off + 2] << 8 | (uint32_t)core_buf[off + 3];
}

int
count_nonempty(struct proc *, void *, struct coredump_segment *us)
{
	if (us->start != us->end)
		(*(int *)us->cookie)++;
	return 0;
}

} // namespace

// The core file stands in as a buffer; user bytes come through the MMU's
// path.
int
coredump_write(struct coredump_iostate *, enum uio_seg seg, const void *data, size_t len)
{
	if (core_len + len > CAP)
		return ENOSPC;
	if (seg == UIO_SYSSPACE) {
		memcpy(core_buf + core_len, data, len);
	} else {
		struct vm_map *map = &curproc->p_vmspace->vm_map;
		for (size_t i = 0; i < len; i++) {
			const int error = uvm_env_read(map, (vaddr_t)data + i, &core_buf[core_len + i]);
			if (error != 0)
				return error;
		}
	}
	core_len += len;
	return 0;
}

KTEST(core_zorvex, the_core_holds_the_header_the_registers_and_each_region)
{
	struct vmspace *vs = genfs_env_boot();
	struct proc *p = curproc;
	core_buf = (uint8_t *)kmem_zalloc(CAP, KM_SLEEP);
	core_len = 0;
	vaddr_t va = 0x500000;
	KT_ASSERT(uvm_mmap(&vs->vm_map, &va, 3 * PAGE_SIZE, VM_PROT_READ | VM_PROT_WRITE,
	    VM_PROT_ALL, MAP_PRIVATE | MAP_ANON, nullptr, 0, 0) == 0);
	vaddr_t ro = 0x600000;
	KT_ASSERT(uvm_mmap(&vs->vm_map, &ro, PAGE_SIZE, VM_PROT_READ, VM_PROT_ALL,
	    MAP_PRIVATE | MAP_ANON, nullptr, 0, 0) == 0);
	KT_ASSERT(uvm_env_write(&vs->vm_map, va, 0x11) == 0);
	KT_ASSERT(uvm_env_write(&vs->vm_map, va + PAGE_SIZE + 5, 0x22) == 0);
	vs->vm_maxsaddr = USRSTACK - 8 * 1024 * 1024;
	vs->vm_tsize = 2;
	vs->vm_dsize = 3;
	vs->vm_ssize = 4;
	strlcpy(p->p_comm, "a-rather-long-command", sizeof(p->p_comm));
	p->p_sigctx.ps_signo = 11;
	p->p_sigctx.ps_code = 3;
	struct trapframe tf;
	memset(&tf, 0, sizeof(tf));
	tf.tf_r0 = 0x1234;
	tf.tf_pc = 0x1008;
	tf.tf_usr_sp = 0xbfffe000;
	tf.tf_spsr = 0x10;
	struct trapframe *saved = lwp_getpcb(curlwp)->pcb_tf;
	lwp_getpcb(curlwp)->pcb_tf = &tf;
	int regions = 0;
	KT_ASSERT_EQ(uvm_coredump_walkmap(p, nullptr, count_nonempty, &regions), 0);

	struct coredump_iostate io = {curlwp, nullptr, nullptr, 0};
	const int error = coredump_zorvex(curlwp, &io);
	lwp_getpcb(curlwp)->pcb_tf = saved;
	KT_ASSERT_EQ(error, 0);

	// The header.
	KT_EXPECT_EQ(be32(0), 0x008F0147u);
	KT_EXPECT_EQ(le16(4), 56u);
	KT_EXPECT_EQ(le16(6), 12u);
	KT_EXPECT_EQ(le32(8), (uint32_t)regions + 1);
	KT_EXPECT(memcmp(core_buf + 12, "a-rather-long-co\0\0\0\0", 20) == 0);
	KT_EXPECT_EQ(le32(32), 11u);
	KT_EXPECT_EQ(le32(36), 3u);
	KT_EXPECT_EQ(le32(40), 168u);
	KT_EXPECT_EQ(le32(44), 2u * PAGE_SIZE);
	KT_EXPECT_EQ(le32(48), 3u * PAGE_SIZE);
	KT_EXPECT_EQ(le32(52), 4u * PAGE_SIZE);
	// The CPU segment: r0 first, then sp, lr, pc and the status word
	// after r0-r12; the floating-point set after the 68 bytes.
	KT_EXPECT_EQ(be32(56), 0x048F0148u);
	KT_EXPECT_EQ(le32(60), 0u);
	KT_EXPECT_EQ(le32(64), 168u);
	KT_EXPECT_EQ(le32(68), 0x1234u);
	KT_EXPECT_EQ(le32(68 + 52), 0xbfffe000u);
	KT_EXPECT_EQ(le32(68 + 60), 0x1008u);
	KT_EXPECT_EQ(le32(68 + 64), 0x10u);

	// The memory segments, one per region that is not empty.
	size_t off = 56 + 12 + 168;
	int nseg = 0;
	bool saw_data = false, saw_ro = false;
	while (off + 12 <= core_len) {
		const uint32_t mm = be32(off), addr = le32(off + 4), size = le32(off + 8);
		KT_EXPECT(mm == 0x088F0148u || mm == 0x108F0148u);
		if (addr == va) {
			saw_data = true;
			KT_EXPECT_EQ(mm, 0x088F0148u);
			KT_EXPECT_EQ(size, 2u * PAGE_SIZE); // the hole after is not written
			KT_EXPECT_EQ(core_buf[off + 12], 0x11);
			KT_EXPECT_EQ(core_buf[off + 12 + PAGE_SIZE + 5], 0x22);
		}
		if (addr == ro) {
			saw_ro = true;
			KT_EXPECT_EQ(size, 0u);
		}
		off += 12 + size;
		nseg++;
	}
	KT_EXPECT_EQ(off, core_len);
	KT_EXPECT_EQ(nseg, regions);
	KT_EXPECT(saw_data && saw_ro);
	kmem_free(core_buf, CAP);
}

// A region whose start is its end is neither counted nor written.
KTEST(core_zorvex, an_empty_region_has_no_segment)
{
	genfs_env_boot();
	core_buf = (uint8_t *)kmem_zalloc(CAP, KM_SLEEP);
	core_len = 0;
	struct core chdr;
	memset(&chdr, 0, sizeof(chdr));
	chdr.c_seghdrsize = 12;
	int count = 0;
	struct coredump_segment empty = {&count, 0x700000, 0x700000, 0x700000, VM_PROT_READ, 0};
	KT_EXPECT_EQ(coredump_countsegs_zorvex(curproc, nullptr, &empty), 0);
	KT_EXPECT_EQ(count, 0);
	struct coredump_segment one = {&count, 0x700000, 0x700000, 0x701000, VM_PROT_READ, 0};
	KT_EXPECT_EQ(coredump_countsegs_zorvex(curproc, nullptr, &one), 0);
	KT_EXPECT_EQ(count, 1);
	struct {
		struct core *chdr;
	} ws = {&chdr};
	struct coredump_iostate io = {curlwp, nullptr, nullptr, 0};
	empty.cookie = &ws;
	KT_EXPECT_EQ(coredump_writesegs_zorvex(curproc, &io, &empty), 0);
	KT_EXPECT_EQ(core_len, 0u);
	one.cookie = &ws;
	KT_EXPECT_EQ(coredump_writesegs_zorvex(curproc, &io, &one), 0);
	KT_EXPECT_EQ(core_len, 12u);
	KT_EXPECT_EQ(be32(0), 0x088F0148u);
	KT_EXPECT_EQ(le32(4), 0x700000u);
	KT_EXPECT_EQ(le32(8), 0u);
	kmem_free(core_buf, CAP);
}
