// IBM token-ring PC Cards on the TROPIC core: a programmed-I/O window
// whose first port takes the set-up sequence (window addresses and ring
// speed), 16 KiB of shared RAM at card address 0xC8000 and the 8 KiB
// MMIO window at 0xCC000. The card is powered only while the interface
// is up; a speed change re-runs the set-up sequence.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/bus.h"
#include "sys/intr.h"
#include "net/if.h"
#include "net/if_media.h"
#include "dev/ic/tropicreg.h"
#include "dev/ic/tropicvar.h"
#include "dev/pcmcia/pcmciavar.h"

namespace {

// Connects IBM token-ring PC Cards to the TROPIC core. Attach maps one port window and two memory
// windows, powers the card long enough for the core to reset and attach it, then powers it down
// while keeping the windows. The enable hook later takes the interrupt, restores power and repeats
// the set-up sequence; the disable hook undoes the first two. The ring speed lives in one bit of
// sc_init_status, which the media hook flips and the set-up sequence reads.
enum : uint32_t {
	TR_SRAM_CARDADDR = 0xC8000,
	TR_SRAM_SIZE = 16384,
	TR_MMIO_CARDADDR = 0xCC000,
	TR_MMIO_SIZE = 8192,
	TR_ACA_OFFSET = 0x1E00,
};

// The core's softc must come first, because the hooks cast its pointer to this structure. The
// window numbers are kept for unmapping, and the offsets tell where the requested card address
// lies inside each mapped memory window.
struct tr_pcmcia_softc {
	struct tr_softc sc_tr;
	struct pcmcia_io_handle sc_pioh;
	int	sc_pio_window;
	struct pcmcia_mem_handle sc_sramh;
	bus_size_t sc_sram_offset;
	int	sc_sram_window;
	struct pcmcia_mem_handle sc_mmioh;
	bus_size_t sc_mmio_offset;
	int	sc_mmio_window;
	struct pcmcia_function *sc_pf;
};

const struct pcmcia_product tr_pcmcia_products[] = {
	{0x00A4, 0x001E, {}},
};

int
tr_pcmcia_match(device_t, cfdata_t, void *aux)
{
	struct pcmcia_attach_args *pa = (struct pcmcia_attach_args *)aux;
	return pcmcia_product_lookup(pa, tr_pcmcia_products, __arraycount(tr_pcmcia_products),
	    sizeof(tr_pcmcia_products[0]), nullptr) != nullptr ? 1 : 0;
}

// The set-up sequence: window addresses, then the ring speed.
void
tr_pcmcia_setup(struct tr_softc *sc)
{
	// All five bytes go to port 0 in order, so the position of each matters. With INIT_STATUS_16
	// set the card sees 0C 1C 26 36 40; with it clear the fourth byte is 34 instead.
	static const uint8_t head[] = {0x0C, 0x1C, 0x26};
	for (uint8_t b : head)
		bus_space_write_1(sc->sc_piot, sc->sc_pioh, 0, b);
	bus_space_write_1(sc->sc_piot, sc->sc_pioh, 0,
	    (sc->sc_init_status & INIT_STATUS_16) ? 0x36 : 0x34);
	bus_space_write_1(sc->sc_piot, sc->sc_pioh, 0, 0x40);
}

void tr_pcmcia_disable(struct tr_softc *);

int
tr_pcmcia_enable(struct tr_softc *sc)
{
	struct tr_pcmcia_softc *psc = (struct tr_pcmcia_softc *)sc;
	sc->sc_ih = pcmcia_intr_establish(psc->sc_pf, IPL_NET, tr_intr, sc);
	if (sc->sc_ih == nullptr) {
		aprint_error_dev(sc->sc_dev, "couldn't establish interrupt\n");
		return 1;
	}
	const int error = pcmcia_function_enable(psc->sc_pf);
	if (error != 0) {
		pcmcia_intr_disestablish(psc->sc_pf, sc->sc_ih);
		sc->sc_ih = nullptr;
		return error;
	}
	// The sequence is repeated at each power-up, and it must precede the reset; tr_config runs
	// only if the reset succeeded.
	tr_pcmcia_setup(sc);
	if (tr_reset(sc) != 0 || tr_config(sc) != 0) {
		// The core counts a failed enable as never done: give the
		// interrupt and the card's power back, or the next try finds
		// them taken.
		tr_pcmcia_disable(sc);
		return 1;
	}
	return 0;
}

void
tr_pcmcia_disable(struct tr_softc *sc)
{
	struct tr_pcmcia_softc *psc = (struct tr_pcmcia_softc *)sc;
	pcmcia_function_disable(psc->sc_pf);
	if (sc->sc_ih != nullptr)
		pcmcia_intr_disestablish(psc->sc_pf, sc->sc_ih);
	sc->sc_ih = nullptr;
}

int
tr_pcmcia_mediachange(struct tr_softc *sc)
{
	const int media = sc->sc_media.ifm_media;
	if ((media & IFM_NMASK) != IFM_TOKEN)
		return EINVAL;
	const int sub = media & IFM_TMASK;
	// This range test relies on the four STP and UTP subtypes having consecutive values. A subtype
	// outside them is accepted without touching the speed.
	if (sub < IFM_TOK_STP4 || sub > IFM_TOK_UTP16)
		return 0;
	const bool want16 = sub == IFM_TOK_STP16 || sub == IFM_TOK_UTP16;
	// Nothing is restarted when the speed already matches: choosing UTP16 while INIT_STATUS_16 is
	// set returns here, even if the previous choice was STP16. Past this test the speeds are known
	// to differ, which is why a plain toggle of the bit below gives the wanted one.
	if (want16 == ((sc->sc_init_status & INIT_STATUS_16) != 0))
		return 0;
	tr_stop(sc);
	if (!sc->sc_enabled) {
		// With the card unpowered it is enough to record the speed; the next enable sends it.
		sc->sc_init_status ^= INIT_STATUS_16;
		return 0;
	}
	// Powering the card again runs the set-up sequence at the new speed.
	tr_disable(sc);
	// The bit has to change before tr_enable, since the set-up sequence reads it there.
	sc->sc_init_status ^= INIT_STATUS_16;
	(void)tr_enable(sc);
	return 0;
}

void
tr_pcmcia_mediastatus(struct tr_softc *sc, struct ifmediareq *req)
{
	// The current media entry is reported if there is one, otherwise the selected media word.
	req->ifm_active = sc->sc_media.ifm_cur != nullptr ? sc->sc_media.ifm_cur->ifm_media :
	    sc->sc_media.ifm_media;
}

void
tr_pcmcia_attach(device_t, device_t self, void *aux)
{
	struct tr_pcmcia_softc *psc = (struct tr_pcmcia_softc *)device_private(self);
	struct tr_softc *sc = &psc->sc_tr;
	struct pcmcia_attach_args *pa = (struct pcmcia_attach_args *)aux;

	aprint_naive("\n");
	aprint_normal("\n");
	sc->sc_dev = self;
	psc->sc_pf = pa->pf;
	// Only the first configuration entry is considered, and only its first I/O window is used.
	struct pcmcia_config_entry *cfe = SIMPLEQ_FIRST(&pa->pf->cfe_head);
	if (cfe == nullptr || cfe->num_iospace < 1) {
		aprint_error_dev(self, "function enable failed\n");
		return;
	}
	// The windows are set up before the card is powered: the bus maps an
	// I/O window only for a function not yet enabled.
	pcmcia_function_init(pa->pf, cfe);
	if (pcmcia_io_alloc(pa->pf, cfe->iospace[0].start, cfe->iospace[0].length,
	    cfe->iospace[0].length, &psc->sc_pioh) != 0) {
		aprint_error_dev(self, "can't allocate pio space\n");
		goto fail;
	}
	if (pcmcia_io_map(pa->pf, PCMCIA_WIDTH_IO8, &psc->sc_pioh, &psc->sc_pio_window) != 0) {
		aprint_error_dev(self, "can't map pio space\n");
		goto fail_pio_alloc;
	}
	if (pcmcia_mem_alloc(pa->pf, TR_SRAM_SIZE, &psc->sc_sramh) != 0) {
		aprint_error_dev(self, "can't allocate sram space\n");
		goto fail_pio_map;
	}
	// The two memory windows adjoin on the card: 0xC8000 plus 16384 (0x4000) bytes is 0xCC000,
	// where the MMIO window starts.
	if (pcmcia_mem_map(pa->pf, PCMCIA_MEM_COMMON, TR_SRAM_CARDADDR, TR_SRAM_SIZE,
	    &psc->sc_sramh, &psc->sc_sram_offset, &psc->sc_sram_window) != 0) {
		aprint_error_dev(self, "can't map sram space\n");
		goto fail_sram_alloc;
	}
	if (pcmcia_mem_alloc(pa->pf, TR_MMIO_SIZE, &psc->sc_mmioh) != 0) {
		aprint_error_dev(self, "can't allocate mmio space\n");
		goto fail_sram_map;
	}
	if (pcmcia_mem_map(pa->pf, PCMCIA_MEM_COMMON, TR_MMIO_CARDADDR, TR_MMIO_SIZE,
	    &psc->sc_mmioh, &psc->sc_mmio_offset, &psc->sc_mmio_window) != 0) {
		aprint_error_dev(self, "can't map mmio space\n");
		goto fail_mmio_alloc;
	}
	// A mapping may begin below the requested card address, so the core gets subregions that start
	// at the returned offsets. Offset 0 in its handles is then exactly 0xC8000 or 0xCC000.
	if (bus_space_subregion(psc->sc_sramh.memt, psc->sc_sramh.memh, psc->sc_sram_offset,
	    TR_SRAM_SIZE, &sc->sc_sramh) != 0 ||
	    bus_space_subregion(psc->sc_mmioh.memt, psc->sc_mmioh.memh, psc->sc_mmio_offset,
	    TR_MMIO_SIZE, &sc->sc_mmioh) != 0) {
		aprint_error_dev(self, "can't map mmio space\n");
		goto fail_mmio_map;
	}
	if (pcmcia_function_enable(pa->pf) != 0) {
		aprint_error_dev(self, "function enable failed\n");
		goto fail_mmio_map;
	}

	sc->sc_memwinsz = TR_SRAM_SIZE;
	sc->sc_memsize = TR_SRAM_SIZE;
	sc->sc_aca = TR_ACA_OFFSET;
	sc->sc_maddr = TR_SRAM_CARDADDR;
	sc->sc_piot = psc->sc_pioh.iot;
	sc->sc_pioh = psc->sc_pioh.ioh;
	sc->sc_memt = psc->sc_sramh.memt;
	sc->sc_enable = tr_pcmcia_enable;
	sc->sc_disable = tr_pcmcia_disable;
	sc->sc_mediachange = tr_pcmcia_mediachange;
	sc->sc_mediastatus = tr_pcmcia_mediastatus;
	// 16 is the starting speed. It must be set, along with the port handle, before the set-up call
	// below, which reads both.
	sc->sc_init_status = INIT_STATUS_16;
	sc->sc_memreserved = 0;

	tr_pcmcia_setup(sc);
	// If the reset fails the core is not attached, but the windows stay mapped and sc_pf stays
	// set, so detach still releases them.
	if (tr_reset(sc) == 0)
		(void)tr_attach(sc);
	// Powered again when the interface is used.
	pcmcia_function_disable(pa->pf);
	sc->sc_enabled = 0;
	return;

// The labels undo the steps in reverse, each falling through to the next. For example, a failed
// SRAM mapping enters at fail_sram_alloc: it frees the SRAM, then unmaps and frees the port
// window, and skips the MMIO steps that never ran.
fail_mmio_map:
	pcmcia_mem_unmap(pa->pf, psc->sc_mmio_window);
fail_mmio_alloc:
	pcmcia_mem_free(pa->pf, &psc->sc_mmioh);
fail_sram_map:
	pcmcia_mem_unmap(pa->pf, psc->sc_sram_window);
fail_sram_alloc:
	pcmcia_mem_free(pa->pf, &psc->sc_sramh);
fail_pio_map:
	pcmcia_io_unmap(pa->pf, psc->sc_pio_window);
fail_pio_alloc:
	pcmcia_io_free(pa->pf, &psc->sc_pioh);
fail:
	// A null sc_pf tells detach that the windows are already released.
	psc->sc_pf = nullptr;
}

int
tr_pcmcia_detach(device_t self, int flags)
{
	struct tr_pcmcia_softc *psc = (struct tr_pcmcia_softc *)device_private(self);
	if (psc->sc_pf == nullptr)
		return 0;
	// The core is detached only if its shutdown hook exists. If it refuses, the windows and sc_pf
	// are left alone so that detach can be repeated.
	if (psc->sc_tr.sc_sdhook != nullptr) {
		const int error = tr_detach(self, flags);
		if (error != 0)
			return error;
	}
	pcmcia_mem_unmap(psc->sc_pf, psc->sc_mmio_window);
	pcmcia_mem_free(psc->sc_pf, &psc->sc_mmioh);
	pcmcia_mem_unmap(psc->sc_pf, psc->sc_sram_window);
	pcmcia_mem_free(psc->sc_pf, &psc->sc_sramh);
	pcmcia_io_unmap(psc->sc_pf, psc->sc_pio_window);
	pcmcia_io_free(psc->sc_pf, &psc->sc_pioh);
	psc->sc_pf = nullptr;
	return 0;
}

} // namespace

// The size given is that of the outer structure, so device_private yields room for the window
// handles as well as the core's softc.
struct cfattach tr_pcmcia_ca = {
	"tr_pcmcia", {nullptr, nullptr}, sizeof(struct tr_pcmcia_softc), DEV_PRIV_SEPARATE,
	tr_pcmcia_match, tr_pcmcia_attach, tr_pcmcia_detach, tr_activate, nullptr, nullptr,
};
