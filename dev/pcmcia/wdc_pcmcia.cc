// ATA disk cards, CompactFlash and PC Card IDE adapters: the task-file
// controller driver on the card's registers, I/O-mapped when the card
// offers it, else through its common-memory window (data through the
// 1 KiB window at +1024, polled). The card is powered while the ATA layer
// holds a reference on the channel, and never switched once the system
// is going down.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/errno.h"
#include "sys/bus.h"
#include "sys/intr.h"
#include "sys/pmf.h"
#include "sys/proc.h"
#include "sys/timevar.h"
#include "dev/ata/atavar.h"
#include "dev/ic/wdcvar.h"
#include "dev/pcmcia/pcmciavar.h"

namespace {

// Where the control registers sit when the card puts them in the same space as the command
// registers.
constexpr bus_size_t AUX_OFFSET = 14;
// The data window covers bytes 1024 to 2047, hence the 2048-byte minimum in the memory-mode
// validator.
constexpr bus_size_t MEM_DATA_OFFSET = 1024;
constexpr bus_size_t MEM_DATA_SIZE = 1024;

// The controller, its single channel and the queue live together here and point at one another
// once attach has wired them, so the structure must not be copied or moved.
struct wdc_pcmcia_softc {
	struct wdc_ctlr	 sc_wdcdev;
	struct ata_channel *wdc_chanlist[1];
	struct ata_channel ata_channel;
	struct ata_xferq wdc_chqueue;
	struct wdc_regset wdc_regs;
	struct pcmcia_function *sc_pf;
	void		*sc_ih;
	int		 sc_state;
};

// wdc_product must stay first: lookup passes this record's size as the table stride and casts the
// returned pointer back to the whole record.
struct wdc_pcmcia_product {
	struct pcmcia_product wdc_product;
	int		 wdc_ndrive;
};

constexpr int32_t NONE = -1;

const struct wdc_pcmcia_product wdc_pcmcia_products[] = {
	{{0x0100, 0x0D00, {nullptr, "Digital Mobile Media CD-ROM", nullptr, nullptr}}, 2},
	{{0x00A4, 0x002D, {nullptr, "PCMCIA Portable CD-ROM Drive", nullptr, nullptr}}, 2},
	{{NONE, NONE, {" ", "NinjaATA-", nullptr, nullptr}}, 2},
	{{0x0032, 0x2704, {}}, 2},
	{{0x0045, 0x0401, {}}, 1},
	{{NONE, NONE, {"EXP   ", "PnPIDE", "F1", nullptr}}, 2},
	{{NONE, NONE, {"SHUTTLE TECHNOLOGY LTD.", "PCCARD-IDE/ATAPI Adapter", nullptr, nullptr}}, 2},
	{{NONE, NONE, {"FREECOM", "PCCARD-IDE", nullptr, nullptr}}, 2},
	{{NONE, NONE, {"PCMCIA", "CD-ROM", nullptr, nullptr}}, 2},
	{{NONE, NONE, {"IO DATA", "CBIDE2      ", nullptr, nullptr}}, 2},
	{{NONE, NONE, {"LOOKMEET", "CBIDE2      ", nullptr, nullptr}}, 2},
	{{NONE, NONE, {"PCMCIA", "PnPIDE", nullptr, nullptr}}, 2},
	{{NONE, NONE, {"PCMCIA", "IDE CARD", nullptr, nullptr}}, 2},
};

const struct wdc_pcmcia_product *
lookup(struct pcmcia_attach_args *pa)
{
	return (const struct wdc_pcmcia_product *)pcmcia_product_lookup(pa, wdc_pcmcia_products,
	    __arraycount(wdc_pcmcia_products), sizeof(wdc_pcmcia_products[0]), nullptr);
}

// The function type is tested first because the disk interface field lies in a union. Any ATA disk
// function scores 1; a card from the table scores 2, whatever its function type says.
int
wdc_pcmcia_match(device_t, cfdata_t, void *aux)
{
	struct pcmcia_attach_args *pa = (struct pcmcia_attach_args *)aux;
	if (pa->pf->function == PCMCIA_FUNCTION_DISK &&
	    pa->pf->pf_funce_disk_interface == PCMCIA_DISKINTERFACE_ATA)
		return 1;
	return lookup(pa) != nullptr ? 2 : 0;
}

// Accepts one space with all registers or two with the control registers apart. Clearing the
// memory count leaves an entry that describes I/O alone.
int
wdc_pcmcia_validate_config_io(struct pcmcia_config_entry *cfe)
{
	if (cfe->iftype != PCMCIA_IFTYPE_IO || cfe->num_iospace < 1 || cfe->num_iospace > 2)
		return EINVAL;
	cfe->num_memspace = 0;
	return 0;
}

int
wdc_pcmcia_validate_config_memory(struct pcmcia_config_entry *cfe)
{
	if (cfe->iftype != PCMCIA_IFTYPE_MEMORY || cfe->num_memspace > 1 ||
	    cfe->memspace[0].length < 2048)
		return EINVAL;
	cfe->num_iospace = 0;
	return 0;
}

// Moves a memory-mode transfer through the data window, a chunk at a
// time from the window's start; a 32-bit drive takes words of 4 bytes
// when the chunk allows.
void
memory_move(struct ata_channel *chp, int flags, void *bf, size_t len, bool in)
{
	struct wdc_regset *wr = CHAN_TO_WDC_REGS(chp);
	bus_space_tag_t t = wr->data32iot;
	uint8_t *p = (uint8_t *)bf;
	while (len > 0) {
		// A request of 1536 bytes goes as 1024 and then 512, both from offset 0 of the window.
		const size_t n = len > MEM_DATA_SIZE ? MEM_DATA_SIZE : len;
		// Decided per chunk: with 1534 bytes the first 1024 can go as 4-byte words and the
		// remaining 510 go as 2-byte ones.
		if ((flags & DRV_DATA32) && n % 4 == 0) {
			if (in)
				t->bs_rr_4(t->bs_cookie, wr->data32ioh, 0, (uint32_t *)(void *)p, n / 4);
			else
				t->bs_wr_4(t->bs_cookie, wr->data32ioh, 0, (const uint32_t *)(void *)p,
				    n / 4);
		} else if (in) {
			// Region operations step through the window's addresses along with the buffer, unlike
			// the multi operations in io_move, which stay on one register.
			t->bs_rr_2(t->bs_cookie, wr->data32ioh, 0, (uint16_t *)(void *)p, n / 2);
		} else {
			t->bs_wr_2(t->bs_cookie, wr->data32ioh, 0, (const uint16_t *)(void *)p,
			    n / 2);
		}
		p += n;
		len -= n;
	}
}

void
wdc_pcmcia_datain_memory(struct ata_channel *chp, int flags, void *bf, size_t len)
{
	memory_move(chp, flags, bf, len, true);
}

void
wdc_pcmcia_dataout_memory(struct ata_channel *chp, int flags, void *bf, size_t len)
{
	memory_move(chp, flags, bf, len, false);
}

// An I/O-mapped card's data register: a 32-bit drive takes whole-word
// transfers 4 bytes at a time, anything else goes 16 bits.
void
io_move(struct ata_channel *chp, int flags, void *bf, size_t len, bool in)
{
	struct wdc_regset *wr = CHAN_TO_WDC_REGS(chp);
	// The 4-byte path needs a 32-bit drive, a length that is a multiple of 4 and a buffer aligned
	// to 4. A 510-byte request, or a buffer at an odd address, falls back to the generic routines.
	if (!(flags & DRV_DATA32) || len % 4 != 0 || ((uintptr_t)bf & 3) != 0) {
		if (in)
			wdc_datain_pio(chp, flags, bf, len);
		else
			wdc_dataout_pio(chp, flags, bf, len);
		return;
	}
	// From here the count is in 4-byte units, so 512 bytes make 128 accesses to the same data
	// register.
	bus_space_tag_t t = wr->data32iot;
	if (in)
		t->bs_rm_4(t->bs_cookie, wr->data32ioh, 0, (uint32_t *)bf, len / 4);
	else
		t->bs_wm_4(t->bs_cookie, wr->data32ioh, 0, (const uint32_t *)bf, len / 4);
}

void
wdc_pcmcia_datain_io(struct ata_channel *chp, int flags, void *bf, size_t len)
{
	io_move(chp, flags, bf, len, true);
}

void
wdc_pcmcia_dataout_io(struct ata_channel *chp, int flags, void *bf, size_t len)
{
	io_move(chp, flags, bf, len, false);
}

// The hook through which the ATA layer switches the card as channel references come and go. The
// handler is in place before the function is powered and leaves after it is off. When enabling
// fails, neither is left behind and sc_ih is null again.
int
wdc_pcmcia_enable(device_t self, int onoff)
{
	struct wdc_pcmcia_softc *sc = (struct wdc_pcmcia_softc *)device_private(self);
	// The way down flushes through the disk's references: the card stays
	// as it is, powered or not.
	if (doing_shutdown)
		return EIO;
	if (onoff) {
		sc->sc_ih = pcmcia_intr_establish(sc->sc_pf, IPL_BIO, wdcintr, &sc->ata_channel);
		if (sc->sc_ih == nullptr)
			return EIO;
		const int error = pcmcia_function_enable(sc->sc_pf);
		if (error) {
			pcmcia_intr_disestablish(sc->sc_pf, sc->sc_ih);
			sc->sc_ih = nullptr;
			return error;
		}
	} else {
		pcmcia_function_disable(sc->sc_pf);
		pcmcia_intr_disestablish(sc->sc_pf, sc->sc_ih);
		sc->sc_ih = nullptr;
	}
	return 0;
}

void
wdc_pcmcia_attach(device_t, device_t self, void *aux)
{
	struct wdc_pcmcia_softc *sc = (struct wdc_pcmcia_softc *)device_private(self);
	struct pcmcia_attach_args *pa = (struct pcmcia_attach_args *)aux;
	struct wdc_regset *wr = &sc->wdc_regs;

	aprint_naive("\n");
	sc->sc_wdcdev.sc_atac.ac_dev = self;
	sc->sc_pf = pa->pf;
	// I/O mapping is tried first; memory entries are considered just when no I/O entry could be
	// configured.
	int error = pcmcia_function_configure(pa->pf, wdc_pcmcia_validate_config_io);
	if (error)
		error = pcmcia_function_configure(pa->pf, wdc_pcmcia_validate_config_memory);
	if (error) {
		aprint_error_dev(self, "configure failed, error=%d\n", error);
		return;
	}
	struct pcmcia_config_entry *cfe = pa->pf->cfe;
	sc->sc_wdcdev.sc_atac.ac_caps = AC_DATA16;
	sc->sc_wdcdev.regs = wr;

	bus_size_t base;
	if (cfe->iftype == PCMCIA_IFTYPE_MEMORY) {
		wr->cmd_iot = cfe->memspace[0].handle.memt;
		wr->cmd_baseioh = cfe->memspace[0].handle.memh;
		// The registers may begin some way into the mapped window, so this offset is added to each
		// register offset computed below.
		base = cfe->memspace[0].offset;
		wr->ctl_iot = wr->cmd_iot;
		error = bus_space_subregion(wr->cmd_iot, wr->cmd_baseioh, base + AUX_OFFSET, 2,
		    &wr->ctl_ioh);
	} else {
		wr->cmd_iot = cfe->iospace[0].handle.iot;
		wr->cmd_baseioh = cfe->iospace[0].handle.ioh;
		base = 0;
		// With one space the control registers are carved out of it at offset 14, two bytes long.
		// With two, the second space is used whole.
		if (cfe->num_iospace == 1) {
			wr->ctl_iot = wr->cmd_iot;
			error = bus_space_subregion(wr->cmd_iot, wr->cmd_baseioh, AUX_OFFSET, 2,
			    &wr->ctl_ioh);
		} else {
			wr->ctl_iot = cfe->iospace[1].handle.iot;
			wr->ctl_ioh = cfe->iospace[1].handle.ioh;
		}
	}
	if (error)
		goto fail;
	wr->ctl_ios = 2;
	wr->cmd_ios = 8;
	// Gives the eight command registers a handle apiece. Register 0, the data register, spans 4
	// bytes so that a 32-bit access fits; it overlaps registers 1 to 3, which is harmless as these
	// are just views of one mapping.
	for (int i = 0; i < 8; i++) {
		if (bus_space_subregion(wr->cmd_iot, wr->cmd_baseioh, base + (bus_size_t)i,
		    i == 0 ? 4 : 1, &wr->cmd_iohs[i]) != 0) {
			aprint_error_dev(self, "can't subregion I/O space\n");
			goto fail;
		}
	}
	if (cfe->iftype == PCMCIA_IFTYPE_MEMORY) {
		aprint_normal_dev(self, "memory mapped mode\n");
		wr->data32iot = wr->cmd_iot;
		if (bus_space_subregion(wr->cmd_iot, wr->cmd_baseioh, base + MEM_DATA_OFFSET,
		    MEM_DATA_SIZE, &wr->data32ioh) != 0)
			goto fail;
		sc->sc_wdcdev.datain_pio = wdc_pcmcia_datain_memory;
		sc->sc_wdcdev.dataout_pio = wdc_pcmcia_dataout_memory;
		// Added for memory mode alone: commands are completed by polling there.
		sc->sc_wdcdev.sc_atac.ac_caps |= AC_POLL_ONLY;
	} else {
		aprint_normal_dev(self, "i/o mapped mode\n");
		wr->data32iot = wr->cmd_iot;
		wr->data32ioh = wr->cmd_iohs[wd_data];
		sc->sc_wdcdev.datain_pio = wdc_pcmcia_datain_io;
		sc->sc_wdcdev.dataout_pio = wdc_pcmcia_dataout_io;
		sc->sc_wdcdev.sc_atac.ac_caps |= AC_DATA32;
	}
	sc->sc_wdcdev.sc_atac.ac_pio_max = 0;
	sc->wdc_chanlist[0] = &sc->ata_channel;
	sc->sc_wdcdev.sc_atac.ac_channel_list = sc->wdc_chanlist;
	sc->sc_wdcdev.sc_atac.ac_channel_count = 1;
	sc->ata_channel.ch_number = 0;
	sc->ata_channel.ch_ctlr = &sc->sc_wdcdev.sc_atac;
	sc->ata_channel.ch_queue = &sc->wdc_chqueue;
	{
		const struct wdc_pcmcia_product *wpp = lookup(pa);
		// Cards outside the table may have two drives; an entry with 1 keeps the driver from
		// looking for a second.
		sc->ata_channel.ch_ndrive = wpp != nullptr ? wpp->wdc_ndrive : 2;
	}
	wdc_init_shadow_regs(&sc->ata_channel);

	// The card is switched on directly, because the hook is not installed yet. Setting the
	// reference count to 1 then accounts for that, and ata_delref at the end gives the reference
	// up, letting the layer turn the card off if nobody else holds one.
	if (wdc_pcmcia_enable(self, 1) != 0)
		goto fail;
	sc->sc_wdcdev.sc_atac.ac_adapter_enable = wdc_pcmcia_enable;
	sc->sc_wdcdev.sc_atac.ac_adapter_refcnt = 1;
	// Keeps startup from treating device configuration as finished while the half-second settling
	// wait and the drive probe run. It must be matched by config_pending_decr.
	config_pending_incr();
	(void)tsleep(sc, 0, "wdcattach", hz / 2);
	wdcattach(&sc->ata_channel);
	if (!pmf_device_register(self, nullptr, nullptr))
		aprint_error_dev(self, "unable to establish power handler\n");
	config_pending_decr();
	ata_delref(&sc->ata_channel);
	sc->sc_state = 3;
	return;
// Reached with sc_state still 0, so a later detach does not unconfigure the function a second
// time.
fail:
	pcmcia_function_unconfigure(pa->pf);
}

int
wdc_pcmcia_detach(device_t self, int flags)
{
	struct wdc_pcmcia_softc *sc = (struct wdc_pcmcia_softc *)device_private(self);
	if (sc->sc_state != 3)
		return 0;
	pmf_device_deregister(self);
	// The function is released once the children are gone; if one refuses, the registers it uses
	// stay mapped.
	const int error = config_detach_children(self, flags);
	if (error == 0)
		pcmcia_function_unconfigure(sc->sc_pf);
	return error;
}

} // namespace

struct cfattach wdc_pcmcia_ca = {
	"wdc_pcmcia", {nullptr, nullptr}, sizeof(struct wdc_pcmcia_softc), DEV_PRIV_SEPARATE,
	wdc_pcmcia_match, wdc_pcmcia_attach, wdc_pcmcia_detach, nullptr, nullptr, nullptr,
};
