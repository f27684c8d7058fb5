// Buffer-cache windows over a small test pager whose pages hold their
// page number (plus one) in every byte. Window faults come through the
// machine's kernel-abort hook and the VM fault handler.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/systm.h"
#include "sys/mutex.h"
#include "sys/proc.h"
#include "sys/sched.h"
#include "sys/uio.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_object.h"
#include "uvm/uvm_page.h"
#include "uvm/uvm_bio.h"
#include "tests/runner/ktest.h"
#include "tests/kern/sync/sync_env.h"
#include "tests/uvm/uvm_env.h"

namespace {

int gets;

// Finds or makes every page asked for, busy; fills new pages unless the
// caller overwrites them.
int
mf_get(struct uvm_object *uobj, voff_t off, struct vm_page **pps, int *npagesp, int,
    vm_prot_t, int, int flags)
{
	if ((flags & PGO_LOCKED) != 0) {
		*npagesp = 0;
		return EBUSY;
	}
	gets++;
	for (int i = 0; i < *npagesp; i++) {
		if (pps[i] == PGO_DONTCARE)
			continue;
		const voff_t o = off + ptoa(i);
		struct vm_page *pg = uvm_pagelookup(uobj, o);
		if (pg == nullptr) {
			pg = uvm_pagealloc(uobj, o, nullptr, 0);
			if (pg == nullptr)
				panic("mf_get: no page");
			if ((flags & PGO_OVERWRITE) == 0)
				memset((void *)(KERNEL_BASE + pg->phys_addr), (int)(o >> PAGE_SHIFT) + 1, PAGE_SIZE);
			pg->flags &= ~PG_FAKE;
		} else {
			if ((pg->flags & PG_BUSY) != 0)
				panic("mf_get: busy page");
			pg->flags |= PG_BUSY;
		}
		pps[i] = pg;
	}
	mutex_exit(uobj->vmobjlock);
	return 0;
}

const struct uvm_pagerops mf_pager = {
	nullptr, nullptr, nullptr, nullptr, mf_get, nullptr,
};

// The same pages, but a request that starts at or past fail_from fails
// with EIO; the requests starting there are counted.
voff_t fail_from;
int failed_gets;

int
ef_get(struct uvm_object *uobj, voff_t off, struct vm_page **pps, int *npagesp, int centeridx,
    vm_prot_t access, int advice, int flags)
{
	if ((flags & PGO_LOCKED) == 0 && off >= fail_from) {
		failed_gets++;
		mutex_exit(uobj->vmobjlock);
		return EIO;
	}
	return mf_get(uobj, off, pps, npagesp, centeridx, access, advice, flags);
}

const struct uvm_pagerops ef_pager = {
	nullptr, nullptr, nullptr, nullptr, ef_get, nullptr,
};

struct uvm_object *
memfile(void)
{
	static bool inited;
	static struct uvm_object objs[8];
	static int next;
	if (!inited) {
		uvm_env_boot();
		ubc_init();
		inited = true;
	}
	struct uvm_object *o = &objs[next++];
	uvm_obj_init(o, &mf_pager, true, 1);
	return o;
}

} // namespace

KTEST(ubc, a_copy_is_split_at_the_window_boundary)
{
	struct uvm_object *o = memfile();
	vsize_t len = 1000;
	void *w = ubc_alloc(o, 8192 - 100, &len, UVM_ADV_NORMAL, UBC_READ);
	KT_EXPECT_EQ(len, 100u);
	KT_EXPECT_EQ(((const uint8_t *)w)[99], 2);	// the last byte of page 1
	ubc_release(w, 0);
	len = 1000;
	w = ubc_alloc(o, 8192, &len, UVM_ADV_NORMAL, UBC_READ);
	KT_EXPECT_EQ(len, 1000u);
	KT_EXPECT_EQ(((const uint8_t *)w)[0], 3);
	ubc_release(w, 0);
}

KTEST(ubc, a_released_window_is_found_again_with_its_mappings)
{
	struct uvm_object *o = memfile();
	const unsigned long faults = ubc_nfaults;
	uint8_t buf[8192];
	vsize_t len = 8192;
	void *w1 = ubc_alloc(o, 16384, &len, UVM_ADV_NORMAL, UBC_READ);
	memcpy(buf, w1, len);
	KT_EXPECT_EQ(buf[0], 5);
	KT_EXPECT_EQ(buf[8191], 6);
	ubc_release(w1, 0);
	len = 8192;
	void *w2 = ubc_alloc(o, 16384, &len, UVM_ADV_NORMAL, UBC_READ);
	memcpy(buf, w2, len);
	KT_EXPECT_EQ(buf[4096], 6);
	ubc_release(w2, 0);
	KT_EXPECT_EQ(w1, w2);
	KT_EXPECT_EQ(ubc_nfaults - faults, 1u);

	// Unmapped on release: the next use faults again.
	len = 8192;
	w1 = ubc_alloc(o, 16384, &len, UVM_ADV_NORMAL, UBC_READ);
	ubc_release(w1, UBC_UNMAP);
	len = 8192;
	w2 = ubc_alloc(o, 16384, &len, UVM_ADV_NORMAL, UBC_READ);
	KT_EXPECT_EQ(((const uint8_t *)w2)[0], 5);
	ubc_release(w2, 0);
	KT_EXPECT_EQ(ubc_nfaults - faults, 2u);
}

KTEST(ubc, a_faultbusy_write_zeroes_the_rest_of_its_page)
{
	struct uvm_object *o = memfile();
	// The page first holds old bytes (1 everywhere).
	vsize_t len = PAGE_SIZE;
	void *w = ubc_alloc(o, 0, &len, UVM_ADV_NORMAL, UBC_READ);
	KT_EXPECT_EQ(((const uint8_t *)w)[4095], 1);
	ubc_release(w, 0);

	len = 10;
	w = ubc_alloc(o, 0, &len, UVM_ADV_NORMAL, UBC_WRITE | UBC_FAULTBUSY);
	memset(w, 'A', 10);
	ubc_release(w, UBC_WRITE | UBC_FAULTBUSY);

	struct vm_page *pg = uvm_pagelookup(o, 0);
	KT_ASSERT(pg != nullptr);
	const uint8_t *p = (const uint8_t *)(KERNEL_BASE + pg->phys_addr);
	KT_EXPECT_EQ(p[9], 'A');
	int nonzero = 0;
	for (int i = 10; i < PAGE_SIZE; i++)
		nonzero += p[i] != 0;
	KT_EXPECT_EQ(nonzero, 0);
	KT_EXPECT((pg->flags & (PG_BUSY | PG_CLEAN | PG_FAKE)) == 0);

	// Written through a window fault and read back through a fresh window.
	len = 20;
	w = ubc_alloc(o, 4096 + 5, &len, UVM_ADV_NORMAL, UBC_WRITE);
	memset(w, 'B', len);
	ubc_release(w, UBC_UNMAP);
	len = 30;
	w = ubc_alloc(o, 4096, &len, UVM_ADV_NORMAL, UBC_READ);
	KT_EXPECT_EQ(((const uint8_t *)w)[4], 2);
	KT_EXPECT_EQ(((const uint8_t *)w)[5], 'B');
	KT_EXPECT_EQ(((const uint8_t *)w)[24], 'B');
	KT_EXPECT_EQ(((const uint8_t *)w)[25], 2);
	ubc_release(w, 0);
}

KTEST(ubc, uiomove_copies_across_windows)
{
	struct uvm_object *o = memfile();
	static uint8_t src[20000], dst[20000];
	for (size_t i = 0; i < sizeof(src); i++)
		src[i] = (uint8_t)(i * 7);
	struct iovec iov = {src, sizeof(src)};
	struct uio uio = {&iov, 1, 3000, (int)sizeof(src), UIO_WRITE, proc0.p_vmspace};
	KT_EXPECT_EQ(ubc_uiomove(o, &uio, sizeof(src), UVM_ADV_NORMAL, UBC_WRITE), 0);
	KT_EXPECT_EQ(uio.uio_resid, 0);
	iov = {dst, sizeof(dst)};
	uio = {&iov, 1, 3000, (int)sizeof(dst), UIO_READ, proc0.p_vmspace};
	KT_EXPECT_EQ(ubc_uiomove(o, &uio, sizeof(dst), UVM_ADV_NORMAL, UBC_READ), 0);
	KT_EXPECT_EQ(memcmp(src, dst, sizeof(src)), 0);
	ubc_zerorange(o, 3000 + 10, 5000, 0);
	iov = {dst, sizeof(dst)};
	uio = {&iov, 1, 3000, (int)sizeof(dst), UIO_READ, proc0.p_vmspace};
	KT_EXPECT_EQ(ubc_uiomove(o, &uio, sizeof(dst), UVM_ADV_NORMAL, UBC_READ), 0);
	KT_EXPECT_EQ(dst[9], src[9]);
	KT_EXPECT_EQ(dst[10], 0);
	KT_EXPECT_EQ(dst[5009], 0);
	KT_EXPECT_EQ(dst[5010], src[5010]);
}

namespace {

struct waiter {
	struct uvm_object *o;
	void	*win;
};

void
waiter_body(void *arg)
{
	struct waiter *w = (struct waiter *)arg;
	vsize_t len = 1;
	w->win = ubc_alloc(w->o, (voff_t)ubc_nwins * (voff_t)ubc_winsize, &len,
	    UVM_ADV_NORMAL, UBC_READ);
}

} // namespace

KTEST(ubc, with_every_window_in_use_an_alloc_waits_for_a_release)
{
	struct uvm_object *o = memfile();
	static void *wins[1024];
	KT_ASSERT(ubc_nwins == 1024);
	for (int i = 0; i < ubc_nwins; i++) {
		vsize_t len = 1;
		wins[i] = ubc_alloc(o, (voff_t)i * (voff_t)ubc_winsize, &len, UVM_ADV_NORMAL, UBC_READ);
	}
	static struct waiter w;
	w = {o, nullptr};
	const unsigned long waits = ubc_nwaits;
	sync_lwp_create("ubcwait", SCHED_FIFO, MAXPRI, waiter_body, &w);
	preempt();
	KT_EXPECT(w.win == nullptr);
	KT_EXPECT_GT(ubc_nwaits, waits);
	ubc_release(wins[77], 0);
	sync_wait_all();
	KT_EXPECT(w.win == wins[77]);	// the released window's slot
	ubc_release(w.win, 0);
	for (int i = 0; i < ubc_nwins; i++)
		if (i != 77)
			ubc_release(wins[i], 0);
}

// A read gets each fresh window's pages before its copy, so the copy
// takes no fault; a window whose pages fail ends the read with the
// pager's error, asked once, after the windows before it were copied.
KTEST(ubc, a_read_fills_its_windows_before_the_copy_and_ends_at_the_first_failure)
{
	struct uvm_object *o = memfile();
	static uint8_t dst[3 * 8192];
	struct iovec iov = {dst, sizeof(dst)};
	struct uio uio = {&iov, 1, 0, (int)sizeof(dst), UIO_READ, proc0.p_vmspace};
	const unsigned faults = uvmexp.faults;
	KT_EXPECT_EQ(ubc_uiomove(o, &uio, sizeof(dst), UVM_ADV_NORMAL, UBC_READ), 0);
	KT_EXPECT_EQ(uvmexp.faults, faults);
	for (size_t i = 0; i < sizeof(dst); i += 4096)
		KT_EXPECT_EQ(dst[i], (uint8_t)(i / 4096 + 1));

	// Pages from the second window on fail.
	struct uvm_object *e = memfile();
	e->pgops = &ef_pager;
	fail_from = 8192;
	failed_gets = 0;
	memset(dst, 0, sizeof(dst));
	iov = {dst, sizeof(dst)};
	uio = {&iov, 1, 0, (int)sizeof(dst), UIO_READ, proc0.p_vmspace};
	KT_EXPECT_EQ(ubc_uiomove(e, &uio, sizeof(dst), UVM_ADV_NORMAL, UBC_READ | UBC_PARTIALOK),
	    EIO);
	KT_EXPECT_EQ(failed_gets, 1);
	KT_EXPECT_EQ(uio.uio_resid, (int)sizeof(dst) - 8192);
	KT_EXPECT_EQ(dst[8191], 2);
	KT_EXPECT_EQ(dst[8192], 0);
}
