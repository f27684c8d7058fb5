// Descriptions of PCI functions: the class and subclass names, the
// formatter behind every attach line, and the hooks through which the
// "pciverbose" module supplies vendor and product names.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/device.h"
#include "sys/module.h"
#include "lib/libkern/libkern.h"
#include "dev/pci/pcireg.h"
#include "dev/pci/pcivar.h"
#include "dev/pci/pci_verbose.h"

namespace {

// One row of a subclass table. A null name ends the table; the code cannot serve as the end mark,
// since 0x00 is a valid subclass.
struct pci_subclass {
	const char *name;
	int subclass;
	int unused;
};

// One row of the class table. The subclasses pointer may be null, as it is for class 0xff, so a
// lookup must test it before walking.
struct pci_class {
	const char *name;
	int class_;
	const struct pci_subclass *subclasses;
};

// The codes in these tables have gaps, such as 0x06 followed by 0x80 under network, so rows are
// searched by value and cannot be indexed by subclass. A new row must go before the null one.
const struct pci_subclass prehistoric[] = {{"miscellaneous", 0x00, 0}, {"VGA", 0x01, 0},
	{nullptr, 0, 0}};
const struct pci_subclass mass_storage[] = {{"SCSI", 0x00, 0}, {"IDE", 0x01, 0},
	{"floppy", 0x02, 0}, {"IPI", 0x03, 0}, {"RAID", 0x04, 0}, {"ATA", 0x05, 0},
	{"SATA", 0x06, 0}, {"SAS", 0x07, 0}, {"miscellaneous", 0x80, 0}, {nullptr, 0, 0}};
const struct pci_subclass network[] = {{"ethernet", 0x00, 0}, {"token ring", 0x01, 0},
	{"FDDI", 0x02, 0}, {"ATM", 0x03, 0}, {"ISDN", 0x04, 0}, {"WorldFip", 0x05, 0},
	{"PCMIG Multi Computing", 0x06, 0}, {"miscellaneous", 0x80, 0}, {nullptr, 0, 0}};
const struct pci_subclass display[] = {{"VGA", 0x00, 0}, {"XGA", 0x01, 0}, {"3D", 0x02, 0},
	{"miscellaneous", 0x80, 0}, {nullptr, 0, 0}};
const struct pci_subclass multimedia[] = {{"video", 0x00, 0}, {"audio", 0x01, 0},
	{"telephony", 0x02, 0}, {"miscellaneous", 0x80, 0}, {nullptr, 0, 0}};
const struct pci_subclass memory[] = {{"RAM", 0x00, 0}, {"flash", 0x01, 0},
	{"miscellaneous", 0x80, 0}, {nullptr, 0, 0}};
const struct pci_subclass bridge[] = {{"host", 0x00, 0}, {"ISA", 0x01, 0}, {"EISA", 0x02, 0},
	{"MicroChannel", 0x03, 0}, {"PCI", 0x04, 0}, {"PCMCIA", 0x05, 0}, {"NuBus", 0x06, 0},
	{"CardBus", 0x07, 0}, {"RACEway", 0x08, 0}, {"Semi-transparent PCI", 0x09, 0},
	{"InfiniBand", 0x0a, 0}, {"miscellaneous", 0x80, 0}, {nullptr, 0, 0}};
const struct pci_subclass communications[] = {{"serial", 0x00, 0}, {"parallel", 0x01, 0},
	{"multi-port serial", 0x02, 0}, {"modem", 0x03, 0}, {"GPIB", 0x04, 0},
	{"smartcard", 0x05, 0}, {"miscellaneous", 0x80, 0}, {nullptr, 0, 0}};
const struct pci_subclass system_[] = {{"interrupt", 0x00, 0}, {"8237 DMA", 0x01, 0},
	{"8254 timer", 0x02, 0}, {"RTC", 0x03, 0}, {"PCI Hot-Plug", 0x04, 0},
	{"SD Host Controller", 0x05, 0}, {"miscellaneous", 0x80, 0}, {nullptr, 0, 0}};
const struct pci_subclass input[] = {{"keyboard", 0x00, 0}, {"digitizer", 0x01, 0},
	{"mouse", 0x02, 0}, {"scanner", 0x03, 0}, {"game port", 0x04, 0},
	{"miscellaneous", 0x80, 0}, {nullptr, 0, 0}};
const struct pci_subclass dock[] = {{"generic", 0x00, 0}, {"miscellaneous", 0x80, 0},
	{nullptr, 0, 0}};
const struct pci_subclass processor[] = {{"386", 0x00, 0}, {"486", 0x01, 0},
	{"Pentium", 0x02, 0}, {"Alpha", 0x10, 0}, {"PowerPC", 0x20, 0}, {"MIPS", 0x30, 0},
	{"Co-processor", 0x40, 0}, {nullptr, 0, 0}};
const struct pci_subclass serialbus[] = {{"Firewire", 0x00, 0}, {"ACCESS.bus", 0x01, 0},
	{"SSA", 0x02, 0}, {"USB", 0x03, 0}, {"Fiber Channel", 0x04, 0}, {"SMBus", 0x05, 0},
	{"InfiniBand", 0x06, 0}, {"IPMI", 0x07, 0}, {"SERCOS", 0x08, 0}, {"CANbus", 0x09, 0},
	{nullptr, 0, 0}};
const struct pci_subclass wireless[] = {{"IrDA", 0x00, 0}, {"Consumer IR", 0x01, 0},
	{"RF", 0x10, 0}, {"bluetooth", 0x11, 0}, {"broadband", 0x12, 0},
	{"802.11a (5 GHz)", 0x20, 0}, {"802.11b (2.4 GHz)", 0x21, 0},
	{"miscellaneous", 0x80, 0}, {nullptr, 0, 0}};
const struct pci_subclass i2o[] = {{"standard", 0x00, 0}, {nullptr, 0, 0}};
const struct pci_subclass satcom[] = {{"TV", 0x01, 0}, {"audio", 0x02, 0}, {"voice", 0x03, 0},
	{"data", 0x04, 0}, {nullptr, 0, 0}};
const struct pci_subclass crypto[] = {{"network/computing", 0x00, 0},
	{"entertainment", 0x10, 0}, {"miscellaneous", 0x80, 0}, {nullptr, 0, 0}};
const struct pci_subclass dasp[] = {{"DPIO", 0x00, 0}, {"Time and Frequency", 0x01, 0},
	{"synchronization", 0x10, 0}, {"management", 0x20, 0}, {"miscellaneous", 0x80, 0},
	{nullptr, 0, 0}};

// The array has the same name as its row type and hides it, which is why the code below has to
// write "struct pci_class" for the type.
const struct pci_class pci_class[] = {
	{"prehistoric", 0x00, prehistoric},
	{"mass storage", 0x01, mass_storage},
	{"network", 0x02, network},
	{"display", 0x03, display},
	{"multimedia", 0x04, multimedia},
	{"memory", 0x05, memory},
	{"bridge", 0x06, bridge},
	{"communications", 0x07, communications},
	{"system", 0x08, system_},
	{"input", 0x09, input},
	{"dock", 0x0a, dock},
	{"processor", 0x0b, processor},
	{"serial bus", 0x0c, serialbus},
	{"wireless", 0x0d, wireless},
	{"I2O", 0x0e, i2o},
	{"satellite comm", 0x0f, satcom},
	{"crypto", 0x10, crypto},
	{"DASP", 0x11, dasp},
	{"undefined", 0xff, nullptr},
	{nullptr, 0, nullptr},
};

} // namespace

const char *pci_findvendor_stub(pcireg_t);
const char *pci_findproduct_stub(pcireg_t);
// Both hooks start at stubs that try to load the module on first use, so callers go through the
// pointers without asking whether names are available. A null result means the caller should print
// numbers.
const char *(*pci_findvendor)(pcireg_t) = pci_findvendor_stub;
const char *(*pci_findproduct)(pcireg_t) = pci_findproduct_stub;
// Text put before the numeric form in pci_devinfo when the vendor lookup gives no name.
const char *pci_unmatched = "";
// While this is zero, each lookup that goes through a stub tries the load again; a nonzero value
// ends the attempts.
int pciverbose_loaded = 0;

// The result of the direct start call is dropped because the stubs judge success themselves, from
// pciverbose_loaded and from whether their hook was replaced.
void
pci_load_verbose(void)
{
	// The module is built in: without a loader entry its own start runs.
	if (pciverbose_loaded == 0 && module_autoload("pciverbose", MODULE_CLASS_MISC) != 0)
		(void)pciverbose_modcmd(0, nullptr);
}

// Stands in until a real lookup is installed. After the load attempt it passes the same id on
// through the hook, so the very first call can already return a name.
const char *
pci_findvendor_stub(pcireg_t id)
{
	pci_load_verbose();
	// The hook must have changed, not just the loaded flag: calling through a pointer that still
	// leads here would recurse without end.
	if (!pciverbose_loaded || pci_findvendor == pci_findvendor_stub)
		return nullptr;
	return pci_findvendor(id);
}

const char *
pci_findproduct_stub(pcireg_t id)
{
	pci_load_verbose();
	// Tests its own hook, since a replaced vendor hook says nothing about the product hook.
	if (!pciverbose_loaded || pci_findproduct == pci_findproduct_stub)
		return nullptr;
	return pci_findproduct(id);
}

// Builds one line in buf, cut to fit and always terminated when len is nonzero. With showclass
// zero only the vendor and product part is written.
void
pci_devinfo(pcireg_t id, pcireg_t class_, int showclass, char *buf, size_t len)
{
	const pcireg_t vendor = PCI_VENDOR(id), product = PCI_PRODUCT(id);
	const pcireg_t cls = PCI_CLASS(class_), sub = PCI_SUBCLASS(class_);
	const pcireg_t iface = PCI_INTERFACE(class_), rev = PCI_REVISION(class_);

	// Each lookup's text lives until its next call: copy the vendor's out.
	char vname[256];
	const char *v = pci_findvendor(id);
	if (v != nullptr)
		strlcpy(vname, v, sizeof(vname));
	// This call may overwrite the text v points at. From here on v is only compared with null, and
	// vname is what gets printed.
	const char *p = pci_findproduct(id);

	const struct pci_class *ce = nullptr;
	for (const struct pci_class *c = pci_class; c->name != nullptr; c++) {
		if ((pcireg_t)c->class_ == cls) {
			ce = c;
			break;
		}
	}
	// Stays null when the class is unknown, has no table, or lacks this subclass; the output then
	// falls back to the number.
	const struct pci_subclass *se = nullptr;
	if (ce != nullptr && ce->subclasses != nullptr) {
		for (const struct pci_subclass *s = ce->subclasses; s->name != nullptr; s++) {
			if ((pcireg_t)s->subclass == sub) {
				se = s;
				break;
			}
		}
	}

	size_t n = 0;
	// snprintf returns the length it wanted, not what it stored, so n is held at the terminator.
	// With len 16 and n 10, a result of 20 makes 30 and is cut to 15; the next call has one byte
	// left and stores just the terminator.
	auto put = [&](int r) {
		if (r > 0)
			n += (size_t)r;
		if (n >= len)
			n = len - 1;
	};
	// This must come before the first put: with len 0, len - 1 would wrap round to the largest
	// size_t.
	if (len == 0)
		return;
	buf[0] = '\0';
	// A product name is used only together with a vendor name. If the vendor lookup failed, both
	// numbers are printed even when p is set.
	if (v != nullptr && p != nullptr)
		put(snprintf(buf, len, "%s %s", vname, p));
	else if (v != nullptr)
		put(snprintf(buf, len, "%s product 0x%04x", vname, product));
	else
		put(snprintf(buf, len, "%svendor 0x%04x product 0x%04x", pci_unmatched, vendor,
		    product));
	if (!showclass)
		return;
	put(snprintf(buf + n, len - n, " ("));
	if (ce == nullptr)
		put(snprintf(buf + n, len - n, "class 0x%02x, subclass 0x%02x", cls, sub));
	else if (se == nullptr)
		put(snprintf(buf + n, len - n, "%s, subclass 0x%02x", ce->name, sub));
	else
		put(snprintf(buf + n, len - n, "%s %s", ce->name, se->name));
	// A zero interface or revision is left out. The class register 0x02000001 gives " (network
	// ethernet, revision 0x01)".
	if (iface != 0)
		put(snprintf(buf + n, len - n, ", interface 0x%02x", iface));
	if (rev != 0)
		put(snprintf(buf + n, len - n, ", revision 0x%02x", rev));
	put(snprintf(buf + n, len - n, ")"));
}

// Prints the rest of an attach line in two versions, one through aprint_normal and one through
// aprint_naive, and ends each with its own newline.
void
pci_aprint_devinfo_fancy(const struct pci_attach_record *pa, const char *naive,
    const char *known, int showrev)
{
	// A driver that knows its device passes the name in known, which avoids the name lookup.
	// showrev matters only in this case; the other branch prints the revision regardless.
	if (known != nullptr) {
		aprint_normal(": %s", known);
		if (showrev)
			aprint_normal(" (rev. 0x%02x)", PCI_REVISION(pa->class_));
		aprint_normal("\n");
	} else {
		char devinfo[256];
		pci_devinfo(pa->id, pa->class_, 0, devinfo, sizeof(devinfo));
		aprint_normal(": %s (rev. 0x%02x)\n", devinfo, PCI_REVISION(pa->class_));
	}
	if (naive != nullptr)
		aprint_naive(": %s\n", naive);
	else
		aprint_naive("\n");
}

// An autoconf print routine: pnp is the parent's name when the line must name the device itself,
// and null when only the location is to be added.
int
pcibusprint(void *aux, const char *pnp)
{
	const struct pcibus_attach_record *pba = (const struct pcibus_attach_record *)aux;
	if (pnp != nullptr)
		aprint_normal("pci at %s", pnp);
	aprint_normal(" bus %d", pba->bus);
	return UNCONF;
}

// The configuration dump: a decoding of a function's 256 bytes.

namespace {

// A dword of the copy; nothing past the 256 bytes is ever read.
pcireg_t
cfg(const pcireg_t *regs, int off)
{
	// The last readable offset is 252. Anything beyond gives 0, so a capability near the end
	// decodes as zeros: for one at 0xf8, the dword at off + 12 would be 0x104. An offset inside a
	// dword gives the whole dword, as 0x36 / 4 is index 13.
	return off >= 0 && off + 4 <= PCI_CONF_SIZE ? regs[off / 4] : 0;
}

// Here bit is a mask such as 0x20, not a bit number.
void
onoff(const char *item, pcireg_t v, pcireg_t bit)
{
	printf("      %s: %s\n", item, (v & bit) ? "on" : "off");
}

// Returns the class name and hands back its subclass table through subs. *subs is always set, but
// it is null for an unknown class and for class 0xff, whose name is still returned.
const char *
class_name(pcireg_t cls, const struct pci_subclass **subs)
{
	for (const struct pci_class *c = pci_class; c->name != nullptr; c++) {
		if ((pcireg_t)c->class_ == cls) {
			*subs = c->subclasses;
			return c->name;
		}
	}
	*subs = nullptr;
	return nullptr;
}

// Expects the capabilities half already shifted down to bit 0, and looks at the low three bits
// alone: a value of 2 is version 1.1.
const char *
pm_version(pcireg_t caps)
{
	switch (caps & 7) {
	case 1: return "1.0";
	case 2: return "1.1";
	case 3: return "1.2";
	default: return "unknown";
	}
}

// Decodes the first 16 bytes, which have the same layout in every header type, so it can run
// before the type is looked at.
void
print_common(const pcireg_t *regs)
{
	const pcireg_t id = cfg(regs, PCI_ID_REG), csr = cfg(regs, PCI_COMMAND_STATUS_REG);
	const pcireg_t class_ = cfg(regs, PCI_CLASS_REG), bhlc = cfg(regs, PCI_BHLC_REG);
	char name[256];

	const char *v = pci_findvendor(id);
	if (v != nullptr) {
		strlcpy(name, v, sizeof(name));
		printf("    Vendor Name: %s (0x%04x)\n", name, PCI_VENDOR(id));
	} else {
		printf("    Vendor ID: 0x%04x\n", PCI_VENDOR(id));
	}
	const char *p = pci_findproduct(id);
	if (p != nullptr)
		printf("    Device Name: %s (0x%04x)\n", p, PCI_PRODUCT(id));
	else
		printf("    Device ID: 0x%04x\n", PCI_PRODUCT(id));

	printf("    Command register: 0x%04x\n", csr & 0xffff);
	static const char *const cmds[] = {"I/O space accesses", "Memory space accesses",
		"Bus mastering", "Special cycles", "MWI transactions", "Palette snooping",
		"Parity error checking", "Address/data stepping", "System error (SERR)",
		"Fast back-to-back transactions", "Interrupt disable"};
	// The position in cmds is the bit number in the command register, so the order of the strings
	// matters: index 2, bus mastering, is tested with 0x4.
	for (unsigned i = 0; i < __arraycount(cmds); i++)
		onoff(cmds[i], csr, 1u << i);

	// Status is the upper half of the dword shared with the command register. The masks below
	// apply to the shifted value, so capability list support is 0x10 here.
	const pcireg_t st = csr >> 16;
	printf("    Status register: 0x%04x\n", st);
	printf("      %s: %s\n", "Interrupt status", (st & 0x8) ? "active" : "inactive");
	onoff("Capability List support", st, 0x10);
	onoff("66 MHz capable", st, 0x20);
	onoff("User Definable Features (UDF) support", st, 0x40);
	onoff("Fast back-to-back capable", st, 0x80);
	onoff("Data parity error detected", st, 0x100);
	static const char *const devsel[] = {"fast", "medium", "slow", "unknown/reserved"};
	// The shift binds before the mask, so this takes bits 9 and 10: a status of 0x0290 gives 1,
	// "medium". Two bits cannot run past the four strings.
	printf("      DEVSEL timing: %s (0x%x)\n", devsel[st >> 9 & 3], st >> 9 & 3);
	onoff("Slave signaled Target Abort", st, 0x800);
	onoff("Master received Target Abort", st, 0x1000);
	onoff("Master received Master Abort", st, 0x2000);
	onoff("Asserted System Error (SERR)", st, 0x4000);
	onoff("Parity error detected", st, 0x8000);

	const struct pci_subclass *subs;
	const char *cn = class_name(PCI_CLASS(class_), &subs);
	if (cn != nullptr) {
		printf("    Class Name: %s (0x%02x)\n", cn, PCI_CLASS(class_));
		const char *sn = nullptr;
		// The null test on s covers a class that has a name but no subclass table.
		for (const struct pci_subclass *s = subs; s != nullptr && s->name != nullptr; s++)
			if ((pcireg_t)s->subclass == PCI_SUBCLASS(class_)) {
				sn = s->name;
				break;
			}
		if (sn != nullptr)
			printf("    Subclass Name: %s (0x%02x)\n", sn, PCI_SUBCLASS(class_));
		else
			printf("    Subclass ID: 0x%02x\n", PCI_SUBCLASS(class_));
	} else {
		printf("    Class ID: 0x%02x\n", PCI_CLASS(class_));
		printf("    Subclass ID: 0x%02x\n", PCI_SUBCLASS(class_));
	}
	printf("    Interface: 0x%02x\n", PCI_INTERFACE(class_));
	printf("    Revision ID: 0x%02x\n", PCI_REVISION(class_));
	// Bit 7 of the header type is the multifunction flag and the low seven bits are the layout:
	// 0x81 prints as "0x01+multifunction (0x81)".
	const pcireg_t hdr = bhlc >> 16 & 0xff;
	printf("    BIST: 0x%02x\n", bhlc >> 24);
	printf("    Header Type: 0x%02x%s (0x%02x)\n", hdr & 0x7f,
	    (hdr & 0x80) ? "+multifunction" : "", hdr);
	printf("    Latency Timer: 0x%02x\n", PCI_LATTIMER(bhlc));
	printf("    Cache Line Size: 0x%02x\n", PCI_CACHELINE(bhlc));
	printf("\n");
}

void
print_pin(pcireg_t intr)
{
	static const char *const pins[] = {"(none)", "(pin A)", "(pin B)", "(pin C)", "(pin D)"};
	const pcireg_t pin = PCI_INTERRUPT_PIN(intr);
	// The pin is a full byte read from the device, so it is checked against the table before use;
	// values above 4 get the question marks.
	printf("    Interrupt pin: 0x%02x %s\n", pin, pin <= 4 ? pins[pin] : "(? ? ?)");
}

// The position in items is the bit number, as in the command register list. A null entry holds the
// place of a bit that is not printed, so that later names keep their positions.
void
print_bridge_control(pcireg_t ctl, const char *const *items, unsigned n)
{
	printf("    Bridge control register: 0x%04x\n", ctl);
	for (unsigned i = 0; i < n; i++)
		if (items[i] != nullptr)
			onoff(items[i], ctl, 1u << i);
}

void
print_msi(const pcireg_t *regs, int off)
{
	// The capability's first dword holds the id and next pointer in its low half and message
	// control in its high half. The masks below are applied to the whole dword, so control bit 0
	// appears as 0x10000.
	const pcireg_t r = cfg(regs, off), ctl = r >> 16;
	printf("\n  PCI Message Signaled Interrupt\n");
	printf("    Message Control register: 0x%04x\n", ctl);
	printf("      MSI Enabled: %s\n", (r & 0x10000) ? "yes" : "no");
	// Both counts are stored as powers of two: a field of 3 means 1 << 3, or 8 vectors, and 0
	// means one vector, which is why "no" and "off" still print a count of 1.
	const unsigned mmc = r >> 17 & 7, mme = r >> 20 & 7;
	printf("      Multiple Message Capable: %s (%d vector%s)\n", mmc ? "yes" : "no", 1 << mmc,
	    mmc ? "s" : "");
	printf("      Multiple Message Enabled: %s (%d vector%s)\n", mme ? "on" : "off", 1 << mme,
	    mme ? "s" : "");
	const bool a64 = r & 0x800000, pvm = r & 0x1000000;
	printf("      64 Bit Address Capable: %s\n", a64 ? "yes" : "no");
	printf("      Per-Vector Masking Capable: %s\n", pvm ? "yes" : "no");
	// The place of the data register depends on the address width. It lies at off + 8 after a
	// 32-bit address and at off + 12 after a 64-bit one; the mask and pending registers follow it,
	// so all offsets are taken from at.
	int at = off + 4;
	if (a64) {
		printf("    Message Address %sregister: 0x%08x\n", "(lower) ", cfg(regs, at));
		printf("    Message Address %sregister: 0x%08x\n", "(upper) ", cfg(regs, at + 4));
		at += 8;
	} else {
		printf("    Message Address %sregister: 0x%08x\n", "", cfg(regs, at));
		at += 4;
	}
	printf("    Message Data register: 0x%08x\n", cfg(regs, at));
	if (pvm) {
		printf("    Vector Mask register: 0x%08x\n", cfg(regs, at + 4));
		printf("    Vector Pending register: 0x%08x\n", cfg(regs, at + 8));
	}
}

void
print_pm(const pcireg_t *regs, int off)
{
	// The shift drops the id and next pointer, leaving the 16-bit capabilities value that
	// pm_version and the masks below expect.
	const pcireg_t caps = cfg(regs, off) >> 16;
	static const char *const aux[] = {"self-powered", "55 mA", "100 mA", "160 mA", "220 mA",
		"270 mA", "320 mA", "375 mA"};
	printf("\n  PCI Power Management Capabilities Register\n");
	printf("    Capabilities register: 0x%04x\n", caps);
	printf("      Version: %s\n", pm_version(caps));
	printf("      PME# clock: %s\n", (caps & 0x8) ? "on" : "off");
	printf("      Device specific initialization: %s\n", (caps & 0x20) ? "on" : "off");
	// Three bits select one of exactly eight strings, so the index needs no check.
	printf("      3.3V auxiliary current: %s\n", aux[caps >> 6 & 7]);
	printf("      D1 power management state support: %s\n", (caps & 0x200) ? "on" : "off");
	printf("      D2 power management state support: %s\n", (caps & 0x400) ? "on" : "off");
	printf("      PME# support: 0x%02x\n", caps >> 11 & 0x1f);
	// The upper half of this dword is not part of the control/status register and is masked off
	// before the bits are decoded.
	const pcireg_t csr = cfg(regs, off + 4) & 0xffff;
	printf("    Control/status register: 0x%04x\n", csr);
	printf("      Power state: D%d\n", csr & 3);
	printf("      PCI Express reserved: %s\n", (csr & 0x4) ? "on" : "off");
	printf("      No soft reset: %s\n", (csr & 0x8) ? "on" : "off");
	printf("      PME# assertion %sabled\n", (csr & 0x100) ? "en" : "dis");
	printf("      PME# status: %s\n", (csr & 0x8000) ? "on" : "off");
}

// Ends the line itself, so the caller prints the label first and adds no newline. A code other
// than 1 is shown as its number.
void
print_speed(unsigned code)
{
	if (code == 1)
		printf("2.5Gb/s\n");
	else
		printf("unknown %u value\n", code);
}

void
print_pcie(const pcireg_t *regs, int off)
{
	const pcireg_t r = cfg(regs, off);
	printf("\n  PCI Express Capabilities Register\n");
	printf("    Capability version: %x\n", r >> 16 & 0xf);
	printf("    Device type: ");
	// The type is kept because the slot bit below is looked at only for root ports and switch
	// downstream ports, types 4 and 6.
	const unsigned type = r >> 20 & 0xf;
	switch (type) {
	case 0: printf("PCI Express Endpoint device\n"); break;
	case 1: printf("Legacy PCI Express Endpoint device\n"); break;
	case 4: printf("Root Port of PCI Express Root Complex\n"); break;
	case 5: printf("Upstream Port of PCI Express Switch\n"); break;
	case 6: printf("Downstream Port of PCI Express Switch\n"); break;
	case 7: printf("PCI Express to PCI/PCI-X Bridge\n"); break;
	case 8: printf("PCI/PCI-X to PCI Express Bridge\n"); break;
	default: printf("unknown\n"); break;
	}
	if ((type == 4 || type == 6) && (r & 0x1000000))
		printf("    Slot implemented\n");
	printf("    Interrupt Message Number: %x\n", r >> 25 & 0x1f);
	const pcireg_t lcap = cfg(regs, off + 0x0c);
	printf("    Link Capabilities Register: 0x%08x\n", lcap);
	printf("      Maximum Link Speed: ");
	print_speed(lcap & 0xf);
	printf("      Maximum Link Width: x%u lanes\n", lcap >> 4 & 0x3f);
	printf("      Port Number: %u\n", lcap >> 24);
	// Link control and link status share the dword at off + 0x10; status is the upper half. A
	// value of 0x1041 gives speed code 1 and a width of x4.
	const pcireg_t lst = cfg(regs, off + 0x10) >> 16;
	printf("    Link Status Register: 0x%04x\n", lst);
	printf("      Negotiated Link Speed: ");
	print_speed(lst & 0xf);
	printf("      Negotiated Link Width: x%u lanes\n", lst >> 4 & 0x3f);
	const pcireg_t slc = cfg(regs, off + 0x18) & 0xffff;
	// With none of the eleven decoded bits set, the whole slot section is left out, including the
	// indicator lines.
	if (!(slc & 0x7ff))
		return;
	printf("    Slot Control Register:\n");
	static const char *const bits[] = {"      Attention Button Pressed Enabled\n",
		"      Power Fault Detected Enabled\n", "      MRL Sensor Changed Enabled\n",
		"      Presense Detected Changed Enabled\n",
		"      Command Completed Interrupt Enabled\n", "      Hot-Plug Interrupt Enabled\n"};
	// The position in bits is the bit number, 0 to 5; only enables that are set get a line.
	for (unsigned i = 0; i < 6; i++)
		if (slc & (1u << i))
			printf("%s", bits[i]);
	// Each indicator is a two-bit field: a slot control value of 0x01c0 has 3 in bits 6 and 7,
	// "off", and 1 in bits 8 and 9, "on".
	static const char *const ind[] = {"reserved\n", "on\n", "blink\n", "off\n"};
	printf("      Attention Indicator Control: %s", ind[slc >> 6 & 3]);
	printf("      Power Indicator Control: %s", ind[slc >> 8 & 3]);
	// This bit has reversed sense: set means that slot power is switched off.
	printf("      Power Controller Control: %s", (slc & 0x400) ? "off\n" : "on\n");
}

// Returns either a constant string or buf, which is filled only for the two types that show a
// revision. The caller must therefore keep buf alive until the result has been printed.
const char *
cap_name(pcireg_t r, char *buf, size_t len)
{
	switch (PCI_CAPLIST_CAP(r)) {
	case 0x00: return "reserved";
	case 0x01:
		snprintf(buf, len, "Power Management, rev. %s", pm_version(r >> 16));
		return buf;
	case 0x02:
		// Major and minor revision are the two halves of the byte above the next pointer: 0x0020
		// in the upper half prints as 2.0.
		snprintf(buf, len, "AGP, rev. %d.%d", (int)(r >> 20 & 0xf), (int)(r >> 16 & 0xf));
		return buf;
	case 0x03: return "VPD";
	case 0x04: return "SlotID";
	case 0x05: return "MSI";
	case 0x06: return "CompactPCI Hot-swapping";
	case 0x07: return "PCI-X";
	case 0x08: return "LDT";
	case 0x09: return "Vendor-specific";
	case 0x0a: return "Debug Port";
	case 0x0b: return "CompactPCI Resource Control";
	case 0x0c: return "Hot-Plug";
	case 0x0e: return "AGP 8x";
	case 0x0f: return "Secure Device";
	case 0x10: return "PCI Express";
	case 0x11: return "MSI-X";
	case 0x12: return "SATA";
	case 0x13: return "Advanced Features";
	default: return "unknown";
	}
}

// Lists the capabilities in chain order from the saved copy and notes where the three decoded
// kinds lie; their details are printed after the walk.
void
print_caplist(pci_chipset_tag_t pc, pci_tag tag, const pcireg_t *regs, int head)
{
	// The value -1 means not seen. If a type occurs more than once, the last one found is the one
	// decoded.
	int msi = -1, pm = -1, pcie = -1;
	// Picks one byte out of the dword that contains head, so head may be any byte offset. For 0x34
	// and 0x14 the shift is 0 and the low byte is taken.
	int ptr = (int)(cfg(regs, head & ~3) >> (8 * (head & 3)) & 0xff);
	// The walk ends like the search does: a pointer into the header, a
	// misaligned one or more entries than fit mark the list broken.
	for (int n = 0; ptr != 0; n++) {
		if ((ptr & 3) != 0 || ptr < PCI_CAP_MIN || n >= PCI_CAP_MAX_ENTRIES) {
			int b, d, f;
			pc->decompose_tag(pc->conf_cookie, tag, &b, &d, &f);
			printf("Skipping broken PCI header on %d:%d:%d\n", b, d, f);
			// Only the walk ends here; capabilities noted before the break are still decoded
			// below.
			break;
		}
		const pcireg_t r = cfg(regs, ptr);
		char buf[64];
		printf("  Capability register at 0x%02x\n", ptr);
		printf("    type: 0x%02x (%s)\n", PCI_CAPLIST_CAP(r), cap_name(r, buf, sizeof(buf)));
		switch (PCI_CAPLIST_CAP(r)) {
		case PCI_CAP_MSI: msi = ptr; break;
		case PCI_CAP_PWRMGMT: pm = ptr; break;
		case PCI_CAP_PCIEXPRESS: pcie = ptr; break;
		default: break;
		}
		ptr = (int)PCI_CAPLIST_NEXT(r);
	}
	// The details come in this fixed order, whatever the order in the chain.
	if (msi >= 0)
		print_msi(regs, msi);
	if (pm >= 0)
		print_pm(regs, pm);
	if (pcie >= 0)
		print_pcie(regs, pcie);
}

} // namespace

// Prints dwords from first up to but not including end, four to a row. Both bounds are expected to
// be multiples of 4.
void
pci_conf_print_regs(const pcireg_t *regs, int first, int end)
{
	// An empty range must return here, or the check after the loop could print a stray newline.
	if (first >= end)
		return;
	for (int i = first; i < end; i += 4) {
		// A row is labelled at each multiple of 16 and also at first, so a range that starts in
		// mid-row still shows its offset.
		if (i == first || i % 16 == 0)
			printf("    0x%02x:", i);
		printf(" 0x%08x", cfg(regs, i));
		if (i % 16 == 12)
			printf("\n");
	}
	// Ends a row that the loop left open. For 0x10 to 0x48 the last dword is at 0x44, and 0x44 %
	// 16 is 4, so a newline is due; for an end of 0x40 it is 12 and the loop has printed it.
	if ((end - 4) % 16 != 12)
		printf("\n");
}

// Prints one base register and returns the bytes it takes up, 4 or 8, so that the caller can step
// over the upper half of a 64-bit one. The printed value comes from regs; the device is touched
// only for sizing.
int
pci_conf_print_bar(pci_chipset_tag_t pc, pci_tag tag, const pcireg_t *regs, int reg,
    const char *name, int sizebar)
{
	const pcireg_t rval = cfg(regs, reg);
	const bool io = PCI_MAPREG_TYPE(rval) == PCI_MAPREG_TYPE_IO;
	// The bound keeps the upper dword inside configuration space, for both the copy and the probe.
	const bool wide = !io && PCI_MAPREG_MEM_TYPE(rval) == PCI_MAPREG_MEM_TYPE_64BIT &&
	    reg + 8 <= PCI_CONF_SIZE;
	const int width = wide ? 8 : 4;
	uint64_t value = rval, mask = 0;
	if (wide)
		value |= (uint64_t)cfg(regs, reg + 4) << 32;

	// Sizing writes to the live register, so it is done only on request and not for a register
	// that reads zero, which is reported as not implemented below.
	if (sizebar && rval != 0) {
		const int s = splhigh();
		pcireg_t m = 0, m1 = 0;
		// The value to restore is read afresh instead of taken from regs, so the register gets
		// back what it held just before the probe. splhigh covers both halves.
		const pcireg_t v = pc->conf_read(pc->conf_cookie, tag, reg);
		pc->conf_write(pc->conf_cookie, tag, reg, 0xffffffff);
		m = pc->conf_read(pc->conf_cookie, tag, reg);
		pc->conf_write(pc->conf_cookie, tag, reg, v);
		if (wide) {
			const pcireg_t v1 = pc->conf_read(pc->conf_cookie, tag, reg + 4);
			pc->conf_write(pc->conf_cookie, tag, reg + 4, 0xffffffff);
			m1 = pc->conf_read(pc->conf_cookie, tag, reg + 4);
			pc->conf_write(pc->conf_cookie, tag, reg + 4, v1);
		}
		splx(s);
		mask = (uint64_t)m1 << 32 | m;
	}

	printf("    Base address register at 0x%02x", reg);
	if (name != nullptr)
		printf(" (%s)", name);
	printf("\n      ");
	// A zero register has no 64-bit type bits, so width is 4 here and the next dword is shown as a
	// register of its own.
	if (rval == 0) {
		printf("not implemented(?)\n");
		return width;
	}
	printf("type: ");
	const bool sized = sizebar && rval != 0;
	if (io) {
		const pcireg_t m = (pcireg_t)mask;
		// A device that decodes 16 address bits leaves the upper half of the mask zero: 0x0000ffe1
		// is reported as 16-bit with size 0x20.
		if (sized)
			printf("%d-bit ", m < 0x10000 ? 16 : 32);
		printf("i/o\n");
		printf("      base: 0x%08x, ", PCI_MAPREG_IO_ADDR(rval));
		if (sized)
			printf("size: 0x%08x", PCI_MAPREG_IO_SIZE(m));
		else
			printf("not sized");
	} else {
		static const char *const types[] = {"32-bit", "32-bit-1M", "64-bit",
			"unknown (XXX)"};
		// Bits 1 and 2 of the register are the index, so all four values have a string; 3 is the
		// reserved type.
		printf("%s %sprefetchable memory\n", types[rval >> 1 & 3],
		    PCI_MAPREG_MEM_PREFETCHABLE(rval) ? "" : "non");
		if (wide) {
			printf("      base: 0x%016llx, ",
			    (unsigned long long)(value & ~(uint64_t)0xf));
			if (sized)
				printf("size: 0x%016llx", (unsigned long long)PCI_MAPREG_MEM64_SIZE(mask));
			else
				printf("not sized");
		} else {
			printf("      base: 0x%08x, ", PCI_MAPREG_MEM_ADDR(rval));
			if (sized)
				printf("size: 0x%08x", PCI_MAPREG_MEM_SIZE((pcireg_t)mask));
			else
				printf("not sized");
		}
	}
	printf("\n");
	return width;
}

// Takes the status already shifted down to bit 0. The bridge and CardBus layouts keep it at
// different offsets, so each caller extracts it first.
void
pci_conf_print_ssr(pcireg_t st)
{
	printf("    Secondary status register: 0x%04x\n", st);
	onoff("66 MHz capable", st, 0x20);
	onoff("User Definable Features (UDF) support", st, 0x40);
	onoff("Fast back-to-back capable", st, 0x80);
	onoff("Data parity error detected", st, 0x100);
	static const char *const devsel[] = {"fast", "medium", "slow", "unknown/reserved"};
	printf("      DEVSEL timing: %s (0x%x)\n", devsel[st >> 9 & 3], st >> 9 & 3);
	onoff("Signalled target abort", st, 0x800);
	onoff("Received target abort", st, 0x1000);
	onoff("Received master abort", st, 0x2000);
	onoff("Received system error", st, 0x4000);
	onoff("Detected parity error", st, 0x8000);
}

void
pci_conf_print_type0(pci_chipset_tag_t pc, pci_tag tag, const pcireg_t *regs, int sizebars)
{
	// The step is the width returned for each register: a 64-bit one at 0x10 moves the loop on to
	// 0x18.
	for (int reg = PCI_MAPREG_START; reg < PCI_MAPREG_END;)
		reg += pci_conf_print_bar(pc, tag, regs, reg, nullptr, sizebars);
	printf("    Cardbus CIS Pointer: 0x%08x\n", cfg(regs, 0x28));
	const pcireg_t ss = cfg(regs, 0x2c);
	printf("    Subsystem vendor ID: 0x%04x\n", ss & 0xffff);
	printf("    Subsystem ID: 0x%04x\n", ss >> 16);
	printf("    Expansion ROM Base Address: 0x%08x\n", cfg(regs, 0x30));
	// The byte at 0x34 is a list pointer only if the status register announces a capability list;
	// otherwise the dword is shown raw as reserved.
	if (cfg(regs, PCI_COMMAND_STATUS_REG) & PCI_STATUS_CAPLIST_SUPPORT)
		printf("    Capability list pointer: 0x%02x\n", cfg(regs, 0x34) & 0xff);
	else
		printf("    Reserved @ 0x34: 0x%08x\n", cfg(regs, 0x34));
	printf("    Reserved @ 0x38: 0x%08x\n", cfg(regs, 0x38));
	const pcireg_t intr = cfg(regs, PCI_INTERRUPT_REG);
	printf("    Maximum Latency: 0x%02x\n", PCI_MAX_LAT(intr));
	printf("    Minimum Grant: 0x%02x\n", PCI_MIN_GNT(intr));
	print_pin(intr);
	printf("    Interrupt line: 0x%02x\n", PCI_INTERRUPT_LINE(intr));
}

void
pci_conf_print_type1(pci_chipset_tag_t pc, pci_tag tag, const pcireg_t *regs, int sizebars)
{
	// A bridge header has room for two base registers only; the bus numbers begin right after
	// them.
	for (int reg = PCI_MAPREG_START; reg < PCI_MAPREG_PPB_END;)
		reg += pci_conf_print_bar(pc, tag, regs, reg, nullptr, sizebars);
	const pcireg_t bus = cfg(regs, 0x18);
	printf("    Primary bus number: 0x%02x\n", bus & 0xff);
	printf("    Secondary bus number: 0x%02x\n", bus >> 8 & 0xff);
	printf("    Subordinate bus number: 0x%02x\n", bus >> 16 & 0xff);
	printf("    Secondary bus latency timer: 0x%02x\n", bus >> 24);
	// One dword holds three things: 0x02a0f1e1 is I/O base 0xe1, I/O limit 0xf1 and secondary
	// status 0x02a0.
	const pcireg_t io = cfg(regs, 0x1c);
	pci_conf_print_ssr(io >> 16);
	printf("    I/O region:\n");
	printf("      base register:  0x%02x\n", io & 0xff);
	printf("      limit register: 0x%02x\n", io >> 8 & 0xff);
	// The upper 16 bits of both I/O bounds sit apart from the low ones, in the dword that a type 0
	// header uses for the expansion ROM address.
	const pcireg_t ioh = cfg(regs, 0x30);
	printf("      base upper 16 bits register:  0x%04x\n", ioh & 0xffff);
	printf("      limit upper 16 bits register: 0x%04x\n", ioh >> 16);
	const pcireg_t mem = cfg(regs, 0x20), pmem = cfg(regs, 0x24);
	printf("    Memory region:\n");
	printf("      base register:  0x%04x\n", mem & 0xffff);
	printf("      limit register: 0x%04x\n", mem >> 16);
	printf("    Prefetchable memory region:\n");
	printf("      base register:  0x%04x\n", pmem & 0xffff);
	printf("      limit register: 0x%04x\n", pmem >> 16);
	printf("      base upper 32 bits register:  0x%08x\n", cfg(regs, 0x28));
	printf("      limit upper 32 bits register: 0x%08x\n", cfg(regs, 0x2c));
	if (cfg(regs, PCI_COMMAND_STATUS_REG) & PCI_STATUS_CAPLIST_SUPPORT)
		printf("    Capability list pointer: 0x%02x\n", cfg(regs, 0x34) & 0xff);
	else
		printf("    Reserved @ 0x34: 0x%08x\n", cfg(regs, 0x34));
	// The expansion ROM register is at 0x38 in this layout, not at 0x30 as in type 0.
	printf("    Expansion ROM Base Address: 0x%08x\n", cfg(regs, 0x38));
	const pcireg_t intr = cfg(regs, PCI_INTERRUPT_REG);
	printf("    Interrupt line: 0x%02x\n", PCI_INTERRUPT_LINE(intr));
	print_pin(intr);
	// The null keeps bit 4 in place without printing it, so that "Master abort reporting" is still
	// tested as bit 5.
	static const char *const items[] = {"Parity error response", "Secondary SERR forwarding",
		"ISA enable", "VGA enable", nullptr, "Master abort reporting",
		"Secondary bus reset", "Fast back-to-back capable"};
	print_bridge_control(intr >> 16, items, __arraycount(items));
}

void
pci_conf_print_type2(pci_chipset_tag_t pc, pci_tag tag, const pcireg_t *regs, int sizebars)
{
	(void)pci_conf_print_bar(pc, tag, regs, 0x10, "CardBus socket/ExCA registers", sizebars);
	// The list pointer is at 0x14 in this layout and shares its dword with the secondary status,
	// so the one value serves both prints.
	const pcireg_t r14 = cfg(regs, 0x14);
	if (cfg(regs, PCI_COMMAND_STATUS_REG) & PCI_STATUS_CAPLIST_SUPPORT)
		printf("    Capability list pointer: 0x%02x\n", r14 & 0xff);
	else
		printf("    Reserved @ 0x14: 0x%04llx\n", (unsigned long long)(r14 & 0xffff));
	pci_conf_print_ssr(r14 >> 16);
	const pcireg_t bus = cfg(regs, 0x18);
	printf("    PCI bus number: 0x%02x\n", bus & 0xff);
	printf("    CardBus bus number: 0x%02x\n", bus >> 8 & 0xff);
	printf("    Subordinate bus number: 0x%02x\n", bus >> 16 & 0xff);
	printf("    CardBus latency timer: 0x%02x\n", bus >> 24);
	static const char *const regions[] = {"    CardBus memory region 0:\n",
		"    CardBus memory region 1:\n", "    CardBus I/O region 0:\n",
		"    CardBus I/O region 1:\n"};
	// The four windows are base and limit pairs 8 bytes apart: region 3 has its base at 0x34 and
	// its limit at 0x38.
	for (int i = 0; i < 4; i++) {
		printf("%s", regions[i]);
		printf("      base register:  0x%08x\n", cfg(regs, 0x1c + 8 * i));
		printf("      limit register: 0x%08x\n", cfg(regs, 0x20 + 8 * i));
	}
	const pcireg_t intr = cfg(regs, PCI_INTERRUPT_REG);
	printf("    Interrupt line: 0x%02x\n", PCI_INTERRUPT_LINE(intr));
	print_pin(intr);
	static const char *const items[] = {"Parity error response", "SERR# enable", "ISA enable",
		"VGA enable", nullptr, "Master abort mode", "Secondary (CardBus) bus reset",
		"Functional interrupts routed by ExCA registers", "Memory window 0 prefetchable",
		"Memory window 1 prefetchable", "Write posting enable"};
	print_bridge_control(intr >> 16, items, __arraycount(items));
	// This header is 8 bytes longer than the others; the subsystem ids and the legacy-mode
	// register come after 0x40.
	const pcireg_t ss = cfg(regs, 0x40);
	printf("    Subsystem vendor ID: 0x%04x\n", ss & 0xffff);
	printf("    Subsystem ID: 0x%04x\n", ss >> 16);
	(void)pci_conf_print_bar(pc, tag, regs, 0x44, "legacy-mode registers", sizebars);
}

// Copies the configuration space once and decodes the copy: raw dump of each part first, then the
// decoded fields. The chipset tag is still needed to size base registers and to name the function
// when its list is broken.
void
pci_conf_print(pci_chipset_tag_t pc, pci_tag tag, pci_conf_printer printfn)
{
	pcireg_t regs[PCI_CONF_SIZE / 4];
	for (int off = 0; off < PCI_CONF_SIZE; off += 4)
		regs[off / 4] = pc->conf_read(pc->conf_cookie, tag, off);

	printf("PCI configuration registers:\n");
	printf("  Common header:\n");
	pci_conf_print_regs(regs, 0, 16);
	printf("\n");
	print_common(regs);

	const pcireg_t class_ = cfg(regs, PCI_CLASS_REG);
	// Base registers of a host bridge are not sized, so the dump never writes ones to them; they
	// print as "not sized".
	const int sizebars = !(PCI_CLASS(class_) == PCI_CLASS_BRIDGE &&
	    PCI_SUBCLASS(class_) == PCI_SUBCLASS_BRIDGE_HOST);
	const int type = (int)PCI_HDRTYPE_TYPE(cfg(regs, PCI_BHLC_REG));
	static const char *const names[] = {"\"normal\" device", "PCI-PCI bridge",
		"PCI-CardBus bridge"};
	// These arrays, like names, are indexed by header type, and the test below admits 0 to 2 only.
	// ends is where the type's layout stops and heads is the offset of its capability list
	// pointer.
	static const int ends[] = {0x40, 0x40, 0x48};
	static const int heads[] = {0x34, 0x34, 0x14};
	if (type <= 2) {
		printf("  Type %d ", type);
		printf("(%s) ", names[type]);
		printf("header:\n");
		pci_conf_print_regs(regs, 16, ends[type]);
		printf("\n");
		if (type == 0)
			pci_conf_print_type0(pc, tag, regs, sizebars);
		else if (type == 1)
			pci_conf_print_type1(pc, tag, regs, sizebars);
		else
			pci_conf_print_type2(pc, tag, regs, sizebars);
		printf("\n");
		// Without the status bit the byte at the list offset is not a pointer, so no walk is
		// started.
		if (cfg(regs, PCI_COMMAND_STATUS_REG) & PCI_STATUS_CAPLIST_SUPPORT)
			print_caplist(pc, tag, regs, heads[type]);
	} else {
		printf("  Type %d header:\n", type);
		// The layout of an unknown type cannot be decoded, so its part of the header is only
		// dumped raw.
		pci_conf_print_regs(regs, 16, 64);
		printf("\n");
		printf("    Don't know how to pretty-print type %d header.\n", type);
		printf("\n");
	}
	printf("  Device-dependent header:\n");
	// The device-dependent part starts at 64 for every type, so for a CardBus bridge the dwords at
	// 0x40 and 0x44 appear in both dumps.
	pci_conf_print_regs(regs, 64, 256);
	printf("\n");
	// A caller that knows the device can decode the rest: its printer receives the same saved copy
	// along with the tags. Null is allowed and prints a notice instead.
	if (printfn != nullptr)
		printfn(pc, tag, regs);
	else
		printf("    Don't know how to pretty-print device-dependent header.\n");
	printf("\n");
}
