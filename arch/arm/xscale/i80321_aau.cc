// The i80321's attachment of its Application Accelerator Unit: the
// register window, the three interrupt sources and the data mover's
// algorithms the unit offers.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/bus.h"
#include "sys/intr.h"
#include "lib/libkern/libkern.h"
#include "dev/dmover/dmovervar.h"
#include "arch/arm/xscale/i80321_intr.h"
#include "arch/arm/xscale/i80321var.h"
#include "arch/arm/xscale/iopaauvar.h"

namespace {

// Matches the unit by its configuration name, maps its registers, ties its three interrupt sources
// to one shared handler and fills in the back end that iopaau_attach takes over. The algorithm
// table is constant, but each entry points at a writable function record that pairs a setup
// routine with a descriptor cache. Those records are file-wide state and become complete only at
// the very end of a successful attach.
enum : int {
	ICU_IRQ_AAU_EOT = 6,
	ICU_IRQ_AAU_EOC = 7,
	ICU_IRQ_AAU_ERR = 23,
};
constexpr u_int AAU321_SPEED = 0x190000;

struct iopaau_function aau321_func_zero = {iopaau_func_zero_setup, nullptr};
struct iopaau_function aau321_func_fill8 = {iopaau_func_fill8_setup, nullptr};
// One setup routine serves both XOR records; they differ in the cache that attach gives them, the
// 4 cache for one to four sources and the 8 cache for five to eight.
struct iopaau_function aau321_func_xor_1_4 = {iopaau_func_xor_setup, nullptr};
struct iopaau_function aau321_func_xor_5_8 = {iopaau_func_xor_setup, nullptr};

// The last field is the number of input blocks. Zero and fill8 read none, and a copy is the XOR
// setup run with a single input.
const struct dmover_algdesc aau321_algdescs[] = {
	{dmover_funcname_zero, &aau321_func_zero, 0},
	{dmover_funcname_fill8, &aau321_func_fill8, 0},
	{dmover_funcname_copy, &aau321_func_xor_1_4, 1},
	{dmover_funcname_xor2, &aau321_func_xor_1_4, 2},
	{dmover_funcname_xor3, &aau321_func_xor_1_4, 3},
	{dmover_funcname_xor4, &aau321_func_xor_1_4, 4},
	{dmover_funcname_xor5, &aau321_func_xor_5_8, 5},
	{dmover_funcname_xor6, &aau321_func_xor_5_8, 6},
	{dmover_funcname_xor7, &aau321_func_xor_5_8, 7},
	{dmover_funcname_xor8, &aau321_func_xor_5_8, 8},
};
constexpr int AAU321_ALGDESC_COUNT = sizeof(aau321_algdescs) / sizeof(aau321_algdescs[0]);
static_assert(AAU321_ALGDESC_COUNT == 10);

int
aau321_match(device_t, cfdata_t cf, void *aux)
{
	const struct iopxs_attach_args *ia = (const struct iopxs_attach_args *)aux;
	return strcmp(cf->cf_name, ia->ia_name) == 0;
}

void
aau321_attach(device_t, device_t self, void *aux)
{
	struct iopaau_softc *sc = (struct iopaau_softc *)device_private(self);
	const struct iopxs_attach_args *ia = (const struct iopxs_attach_args *)aux;

	aprint_naive("\n");
	aprint_normal("\n");
	sc->sc_dev = self;
	sc->sc_st = ia->ia_st;
	sc->sc_dmat = ia->ia_dmat;
	const int error = bus_space_subregion(sc->sc_st, ia->ia_sh, ia->ia_offset, ia->ia_size,
	    &sc->sc_sh);
	if (error != 0) {
		aprint_error("%s: unable to subregion registers, error = %d\n",
		    device_xname(self), error);
		return;
	}
	// The source is enabled at the interrupt unit before this returns, so the tag and register
	// handle must already be set. The argument must not be null either, as the dispatcher would
	// then pass the trap frame instead. A null result means that no handler record could be
	// allocated.
	sc->sc_error_ih = i80321_intr_establish(ICU_IRQ_AAU_ERR, IPL_VM, iopaau_intr, sc);
	if (sc->sc_error_ih == nullptr) {
		aprint_error("%s: unable to register error interrupt handler\n",
		    device_xname(self));
		return;
	}
	sc->sc_eoc_ih = i80321_intr_establish(ICU_IRQ_AAU_EOC, IPL_VM, iopaau_intr, sc);
	if (sc->sc_eoc_ih == nullptr) {
		aprint_error("%s: unable to register EOC interrupt handler\n", device_xname(self));
		return;
	}
	sc->sc_eot_ih = i80321_intr_establish(ICU_IRQ_AAU_EOT, IPL_VM, iopaau_intr, sc);
	if (sc->sc_eot_ih == nullptr) {
		aprint_error("%s: unable to register EOT interrupt handler\n", device_xname(self));
		return;
	}

	sc->sc_dmb.dmb_name = device_xname(self);
	sc->sc_dmb.dmb_speed = AAU321_SPEED;
	sc->sc_dmb.dmb_cookie = sc;
	sc->sc_dmb.dmb_algdescs = aau321_algdescs;
	sc->sc_dmb.dmb_nalgdescs = AAU321_ALGDESC_COUNT;
	sc->sc_dmb.dmb_process = iopaau_process;
	if (iopaau_attach(sc) != 0)
		return;
	// The caches are expected to exist once iopaau_attach has returned 0, so the pointers are
	// copied only now; copied earlier, they could still be null.
	KASSERT(iopaau_desc_4_cache != nullptr && iopaau_desc_8_cache != nullptr);
	aau321_func_zero.af_desc_cache = iopaau_desc_4_cache;
	aau321_func_fill8.af_desc_cache = iopaau_desc_4_cache;
	aau321_func_xor_1_4.af_desc_cache = iopaau_desc_4_cache;
	aau321_func_xor_5_8.af_desc_cache = iopaau_desc_8_cache;
}

} // namespace

struct cfattach iopaau_ca = {
	"iopaau", {nullptr, nullptr}, sizeof(struct iopaau_softc), DEV_PRIV_SEPARATE,
	aau321_match, aau321_attach, nullptr, nullptr, nullptr, nullptr,
};
