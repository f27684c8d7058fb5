// The i80321 accelerator behind the data mover on the booted board: every
// algorithm it offers, from 4 bytes to 64 KiB and over chains of many
// descriptors, checked against a script's result from the same bytes; a
// master abort and a mismatched segmentation fail the request.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/hw.h"
#include "sys/device.h"
#include "sys/intr.h"
#include "lib/libkern/libkern.h"
#include "uvm/uvm_extern.h"
#include "arch/arm/include/pmap.h"
#include "dev/dmover/dmovervar.h"
#include "arch/arm/xscale/iopaauvar.h"
#include "tests/runner/ktest.h"

bool	iq80321_boot(void);
const char *iq80321_console_text(void);

namespace {

constexpr int NBUF = 9;			// the output and eight inputs
constexpr vsize_t BUFPAGES = 18;	// 64 KiB at any offset, and one more
vaddr_t bufs[NBUF];
vaddr_t rec;

struct iopaau_softc *
aau_softc(void)
{
	device_t d = device_find_by_xname("iopaau0");
	return d != nullptr ? (struct iopaau_softc *)device_private(d) : nullptr;
}

void
setup(void)
{
	for (vaddr_t &b : bufs)
		b = uvm_km_alloc(kernel_map, BUFPAGES * PAGE_SIZE, 0, UVM_KMF_WIRED | UVM_KMF_ZERO);
	rec = uvm_km_alloc(kernel_map, PAGE_SIZE, 0, UVM_KMF_WIRED | UVM_KMF_ZERO);
}

uint32_t rng = 2463534242u;

uint8_t
next_byte(void)
{
	rng ^= rng << 13;
	rng ^= rng >> 17;
	rng ^= rng << 5;
	return (uint8_t)rng;
}

int64_t
aau(int what)
{
	return hw_test_hook("iq80321_aau", what);
}

// Runs the request until the data mover says it is done, taking the
// accelerator's interrupt at delivery points.
void
run(struct dmover_request *dreq)
{
	dmover_process(dreq);
	const int s = spl0();
	hw_cpsr_set_if(HW_PSR_I | HW_PSR_F, 0);
	for (int i = 0; i < 100000 && !(dreq->dreq_flags & DMOVER_REQ_DONE); i++) {
		delay(10);
		hw_intr_point();
	}
	hw_cpsr_set_if(HW_PSR_I | HW_PSR_F, HW_PSR_I | HW_PSR_F);
	splx(s);
}

// The request's bytes handed to the host for the script's verdict.
void
keep(int op, size_t len, int ninputs, uint8_t byte, vaddr_t off)
{
	uint32_t *r = (uint32_t *)rec;
	r[0] = (uint32_t)op;
	r[1] = (uint32_t)len;
	r[2] = (uint32_t)ninputs;
	r[3] = byte;
	r[4] = (uint32_t)off;
	r[5] = BUFPAGES;
	for (int k = 0; k <= ninputs; k++) {
		for (vsize_t p = 0; p < BUFPAGES; p++) {
			paddr_t pa = 0;
			(void)pmap_extract(pmap_kernel(), bufs[k] + p * PAGE_SIZE, &pa);
			r[6 + k * BUFPAGES + p] = (uint32_t)pa;
		}
	}
	paddr_t pa = 0;
	(void)pmap_extract(pmap_kernel(), rec, &pa);
	(void)hw_test_hook("aau_keep", (int64_t)pa);
}

// The script's verdict on what was kept: the first wrong request, from
// 1; 0 none.
int64_t
verdict(void)
{
	return hw_test_hook("aau_verdict", 0);
}

struct alg {
	const char *name;
	int op, ninputs;
};
constexpr struct alg algs[] = {
	{"zero", 0, 0}, {"fill8", 1, 0}, {"copy", 2, 1}, {"xor2", 2, 2}, {"xor3", 2, 3},
	{"xor4", 2, 4}, {"xor5", 2, 5}, {"xor6", 2, 6}, {"xor7", 2, 7}, {"xor8", 2, 8},
};

} // namespace

KTEST(iopaau, every_algorithm_matches_the_script_from_4_bytes_to_64_kib)
{
	KT_ASSERT(iq80321_boot());
	KT_ASSERT(aau_softc() != nullptr);
	setup();
	static const struct {
		size_t len;
		vaddr_t off;
	} sizes[] = {
		{4, 0}, {60, 8}, {512, 0}, {4096, 0}, {4100, 0}, {8192, 100}, {65536, 0},
	};
	int n = 0;
	const char *names[sizeof(algs) / sizeof(algs[0]) * sizeof(sizes) / sizeof(sizes[0])];
	for (const auto &a : algs) {
		struct dmover_session *dses = nullptr;
		KT_ASSERT_EQ(dmover_session_create(a.name, &dses), 0);
		KT_EXPECT_STREQ(dses->dses_assignment.das_backend->dmb_name, "iopaau0");
		for (const auto &z : sizes) {
			const uint8_t byte = next_byte();
			for (int k = 0; k < NBUF; k++) {
				uint8_t *p = (uint8_t *)bufs[k] + z.off;
				for (size_t i = 0; i < z.len; i++)
					p[i] = next_byte();
			}
			struct dmover_request *dreq = dmover_request_alloc(dses, nullptr);
			KT_ASSERT(dreq != nullptr);
			dreq->dreq_outbuf_type = DMOVER_BUF_LINEAR;
			dreq->dreq_outbuf.dmbuf_linear.l_addr = (void *)(bufs[0] + z.off);
			dreq->dreq_outbuf.dmbuf_linear.l_len = z.len;
			dreq->dreq_inbuf_type = DMOVER_BUF_LINEAR;
			for (int k = 0; k < a.ninputs; k++) {
				dreq->dreq_inbuf[k].dmbuf_linear.l_addr = (void *)(bufs[1 + k] + z.off);
				dreq->dreq_inbuf[k].dmbuf_linear.l_len = z.len;
			}
			dreq->dreq_immediate[0] = byte;
			const int64_t descs = aau(0);
			run(dreq);
			// One descriptor for each 4 KiB piece of the output.
			const int64_t pieces =
			    (int64_t)((z.off + z.len + PAGE_SIZE - 1) / PAGE_SIZE - z.off / PAGE_SIZE);
			char what[48];
			snprintf(what, sizeof(what), "%zu bytes at +%lu", z.len, (u_long)z.off);
			if (!(dreq->dreq_flags & DMOVER_REQ_DONE) ||
			    (dreq->dreq_flags & DMOVER_REQ_ERROR) || aau(0) - descs != pieces)
				ktest_fail_strings(__FILE__, __LINE__, a.name, what, "not run as asked");
			keep(a.op, z.len, a.ninputs, byte, z.off);
			names[n++] = a.name;
			dmover_request_free(dreq);
		}
		dmover_session_destroy(dses);
	}
	const int64_t wrong = verdict();
	if (wrong > 0 && wrong <= n)
		ktest_fail_strings(__FILE__, __LINE__, "the script disagrees with", names[wrong - 1],
		    "");
	KT_EXPECT_EQ(wrong, 0);
	struct iopaau_softc *sc = aau_softc();
	KT_EXPECT(sc->sc_running == nullptr);
	KT_EXPECT_EQ(sc->sc_map_out->dm_nsegs, 0);
}

KTEST(iopaau, a_master_abort_fails_the_request_with_efault)
{
	KT_ASSERT(iq80321_boot());
	setup();
	iq80321_console_text();
	struct dmover_session *dses = nullptr;
	KT_ASSERT_EQ(dmover_session_create("fill8", &dses), 0);
	struct dmover_request *dreq = dmover_request_alloc(dses, nullptr);
	KT_ASSERT(dreq != nullptr);
	// The output's page is one the unit's bus cannot reach.
	paddr_t pa = 0;
	KT_ASSERT(pmap_extract(pmap_kernel(), bufs[1], &pa));
	hw_test_hook("iq80321_aau_abort_page", (int64_t)pa);
	dreq->dreq_outbuf_type = DMOVER_BUF_LINEAR;
	dreq->dreq_outbuf.dmbuf_linear.l_addr = (void *)bufs[1];
	dreq->dreq_outbuf.dmbuf_linear.l_len = 256;
	run(dreq);
	KT_EXPECT(dreq->dreq_flags & DMOVER_REQ_DONE);
	KT_EXPECT(dreq->dreq_flags & DMOVER_REQ_ERROR);
	KT_EXPECT_EQ(dreq->dreq_error, EFAULT);
	KT_EXPECT(strstr(iq80321_console_text(), "WARNING: got master abort\n") != nullptr);
	dmover_request_free(dreq);

	// The unit goes on with the next request.
	dreq = dmover_request_alloc(dses, nullptr);
	dreq->dreq_outbuf_type = DMOVER_BUF_LINEAR;
	dreq->dreq_outbuf.dmbuf_linear.l_addr = (void *)bufs[0];
	dreq->dreq_outbuf.dmbuf_linear.l_len = 64;
	dreq->dreq_immediate[0] = 0x5A;
	run(dreq);
	KT_EXPECT(!(dreq->dreq_flags & DMOVER_REQ_ERROR));
	keep(1, 64, 0, 0x5A, 0);
	KT_EXPECT_EQ(verdict(), 0);
	dmover_request_free(dreq);
	dmover_session_destroy(dses);
}

KTEST(iopaau, inputs_segmented_unlike_the_output_fail_with_efault_and_leave_no_map)
{
	KT_ASSERT(iq80321_boot());
	setup();
	struct dmover_session *dses = nullptr;
	KT_ASSERT_EQ(dmover_session_create("xor4", &dses), 0);
	struct dmover_request *dreq = dmover_request_alloc(dses, nullptr);
	KT_ASSERT(dreq != nullptr);
	dreq->dreq_outbuf_type = DMOVER_BUF_LINEAR;
	dreq->dreq_outbuf.dmbuf_linear.l_addr = (void *)bufs[0];
	dreq->dreq_outbuf.dmbuf_linear.l_len = 8192;
	dreq->dreq_inbuf_type = DMOVER_BUF_LINEAR;
	for (int k = 0; k < 4; k++) {
		// The last input starts inside a page: three pieces, not two.
		dreq->dreq_inbuf[k].dmbuf_linear.l_addr = (void *)(bufs[1 + k] + (k == 3 ? 100 : 0));
		dreq->dreq_inbuf[k].dmbuf_linear.l_len = 8192;
	}
	const int64_t chains = aau(1);
	run(dreq);
	KT_EXPECT(dreq->dreq_flags & DMOVER_REQ_ERROR);
	KT_EXPECT_EQ(dreq->dreq_error, EFAULT);
	KT_EXPECT_EQ(aau(1), chains);
	struct iopaau_softc *sc = aau_softc();
	KT_EXPECT_EQ(sc->sc_map_out->dm_nsegs, 0);
	for (int i = 0; i < IOPAAU_MAX_INPUTS; i++)
		KT_EXPECT_EQ(sc->sc_map_in[i]->dm_nsegs, 0);
	KT_EXPECT(sc->sc_running == nullptr);
	dmover_request_free(dreq);
	dmover_session_destroy(dses);
}
