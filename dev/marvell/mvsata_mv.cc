// The SATA host controller as a unit of the Marvell SoC: register window,
// DRAM address windows and the controller's interrupt.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/intr.h"
#include "sys/bus.h"
#include "dev/marvell/marvellvar.h"
#include "dev/ata/atavar.h"
#include "dev/ic/wdcvar.h"
#include "dev/ic/mvsatareg.h"
#include "dev/ic/mvsatavar.h"

namespace {

// Attaches a SATA controller found on the SoC bus. The match checks the unit's name and model and
// fixes the window size; the attach maps the registers, programs the DRAM windows, hands the
// controller to the common mvsata code and then takes its interrupt. The common code reaches the
// port mask through sc_enable_intr, and mvsatahc_intr passes errors and completions back to it.
// The two attachments at the end differ in name alone.
constexpr bus_size_t MVSATAHC_SIZE = 0x8000;

int
mvsatahc_match(device_t parent, cfdata_t match, void *aux)
{
	struct mvsoc_attach_args *mva = (struct mvsoc_attach_args *)aux;
	if (strcmp(mva->mva_name, match->cf_name) != 0)
		return 0;
	if (mva->mva_offset == (bus_size_t)-1 || mva->mva_irq == -1)
		return 0;
	for (const auto &p : mvsata_products) {
		if (p.model == mva->mva_model) {
			// The attach maps mva_size bytes, so the window has to be set here, before a
			// successful match returns.
			mva->mva_size = MVSATAHC_SIZE;
			return 1;
		}
	}
	return 0;
}

// Switches the bit that mvsatahc_intr hands to mvsata_intr; the port's error bit, one lower, keeps
// its setting. Port 1 gives 1u << 3, which is 0x8.
void
mvsatahc_enable_intr(struct mvsata_port *mvport, int on)
{
	struct mvsata_softc *sc = mvport->port_hc->hc_sc;
	// The ports share one mask register, so the read, change and write run at splbio, or an
	// interrupt in between could lose an update.
	int s = splbio();
	uint32_t mask = bus_space_read_4(sc->sc_iot, sc->sc_ioh, SATAHC_MIM);
	uint32_t bit = 1u << (2 * mvport->port + 1);
	mask = on ? (mask | bit) : (mask & ~bit);
	bus_space_write_4(sc->sc_iot, sc->sc_ioh, SATAHC_MIM, mask);
	splx(s);
}

int
mvsatahc_intr(void *arg)
{
	struct mvsata_softc *sc = (struct mvsata_softc *)arg;
	int handled = 0;
	uint32_t cause = bus_space_read_4(sc->sc_iot, sc->sc_ioh, SATAHC_MIC);
	if ((cause & 0x1) && sc->sc_hcs[0].hc_ports[0] != nullptr)
		handled |= mvsata_error(sc->sc_hcs[0].hc_ports[0]);
	if ((cause & 0x4) && sc->sc_hcs[0].hc_ports[1] != nullptr)
		handled |= mvsata_error(sc->sc_hcs[0].hc_ports[1]);
	if (cause & (0x2 | 0x8))
		handled |= mvsata_intr(&sc->sc_hcs[0]);
	return handled;
}

void
mvsatahc_attach(device_t parent, device_t self, void *aux)
{
	struct mvsata_softc *sc = (struct mvsata_softc *)device_private(self);
	struct mvsoc_attach_args *mva = (struct mvsoc_attach_args *)aux;

	aprint_normal(": Marvell Serial-ATA Host Controller (SATAHC)\n");
	aprint_naive("\n");
	sc->sc_wdcdev.sc_atac.ac_dev = self;
	sc->sc_model = mva->mva_model;
	sc->sc_iot = mva->mva_iot;
	if (bus_space_subregion(mva->mva_iot, mva->mva_ioh, mva->mva_offset, mva->mva_size,
		&sc->sc_ioh) != 0) {
		aprint_error_dev(self, "can't map registers\n");
		return;
	}
	sc->sc_dmat = mva->mva_dmat;
	if (sc->sc_dmat == nullptr) {
		// The request rings live in DMA memory: nothing works without it.
		aprint_error_dev(self, "no DMA tag\n");
		return;
	}
	sc->sc_enable_intr = mvsatahc_enable_intr;

	int window = 0;
	for (int tag = MARVELL_TAG_SDRAM_CS0; tag <= MARVELL_TAG_SDRAM_CS3 && window < 4; tag++) {
		int target, attr;
		uint64_t base;
		uint32_t size;
		if (marvell_winparams_by_tag(self, tag, &target, &attr, &base, &size) != 0 ||
		    size == 0)
			continue;
		if (base > 0xffffffffull) {
			aprint_error_dev(self, "tag %d address 0x%llx not support\n", tag,
			    (unsigned long long)base);
			// The base register takes 32 bits. Skipping without advancing window leaves the slot
			// for the next bank.
			continue;
		}
		// A 512 MB bank with attr 0x0e and target 0 gives 0x1fff0000 | 0x0e00 | 1, that is
		// 0x1fff0e01.
		bus_space_write_4(sc->sc_iot, sc->sc_ioh, MVSATA_WINDOW_CTRL(window),
		    (((size - 1) & 0xffff0000u)) | ((uint32_t)attr & 0xff) << 8 |
			((uint32_t)target & 0xf) << 4 | 1);
		bus_space_write_4(sc->sc_iot, sc->sc_ioh, MVSATA_WINDOW_BASE(window),
		    (uint32_t)base & 0xffff0000u);
		window++;
	}
	// Slots without a bank are cleared, so no earlier setting stays active in them.
	for (; window < 4; window++)
		bus_space_write_4(sc->sc_iot, sc->sc_ioh, MVSATA_WINDOW_CTRL(window), 0);

	const struct mvsata_product *product = nullptr;
	for (const auto &p : mvsata_products)
		if (p.model == sc->sc_model)
			product = &p;
	if (product == nullptr || mvsata_attach(sc, product, nullptr, nullptr, 0) != 0)
		return;
	// The handler goes in before the mask is opened. Two bits per port are set: two ports give
	// 0xf, one port 0x3.
	intr_establish(mva->mva_irq, IPL_BIO, IST_LEVEL, mvsatahc_intr, sc);
	bus_space_write_4(sc->sc_iot, sc->sc_ioh, SATAHC_MIM,
	    (1u << (2 * product->port)) - 1);
}

} // namespace

struct cfattach mvsata_mbus_ca = {
	"mvsata_mbus", {nullptr, nullptr}, sizeof(struct mvsata_softc), DEV_PRIV_SEPARATE,
	mvsatahc_match, mvsatahc_attach, nullptr, nullptr, nullptr, nullptr,
};

struct cfattach mvsata_gt_ca = {
	"mvsata_gt", {nullptr, nullptr}, sizeof(struct mvsata_softc), DEV_PRIV_SEPARATE,
	mvsatahc_match, mvsatahc_attach, nullptr, nullptr, nullptr, nullptr,
};
