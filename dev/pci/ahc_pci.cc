// The aic7xxx boards on PCI: which board a PCI id names and how its chip
// is set up, the probe, where the chip keeps its hardware SCBs, and the
// handler of the chip's PCI errors.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "dev/ic/aic7xxxreg.h"
#include "dev/ic/aic7xxxvar.h"
#include "dev/pci/ahc_pcivar.h"
#include "dev/pci/pcireg.h"
#include "sys/device.h"
#include "sys/malloc.h"
#include "common/lib/libprop/proplib.h"

namespace {

// Identifies a board from its PCI ids, prepares the chip's software state and brings the hardware
// up. Probe and attach share ahc_find_pci_device, so both reach the same table entry, and attach
// then calls that entry's setup routine to fill in chip, features, bugs, flags and channel. Later
// steps branch on those bits rather than on the PCI id, so setup has to come before the registers
// are touched. Config space is reached through ahc->bd, which attach fills in before calling
// setup. SCB RAM is tuned by trial just before the common ahc_init and ahc_attach take over.
constexpr uint64_t
ID(uint32_t vendor, uint32_t device, uint32_t subvendor, uint32_t subdevice)
{
	// Each half has the layout of the PCI register it is compared with, device above vendor.
	// ID(0x9004, 0x5078, 0x9004, 0x7850) gives 0x5078900478509004.
	return (uint64_t)(device << 16 | vendor) << 32 | (subdevice << 16 | subvendor);
}

constexpr uint64_t ID_ALL_MASK = 0xffffffffffffffffull;
constexpr uint64_t ID_DEV_VENDOR_MASK = 0xffffffff00000000ull;
// The low four bits of the device id are ignored, so an entry for 0x0080 also takes 0x0081 or
// 0x008f, whatever the subsystem id.
constexpr uint64_t ID_9005_GENERIC_MASK = 0xfff0ffff00000000ull;
// Of the device id only the lowest digit is compared, together with the whole vendor id.
constexpr uint64_t ID_9005_SISL_MASK = 0x000fffff00000000ull;
// The low digit of the device id is ignored but the subsystem must match exactly, so a chip
// reading 0x7895 matches the entry written as 0x7890.
constexpr uint64_t ID_AIC7895_ARO_MASK = 0xfff0ffffffffffffull;

pcireg_t
conf_read(struct ahc_softc *ahc, int reg)
{
	// ahc->bd must already be set. Code that runs earlier, such as the probe, goes through the
	// attach arguments instead.
	struct pci_chipset_tag *pc = ahc->bd->pc;
	return pc->conf_read(pc->conf_cookie, ahc->bd->tag, reg);
}

void
conf_write(struct ahc_softc *ahc, int reg, pcireg_t v)
{
	struct pci_chipset_tag *pc = ahc->bd->pc;
	pc->conf_write(pc->conf_cookie, ahc->bd->tag, reg, v);
}

u_int
rev(struct ahc_softc *ahc)
{
	// The revision is the lowest byte of the PCI class register, saved at attach.
	return ahc->bd->class_ & 0xff;
}

// Channel by PCI slot on boards with a bridge and one chip per slot.
void
channel_by_slot(struct ahc_softc *ahc, const u_int *slots, u_int n)
{
	// The position in the list gives the letter: with slots 4, 8 and 12, a chip in slot 12 becomes
	// channel C. A slot outside the list is reported and treated as channel A.
	for (u_int i = 0; i < n; i++)
		if (ahc->bd->dev == slots[i]) {
			ahc->channel = (char)('A' + i);
			return;
		}
	printf("adapter at unexpected slot %d\nunable to map to a channel\n", ahc->bd->dev);
	ahc->channel = 'A';
}

int
ahc_aic785X_setup(struct ahc_softc *ahc)
{
	ahc->channel = 'A';
	ahc->chip = AHC_AIC7850;
	// Features are assigned outright while bugs are or-ed in, so bug bits set earlier survive this
	// call and feature bits do not.
	ahc->features = 0x30101;
	ahc->bugs |= 0x25;
	if (rev(ahc) >= 1)
		ahc->bugs |= AHC_PCI_2_1_RETRY_BUG;
	return 0;
}

int
ahc_aic7860_setup(struct ahc_softc *ahc)
{
	ahc->channel = 'A';
	ahc->chip = AHC_AIC7860;
	ahc->features = 0x30101;
	ahc->bugs |= 0x25;
	if (rev(ahc) >= 1)
		ahc->bugs |= AHC_PCI_2_1_RETRY_BUG;
	return 0;
}

int
ahc_apa1480_setup(struct ahc_softc *ahc)
{
	const int error = ahc_aic7860_setup(ahc);
	// The bit goes in after the base setup, which assigns features and would otherwise wipe it
	// out.
	ahc->features |= AHC_REMOVABLE;
	return error;
}

int
ahc_aic7870_setup(struct ahc_softc *ahc)
{
	ahc->channel = 'A';
	ahc->chip = AHC_AIC7870;
	ahc->features = 0x20000;
	ahc->bugs |= 0x25;
	return 0;
}

int
ahc_aic7880_setup(struct ahc_softc *ahc)
{
	ahc->channel = 'A';
	ahc->chip = AHC_AIC7880;
	ahc->features = 0x20001;
	// The two values are alternatives: revision 0 gets 0x25, later revisions get 0x11 and so lose
	// bits 0x20 and 0x04.
	ahc->bugs |= rev(ahc) >= 1 ? 0x11 : 0x25;
	return 0;
}

int
ahc_aha2940Pro_setup(struct ahc_softc *ahc)
{
	// Here the order is free, because the base setup leaves flags alone.
	ahc->flags |= AHC_INT50_SPEEDFLEX;
	return ahc_aic7880_setup(ahc);
}

int
ahc_aic7890_setup(struct ahc_softc *ahc)
{
	ahc->channel = 'A';
	ahc->chip = AHC_AIC7890;
	ahc->features = 0x256f2;
	if (rev(ahc) == 0)
		ahc->bugs |= AHC_AUTOFLUSH_BUG | AHC_CACHETHEN_BUG;
	ahc->flags |= AHC_NEWEEPROM_FMT;
	return 0;
}

int
ahc_aic7892_setup(struct ahc_softc *ahc)
{
	ahc->channel = 'A';
	ahc->chip = AHC_AIC7892;
	ahc->features = 0x3def2;
	ahc->bugs |= AHC_SCBCHAN_UPLOAD_BUG;
	ahc->flags |= AHC_NEWEEPROM_FMT;
	return 0;
}

int
ahc_aic7895_setup(struct ahc_softc *ahc)
{
	// Both channels sit in one PCI device as functions 0 and 1, so the function number gives the
	// letter and no slot list is needed.
	ahc->channel = ahc->bd->func == 1 ? 'B' : 'A';
	// Revision 4 is where the chip becomes the AIC7895C, with its own feature set and without the
	// write-and-invalidate bug bit.
	if (rev(ahc) < 4) {
		ahc->chip = AHC_AIC7895;
		ahc->features = 0x36031;
		ahc->bugs |= 0x15 | AHC_PCI_MWI_BUG;
		// This revision needs memory write and invalidate on.
		conf_write(ahc, PCI_COMMAND_STATUS_REG,
		    conf_read(ahc, PCI_COMMAND_STATUS_REG) | 0x10);
	} else {
		ahc->chip = AHC_AIC7895C;
		ahc->features = 0x36231;
		ahc->bugs |= 0x15;
	}
	ahc->flags |= AHC_NEWEEPROM_FMT;
	return 0;
}

int
ahc_aic7896_setup(struct ahc_softc *ahc)
{
	ahc->channel = ahc->bd->func == 1 ? 'B' : 'A';
	ahc->chip = AHC_AIC7896;
	ahc->features = 0x276f2;
	ahc->bugs |= AHC_CACHETHEN_DIS_BUG;
	ahc->flags |= AHC_NEWEEPROM_FMT;
	return 0;
}

int
ahc_aic7899_setup(struct ahc_softc *ahc)
{
	ahc->channel = ahc->bd->func == 1 ? 'B' : 'A';
	ahc->chip = AHC_AIC7899;
	ahc->features = 0x3fef2;
	ahc->bugs |= AHC_SCBCHAN_UPLOAD_BUG;
	ahc->flags |= AHC_NEWEEPROM_FMT;
	return 0;
}

int
ahc_aha29160C_setup(struct ahc_softc *ahc)
{
	const int error = ahc_aic7899_setup(ahc);
	ahc->features |= AHC_REMOVABLE;
	return error;
}

int
ahc_raid_setup(struct ahc_softc *ahc)
{
	// The table entries for these controllers do have a setup routine, so the probe claims them.
	// The error then makes attach stop before it maps any registers.
	aprint_normal_dev(ahc->sc_dev, "RAID functionality unsupported\n");
	return ENXIO;
}

int
ahc_aha394X_setup(struct ahc_softc *ahc)
{
	const int error = ahc_aic7870_setup(ahc);
	static const u_int slots[] = {4, 5};
	// The base setup has just set channel A, so the slot lookup must follow it to have the last
	// word.
	channel_by_slot(ahc, slots, 2);
	return error;
}

int
ahc_aha394XU_setup(struct ahc_softc *ahc)
{
	const int error = ahc_aic7880_setup(ahc);
	static const u_int slots[] = {4, 5};
	channel_by_slot(ahc, slots, 2);
	return error;
}

int
ahc_aha398X_setup(struct ahc_softc *ahc)
{
	const int error = ahc_aic7870_setup(ahc);
	static const u_int slots[] = {4, 8, 12};
	channel_by_slot(ahc, slots, 3);
	ahc->flags |= AHC_LARGE_SEEPROM;
	return error;
}

int
ahc_aha398XU_setup(struct ahc_softc *ahc)
{
	const int error = ahc_aic7880_setup(ahc);
	static const u_int slots[] = {4, 8, 12};
	channel_by_slot(ahc, slots, 3);
	ahc->flags |= AHC_LARGE_SEEPROM;
	return error;
}

int
ahc_aha494X_setup(struct ahc_softc *ahc)
{
	const int error = ahc_aic7870_setup(ahc);
	static const u_int slots[] = {4, 5, 6, 7};
	channel_by_slot(ahc, slots, 4);
	ahc->flags |= AHC_LARGE_SEEPROM;
	return error;
}

} // namespace

// Order matters, since the first match wins. Entries for exact subsystem ids stand before the
// generic chip entries: device 0x5078 with subsystem 0x7850 takes the first line, while other
// subsystems reach the aic7850 line near the end. An entry with ID_ALL_MASK and a zero subsystem
// matches only boards whose subsystem id reads as zero.
const struct ahc_pci_identity ahc_pci_ident_table[62] = {
	{ID(0x9004, 0x5078, 0x9004, 0x7850), ID_ALL_MASK,
	    "Adaptec 2902/04/10/15/20/30C SCSI adapter", ahc_aic785X_setup},
	{ID(0x9004, 0x3860, 0x9004, 0x3869), ID_ALL_MASK, "Adaptec 2930CU SCSI adapter",
	    ahc_aic7860_setup},
	{ID(0x9004, 0x6075, 0, 0), ID_DEV_VENDOR_MASK, "Adaptec 1480A Ultra SCSI adapter",
	    ahc_apa1480_setup},
	{ID(0x9004, 0x6178, 0, 0), ID_DEV_VENDOR_MASK, "Adaptec 2940A Ultra SCSI adapter",
	    ahc_aic7860_setup},
	{ID(0x9004, 0x2178, 0, 0), ID_DEV_VENDOR_MASK, "Adaptec 2940A/CN Ultra SCSI adapter",
	    ahc_aic7860_setup},
	{ID(0x9004, 0x6038, 0, 0), ID_DEV_VENDOR_MASK, "Adaptec 2930C Ultra SCSI adapter (VAR)",
	    ahc_aic7860_setup},
	{ID(0x9004, 0x7178, 0, 0), ID_ALL_MASK, "Adaptec 2940 SCSI adapter", ahc_aic7870_setup},
	{ID(0x9004, 0x7278, 0, 0), ID_ALL_MASK, "Adaptec 3940 SCSI adapter", ahc_aha394X_setup},
	{ID(0x9004, 0x7378, 0, 0), ID_ALL_MASK, "Adaptec 398X SCSI RAID adapter",
	    ahc_aha398X_setup},
	{ID(0x9004, 0x7478, 0, 0), ID_ALL_MASK, "Adaptec 2944 SCSI adapter", ahc_aic7870_setup},
	{ID(0x9004, 0x7578, 0, 0), ID_ALL_MASK, "Adaptec 3944 SCSI adapter", ahc_aha394X_setup},
	{ID(0x9004, 0x7678, 0, 0), ID_ALL_MASK, "Adaptec 4944 SCSI adapter", ahc_aha494X_setup},
	{ID(0x9004, 0x8178, 0, 0), ID_DEV_VENDOR_MASK, "Adaptec 2940 Ultra SCSI adapter",
	    ahc_aic7880_setup},
	{ID(0x9004, 0x8278, 0, 0), ID_DEV_VENDOR_MASK, "Adaptec 3940 Ultra SCSI adapter",
	    ahc_aha394XU_setup},
	{ID(0x9004, 0x8478, 0, 0), ID_DEV_VENDOR_MASK, "Adaptec 2944 Ultra SCSI adapter",
	    ahc_aic7880_setup},
	{ID(0x9004, 0x8578, 0, 0), ID_DEV_VENDOR_MASK, "Adaptec 3944 Ultra SCSI adapter",
	    ahc_aha394XU_setup},
	{ID(0x9004, 0x8378, 0, 0), ID_DEV_VENDOR_MASK, "Adaptec 398X Ultra SCSI RAID adapter",
	    ahc_aha398XU_setup},
	{ID(0x9004, 0x8678, 0, 0), ID_DEV_VENDOR_MASK, "Adaptec 4944 Ultra SCSI adapter",
	    ahc_aic7880_setup},
	{ID(0x9004, 0x8878, 0, 0), ID_DEV_VENDOR_MASK, "Adaptec 2930 Ultra SCSI adapter",
	    ahc_aic7880_setup},
	{ID(0x9004, 0x8778, 0, 0), ID_DEV_VENDOR_MASK, "Adaptec 2940 Pro Ultra SCSI adapter",
	    ahc_aha2940Pro_setup},
	{ID(0x9004, 0x0078, 0, 0), ID_DEV_VENDOR_MASK, "Adaptec 2940/CN Ultra SCSI adapter",
	    ahc_aic7880_setup},
	// Devices whose id ends in 5 are not this driver's.
	{ID(0x9005, 0x0005, 0, 0), ID_9005_SISL_MASK, nullptr, nullptr},
	{ID(0x9005, 0x0011, 0x9005, 0x0181), ID_ALL_MASK, "Adaptec 2930 Ultra2 SCSI adapter",
	    ahc_aic7890_setup},
	{ID(0x9005, 0x0010, 0x9005, 0xa100), ID_ALL_MASK, "Adaptec 2940B Ultra2 SCSI adapter",
	    ahc_aic7890_setup},
	{ID(0x9005, 0x0010, 0x9005, 0x2180), ID_ALL_MASK,
	    "Adaptec 2940 Ultra2 SCSI adapter (OEM)", ahc_aic7890_setup},
	{ID(0x9005, 0x0010, 0x9005, 0xa180), ID_ALL_MASK, "Adaptec 2940 Ultra2 SCSI adapter",
	    ahc_aic7890_setup},
	{ID(0x9005, 0x0010, 0x9005, 0xe100), ID_ALL_MASK, "Adaptec 2950 Ultra2 SCSI adapter",
	    ahc_aic7890_setup},
	{ID(0x9005, 0x0013, 0x9005, 0x000f), ID_ALL_MASK,
	    "Adaptec aic7890/91 Ultra2 SCSI adapter (ARO)", ahc_aic7890_setup},
	{ID(0x9005, 0x0013, 0x9005, 0x0003), ID_ALL_MASK, "Adaptec AAA-131 Ultra2 RAID adapter",
	    ahc_aic7890_setup},
	{ID(0x9005, 0x0080, 0x9005, 0xe2a0), ID_ALL_MASK, "Adaptec 29160 Ultra160 SCSI adapter",
	    ahc_aic7892_setup},
	{ID(0x9005, 0x0080, 0x0e11, 0xe2a0), ID_ALL_MASK,
	    "Adaptec (Compaq OEM) 29160 Ultra160 SCSI adapter", ahc_aic7892_setup},
	{ID(0x9005, 0x0080, 0x9005, 0x62a0), ID_ALL_MASK, "Adaptec 29160N Ultra160 SCSI adapter",
	    ahc_aic7892_setup},
	{ID(0x9005, 0x0080, 0x9005, 0x6220), ID_ALL_MASK, "Adaptec 29160C Ultra160 SCSI adapter",
	    ahc_aha29160C_setup},
	{ID(0x9005, 0x0080, 0x9005, 0xe220), ID_ALL_MASK, "Adaptec 29160B Ultra160 SCSI adapter",
	    ahc_aic7892_setup},
	{ID(0x9005, 0x0081, 0x9005, 0x62a1), ID_ALL_MASK, "Adaptec 19160B Ultra160 SCSI adapter",
	    ahc_aic7892_setup},
	{ID(0x9005, 0x0083, 0x9005, 0xffff), ID_ALL_MASK,
	    "Adaptec aic7892 Ultra160 SCSI adapter (ARO)", ahc_aic7892_setup},
	{ID(0x9005, 0x0082, 0x9005, 0x0210), ID_ALL_MASK, "Adaptec 2915LP Ultra160 SCSI adapter",
	    ahc_aic7892_setup},
	{ID(0x9004, 0x7895, 0x9004, 0x7891), ID_ALL_MASK, "Adaptec 2940/DUAL Ultra SCSI adapter",
	    ahc_aic7895_setup},
	{ID(0x9004, 0x7895, 0x9004, 0x7892), ID_ALL_MASK, "Adaptec 3940A Ultra SCSI adapter",
	    ahc_aic7895_setup},
	{ID(0x9004, 0x7895, 0x9004, 0x7894), ID_ALL_MASK, "Adaptec 3944A Ultra SCSI adapter",
	    ahc_aic7895_setup},
	{ID(0x9004, 0x7890, 0x9004, 0x7893), ID_AIC7895_ARO_MASK,
	    "Adaptec aic7895 Ultra SCSI adapter (ARO)", ahc_aic7895_setup},
	{ID(0x9005, 0x0050, 0x9005, 0xffff), ID_ALL_MASK, "Adaptec 3950B Ultra2 SCSI adapter",
	    ahc_aic7896_setup},
	{ID(0x9005, 0x0050, 0x9005, 0xf500), ID_ALL_MASK, "Adaptec 3950B Ultra2 SCSI adapter",
	    ahc_aic7896_setup},
	{ID(0x9005, 0x0051, 0x9005, 0xffff), ID_ALL_MASK, "Adaptec 3950D Ultra2 SCSI adapter",
	    ahc_aic7896_setup},
	{ID(0x9005, 0x0051, 0x9005, 0xb500), ID_ALL_MASK, "Adaptec 3950D Ultra2 SCSI adapter",
	    ahc_aic7896_setup},
	{ID(0x9005, 0x0053, 0x9005, 0xffff), ID_ALL_MASK,
	    "Adaptec aic7896/97 Ultra2 SCSI adapter (ARO)", ahc_aic7896_setup},
	{ID(0x9005, 0x00c0, 0x9005, 0xf620), ID_ALL_MASK, "Adaptec 3960D Ultra160 SCSI adapter",
	    ahc_aic7899_setup},
	{ID(0x9005, 0x00c0, 0x0e11, 0xf620), ID_ALL_MASK,
	    "Adaptec (Compaq OEM) 3960D Ultra160 SCSI adapter", ahc_aic7899_setup},
	{ID(0x9005, 0x00c3, 0x9005, 0xffff), ID_ALL_MASK,
	    "Adaptec aic7899 Ultra160 SCSI adapter (ARO)", ahc_aic7899_setup},
	{ID(0x9004, 0x5078, 0, 0), ID_DEV_VENDOR_MASK, "Adaptec aic7850 SCSI adapter",
	    ahc_aic785X_setup},
	{ID(0x9004, 0x5578, 0, 0), ID_DEV_VENDOR_MASK, "Adaptec aic7855 SCSI adapter",
	    ahc_aic785X_setup},
	{ID(0x9004, 0x3860, 0, 0), ID_DEV_VENDOR_MASK, "Adaptec aic7859 SCSI adapter",
	    ahc_aic7860_setup},
	{ID(0x9004, 0x6078, 0, 0), ID_DEV_VENDOR_MASK, "Adaptec aic7860 Ultra SCSI adapter",
	    ahc_aic7860_setup},
	{ID(0x9004, 0x7078, 0, 0), ID_DEV_VENDOR_MASK, "Adaptec aic7870 SCSI adapter",
	    ahc_aic7870_setup},
	{ID(0x9004, 0x8078, 0, 0), ID_DEV_VENDOR_MASK, "Adaptec aic7880 Ultra SCSI adapter",
	    ahc_aic7880_setup},
	{ID(0x9005, 0x0010, 0, 0), ID_9005_GENERIC_MASK, "Adaptec aic7890/91 Ultra2 SCSI adapter",
	    ahc_aic7890_setup},
	{ID(0x9005, 0x0080, 0, 0), ID_9005_GENERIC_MASK, "Adaptec aic7892 Ultra160 SCSI adapter",
	    ahc_aic7892_setup},
	{ID(0x9004, 0x7895, 0, 0), ID_DEV_VENDOR_MASK, "Adaptec aic7895 Ultra SCSI adapter",
	    ahc_aic7895_setup},
	{ID(0x9005, 0x0050, 0, 0), ID_9005_GENERIC_MASK, "Adaptec aic7896/97 Ultra2 SCSI adapter",
	    ahc_aic7896_setup},
	{ID(0x9005, 0x00c0, 0, 0), ID_9005_GENERIC_MASK, "Adaptec aic7899 Ultra160 SCSI adapter",
	    ahc_aic7899_setup},
	{ID(0x9004, 0x1078, 0, 0), ID_DEV_VENDOR_MASK, "Adaptec aic7810 RAID memory controller",
	    ahc_raid_setup},
	{ID(0x9004, 0x7815, 0, 0), ID_DEV_VENDOR_MASK, "Adaptec aic7815 RAID memory controller",
	    ahc_raid_setup},
};

const struct ahc_pci_identity *
ahc_find_pci_device(pcireg_t id, pcireg_t subid, u_int func)
{
	// A second function that a 9005 board's subsystem id marks as not
	// enabled (bit 0x2000 of the subsystem device clear) is not claimed.
	if (func > 0 && PCI_VENDOR(id) == 0x9005 && PCI_VENDOR(subid) == 0x9005 &&
	    !(PCI_PRODUCT(subid) & 0x2000))
		return nullptr;
	// The device id goes in the upper half, the same arrangement that ID() builds.
	const uint64_t full = (uint64_t)id << 32 | subid;
	for (const auto &e : ahc_pci_ident_table) {
		// A match without a setup routine ends the search with null. Device 0x0085 of vendor
		// 0x9005 stops at such an entry, although the generic aic7892 line further down would
		// accept it under its mask.
		if ((full & e.id_mask) == (e.full_id & e.id_mask))
			return e.setup ? &e : nullptr;
	}
	return nullptr;
}

int
ahc_pci_probe(device_t, cfdata_t, void *aux)
{
	const struct pci_attach_record *pa = (const struct pci_attach_record *)aux;
	// No softc is set up at this point, so the subsystem id is read through the attach arguments.
	const pcireg_t subid = pa->pc->conf_read(pa->pc->conf_cookie, pa->tag, PCI_SUBSYS_ID_REG);
	return ahc_find_pci_device(pa->id, subid, pa->function) != nullptr;
}

void
ahc_scbram_config(struct ahc_softc *ahc, int enable, int pcheck, int fast, int large)
{
	if (ahc->features & AHC_MULTI_FUNC)
		ahc_outb(ahc, SCBBADDR, (uint8_t)ahc->bd->func);
	// The flag follows the size being programmed in both directions, because ahc_pci_scbram calls
	// this several times with different settings.
	if (large)
		ahc->flags |= AHC_LSCBS_ENABLED;
	else
		ahc->flags &= ~AHC_LSCBS_ENABLED;
	pcireg_t devconfig = conf_read(ahc, DEVCONFIG);
	// Chips with AHC_ULTRA2 take the enable and the SCB size from DSCOMMAND0, the rest from
	// DEVCONFIG. Parity checking lives in DEVCONFIG for both, hence the common write at the end.
	// The fast argument matters only on the DEVCONFIG path.
	if (ahc->features & AHC_ULTRA2) {
		uint8_t dscommand0 = ahc_inb(ahc, DSCOMMAND0);
		if (enable)
			dscommand0 &= ~0x08;	// internal SCB RAM off
		else
			dscommand0 |= 0x08;
		if (large)
			dscommand0 &= ~0x02;	// 32-byte SCBs off
		else
			dscommand0 |= 0x02;
		ahc_outb(ahc, DSCOMMAND0, dscommand0);
	} else {
		// These three bits work in reverse: clearing one selects fast timing, external RAM or
		// large SCBs. The parity bit further down is set to turn its feature on.
		if (fast)
			devconfig &= ~EXTSCBTIME;
		else
			devconfig |= EXTSCBTIME;
		if (enable)
			devconfig &= ~SCBRAMSEL;
		else
			devconfig |= SCBRAMSEL;
		if (large)
			devconfig &= ~SCBSIZE32;
		else
			devconfig |= SCBSIZE32;
	}
	if (pcheck)
		devconfig |= EXTSCBPEN;
	else
		devconfig &= ~EXTSCBPEN;
	conf_write(ahc, DEVCONFIG, devconfig);
}

u_int
ahc_pci_cachesize(struct ahc_softc *ahc)
{
	const pcireg_t bhlc = conf_read(ahc, PCI_BHLC_REG);
	// The register counts in 4-byte units, so a value of 8 means 32 bytes.
	u_int size = (bhlc & 0x3f) * 4;
	// On chips with the retry bug a 4-byte line is turned into none at all. Only the lowest byte
	// is cleared; the other fields in the register are written back as read.
	if ((ahc->bugs & AHC_PCI_2_1_RETRY_BUG) && size == 4) {
		conf_write(ahc, PCI_BHLC_REG, bhlc & ~0xffu);
		size = 0;
	}
	ahc->pci_cachesize = size;
	return size;
}

int
ahc_pci_intr(struct ahc_softc *ahc)
{
	// Zero tells the caller that the interrupt was not a PCI error and that nothing was touched.
	if (!(ahc_inb(ahc, ERROR) & 0x40))
		return 0;
	// Command and status are read as one 32-bit value with status in the upper half, which is why
	// the tested bits run from 24 to 31.
	const pcireg_t status = conf_read(ahc, PCI_COMMAND_STATUS_REG);
	printf("%s: PCI error Interrupt at seqaddr = 0x%x\n", ahc->name,
	    ahc_inb(ahc, SEQADDR0) | ahc_inb(ahc, SEQADDR1) << 8);
	static const struct {
		uint32_t bit;
		const char *msg;
	} bits[] = {
		{1u << 31, "Data Parity Error Detected during address or write data phase"},
		{1u << 30, "Signal System Error Detected"},
		{1u << 29, "Received a Master Abort"},
		{1u << 28, "Received a Target Abort"},
		{1u << 27, "Signaled a Target Abort"},
		{1u << 24, "Data Parity Error has been reported via PERR#"},
	};
	bool any = false;
	// Several bits can be set at once, and each known one gets its own message.
	for (const auto &b : bits)
		if (status & b.bit) {
			printf("%s: %s\n", ahc->name, b.msg);
			any = true;
		}
	// The status bits clear by writing them back.
	conf_write(ahc, PCI_COMMAND_STATUS_REG, status);
	// The chip's parity interrupt is cleared only if a known status bit explained it; otherwise
	// the event is just reported. In both cases the chip is unpaused and the interrupt counts as
	// handled.
	if (any)
		ahc_outb(ahc, CLRINT, CLRPARERR);
	else
		printf("%s: Latched PCIERR interrupt with no status bits set\n", ahc->name);
	ahc_unpause(ahc);
	return 1;
}

namespace {

// Does the chip have SCB RAM beside its own, and which access works:
// parity and fast timing are kept only when a probe with them on sees
// the same SCBs and no parity error.
void
ahc_pci_scbram(struct ahc_softc *ahc)
{
	const pcireg_t devconfig = conf_read(ahc, DEVCONFIG);
	const u_int chip = ahc->chip & AHC_CHIPID_MASK;
	bool ram;
	// The sign of external RAM depends on the chip: a DSCOMMAND0 bit with AHC_ULTRA2, the RAMPSM
	// bit on others, and for the chips listed between them the answer is no.
	if (ahc->features & AHC_ULTRA2)
		ram = (ahc_inb(ahc, DSCOMMAND0) & 0x04) != 0;
	else if ((chip >= AHC_AIC7770 && chip <= AHC_AIC7860) || chip == AHC_AIC7895 ||
	    chip == AHC_AIC7895C)
		ram = false;
	else
		ram = (devconfig & RAMPSM) != 0;
	// A clear MPORTMODE overrides whatever the test above found.
	if (!(devconfig & MPORTMODE))
		ram = false;
	int pcheck = 0, fast = 0, large = 0;
	if (ram) {
		// The first trial uses the most modest settings: no parity, slow timing and 32-byte SCBs.
		// Its count is the yardstick for the later trials, and zero means there is no usable RAM.
		ahc_scbram_config(ahc, 1, 0, 0, 0);
		const int numscbs = ahc_probe_scbs(ahc);
		if (numscbs == 0)
			ram = false;
		else {
			auto parity_error = [ahc] {
				// Both registers have to agree, the interrupt status and the error cause, before a
				// trial is charged with a parity error.
				return (ahc_inb(ahc, INTSTAT) & 0x08) && (ahc_inb(ahc, ERROR) & 0x20);
			};
			auto clear = [ahc] {
				ahc_outb(ahc, CLRINT, 0x10);
				ahc_outb(ahc, CLRINT, 0x08);
			};
			ahc_outb(ahc, SEQCTL, 0);
			// Errors are cleared before the first checked trial and again after each result is
			// read, so one trial's error is not blamed on the next.
			clear();
			ahc_scbram_config(ahc, 1, 1, 0, 0);
			ahc_probe_scbs(ahc);
			pcheck = !parity_error();
			clear();
			// Fast timing is tried with parity as just decided. It must find exactly the baseline
			// number of SCBs: if slow access saw 32 and fast sees 16, slow is kept.
			ahc_scbram_config(ahc, 1, pcheck, 1, 0);
			fast = ahc_probe_scbs(ahc) == numscbs && !parity_error();
			clear();
			if (ahc->features & AHC_LARGE_SCBS) {
				ahc_scbram_config(ahc, 1, pcheck, fast, 1);
				const int n = ahc_probe_scbs(ahc);
				// The 64-byte size is kept only if it yields at least as many SCBs as the baseline
				// did. From 64 upward the AHC_SCB_BTT flag is set as well.
				large = n >= numscbs;
				if (large && n >= 64)
					ahc->flags |= AHC_SCB_BTT;
			}
		}
	}
	// SEQCTL was zeroed for the trials and gets its working value here. This and the clearing of
	// leftover errors also run when no RAM was found.
	ahc_outb(ahc, SEQCTL, 0xa0);
	ahc_outb(ahc, CLRINT, 0x10);
	ahc_outb(ahc, CLRINT, 0x08);
	if (ram)
		printf("%s: External SRAM, %s access%s, %dbytes/SCB\n", ahc->name,
		    fast ? "fast" : "slow", pcheck ? ", parity checking enabled" : "",
		    large ? 64 : 32);
	// The last trial may have left rejected settings in the chip, so the chosen ones are written
	// again. Without RAM the other three arguments are still zero.
	ahc_scbram_config(ahc, ram, pcheck, fast, large);
}

int
ahc_pci_intr_hook(void *arg)
{
	return ahc_intr((struct ahc_softc *)arg);
}

} // namespace

// Failures from ahc_softc_init onward go through ahc_free before returning, and a new step placed
// after that call must do the same.
void
ahc_pci_attach(device_t, device_t self, void *aux)
{
	struct pci_attach_record *pa = (struct pci_attach_record *)aux;
	struct ahc_softc *ahc = (struct ahc_softc *)device_private(self);
	pci_chipset_tag_t pc = pa->pc;

	ahc->sc_dev = self;
	ahc_set_name(ahc, device_xname(self));
	ahc->parent_dmat = pa->dmat;
	const pcireg_t command = pc->conf_read(pc->conf_cookie, pa->tag, PCI_COMMAND_STATUS_REG);
	const pcireg_t subid = pc->conf_read(pc->conf_cookie, pa->tag, PCI_SUBSYS_ID_REG);
	const struct ahc_pci_identity *entry = ahc_find_pci_device(pa->id, subid, pa->function);
	if (entry == nullptr)
		return;
	printf(": %s\n", entry->name);

	auto *bd = (struct ahc_pci_busdata *)malloc(sizeof(struct ahc_pci_busdata), M_DEVBUF,
	    M_NOWAIT | M_ZERO);
	// The allocation may not sleep, so it can fail and has to be checked.
	if (bd == nullptr) {
		printf("%s: unable to allocate bus-specific data\n", ahc->name);
		return;
	}
	*bd = {pc, pa->tag, pa->device, pa->function, pa->class_};
	// The setup routines read the revision, slot and function through bd, so it must be in place
	// before entry->setup is called.
	ahc->bd = bd;
	ahc->description = entry->name;
	if (entry->setup(ahc) != 0)
		return;

	bus_space_tag_t memt = nullptr, iot = nullptr;
	bus_space_handle_t memh = 0, ioh = 0;
	bool memh_valid = false;
	const int memtype = pci_mapreg_type(pc, pa->tag, PCI_MAPREG_START + 4);
	if (memtype == (PCI_MAPREG_TYPE_MEM | PCI_MAPREG_MEM_TYPE_32BIT) ||
	    memtype == (PCI_MAPREG_TYPE_MEM | PCI_MAPREG_MEM_TYPE_64BIT))
		memh_valid = pci_mapreg_map(pa, PCI_MAPREG_START + 4, memtype, 0, &memt, &memh,
		    nullptr, nullptr) == 0;
	const bool ioh_valid = pci_mapreg_map(pa, PCI_MAPREG_START, PCI_MAPREG_TYPE_IO, 0, &iot,
	    &ioh, nullptr, nullptr) == 0;
	// I/O space is used when both mappings succeed, and memory space is the fallback. All later
	// register access goes through this one tag and handle.
	if (ioh_valid) {
		ahc->tag = iot;
		ahc->bsh = ioh;
	} else if (memh_valid) {
		ahc->tag = memt;
		ahc->bsh = memh;
	} else {
		printf(": unable to map registers\n");
		return;
	}
	// Setup assigned the chip number outright, so the bus bit can only be added afterwards.
	// ahc_pci_scbram masks with AHC_CHIPID_MASK to get the plain number back.
	ahc->chip |= AHC_PCI;
	// No handler is established yet, so the chip's interrupts are turned off first.
	ahc_intr_enable(ahc, 0);

	pcireg_t devconfig = conf_read(ahc, DEVCONFIG);
	devconfig = conf_read(ahc, DEVCONFIG);
	if (ahc->flags & AHC_39BIT_ADDRESSING) {
		printf("%s: Enabling 39Bit Addressing\n", ahc->name);
		devconfig |= DACEN;
	}
	devconfig |= PCIERRGENDIS;
	conf_write(ahc, DEVCONFIG, devconfig);
	conf_write(ahc, PCI_COMMAND_STATUS_REG, command | PCI_COMMAND_MASTER_ENABLE);

	ahc->flags |= AHC_PAGESCBS;
	if (ahc_softc_init(ahc) != 0) {
		ahc_free(ahc);
		return;
	}
	ahc->bus_intr = ahc_pci_intr;

	u_int our_id, sxfrctl1, scsiseq = 0;
	// What the BIOS left in the chip has to be read before ahc_reset. If the chip has already been
	// reset, scsiseq stays zero, and that later rules out the leftover settings.
	if (ahc_inb(ahc, HCNTRL) & 0x40) {
		// The chip was reset after the BIOS ran: nothing it left is valid.
		our_id = 7;
		sxfrctl1 = STPWEN;
	} else {
		// The chip is asked to pause, and the registers are read only once it reports that it has.
		ahc_outb(ahc, HCNTRL, ahc->pause);
		while (!(ahc_inb(ahc, HCNTRL) & PAUSE))
			;
		if (ahc->features & AHC_ULTRA2)
			(void)ahc_inb(ahc, 0xee);
		// The register's address depends on the chip family. The low four bits are the adapter's
		// SCSI id, 0 to 15.
		our_id = ahc_inb(ahc, (ahc->features & AHC_ULTRA2) ? SCSIID_ULTRA2 : SCSIID) & 0x0f;
		sxfrctl1 = ahc_inb(ahc, SXFRCTL1) & STPWEN;
		scsiseq = ahc_inb(ahc, SCSISEQ);
	}

	if (ahc_reset(ahc) != 0) {
		ahc_free(ahc);
		return;
	}
	if (ahc->features & AHC_DT) {
		// SFUNCT is altered only around the OPTIONMODE write and then gets its old value back.
		const uint8_t sfunct = ahc_inb(ahc, SFUNCT);
		ahc_outb(ahc, SFUNCT, sfunct | 0x80);
		ahc_outb(ahc, OPTIONMODE, 0x5b);
		ahc_outb(ahc, SFUNCT, sfunct);
		ahc_outb(ahc, CRCCONTROL1, 0x78);
	}

	pci_intr_handle ih;
	// The chipset's hooks may be null, so each is tested before it is called. Without a mapping
	// hook, attach fails just as it does on a mapping error.
	if (pc->intr_map == nullptr || pc->intr_map(pa, &ih) != 0) {
		printf("%s: couldn't map interrupt\n", ahc->name);
		ahc_free(ahc);
		return;
	}
	// The string serves only the messages, so a missing one does not stop the attach.
	const char *intrstr =
	    pc->intr_string != nullptr ? pc->intr_string(pc->intr_cookie, ih) : nullptr;
	ahc->ih = pc->intr_establish != nullptr ?
	    pc->intr_establish(pc->intr_cookie, ih, IPL_BIO, ahc_pci_intr_hook, ahc) : nullptr;
	if (ahc->ih == nullptr) {
		aprint_error_dev(self, "couldn't establish interrupt");
		if (intrstr != nullptr)
			printf(" at %s", intrstr);
		printf("\n");
		ahc_free(ahc);
		return;
	}
	if (intrstr != nullptr)
		printf("%s: interrupting at %s\n", ahc->name, intrstr);

	// The adjustments run in order and the last one wins. Bugs 0x25 contain 0x4, so bit 0x80, set
	// on this line, is cleared again; with bugs 0x11 neither test applies and it stays.
	uint8_t dscommand0 = ahc_inb(ahc, DSCOMMAND0) | 0xa0;
	if (ahc->features & AHC_ULTRA2)
		dscommand0 &= ~0x40;
	if (ahc->bugs & 0x8)
		dscommand0 |= 0x80;
	if (ahc->bugs & 0x4)
		dscommand0 &= ~0x80;
	ahc_outb(ahc, DSCOMMAND0, dscommand0);

	ahc_pci_cachesize(ahc);

	// The override starts as false, so a device without the property keeps the normal rule: Ultra
	// is dropped when REXTVALID is clear.
	bool override_ultra = false;
	prop_dictionary_get_bool(device_properties(self), "aic7xxx-override-ultra",
	    &override_ultra);
	if ((ahc->features & AHC_ULTRA) && !override_ultra &&
	    !(conf_read(ahc, DEVCONFIG) & REXTVALID))
		ahc->features &= ~AHC_ULTRA;

	ahc->seep_config = (uint8_t *)malloc(64, M_DEVBUF, M_NOWAIT | M_ZERO);
	if (ahc->seep_config == nullptr) {
		ahc_free(ahc);
		return;
	}
	// sxfrctl1 is passed by address, so the termination setting read from the chip may change
	// here. That is why it is not acted on until later.
	ahc_check_extport(ahc, &sxfrctl1);

	ahc_outb(ahc, SBLKCTL, ahc_inb(ahc, SBLKCTL) & 0x3f);
	if (ahc->features & AHC_ULTRA2)
		ahc_outb(ahc, DFF_THRSH, 0x77);
	else
		ahc_outb(ahc, DSPCISTATUS, 0xc0);

	if (ahc->flags & AHC_USEDEFAULTS) {
		// Leftover settings count only if scsiseq was nonzero before the reset and no flag says
		// the BIOS skipped its setup. The id read earlier is then kept: id 7 gives SCSICONF 0x67,
		// the same value the default branch writes.
		if (scsiseq != 0 && !(ahc->flags & AHC_NO_BIOS_INIT)) {
			printf("%s: Using left over BIOS settings\n", ahc->name);
			ahc->flags &= ~AHC_USEDEFAULTS;
			prop_object_t usetd = prop_dictionary_get(device_properties(self),
			    "aic7xxx-use-target-defaults");
			// Without the property the flags stay as they are. If present it must be a boolean,
			// and true sets AHC_NO_SEEPROM.
			if (usetd != nullptr) {
				KASSERT(prop_object_type(usetd) == PROP_TYPE_BOOL);
				if (prop_bool_true((prop_bool_t)usetd))
					ahc->flags |= AHC_NO_SEEPROM;
			}
			ahc->flags |= AHC_BIOS_ENABLED;
			ahc_outb(ahc, SCSICONF, (uint8_t)(our_id | 0x60));
		} else {
			sxfrctl1 = STPWEN;
			our_id = 7;
			ahc_outb(ahc, SCSICONF, 0x67);
		}
	}
	// Stored only now, since the default branch may have replaced the id read from the chip.
	ahc->our_id = (uint8_t)our_id;

	ahc_pci_scbram(ahc);
	// Termination is judged on the final value, after the external port check and the defaults
	// have both had their say.
	if (sxfrctl1 & STPWEN)
		ahc->flags |= AHC_TERM_ENB_A;
	if (ahc_init(ahc) != 0) {
		ahc_free(ahc);
		return;
	}
	ahc_attach(ahc);
}

// Detached at shutdown; no detach or activate routine.
struct cfattach ahc_pci_ca = {"ahc_pci", {}, sizeof(struct ahc_softc), 0x2, ahc_pci_probe,
	ahc_pci_attach, nullptr, nullptr, nullptr, nullptr};
