// The DMA controller's data-mover back end through its own entries, over
// stand-ins for the framework: what the controller writes for "zero",
// "fill8" and "copy" is what memset and memcpy write into the same
// buffers.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/intr.h"
#include "lib/libkern/libkern.h"
#include "arch/arm/include/cpu.h"
#include "dev/dmover/dmovervar.h"
#include "arch/arm/xscale/pxa2x0_dmac.h"
#include "arch/arm/xscale/pxa2x0_dmac_var.h"
#include "arch/arm/xscale/pxa2x0_intr.h"
#include "arch/arm/xscale/pxa2x0_space.h"
#include "arch/arm/xscale/pxa2x0var.h"
#include "tests/arch/arm/xscale/pxa2x0_env.h"
#include "tests/runner/kvm.h"
#include "tests/runner/ktest.h"
#include "tests/support/tsup_dma.h"

// The framework, as far as a back end sees it.
const char dmover_funcname_zero[] = "zero";
const char dmover_funcname_fill8[] = "fill8";
const char dmover_funcname_copy[] = "copy";

namespace {

// Cleared by setup() and filled in during attach, so null here means that no registration
// happened, not that an earlier test left its value behind.
struct dmover_backend *registered;
struct dmover_request *finished[16];
int nfinished;

} // namespace

void
dmover_backend_register(struct dmover_backend *dmb)
{
	TAILQ_INIT(&dmb->dmb_pendreqs);
	dmb->dmb_npendreqs = 0;
	registered = dmb;
}

void
dmover_done(struct dmover_request *dreq)
{
	// Only RUNNING is dropped; an ERROR flag already in the word survives for the tests to read.
	dreq->dreq_flags = (dreq->dreq_flags | DMOVER_REQ_DONE) & ~DMOVER_REQ_RUNNING;
	if (nfinished < (int)__arraycount(finished))
		finished[nfinished] = dreq;
	// Counts on past the 16 slots, so a surplus completion still breaks the tests' exact
	// comparisons.
	nfinished++;
}

namespace {

struct dmac_softc softc;
struct device dev;

void
setup(void)
{
	ktest_kvm_init();
	curcpu()->ci_cpl = IPL_NONE;
	pxa_env_fresh();
	nfinished = 0;
	registered = nullptr;
	pxaintc_attached = 0;
	pxa2x0_intr_bootstrap(PXA_ENV_ICU_VA);
	pxaintc_attach(nullptr, nullptr, nullptr);
	splx(IPL_NONE);
	pxadmac_sc = nullptr;
	dev = {};
	dev.dv_private = &softc;
	strlcpy(dev.dv_xname, "pxadmac0", sizeof(dev.dv_xname));
	struct pxaip_attach_args pxa = {};
	pxa.pxa_iot = &pxa2x0_bs_tag;
	pxa.pxa_dmat = &tsup_dma_tag;
	pxa.pxa_addr = PXA2X0_DMAC_BASE;
	pxa.pxa_intr = PXA2X0_INT_DMA;
	(void)pxadmac_match(nullptr, nullptr, &pxa);
	pxa_env_capture(true);
	pxadmac_attach(nullptr, &dev, &pxa);
	pxa_env_capture(false);
}

// Hands back a pointer into the back end's own table, as an assignment needs, or null for a name
// it does not offer. Reads registered unchecked, so setup() must have run.
const struct dmover_algdesc *
alg(const char *name)
{
	for (int i = 0; i < registered->dmb_nalgdescs; i++)
		if (strcmp(registered->dmb_algdescs[i].dad_name, name) == 0)
			return &registered->dmb_algdescs[i];
	return nullptr;
}

// A linear congruential sequence, so the same seed gives the same bytes on every run. The byte
// comes from bits 16 to 23 because the low bits of such a generator repeat quickly. Seed 100 steps
// to 2977354445, whose first byte is 0x76.
void
fill(uint8_t *p, size_t len, uint32_t seed)
{
	for (size_t i = 0; i < len; i++) {
		seed = seed * 1103515245u + 12345u;
		p[i] = (uint8_t)(seed >> 16);
	}
}

} // namespace

KTEST(pxa2x0_dmover, registers_as_pxadmac_with_zero_fill8_and_copy)
{
	setup();
	KT_ASSERT(registered != nullptr);
	KT_EXPECT_STREQ(registered->dmb_name, "pxadmac");
	KT_EXPECT_EQ(registered->dmb_speed, 0x6400000u);
	KT_ASSERT_EQ(registered->dmb_nalgdescs, 3);
	// Compared index by index, so the order of the driver's table is pinned as well as its
	// contents.
	const struct {
		const char *name;
		int ninputs;
	} want[] = {{"zero", 0}, {"fill8", 0}, {"copy", 1}};
	for (int i = 0; i < 3; i++) {
		KT_EXPECT_STREQ(registered->dmb_algdescs[i].dad_name, want[i].name);
		KT_EXPECT_EQ(registered->dmb_algdescs[i].dad_ninputs, want[i].ninputs);
	}
}

KTEST(pxa2x0_dmover, zero_fill8_and_copy_write_what_memset_and_memcpy_write)
{
	setup();
	// The sizes run from 8 bytes to 100000. The mask rounds 20001 down to a multiple of 8, giving
	// 20000.
	const struct {
		const char *alg;
		size_t len;
		uint8_t byte;
	} cases[] = {
		{"zero", 4096, 0}, {"fill8", 20000, 0x5c}, {"copy", 20001 & ~7u, 0},
		{"copy", 64, 0}, {"fill8", 8, 0xff}, {"zero", 100000, 0},
	};
	constexpr int N = (int)__arraycount(cases);
	static struct dmover_request reqs[N];
	static struct dmover_assignment das[N];
	static union dmover_buffer inbufs[N];
	uint8_t *outs[N], *ins[N], *want[N];
	for (int i = 0; i < N; i++) {
		const auto &c = cases[i];
		outs[i] = (uint8_t *)ktest_kvm_alloc(c.len);
		ins[i] = (uint8_t *)ktest_kvm_alloc(c.len);
		want[i] = (uint8_t *)ktest_kvm_alloc(c.len);
		// Output and input start from different seeds, so a transfer that does nothing, or reads
		// the wrong buffer, shows up in the final memcmp.
		fill(outs[i], c.len, 100 + i);
		fill(ins[i], c.len, 200 + i);
		memcpy(want[i], outs[i], c.len);
		if (strcmp(c.alg, "zero") == 0)
			memset(want[i], 0, c.len);
		else if (strcmp(c.alg, "fill8") == 0)
			memset(want[i], c.byte, c.len);
		else
			memcpy(want[i], ins[i], c.len);

		struct dmover_request *dreq = &reqs[i];
		*dreq = {};
		das[i] = {registered, alg(c.alg)};
		KT_ASSERT(das[i].das_algdesc != nullptr);
		dreq->dreq_assignment = &das[i];
		dreq->dreq_immediate[0] = c.byte;
		dreq->dreq_outbuf_type = DMOVER_BUF_LINEAR;
		dreq->dreq_outbuf.dmbuf_linear = {outs[i], c.len};
		// The other two algorithms take no input, so their input type and pointer stay as the
		// reset above left them.
		if (strcmp(c.alg, "copy") == 0) {
			dreq->dreq_inbuf_type = DMOVER_BUF_LINEAR;
			inbufs[i].dmbuf_linear = {ins[i], c.len};
			dreq->dreq_inbuf = &inbufs[i];
		}
		const int s = splbio();
		TAILQ_INSERT_TAIL(&registered->dmb_pendreqs, dreq, dreq_dmbq);
		registered->dmb_npendreqs++;
		splx(s);
	}
	// More requests than contexts: the rest wait for a context, which
	// the completions give back.
	const int s = splbio();
	registered->dmb_process(registered);
	// Six requests less the four started leaves 2. This is read before splx() because a completion
	// let in earlier could start another request and change the count.
	KT_EXPECT_EQ(registered->dmb_npendreqs, N - 4);
	splx(s);
	// Stops at the last completion. The bound, 200000 waits of 10 microseconds or about 2 seconds
	// of delay, turns a lost completion into a failed assertion instead of a hang.
	for (int i = 0; i < 200000 && nfinished < N; i++)
		delay(10);
	KT_ASSERT_EQ(nfinished, N);
	for (int i = 0; i < N; i++) {
		KT_EXPECT_EQ(reqs[i].dreq_flags & (DMOVER_REQ_ERROR | DMOVER_REQ_RUNNING), 0u);
		KT_EXPECT(reqs[i].dreq_flags & DMOVER_REQ_DONE);
		KT_EXPECT_EQ(memcmp(outs[i], want[i], cases[i].len), 0);
	}
	// A request that kept a descriptor after finishing would leave this short of 512.
	KT_EXPECT_EQ(pxa2x0_dmac_free_descs(), 512u);
}

KTEST(pxa2x0_dmover, shapes_it_cannot_move_fail_with_einval)
{
	setup();
	uint8_t *a = (uint8_t *)ktest_kvm_alloc(PAGE_SIZE), *b = (uint8_t *)ktest_kvm_alloc(PAGE_SIZE);
	static struct dmover_request reqs[2];
	static struct dmover_assignment das[2];
	static union dmover_buffer in;
	// An output of no known type; a copy whose input is shorter.
	reqs[0] = {};
	das[0] = {registered, alg("zero")};
	reqs[0].dreq_assignment = &das[0];
	reqs[0].dreq_outbuf_type = DMOVER_BUF_NONE;
	reqs[1] = {};
	das[1] = {registered, alg("copy")};
	reqs[1].dreq_assignment = &das[1];
	reqs[1].dreq_outbuf_type = DMOVER_BUF_LINEAR;
	reqs[1].dreq_outbuf.dmbuf_linear = {a, 256};
	reqs[1].dreq_inbuf_type = DMOVER_BUF_LINEAR;
	in.dmbuf_linear = {b, 128};
	reqs[1].dreq_inbuf = &in;
	for (auto &r : reqs) {
		TAILQ_INSERT_TAIL(&registered->dmb_pendreqs, &r, dreq_dmbq);
		registered->dmb_npendreqs++;
	}
	registered->dmb_process(registered);
	// No wait loop comes before this: both requests have to be refused inside the dmb_process call
	// itself, without an interrupt.
	KT_ASSERT_EQ(nfinished, 2);
	for (auto &r : reqs) {
		KT_EXPECT(r.dreq_flags & DMOVER_REQ_ERROR);
		KT_EXPECT_EQ(r.dreq_error, EINVAL);
	}
	// The refusal paths must give back whatever descriptors they took, just as completion does.
	KT_EXPECT_EQ(pxa2x0_dmac_free_descs(), 512u);
}
