/*
 * Puts the PHY drivers of dev/mii on a simulated management line so that tests can watch what they
 * read, write and print. phy_env_boot registers controllers and PHY drivers with autoconfiguration
 * and must run first. A test then adds PHY models and queues properties, and phy_env_attach
 * creates a controller and lets mii_attach probe the line. Driver accesses go through bb_read and
 * bb_write to the bit-bang code, which toggles the CTRL register of twm_sc. The models are set up
 * and inspected beside that path, through hw_test_hook.
 */
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/device.h"
#include "sys/hw.h"
#include "common/lib/libprop/proplib.h"
#include "kern/subr_prf.h"
#include "lib/libkern/libkern.h"
#include "net/if_media.h"
#include "dev/mii/mii.h"
#include "dev/mii/mii_bitbang.h"
#include "dev/pci/if_wmreg.h"
#include "tests/net/net_env.h"
#include "tests/dev/pci/wm/wm_env.h"
#include "tests/dev/mii/phy_env.h"

struct mii_data tphy_mii;
struct ethercom tphy_ec;
int tphy_statchg_calls;
// Neither attach nor detach resets this, so a value set for one case stays in force until a test
// overwrites it.
int tphy_ctl_status;

extern struct cfattach ukphy_ca, igphy_ca, gentbi_ca, glxtphy_ca, gphyter_ca, ciphy_ca,
	rgephy_ca, brgphy_ca, acphy_ca, amhphy_ca, bmtphy_ca, dmphy_ca, icsphy_ca, inphy_ca,
	iophy_ca, nsphyter_ca, pnaphy_ca, qsphy_ca, sqphy_ca, tqphy_ca, tlphy_ca, nsphy_ca,
	lxtphy_ca, exphy_ca, urlphy_ca;

namespace {

// The device argument is ignored: whichever controller is attached, the pins are those of twm_sc.
uint32_t
ctrl_read(device_t)
{
	return CSR_READ(&twm_sc, WMREG_CTRL);
}

void
ctrl_write(device_t, uint32_t v)
{
	CSR_WRITE(&twm_sc, WMREG_CTRL, v);
}

// The order of the bits is that of mii_bitbang: data out, data in, clock, host driving, PHY
// driving. Pin 2 carries data both ways and pin 3 the clock. While the PHY drives, pin 3 alone
// stays an output, so that both ends do not drive the data pin.
const struct mii_bitbang_ops pins = {
	ctrl_read,
	ctrl_write,
	{CTRL_SWDPIN(2), CTRL_SWDPIN(2), CTRL_SWDPIN(3), CTRL_SWDPIO(2) | CTRL_SWDPIO(3),
	    CTRL_SWDPIO(3)},
};

int
bb_read(device_t dev, int phy, int reg)
{
	// A management frame has five bits for the register, so numbers above 31 cannot go out on the
	// line; these two are answered here whatever the PHY address.
	if (reg == 0x6c || reg == 0x137)
		return tphy_ctl_status;
	return mii_bitbang_readreg(dev, &pins, phy, reg);
}

void
bb_write(device_t dev, int phy, int reg, int val)
{
	mii_bitbang_writereg(dev, &pins, phy, reg, val);
}

void
statchg(device_t)
{
	tphy_statchg_calls++;
}

int
media_change(struct ifnet *)
{
	return mii_mediachg(&tphy_mii);
}

void
media_status(struct ifnet *, struct ifmediareq *)
{
}

const struct cflocdesc mii_cl[] = {{"phy", "-1", -1}};
const struct cfiattrdata mii_iattr = {"mii", 1, mii_cl};
const struct cfiattrdata *const tphyc_attrs[] = {&mii_iattr, nullptr};
struct cfdriver tphyc_cd = {{}, {}, nullptr, "tphyc", DV_IFNET, 0, tphyc_attrs};

int
tphyc_match(device_t, cfdata_t, void *)
{
	return 1;
}

// Empty because phy_env_attach must set the device properties between creating the controller and
// probing for PHYs.
void
tphyc_attach(device_t, device_t, void *)
{
}

struct cfattach tphyc_ca = {"tphyc", {}, sizeof(struct device), 0, tphyc_match, tphyc_attach,
	nullptr, nullptr, nullptr, nullptr};
// Controllers by the names some PHY drivers look for.
struct cfdriver bge_cd = {{}, {}, nullptr, "bge", DV_IFNET, 0, tphyc_attrs};
struct cfdriver bnx_cd = {{}, {}, nullptr, "bnx", DV_IFNET, 0, tphyc_attrs};
struct cfattach bge_ca = {"bge", {}, sizeof(struct device), 0, tphyc_match, tphyc_attach,
	nullptr, nullptr, nullptr, nullptr};
struct cfattach bnx_ca = {"bnx", {}, sizeof(struct device), 0, tphyc_match, tphyc_attach,
	nullptr, nullptr, nullptr, nullptr};
struct cfdriver ex_cd = {{}, {}, nullptr, "ex", DV_IFNET, 0, tphyc_attrs};
struct cfdriver url_cd = {{}, {}, nullptr, "url", DV_IFNET, 0, tphyc_attrs};
struct cfattach ex_ca = {"ex", {}, sizeof(struct device), 0, tphyc_match, tphyc_attach,
	nullptr, nullptr, nullptr, nullptr};
struct cfattach url_ca = {"url", {}, sizeof(struct device), 0, tphyc_match, tphyc_attach,
	nullptr, nullptr, nullptr, nullptr};
// Controllers fill the first NCTL rows of tables and the PHY drivers follow, so this must match
// the rows phy_env_boot assigns by hand.
constexpr size_t NCTL = 5;

// Properties waiting for the next attach. The name pointer is kept rather than copied, so the
// string must live until then.
struct {
	const char *name;
	uint32_t value;
} props[4];
int nprops;

// The PHY drivers: a driver record and its attachment each.
struct phy_driver {
	struct cfdriver cd;
	struct cfattach *ca;
};
// The name in a row serves as driver name, attachment name and configuration entry. A new driver
// needs a row here and its extern above; the tables size themselves by NDRIVERS.
phy_driver drivers[] = {
	{{{}, {}, nullptr, "ukphy", DV_DULL, 0, nullptr}, &ukphy_ca},
	{{{}, {}, nullptr, "igphy", DV_DULL, 0, nullptr}, &igphy_ca},
	{{{}, {}, nullptr, "gentbi", DV_DULL, 0, nullptr}, &gentbi_ca},
	{{{}, {}, nullptr, "glxtphy", DV_DULL, 0, nullptr}, &glxtphy_ca},
	{{{}, {}, nullptr, "gphyter", DV_DULL, 0, nullptr}, &gphyter_ca},
	{{{}, {}, nullptr, "ciphy", DV_DULL, 0, nullptr}, &ciphy_ca},
	{{{}, {}, nullptr, "rgephy", DV_DULL, 0, nullptr}, &rgephy_ca},
	{{{}, {}, nullptr, "brgphy", DV_DULL, 0, nullptr}, &brgphy_ca},
	{{{}, {}, nullptr, "acphy", DV_DULL, 0, nullptr}, &acphy_ca},
	{{{}, {}, nullptr, "amhphy", DV_DULL, 0, nullptr}, &amhphy_ca},
	{{{}, {}, nullptr, "bmtphy", DV_DULL, 0, nullptr}, &bmtphy_ca},
	{{{}, {}, nullptr, "dmphy", DV_DULL, 0, nullptr}, &dmphy_ca},
	{{{}, {}, nullptr, "icsphy", DV_DULL, 0, nullptr}, &icsphy_ca},
	{{{}, {}, nullptr, "inphy", DV_DULL, 0, nullptr}, &inphy_ca},
	{{{}, {}, nullptr, "iophy", DV_DULL, 0, nullptr}, &iophy_ca},
	{{{}, {}, nullptr, "nsphyter", DV_DULL, 0, nullptr}, &nsphyter_ca},
	{{{}, {}, nullptr, "pnaphy", DV_DULL, 0, nullptr}, &pnaphy_ca},
	{{{}, {}, nullptr, "qsphy", DV_DULL, 0, nullptr}, &qsphy_ca},
	{{{}, {}, nullptr, "sqphy", DV_DULL, 0, nullptr}, &sqphy_ca},
	{{{}, {}, nullptr, "tqphy", DV_DULL, 0, nullptr}, &tqphy_ca},
	{{{}, {}, nullptr, "tlphy", DV_DULL, 0, nullptr}, &tlphy_ca},
	{{{}, {}, nullptr, "nsphy", DV_DULL, 0, nullptr}, &nsphy_ca},
	{{{}, {}, nullptr, "lxtphy", DV_DULL, 0, nullptr}, &lxtphy_ca},
	{{{}, {}, nullptr, "exphy", DV_DULL, 0, nullptr}, &exphy_ca},
	{{{}, {}, nullptr, "urlphy", DV_DULL, 0, nullptr}, &urlphy_ca},
};
constexpr size_t NDRIVERS = sizeof(drivers) / sizeof(drivers[0]);

// Any parent that carries the "mii" attribute will do, whatever its driver or unit, so the same
// rows serve "tphyc", "bge" and the others.
const struct cfparent phy_at_mii = {"mii", nullptr, -1};
int anyloc[NDRIVERS][1];
struct cfdata tables[NCTL + NDRIVERS + 1];

char console[16384];
size_t console_len;

void
console_putc(int c)
{
	// Carriage returns are dropped so that tests compare plain lines. A full buffer discards
	// further text but keeps room for the terminator.
	if (c != '\r' && console_len < sizeof(console) - 1)
		console[console_len++] = (char)c;
	console[console_len] = '\0';
}

} // namespace

void
phy_env_boot(void)
{
	net_boot();
	prop_kern_init();
	config_init();
	KASSERT(config_cfdriver_attach(&tphyc_cd) == 0);
	KASSERT(config_cfattach_attach("tphyc", &tphyc_ca) == 0);
	KASSERT(config_cfdriver_attach(&bge_cd) == 0);
	KASSERT(config_cfattach_attach("bge", &bge_ca) == 0);
	KASSERT(config_cfdriver_attach(&bnx_cd) == 0);
	KASSERT(config_cfattach_attach("bnx", &bnx_ca) == 0);
	// Starred entries can be cloned: an attach takes a new unit instead of using the row up.
	tables[0] = {"tphyc", "tphyc", 0, FSTATE_STARRED, nullptr, 0, nullptr};
	tables[1] = {"bge", "bge", 0, FSTATE_STARRED, nullptr, 0, nullptr};
	tables[2] = {"bnx", "bnx", 0, FSTATE_STARRED, nullptr, 0, nullptr};
	KASSERT(config_cfdriver_attach(&ex_cd) == 0);
	KASSERT(config_cfattach_attach("ex", &ex_ca) == 0);
	KASSERT(config_cfdriver_attach(&url_cd) == 0);
	KASSERT(config_cfattach_attach("url", &url_ca) == 0);
	tables[3] = {"ex", "ex", 0, FSTATE_STARRED, nullptr, 0, nullptr};
	tables[4] = {"url", "url", 0, FSTATE_STARRED, nullptr, 0, nullptr};
	nprops = 0;
	for (size_t i = 0; i < NDRIVERS; i++) {
		KASSERT(config_cfdriver_attach(&drivers[i].cd) == 0);
		KASSERT(config_cfattach_attach(drivers[i].cd.cd_name, drivers[i].ca) == 0);
		// A locator of -1 is the wildcard, so the driver may attach at whatever address a PHY
		// answers.
		anyloc[i][0] = -1;
		tables[NCTL + i] = {drivers[i].cd.cd_name, drivers[i].cd.cd_name, 0, FSTATE_STARRED,
			anyloc[i], 0, &phy_at_mii};
	}
	// The null name ends the table for the autoconfiguration code.
	tables[NCTL + NDRIVERS] = {nullptr, nullptr, 0, 0, nullptr, 0, nullptr};
	KASSERT(config_cfdata_attach(tables, 0) == 0);
	boothowto = 0;
	v_putc = console_putc;
	// Anything twm_make prints after this lands in the buffer, so a test that compares the whole
	// text resets it again.
	tphy_console_reset();
	(void)twm_make(0x1004, TWM_EERD, 0, WM_CHIP_82543, 0);
}

int
tphy_add(unsigned addr, uint16_t id1, uint16_t id2)
{
	// Packs address, first and second identifier into one argument: address 3 with 0x1234 and
	// 0x5679 becomes 0x312345679.
	return (int)hw_test_hook("phy.add", (int64_t)addr << 32 | (int64_t)id1 << 16 | id2);
}

int
tphy_add_oui(unsigned addr, uint32_t oui, int model, int rev)
{
	// The identifier registers carry the OUI with each byte's bits reversed.
	uint32_t h = 0;
	// Mirrors the bits inside each byte and leaves the byte order alone: OUI 0x005500 gives
	// 0x00aa00. With model 0x38 and revision 2 the registers become 0x02a8 and 0x0382.
	for (int i = 0; i < 24; i++)
		if (oui & (1u << i))
			h |= 1u << ((i / 8) * 8 + 7 - i % 8);
	// The cast drops the top two bits of h, which are bits 16 and 17 of the OUI, so an OUI with
	// either set fails the check below.
	const uint16_t id1 = (uint16_t)(h >> 6);
	const uint16_t id2 = (uint16_t)((h & 0x3f) << 10 | (model & 0x3f) << 4 | (rev & 0xf));
	// Only 22 bits of an OUI travel in the registers.
	KASSERT(mii_oui(id1, id2) == oui);
	return tphy_add(addr, id1, id2);
}

void
tphy_clear(void)
{
	(void)hw_test_hook("phy.clear", 0);
}

void
phy_env_detach(void)
{
	// Takes every PHY off the record but leaves the controller device, so the next attach gets a
	// higher controller unit.
	mii_detach(&tphy_mii, -1, -1);
	tphy_clear();
}

// Index in the top byte, field from bit 40, value in the low 16 bits. A field must stay below
// 0x10000 or it would run into the index.
void
tphy_set(int idx, unsigned field, uint16_t v)
{
	(void)hw_test_hook("phy.set", (int64_t)idx << 56 | (int64_t)field << 40 | v);
}

uint16_t
tphy_get(int idx, unsigned reg)
{
	return (uint16_t)hw_test_hook("phy.get", (int64_t)idx << 8 | reg);
}

int
tphy_nwrites(int idx)
{
	return (int)hw_test_hook("phy.nwrites", idx);
}

int64_t
tphy_write(int idx, int i)
{
	// The cast keeps a negative i from sign-extending over the index in the upper half.
	return hw_test_hook("phy.write", (int64_t)idx << 32 | (uint32_t)i);
}

void
tphy_prop(const char *name, uint32_t value)
{
	KASSERT(nprops < 4);
	props[nprops++] = {name, value};
}

device_t
phy_env_attach(int flags, int mactype, int macflags, const char *parent)
{
	size_t t = 0;
	while (t < NCTL && strcmp(tables[t].cf_name, parent) != 0)
		t++;
	KASSERT(t < NCTL);
	device_t ctl = config_attach_pseudo(&tables[t]);
	KASSERT(ctl != nullptr);
	// PHY drivers look at the controller's properties while they attach, so these must be in place
	// before mii_attach. The queue is emptied afterwards and serves one attach.
	for (int i = 0; i < nprops; i++)
		prop_dictionary_set_uint32(device_properties(ctl), props[i].name, props[i].value);
	nprops = 0;
	if (mactype >= 0)
		prop_dictionary_set_uint32(device_properties(ctl), "mactype", (uint32_t)mactype);
	if (macflags >= 0)
		prop_dictionary_set_uint32(device_properties(ctl), "macflags", (uint32_t)macflags);
	// This forgets the list of attached PHYs, so those of an earlier attach must have been
	// detached first.
	memset(&tphy_mii, 0, sizeof(tphy_mii));
	memset(&tphy_ec, 0, sizeof(tphy_ec));
	tphy_ec.ec_if.if_flags = IFF_UP;
	strlcpy(tphy_ec.ec_if.if_xname, "tphyc0", sizeof(tphy_ec.ec_if.if_xname));
	tphy_mii.mii_ifp = &tphy_ec.ec_if;
	tphy_mii.mii_readreg = bb_read;
	tphy_mii.mii_writereg = bb_write;
	tphy_mii.mii_statchg = statchg;
	tphy_statchg_calls = 0;
	// Must come before mii_attach, because the PHY drivers add their media to this list as they
	// attach.
	ifmedia_init(&tphy_mii.mii_media, 0, media_change, media_status);
	mii_attach(ctl, &tphy_mii, 0xffffffff, -1, -1, flags);
	if (ifmedia_match(&tphy_mii.mii_media, IFM_ETHER | IFM_AUTO, 0) == nullptr) {
		// ifmedia_set needs a matching entry, so "none" is added first. This also guarantees that
		// the media list is not empty.
		ifmedia_add(&tphy_mii.mii_media, IFM_ETHER | IFM_NONE, 0, nullptr);
		ifmedia_set(&tphy_mii.mii_media, IFM_ETHER | IFM_NONE);
	} else
		ifmedia_set(&tphy_mii.mii_media, IFM_ETHER | IFM_AUTO);
	return ctl;
}

struct mii_softc *
tphy_child(int phyaddr)
{
	struct mii_softc *c;
	LIST_FOREACH(c, &tphy_mii.mii_phys, mii_list)
		if (c->mii_phy == phyaddr)
			return c;
	return nullptr;
}

const char *
tphy_console(void)
{
	return console;
}

bool
tphy_console_has(const char *s)
{
	return strstr(console, s) != nullptr;
}

void
tphy_console_reset(void)
{
	console_len = 0;
	console[0] = '\0';
}
