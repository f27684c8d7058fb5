// The PCI user device: one character device per pci bus for privileged
// programs (bus information, configuration reads and writes by address,
// mappings of PCI memory), and the configuration access drivers may offer
// through their own ioctl entry.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/conf.h"
#include "sys/device.h"
#include "sys/fcntl.h"
#include "sys/kauth.h"
#include "sys/proc.h"
#include "sys/event.h"
#include "sys/select.h"
#include "dev/pci/pcireg.h"
#include "dev/pci/pcivar.h"
#include "dev/pci/pciio.h"

// The bus is found again from the minor number in pciopen, pciioctl and pcimmap, so nothing is
// carried from open to close. pciioctl answers for the bus and for configuration registers named
// by bus, device and function, and pcimmap turns a bus address into a mapping; read and write give
// ENODEV. pci_devioctl stands outside the device switch: its caller supplies the tag, so that
// request names only a register offset.
int
pciopen(dev_t dev, int, int, struct lwp *)
{
	if (device_lookup_private(&pci_cd, (int)minor(dev)) == nullptr)
		return ENXIO;
	return 0;
}

namespace {

int
pci_close(dev_t, int, int, struct lwp *)
{
	return 0;
}

int
pci_rw(dev_t, struct uio *, int)
{
	return ENODEV;
}

void
pci_stop(struct tty *, int)
{
}

struct tty *
pci_tty(dev_t)
{
	return nullptr;
}

} // namespace

int
pciioctl(dev_t dev, u_long cmd, void *data, int flag, struct lwp *)
{
	struct pci_softc *sc = (struct pci_softc *)device_lookup_private(&pci_cd, (int)minor(dev));
	if (sc == nullptr)
		return ENXIO;
	switch (cmd) {
	case PCI_IOCTL_BUS_INFO: {
		struct pci_bus_info_req *bi = (struct pci_bus_info_req *)data;
		bi->bus_number = (uint32_t)sc->bus;
		bi->max_devices = (uint32_t)sc->maxndevs;
		return 0;
	}
	case PCI_IOCTL_BDF_CONF_READ:
	case PCI_IOCTL_BDF_CONF_WRITE: {
		struct pci_bdf_conf_req *r = (struct pci_bdf_conf_req *)data;
		// The offset must name a whole 32-bit register in the first 256 bytes: 0x3c passes, 0x3e
		// fails the alignment test and 0x100 the range test.
		if (r->bus > 255 || r->device >= (uint32_t)sc->maxndevs || r->function > 7 ||
		    (r->offset & 3) != 0 || r->offset > 0xfc)
			return EINVAL;
		pci_chipset_tag_t pc = sc->pc;
		const pci_tag tag = pc->make_tag(pc->conf_cookie, (int)r->bus, (int)r->device,
		    (int)r->function);
		if (cmd == PCI_IOCTL_BDF_CONF_READ) {
			r->value = pc->conf_read(pc->conf_cookie, tag, (int)r->offset);
			return 0;
		}
		// Checked after the address, so a bad address gives EINVAL even on a descriptor open for
		// reading only.
		if (!(flag & FWRITE))
			return EBADF;
		pc->conf_write(pc->conf_cookie, tag, (int)r->offset, r->value);
		return 0;
	}
	default:
		return ENOTTY;
	}
}

paddr_t
pcimmap(dev_t dev, off_t offset, int prot)
{
	struct pci_softc *sc = (struct pci_softc *)device_lookup_private(&pci_cd, (int)minor(dev));
	if (sc == nullptr)
		return (paddr_t)-1;
	if (kauth_authorize_generic(kauth_cred_get(), KAUTH_GENERIC_ISSUSER, nullptr) != 0)
		return (paddr_t)-1;
	int flags = 0;
	for (const struct pci_child &c : sc->children) {
		if (c.c_dev == nullptr)
			continue;
		for (const struct pci_child_window &w : c.c_windows) {
			// The first empty entry ends a child's list.
			if (w.size == 0)
				break;
			// Subtracting after the first test keeps the difference from wrapping, and no end
			// address is formed that could overflow. A window at 0x1000 of size 0x100 holds 0x10ff
			// (0xff < 0x100) but not 0x1100.
			if ((bus_addr_t)offset >= w.offset && (bus_addr_t)offset - w.offset < w.size) {
				flags = w.flags;
				break;
			}
		}
	}
	return sc->memt->bs_mmap(sc->memt->bs_cookie, (bus_addr_t)offset, 0, prot, flags);
}

int
pci_devioctl(pci_chipset_tag_t pc, pci_tag tag, u_long cmd, void *data, int flag, struct lwp *)
{
	struct pci_conf_req *r = (struct pci_conf_req *)data;
	switch (cmd) {
	case PCI_IOCTL_CONF_READ:
		r->value = pc->conf_read(pc->conf_cookie, tag, (int)r->offset);
		return 0;
	case PCI_IOCTL_CONF_WRITE:
		if (!(flag & FWRITE))
			return EBADF;
		pc->conf_write(pc->conf_cookie, tag, (int)r->offset, r->value);
		return 0;
	default:
		// Tells the calling driver that the command was neither of these two.
		return EPASSTHROUGH;
	}
}

const struct cdevsw pci_cdevsw = {
	pciopen, pci_close, pci_rw, pci_rw, pciioctl, pci_stop, pci_tty, seltrue, pcimmap,
	seltrue_kqfilter, D_OTHER,
};
DEVSW_RECORD(pci, nullptr, &pci_cdevsw);
