// The OpenHCI descriptors and registers as text, for debugging: every
// descriptor word as the host sees it, whatever byte order the
// controller reads.

#include "sys/types.h"
#include "sys/systm.h"
#include "sys/bus.h"
#include "sys/bus_dma.h"
#include "sys/endian.h"
#include "lib/libkern/libkern.h"
#include "dev/usb/usbdivar.h"
#include "dev/usb/ohcireg.h"
#include "dev/usb/ohcivar.h"

namespace {

// Bit names, numbered from 1, in hexadecimal.
constexpr char kTdFlagBits[] = "\20\23R\24OUT\25IN\31TOG1\32SETTOGGLE";
// \14 is bit 12 counted from 1, so OUT stands for mask 0x800, the value of OHCI_ED_DIR_OUT. The
// last \20 is bit 16, while the first one is the number base.
constexpr char kEdFlagBits[] = "\20\14OUT\15IN\16LOWSPEED\17SKIP\20ISO";
// These two bits live in the low end of ed_headp, not in ed_flags, so they need a format string of
// their own.
constexpr char kEdHeadBits[] = "\20\1HALT\2CARRY";

// The operational registers after the first three, three a line.
struct dump_row {
	// A null name ends the row, so names must be packed to the left.
	const char *names[3];
	bus_size_t regs[3];
};
constexpr dump_row kRegRows[] = {
	{{"intrstat", "intre", "intrd"}, {0x0c, 0x10, 0x14}},
	{{"hcca", "percur", "ctrlhd"}, {0x18, 0x1c, 0x20}},
	{{"ctrlcur", "bulkhd", "bulkcur"}, {0x24, 0x28, 0x2c}},
	{{"done", "fmival", "fmrem"}, {0x30, 0x34, 0x38}},
	{{"fmnum", "perst", "lsthrs"}, {0x3c, 0x40, 0x44}},
	{{"desca", "descb", "stat"}, {0x48, 0x4c, 0x50}},
	{{"port1", "port2", nullptr}, {0x54, 0x58, 0}},
};

// Decodes byte by byte from the local copy, so the host's own order does not matter. Bytes 12 34
// 56 78 in memory give 0x12345678 when sc_endian is 1 and 0x78563412 otherwise.
uint32_t
word(const struct ohci_controller *sc, uint32_t v)
{
	return sc->sc_endian == 1 ? be32dec(&v) : le32dec(&v);
}

// The 16-bit offsets of an isochronous TD need their own swap; passing a pair through word() could
// exchange the two neighbours.
uint16_t
half(const struct ohci_controller *sc, uint16_t v)
{
	return sc->sc_endian == 1 ? be16dec(&v) : le16dec(&v);
}

uint32_t
reg(struct ohci_controller *sc, bus_size_t r)
{
	return bus_space_read_4(sc->iot, sc->ioh, r);
}

} // namespace

int ohcidebug;

void
ohci_dumpregs(struct ohci_controller *sc)
{
	// Only the register dump obeys this switch; the descriptor dumps print whenever they are
	// called.
	if (ohcidebug == 0)
		return;
	printf("ohci_dumpregs: rev=0x%08x control=0x%08x command=0x%08x\n", reg(sc, 0x00),
	    reg(sc, 0x04), reg(sc, 0x08));
	for (const struct dump_row &row : kRegRows) {
		printf("              ");
		for (int i = 0; i < 3 && row.names[i] != nullptr; i++)
			printf(" %s=0x%08x", row.names[i], reg(sc, row.regs[i]));
		printf("\n");
	}
	const struct ohci_hcca *h = sc->sc_hcca;
	// The registers need only iot and ioh, so a controller without a communication area can still
	// be dumped up to here.
	if (h != nullptr)
		printf("         HCCA: frame_number=0x%04x done_head=0x%08x\n",
		    word(sc, h->hcca_frame_number) & 0xffff, word(sc, h->hcca_done_head));
}

void
ohci_dump_td(struct ohci_controller *sc, struct ohci_soft_td *std)
{
	// The sync must come before the first read, or the CPU may show stale words instead of what
	// the controller wrote back.
	usb_syncmem(&std->dma, (bus_addr_t)std->offs, sizeof(std->td),
	    BUS_DMASYNC_POSTWRITE | BUS_DMASYNC_POSTREAD);
	// Decoded once, then split by shifts: 0xf0e00000 prints delay=7, ec=0 and cc=15.
	const uint32_t flags = word(sc, std->td.td_flags);
	char sbuf[128];
	snprintb(sbuf, sizeof(sbuf), kTdFlagBits, flags);
	printf("TD(%p) at %08lx: %s delay=%d ec=%d cc=%d\ncbp=0x%08lx nexttd=0x%08lx be=0x%08lx\n",
	    (void *)std, (u_long)std->physaddr, sbuf, (int)((flags >> 21) & 7),
	    (int)((flags >> 26) & 3), (int)(flags >> 28), (u_long)word(sc, std->td.td_cbp),
	    (u_long)word(sc, std->td.td_nexttd), (u_long)word(sc, std->td.td_be));
}

void
ohci_dump_tds(struct ohci_controller *sc, struct ohci_soft_td *std)
{
	// Follows the host pointer nexttd, not the bus address in td_nexttd, and stops only at null,
	// so a circular chain would never end.
	for (; std != nullptr; std = std->nexttd)
		ohci_dump_td(sc, std);
}

void
ohci_dump_itd(struct ohci_controller *sc, struct ohci_soft_itd *sitd)
{
	usb_syncmem(&sitd->dma, (bus_addr_t)sitd->offs, sizeof(sitd->itd),
	    BUS_DMASYNC_POSTWRITE | BUS_DMASYNC_POSTREAD);
	const uint32_t flags = word(sc, sitd->itd.itd_flags);
	// The frame count is stored less one, hence the + 1: a field of 7 prints fc=8.
	printf("ITD(%p) at %08lx: sf=%d di=%d fc=%d cc=%d\nbp0=0x%08lx next=0x%08lx be=0x%08lx\n",
	    (void *)sitd, (u_long)sitd->physaddr, (int)(flags & 0xffff), (int)((flags >> 21) & 7),
	    (int)((flags >> 24) & 7) + 1, (int)(flags >> 28), (u_long)word(sc, sitd->itd.itd_bp0),
	    (u_long)word(sc, sitd->itd.itd_nextitd), (u_long)word(sc, sitd->itd.itd_be));
	// Prints all eight entries, even when fc says fewer are in use.
	for (int i = 0; i < OHCI_ITD_NOFFSET; i++)
		printf("offs[%d]=0x%04x ", i, (u_int)half(sc, sitd->itd.itd_offset[i]));
	printf("\n");
}

void
ohci_dump_ed(struct ohci_controller *sc, struct ohci_soft_ed *sed)
{
	usb_syncmem(&sed->dma, (bus_addr_t)sed->offs, sizeof(sed->ed),
	    BUS_DMASYNC_POSTWRITE | BUS_DMASYNC_POSTREAD);
	const uint32_t flags = word(sc, sed->ed.ed_flags);
	// Kept in a local so that the flag names and the address printed below come from the same
	// read.
	const uint32_t headp = word(sc, sed->ed.ed_headp);
	char fbuf[64], hbuf[32];
	snprintb(fbuf, sizeof(fbuf), kEdFlagBits, flags);
	snprintb(hbuf, sizeof(hbuf), kEdHeadBits, headp);
	printf("ED(%p) at 0x%08lx: addr=%d endpt=%d maxp=%d flags=%s\ntailp=0x%08lx "
	    "headflags=%s headp=0x%08lx nexted=0x%08lx\n",
	    (void *)sed, (u_long)sed->physaddr, (int)(flags & 0x7f), (int)((flags >> 7) & 0xf),
	    (int)((flags >> 16) & 0x7ff), fbuf, (u_long)word(sc, sed->ed.ed_tailp), hbuf,
	    (u_long)headp, (u_long)word(sc, sed->ed.ed_nexted));
}
